// Sun raster files: monochrome, color-mapped and 24-bit images, plain or
// byte-encoded (run-length) on reading, plain on writing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/codec.h"

namespace hm {

Result<Dib> SUN_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
// 1-, 8- and 24-bit images (a 4-bit image is written as 8 bits).
Result<void> SUN_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

// The byte-encoded pixel stream of a type 2 file decoded into `out` (rows
// of the file laid end to end). `carried` tells whether a run went on past
// the end of `out`. False when the stream ends first.
bool SUN_DecodeRuns(std::span<const std::uint8_t> coded, std::span<std::uint8_t> out, bool* carried);

}  // namespace hm
