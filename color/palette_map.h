// Redrawing a 4- or 8-bit image from a source of the same size onto its own
// color table, choosing the nearest entry for every pixel and dithering as
// the dither_type setting says (halftone for 0, error diffusion otherwise).
#pragma once

#include <cstdint>

#include "color/dither.h"
#include "image/dib.h"

namespace hm {

// The index of the entry nearest to (r, g, b) by the sum of the absolute
// channel differences; the lowest index among equals; 0 for an empty table.
unsigned PAL_Nearest(const Rgb* palette, unsigned count, int r, int g, int b);

// Fills working row `out` (width entries) with the pixels of stored row y of
// `src`, of any held depth.
void PAL_LoadRow(const Dib& src, std::uint32_t y, ErrorEntry* out);

// Rewrites the pixels of `dst` (4 or 8 bits, its color table filled) from
// `src` (1, 4, 8 or 24 bits, the same size). With the fast_dither setting on,
// answers are kept per 15-bit color cell: every color of a cell gets the
// answer found for the first one met. False (dst unchanged) after message 8204
// when the working rows cannot be had, or 8228 for images that do not match.
// `progress`: move the caller's thermometer through the last third of a range
// of 3 x height.
Result<void> PAL_MapImage(const Dib& src, Dib& dst, bool progress = true);

}  // namespace hm
