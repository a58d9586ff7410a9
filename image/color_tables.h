// Fixed tables shared by rendering, the color reductions, the gray
// conversion and the CEG encoders.
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace hm {

// Luminance parts: LUM_Red[r] + LUM_Green[g] + LUM_Blue[b] is a color's
// brightness, 0 to 255 (white gives 77 + 150 + 28). Every gray conversion,
// monochrome threshold and halftone strength uses this sum.
extern const std::uint8_t LUM_Red[256];
extern const std::uint8_t LUM_Green[256];
extern const std::uint8_t LUM_Blue[256];

inline unsigned LUM_Of(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return LUM_Red[r] + LUM_Green[g] + LUM_Blue[b]; }

// The default 16-color palette; 7 is the light gray and 8 the dark gray.
extern const Rgb DEFAULT16_Palette[16];

// The 4 x 4 ordered-dither offsets, [row & 3][column & 3].
extern const std::int16_t HALFTONE_Matrix[4][4];

// Maps (r >> 6) * 16 + (g >> 6) * 4 + (b >> 6), after a halftone offset was
// added, to a DEFAULT16_Palette index.
extern const std::uint8_t FLAT16_HalftoneMap[64];

// The tables are constants; kept so start-up reads as it always did.
void LUM_Init();

}  // namespace hm
