// Changes of an image's type on DIBs: its depth class (1, 4, 8, 16, 24 or 32)
// and its Color or Gray state. The window commands that apply them (one Undo
// step each) are in tasks/window_colors.h.
#pragma once

#include "image/dib.h"
#include "platform/result.h"

namespace hm {

// ------------------------------------------------------------ on DIBs
// The gray image of `dib`: a DIB with a color table keeps its pixels and gets
// every entry replaced by its luminance; a 24-bit DIB becomes 8 bits with the
// 256 grays. Fails with message 8199.
Result<Dib> GRAY_Convert(const Dib& dib);

// `dib` (1, 4 or 8 bits) with more bits per pixel: target 4 or 8 keeps the
// indices and the color table (the rest of the table black); 16, 24 and 32
// write each pixel's color as 24 bits, for 16 with the low 3 bits of every
// channel cleared. Fails with message 8204 (8228 for a target that is not
// deeper than the source).
Result<Dib> DEPTH_Convert(const Dib& dib, int target);

}  // namespace hm
