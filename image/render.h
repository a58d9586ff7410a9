// How an image is put on the screen. A DIB is shown either through a display
// image made once when it is installed (the "device bitmap") or straight
// from the DIB at paint time; on displays of 8 bits or fewer 24-bit images
// go through the fixed 3-3-2 palette, optionally with an ordered dither whose
// strength follows the pixel's brightness, and 8-bit images on 16-color
// displays through the 16 standard colors. The mappings are plain functions
// that fill 0xFFRRGGBB pixels for a rectangle of the picture, so the window
// converts only what it shows and tests can check every path on any screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/dib.h"

namespace hm {

struct RenderOptions {
    int displayDepth = 24;     // bits per pixel x planes
    bool palFastmatch = true;  // 24-bit images through the 3-3-2 palette on palette displays
    bool colorMatch = true;    // the ordered dither
};

// The options of the current display and settings (pal_fastmatch, color_match == 1).
RenderOptions RND_CurrentOptions();

// The 3-3-2 palette index: red in bits 0-2, green in bits 3-5, blue in 6-7.
inline std::uint8_t RND_Index332(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint8_t((r >> 5) | ((g >> 5) << 3) | (b & 0xC0));
}
// The ordered-dither offset a 24-bit pixel at (x, y) gets before its 3-3-2
// index is taken: matrix x ((brightness >> 5) & 31), or on 4-bit displays
// matrix x 2 x ((brightness >> 4) & 63).
int RND_Offset332(std::uint8_t r, std::uint8_t g, std::uint8_t b, int x, int y, int displayDepth);
// The 3-3-2 index of a 24-bit pixel, dithered when `dither`.
std::uint8_t RND_Dither332(std::uint8_t r, std::uint8_t g, std::uint8_t b, int x, int y, int displayDepth,
                           bool dither);
// The offset for the 16-color mapping: matrix x ((brightness & 0xFFF7) >> 3).
int RND_Offset16(Rgb c, int x, int y);
// The standard-color index of `c` at (x, y) with the 16-color dither:
// channels plus the offset, clamped, through FLAT16_HalftoneMap.
std::uint8_t RND_Map16(Rgb c, int x, int y);
// The same for an image whose whole table is gray: red plus the offset,
// unclamped, cut at 64, 160 and 223 into black, dark gray, light gray, white.
std::uint8_t RND_MapGray16(std::uint8_t red, int x, int y);
// The standard color nearest to `c` (what a 16-color display shows for a
// color it does not have).
std::uint8_t RND_Nearest16(Rgb c);
// Whether all 256 table positions hold grays; positions past a short table
// count as black, which is gray.
bool RND_AllGrayTable(const Dib& dib);

// A rectangle of the picture, counted from its top-left corner.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The three ways of painting from the DIB.
enum class PaintPath {
    Bands332,  // 24-bit image on a palette display: 3-3-2 indices, dithered
    Rows16,    // 8-bit image on a 16-color display with the dither
    Plain,     // the image's own colors as the display can show them
};
PaintPath RND_PaintPath(const Dib& dib, const RenderOptions& o);

// What painting the image from its DIB shows in `rect` (clipped to the
// picture): `out` receives rect.width x rect.height pixels, rows `stride`
// pixels apart, top row first. `plain` forces the plain path (the window
// paints plainly when pal_fastmatch is off). Only the rows of `rect` are read.
void RND_PaintRect(const Dib& dib, const RenderOptions& o, PixelRect rect, std::uint32_t* out,
                   std::size_t stride, bool plain = false);
// What the display image made when the DIB is installed holds for `rect`.
void RND_BitmapRect(const Dib& dib, const RenderOptions& o, PixelRect rect, std::uint32_t* out,
                    std::size_t stride);

// Reads display pixels (0xFFRRGGBB, top row first, rows `stride` pixels
// apart) back into a new DIB of `bits` per pixel (1, 4, 8 or 24; more than 8
// becomes 24): planes 1, biSizeImage = rows x row size, biClrUsed =
// biClrImportant = 2^bits (0 for 24 bits), the color table from `palette`
// and each pixel the index of its color there (the nearest when it is not
// in it). Capture and the clipboard use it; fails with 8204 when memory runs out.
Result<Dib> DIB_FromPixels(const std::uint32_t* pixels, int width, int height, std::size_t stride, int bits,
                           const std::vector<Rgb>& palette);

// Clips `rect` to the picture of `dib`.
PixelRect RND_Clip(const Dib& dib, PixelRect rect);

}  // namespace hm
