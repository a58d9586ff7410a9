// The "best" palette method: a palette of up to 256 colors fitted to an
// image by Wu's variance-minimizing cut of a 6-bit-per-channel histogram,
// refined by k-means passes over that histogram's cells, then every pixel
// mapped to its nearest entry, or dithered by error diffusion that keeps the
// mean color and does not feed noise back into noise.
//
// Pure pixel work: nothing here reports, asks or shows progress; failures
// come back as values. The results are the same on every machine and for
// every number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image/dib.h"
#include "platform/result.h"

namespace hm {

// The palette_method setting: which method "Optimized" means.
enum : int {
    kPaletteClassic = 0,  // the median cut at 5 bits per channel
    kPaletteBest = 1,     // this file's method
};

// The unit of the progress QUANT_Palette and QUANT_Reduce tell.
constexpr int kQuantStep = 100;

// The palette_method setting, with anything but 0 read as best.
int QUANT_Method();

// A palette of at most `colors` entries (1 to 256) for the pixels of `src`
// (1, 4, 8 or 24 bits), darkest first; `forDither` fits it for error
// diffusion. An image with no more distinct colors than that gets exactly
// its colors. `step`, when given, is told as QUANT_Reduce's is, from 0 to
// kQuantStep.
Result<std::vector<Rgb>> QUANT_Palette(const Dib& src, int colors, bool forDither = false,
                                       const std::function<void(int step)>& step = nullptr);

// How QUANT_Map draws the pixels: nearest entry, or error diffusion with the
// kernel of a dither_type value (1 to 7; 0, the halftone, is the classic
// mapping's own business).
struct QuantMapping {
    bool dither = false;
    int ditherType = 2;
};

// Writes the pixels of `dst` (4 or 8 bits, the size of `src`, its color table
// already `palette`) from `src`.
Result<void> QUANT_Map(const Dib& src, Dib& dst, const std::vector<Rgb>& palette, QuantMapping how);

// A new 4-bit (colors <= 16) or 8-bit image of `src` on a palette of this
// method. The header states `colors`; entries past the palette are black.
// `step`, when given, is told from the calling thread how far the work has
// come, from 0 to 3 * kQuantStep: each stage (the palette, the mapping, the
// refinement of a dither) ends at its multiple of kQuantStep, and inside a
// stage it is told after every chunk, pass or row the calling thread runs
// (values repeat, never go back), so that a caller can keep its windows
// alive from it.
Result<Dib> QUANT_Reduce(const Dib& src, int colors, QuantMapping how,
                         const std::function<void(int step)>& step = nullptr);

}  // namespace hm
