// Flat color reduction: every pixel mapped by a fixed rule onto black and
// white, the default 16 colors, the fixed 3-3-2 palette of 256 colors, or 5
// bits per channel in a 24-bit image; with or without a halftone or
// error-diffusion dither (the dither_type setting).
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace hm {

// Maps (r >> 6) * 16 + (g >> 6) * 4 + (b >> 6) to a DEFAULT16_Palette index
// when no halftone offset was added.
extern const std::uint8_t FLAT16_Map[64];

// Entry i of the fixed 256-color table: red in bits 0 to 2 of the index,
// green in bits 3 to 5, blue in bits 6 and 7.
Rgb FLAT_Color256(unsigned i);

// The 16-color index of a gray: black, dark gray, light gray or white, judged
// by red alone.
inline unsigned FLAT_GrayIndex(int r) { return r < 64 ? 0 : r < 160 ? 8 : r < 223 ? 7 : 15; }

// Whether a color counts as gray for the 16-color reductions: the squares of
// its quartered channel differences sum to less than `limit`.
inline bool FLAT_IsGrayish(int r, int g, int b, int limit) {
    const int dGR = (g - r) >> 2, dGB = (g - b) >> 2, dBR = (b - r) >> 2;
    return dGR * dGR + dGB * dGB + dBR * dBR < limit;
}

// A new DIB with `src` (1, 4, 8 or 24 bits) reduced to target 1, 4, 8, 16
// (24 bits with 5 significant bits per channel) or 24. `gray` (the image is
// not marked Color) sends every pixel of a 16-color reduction to the four
// grays. A null DIB after the failure has been reported (8204, or 8228 for a
// source or target the engine does not take).
Result<Dib> FLAT_Reduce(const Dib& src, int target, bool gray);
// The same with the dither of the dither_type setting: halftone for 0, error
// diffusion with its kernel otherwise, at any width. The error of a 256-color
// pixel is measured against the table entry it shows.
Result<Dib> FLAT_ReduceDither(const Dib& src, int target, bool gray);

}  // namespace hm
