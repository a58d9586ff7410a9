// Reading a drawing back at the display's depth, for the metafile and
// clipboard readers (the display mappings themselves are in image/render.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/dib.h"
#include "platform/result.h"

namespace hm {

// Reads a drawing (0x00RRGGBB pixels, top row first) into a new DIB of `bits`
// per pixel: 24 keeps every color; 8 takes the nearest entry of `palette`
// (the 3-3-2 index when the palette is the 3-3-2 one); 4 maps onto the 16
// standard colors; 1 splits at half brightness. The color table is `palette`
// for 8 bits, the 16 standard colors for 4, black and white for 1.
Result<Dib> PIX_DibFromPixels(std::uint32_t width, std::uint32_t height, std::span<const std::uint32_t> pixels,
                              int bits, std::span<const Rgb> palette);

// The 3-3-2 palette as 256 entries.
std::vector<Rgb> PIX_Palette332();

}  // namespace hm
