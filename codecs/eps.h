// Encapsulated PostScript (EPSF 2.0) output: the image as hexadecimal text
// drawn by a small PostScript program, in color with `colorimage` or in gray
// with `image`. There is no reader.
#pragma once

#include "codecs/codec.h"

namespace hm {

// `isColor` chooses the color program (nonzero) or the gray one; the layout
// follows the DIB's own bits per pixel.
Result<void> EPS_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
