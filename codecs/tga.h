// Truevision Targa images: color-mapped, true-color and gray, uncompressed or
// run-length coded; written as 8-bit color-mapped (or gray), 16-, 24- or
// 32-bit true-color.
#pragma once

#include "image/dib.h"

namespace hm {

int TGA_Load(const char* path, Dib* phDib);
// `isColor` 0 asks for a gray file, `compressed` for run-length packets,
// `bitDepth` (8, 16, 24 or 32) is the pixel size written.
int TGA_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

}  // namespace hm
