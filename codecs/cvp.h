// Kodak Color Video Printer files: a 512 x 512 picture as three color planes,
// stored column by column, with no header.
#pragma once

#include "image/dib.h"

namespace hm {

int CVP_Load(const char* path, Dib* phDib);
// The top-left 512 x 512 part of the image; a smaller image is padded with
// white on the right and at the bottom.
int CVP_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

}  // namespace hm
