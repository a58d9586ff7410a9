// Tagged Image File Format, through libtiff: the first directory of a file
// read into a packed DIB, and every depth class written with the compression
// the settings choose for it.
#pragma once

#include "image/dib.h"

namespace hm {

int TIF_Load(const char* path, Dib* phDib);
// The reader in its repair mode: an uncompressed file whose strip byte counts
// are wrong is read with counts recomputed from the image geometry.
int TIF_LoadRepair(const char* path, Dib* phDib);
int TIF_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

}  // namespace hm
