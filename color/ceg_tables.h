// Fixed tables of the CEG display: its gamma in both directions, the base
// colors and mix weights of the two-register modes, and the base colors of
// the 7,000-color mode.
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace hm {

// Linear value to displayed value; every decoder passes each channel through it.
extern const std::uint8_t CEG_GAMMA[256];
// Displayed value to linear value, used by the encoders.
extern const std::uint8_t CEG_LINEAR[256];

// Modes 253 and 5: the linear values of the 16 base colors used for mixing
// (the color table itself holds the 16 standard display colors) and the
// weights (first, second) of the 8 mix levels.
extern const Rgb kCeg253Linear[16];
extern const std::uint8_t kCeg253Weights[8][2];

// Mode 13: the 224 base colors; entry k sits at code k below 192 and at code
// k + 32 from 192 on (codes 192 to 223 are the mix codes).
extern const Rgb kCeg13Base[224];

}  // namespace hm
