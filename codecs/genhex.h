// The system's own interchange formats: GEN, a line with the dimensions then
// raw red, green, blue pixels; HEX, tagged text fields with hexadecimal (or
// binary-digit) image data.
#pragma once

#include "image/dib.h"

namespace hm {

int GEN_Load(const char* path, Dib* phDib);
int GEN_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);
int HEX_Load(const char* path, Dib* phDib);
int HEX_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

}  // namespace hm
