// Silicon Graphics image files: one gray or three color channels, verbatim
// or run-length coded on reading, verbatim on writing.
#pragma once

#include "image/dib.h"

namespace hm {

int SGI_Load(const char* path, Dib* phDib);
// 8-bit images as one channel (the gray of each palette entry), 24-bit
// images as three.
int SGI_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

}  // namespace hm
