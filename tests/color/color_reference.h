// Straightforward versions of the flat dither and the palette mapping, written
// the plain way (error rows in traversal order, reversed at the end of every
// row; a full nearest-color scan per pixel; kernels spelled out term by term)
// so that the fast loops can be checked against them pixel for pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "image/dib.h"

namespace hm::test {

// A random DIB of any held depth (random color table below 24 bits).
Dib randomDib(int width, int height, int bits, std::uint32_t seed);

// The flat reduction with dither of `src` for `ditherType` 0 to 7.
Dib refFlatDither(const Dib& src, int target, bool gray, int ditherType);

// PAL_MapImage on a copy of `dst` with `ditherType` and the fast_dither cache on or off.
Dib refMapImage(const Dib& src, const Dib& dst, int ditherType, bool fastDither);

}  // namespace hm::test
