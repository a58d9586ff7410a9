// Pixel mappings for palette displays: the fixed 3-3-2 index of a 24-bit
// color, the ordered-dither offsets that follow a pixel's brightness, and the
// map onto the 16 standard display colors. They are exact: a 24-bit image
// shows the same indices wherever it is put on a palette display, and the
// metafile and clipboard readers use them to read a drawing back at the
// display's depth.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/dib.h"
#include "platform/result.h"

namespace hm {

// Index of (r, g, b) in the 3-3-2 palette: red in bits 0-2, green in 3-5,
// blue in 6-7.
constexpr std::uint8_t PIX_Index332(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint8_t((r >> 5) | ((g >> 5) << 3) | (b & 0xC0));
}

// A channel plus an offset, limited to 0 ... 255.
constexpr std::uint8_t PIX_Clamp(int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The ordered-dither offset added to all three channels of a 24-bit pixel at
// column x, row y before it takes its 3-3-2 index: on a 4-bit display the
// offset is twice as strong and follows finer brightness steps.
int PIX_Offset332(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t x, std::uint32_t y,
                  int displayBits);
// The 3-3-2 index of a 24-bit pixel, dithered when `dither` is set.
std::uint8_t PIX_Dither332(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t x, std::uint32_t y,
                           bool dither, int displayBits);

// The offset a color gets before it is mapped onto the 16 standard colors.
int PIX_Offset16(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t x, std::uint32_t y);
// DEFAULT16_Palette index of a color plus an offset (channels clamped).
std::uint8_t PIX_Index16(std::uint8_t r, std::uint8_t g, std::uint8_t b, int offset);
// DEFAULT16_Palette index of a gray level plus an offset (not clamped): the
// four grays black, dark gray, light gray and white.
std::uint8_t PIX_Gray16(int level, int offset);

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
