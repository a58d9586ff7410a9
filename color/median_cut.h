// The optimized cut: a palette of 16 or 256 colors built from the colors an
// image uses, by the median cut method, counted at 5 bits per channel.
#pragma once

#include "image/dib.h"
#include "platform/result.h"

namespace hm {

// A new 4-bit (colors <= 16) or 8-bit image of `src` (1, 4, 8 or 24 bits) on
// a median-cut palette of at most `colors` entries (2 to 256); the header
// states `colors` and entries past the last box are black. `dither` remaps
// the source through PAL_MapImage after the cut; `progress` shows the
// thermometer.
Result<Dib> MEDIAN_Reduce(const Dib& src, int colors, bool dither = false, bool progress = true);

}  // namespace hm
