// Encapsulated PostScript (EPSF 2.0) output: the image as hexadecimal text
// drawn by a small PostScript program, in color with `colorimage` or in gray
// with `image`. There is no reader.
#pragma once

#include "image/dib.h"

namespace hm {

// `isColor` chooses the color program (nonzero) or the gray one; the layout
// follows the DIB's own bits per pixel.
int EPS_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

}  // namespace hm
