// Windows and OS/2 bitmap files, bare DIBs and run-length coded bitmaps.
#pragma once

#include "image/dib.h"

namespace hm {

int BMP_Load(const char* path, Dib* phDib);
// The BMP, DIB and RLE rows: the DIB behind a file header, RLE-coded when
// `compressed` (RLE4 for the 16-color class, RLE8 otherwise).
int BMP_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);
// The OS/2 row: a 12-byte core header and 3-byte color entries.
int BMP_SaveOs2(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

}  // namespace hm
