// Graphics Interchange Format: the first image of a GIF87a or GIF89a file is
// read (extensions and later images are skipped); 1-, 4- and 8-bit images are
// written as GIF87a with our own variable-length-code LZW coder.
#pragma once

#include "image/dib.h"

namespace hm {

int GIF_Load(const char* path, Dib* phDib);
int GIF_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

}  // namespace hm
