// Truevision Targa images: color-mapped, true-color and gray, uncompressed or
// run-length coded; written as 8-bit color-mapped (or gray), 16-, 24- or
// 32-bit true-color.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> TGA_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
// `isColor` 0 asks for a gray file, `compressed` for run-length packets,
// `bitDepth` (8, 16, 24 or 32) is the pixel size written.
Result<void> TGA_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
