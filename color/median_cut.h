// The optimized cut: a palette of 16 or 256 colors built from the colors an
// image uses, by the median cut method, counted at 5 bits per channel.
#pragma once

#include "image/dib.h"

namespace hm {

// Module flags, kept between calls: dither (initially off) remaps the source
// through PAL_MapImage after the cut; progress (initially on) shows the
// thermometer.
void MEDIAN_SetDither(bool on);
void MEDIAN_SetProgress(bool on);
bool MEDIAN_GetDither();
bool MEDIAN_GetProgress();

// A new 4-bit (colors <= 16) or 8-bit image of `src` (1, 4, 8 or 24 bits) on
// a median-cut palette of at most `colors` entries (2 to 256); the header
// states `colors` and entries past the last box are black. A null DIB after
// the failure has been reported. Running short of memory during the cut is
// reported (8207) and the image completed with the boxes made so far.
Dib MEDIAN_Reduce(const Dib& src, int colors);

}  // namespace hm
