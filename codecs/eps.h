// Encapsulated PostScript (EPSF 2.0) output: the image as hexadecimal text
// drawn by a small PostScript program, in color with `colorimage` or in gray
// with `image`. EPS and PostScript files are read by drawing them with
// Ghostscript (eps_render.h).
#pragma once

#include "codecs/codec.h"

namespace hm {

// Draws the file at the resolution of the profile's eps_dpi (72 by default);
// a DOS binary file whose PostScript cannot be drawn shows its preview.
Result<Dib> EPS_Read(std::span<const std::uint8_t> file, LoadContext& ctx);

// `isColor` chooses the color program (nonzero) or the gray one; the layout
// follows the DIB's own bits per pixel.
Result<void> EPS_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
