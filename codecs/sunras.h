// Sun raster files: monochrome, color-mapped and 24-bit images, plain or
// byte-encoded (run-length) on reading, plain on writing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/dib.h"

namespace hm {

int SUN_Load(const char* path, Dib* phDib);
// 1-, 8- and 24-bit images (a 4-bit image is written as 8 bits).
int SUN_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

// The byte-encoded pixel stream of a type 2 file decoded into `out` (rows
// of the file laid end to end). `carried` tells whether a run went on past
// the end of `out`. False when the stream ends first.
bool SUN_DecodeRuns(std::span<const std::uint8_t> coded, std::span<std::uint8_t> out, bool* carried);

}  // namespace hm
