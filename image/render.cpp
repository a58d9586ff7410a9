/*
 * Computes the screen pixels for a rectangle of a DIB, and builds a DIB back from such pixels.
 * Both drawing entry points, RND_PaintRect and RND_BitmapRect, clip the rectangle first, choose a
 * color mapping from the image's bit count and the options, and hand a per-pixel function to fill,
 * which walks the rows. The mappings keep no state between calls: each result depends on the
 * color, the pixel's place in the picture and the options. Clipping has to come first because the
 * row loops do no bounds checks of their own.
 */
#include "image/render.h"

#include <algorithm>
#include <array>

#include "image/color_tables.h"
#include "platform/display.h"
#include "platform/settings.h"

namespace hm {

namespace {

using Table = std::array<Rgb, 256>;

// The table has 256 entries whatever the image's depth, so an 8-bit index can't run past it even
// when the DIB's own table is short. Above 8 bits it stays unfilled, as pixelAt then takes colors
// from the row itself.
Table tableOf(const Dib& dib) {
    Table t{};
    if (dib.bitCount() > 8) return t;
    const std::uint32_t n = std::min<std::uint32_t>(dib.numColors(), 256);
    for (std::uint32_t i = 0; i < n; ++i) t[i] = dib.color(i);
    return t;
}

inline std::uint8_t clampChannel(int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

inline std::uint32_t argb(Rgb c) { return 0xFF000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b; }

// The pattern repeats every 4 pixels both ways, and callers pass picture coordinates, so a part
// repainted alone matches its surroundings.
inline int matrix(int x, int y) { return HALFTONE_Matrix[y & 3][x & 3]; }

// The index of pixel x in a row of 1, 4 or 8 bits.
inline std::uint8_t indexAt(std::span<const std::uint8_t> row, int bits, int x) {
    switch (bits) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        // The even pixel is the high half: x = 5 reads the low half of byte 2.
        case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        default: return row[x];
    }
}

inline Rgb pixelAt(std::span<const std::uint8_t> row, int bits, int x, const Table& t) {
    // 24-bit pixels are stored blue, green, red.
    if (bits == 24) return Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    return t[indexAt(row, bits, x)];
}

// What a display of `depth` bits shows for `c` drawn as a plain color;
// `inPalette` says the color is an entry of the realized palette.
inline Rgb showPlain(Rgb c, bool inPalette, int depth) {
    if (depth > 8) return c;
    if (depth == 8) return inPalette ? c : DIB_Palette332(RND_Index332(c.r, c.g, c.b));
    if (depth > 1) return DEFAULT16_Palette[RND_Nearest16(c)];
    return LUM_Of(c.r, c.g, c.b) >= 128 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
}

// The 16-color dither of the display image; a monochrome display keeps only
// black and white of the result.
inline Rgb dither16(Rgb c, int x, int y, int depth) {
    Rgb s = DEFAULT16_Palette[RND_Map16(c, x, y)];
    if (depth == 1) return LUM_Of(s.r, s.g, s.b) >= 128 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    return s;
}

// Calls `fn` with the pixel's place in the picture, while `out` is filled from its own start. `r`
// must already be clipped.
template <typename PixelFn>
void fill(const Dib& dib, PixelRect r, std::uint32_t* out, std::size_t stride, PixelFn fn) {
    const int bits = dib.bitCount();
    const Table t = tableOf(dib);
    for (int y = 0; y < r.height; ++y) {
        const int py = r.y + y;
        std::span<const std::uint8_t> row = dib.topRow(std::uint32_t(py));
        std::uint32_t* o = out + std::size_t(y) * stride;
        for (int x = 0; x < r.width; ++x) {
            const int px = r.x + x;
            o[x] = argb(fn(row, bits, px, py, t));
        }
    }
}

void plainRect(const Dib& dib, const RenderOptions& o, PixelRect r, std::uint32_t* out, std::size_t stride) {
    const int bits = dib.bitCount();
    if (o.displayDepth > 8 && bits == 24) {
        // The common case of a true-color screen: a straight copy.
        for (int y = 0; y < r.height; ++y) {
            const std::span<const std::uint8_t> p = dib.topRow(std::uint32_t(r.y + y)).subspan(3 * std::size_t(r.x));
            std::uint32_t* q = out + std::size_t(y) * stride;
            for (std::size_t x = 0; x < std::size_t(r.width); ++x)
                q[x] = 0xFF000000u | (std::uint32_t(p[3 * x + 2]) << 16) | (std::uint32_t(p[3 * x + 1]) << 8) |
                       p[3 * x];
        }
        return;
    }
    const int depth = o.displayDepth;
    // Table colors (8 bits or fewer) count as palette entries and survive an 8-bit display
    // unchanged; 24-bit colors are reduced to 3-3-2 there.
    fill(dib, r, out, stride, [depth](std::span<const std::uint8_t> row, int b, int x, int, const Table& t) {
        return showPlain(pixelAt(row, b, x, t), b <= 8, depth);
    });
}

}  // namespace

RenderOptions RND_CurrentOptions() {
    RenderOptions o;
    o.displayDepth = DISP_Caps().depth();
    o.palFastmatch = SET_Get(kSetPalFastmatch) != 0;
    // Only the value 1 turns the dither on, whereas any nonzero value turns on pal_fastmatch.
    o.colorMatch = SET_Get(kSetColorMatch) == 1;
    return o;
}

// For brightness 200 the matrix value is multiplied by 200 >> 5 = 6, or on a 4-bit display by 2 *
// (200 >> 4) = 24.
int RND_Offset332(std::uint8_t r, std::uint8_t g, std::uint8_t b, int x, int y, int displayDepth) {
    const unsigned lum = LUM_Of(r, g, b);
    if (displayDepth == 4) return matrix(x, y) * 2 * int((lum >> 4) & 63);
    return matrix(x, y) * int((lum >> 5) & 31);
}

std::uint8_t RND_Dither332(std::uint8_t r, std::uint8_t g, std::uint8_t b, int x, int y, int displayDepth,
                           bool dither) {
    if (!dither) return RND_Index332(r, g, b);
    const int off = RND_Offset332(r, g, b, x, y, displayDepth);
    // Clamping must precede the index: 250 + 20 would wrap to 14 as a byte and turn the strongest
    // red level, 7, into 0.
    return RND_Index332(clampChannel(r + off), clampChannel(g + off), clampChannel(b + off));
}

// The mask clears bit 3, which becomes the lowest bit after the shift, so the multiplier is always
// even: brightness 200 gives 24, not 25.
int RND_Offset16(Rgb c, int x, int y) { return matrix(x, y) * int((LUM_Of(c.r, c.g, c.b) & 0xFFF7) >> 3); }

std::uint8_t RND_Map16(Rgb c, int x, int y) {
    const int off = RND_Offset16(c, x, y);
    const int r = clampChannel(c.r + off), g = clampChannel(c.g + off), b = clampChannel(c.b + off);
    // Each channel falls into one of four levels, giving an index from 0 to 63: (200, 100, 30)
    // after the offset gives 3 * 16 + 1 * 4 + 0 = 52.
    return FLAT16_HalftoneMap[(r / 64) * 16 + (g / 64) * 4 + b / 64];
}

std::uint8_t RND_MapGray16(std::uint8_t red, int x, int y) {
    const int v = red + RND_Offset16(Rgb{red, red, red}, x, y);
    return v < 64 ? 0 : v < 160 ? 8 : v < 223 ? 7 : 15;
}

// Smallest squared RGB distance wins; on a tie the lower index stays, since only a strictly
// smaller distance replaces it.
std::uint8_t RND_Nearest16(Rgb c) {
    int best = 0;
    long bestDist = -1;
    for (int i = 0; i < 16; ++i) {
        const Rgb& p = DEFAULT16_Palette[i];
        const long dr = c.r - p.r, dg = c.g - p.g, db = c.b - p.b;
        const long d = dr * dr + dg * dg + db * db;
        if (bestDist < 0 || d < bestDist) {
            best = i;
            bestDist = d;
        }
    }
    return std::uint8_t(best);
}

bool RND_AllGrayTable(const Dib& dib) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        const Rgb c = dib.color(i);
        if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
}

// Other pairings are plain, such as an 8-bit image on an 8-bit or monochrome display.
PaintPath RND_PaintPath(const Dib& dib, const RenderOptions& o) {
    if (o.displayDepth <= 8 && dib.bitCount() == 24) return PaintPath::Bands332;
    if (o.displayDepth == 4 && dib.bitCount() == 8 && o.colorMatch) return PaintPath::Rows16;
    return PaintPath::Plain;
}

Result<Dib> DIB_FromPixels(const std::uint32_t* pixels, int width, int height, std::size_t stride, int bits,
                           const std::vector<Rgb>& palette) {
    // Depths round up to a supported one: 2 becomes 4, 5 becomes 8.
    if (bits > 8) bits = 24;
    else if (bits > 4) bits = 8;
    else if (bits > 1) bits = 4;
    else bits = 1;
    const std::uint32_t colors = bits == 24 ? 0 : 1u << bits;
    Result<Dib> made = DIB_Create(width, height, std::uint16_t(bits), colors);
    if (!made.ok()) return made;
    Dib d = made.take();
    for (std::uint32_t i = 0; i < colors && i < palette.size(); ++i) d.setColor(i, palette[i]);
    // The search stops at the colors supplied, so entries the palette didn't fill are never
    // chosen.
    const std::uint32_t used = std::min<std::uint32_t>(colors, std::uint32_t(palette.size()));
    // The last color looked up, since neighbouring pixels mostly repeat it.
    std::uint32_t lastColor = 0xFFFFFFFFu;
    std::uint8_t lastIndex = 0;
    auto indexOf = [&](std::uint32_t argb) {
        if (argb == lastColor) return lastIndex;
        const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
        long best = -1;
        std::uint8_t at = 0;
        for (std::uint32_t i = 0; i < used; ++i) {
            const Rgb& p = palette[i];
            const long dr = r - p.r, dg = g - p.g, db = b - p.b;
            const long dist = dr * dr + dg * dg + db * db;
            if (best < 0 || dist < best) {
                best = dist;
                at = std::uint8_t(i);
                if (dist == 0) break;
            }
        }
        lastColor = argb;
        lastIndex = at;
        return at;
    };
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* src = pixels + std::size_t(y) * stride;
        std::span<std::uint8_t> row = d.topRow(std::uint32_t(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = src[x];
            switch (bits) {
                case 24:
                    row[3 * x] = std::uint8_t(p);
                    row[3 * x + 1] = std::uint8_t(p >> 8);
                    row[3 * x + 2] = std::uint8_t(p >> 16);
                    break;
                case 8: row[x] = indexOf(p); break;
                // OR only adds bits, so this relies on the row starting at zero. Index 9 goes in
                // as 0x90 for even x and 0x09 for odd x.
                case 4: row[x >> 1] |= std::uint8_t(indexOf(p) << ((x & 1) ? 0 : 4)); break;
                default:
                    if (indexOf(p) & 1) row[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
                    break;
            }
        }
    }
    return d;
}

// A negative width or height counts as zero. In a picture 100 wide, x = -10 with width 30 becomes
// x = 0 with width 20.
PixelRect RND_Clip(const Dib& dib, PixelRect r) {
    const int w = int(dib.width()), h = int(dib.height());
    const int x0 = std::clamp(r.x, 0, w), y0 = std::clamp(r.y, 0, h);
    const int x1 = std::clamp(r.x + std::max(r.width, 0), 0, w), y1 = std::clamp(r.y + std::max(r.height, 0), 0, h);
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

// The first pixel of `out` is the clipped rectangle's corner, so a caller whose rectangle starts
// outside the picture must place the result by RND_Clip. Nothing is written when the clipped
// rectangle is empty.
void RND_PaintRect(const Dib& dib, const RenderOptions& o, PixelRect rect, std::uint32_t* out, std::size_t stride,
                   bool plain) {
    if (!dib) return;
    const PixelRect r = RND_Clip(dib, rect);
    if (r.width == 0 || r.height == 0) return;
    const int depth = o.displayDepth;
    switch (plain ? PaintPath::Plain : RND_PaintPath(dib, o)) {
        case PaintPath::Bands332: {
            const bool dither = o.colorMatch;
            fill(dib, r, out, stride,
                 [depth, dither](std::span<const std::uint8_t> row, int, int x, int y, const Table&) {
                     const std::size_t p = 3 * std::size_t(x);
                     const std::uint8_t i = RND_Dither332(row[p + 2], row[p + 1], row[p], x, y, depth, dither);
                     // The 3-3-2 color is final on an 8-bit display; shallower ones reduce it
                     // again to a standard color or to black and white.
                     return showPlain(DIB_Palette332(i), true, depth);
                 });
            return;
        }
        case PaintPath::Rows16: {
            // Checked once for the whole table, because RND_MapGray16 looks at red alone and suits
            // only grays.
            const bool gray = RND_AllGrayTable(dib);
            fill(dib, r, out, stride, [gray](std::span<const std::uint8_t> row, int b, int x, int y, const Table& t) {
                const Rgb c = pixelAt(row, b, x, t);
                return DEFAULT16_Palette[gray ? RND_MapGray16(c.r, x, y) : RND_Map16(c, x, y)];
            });
            return;
        }
        case PaintPath::Plain: plainRect(dib, o, r, out, stride); return;
    }
}

void RND_BitmapRect(const Dib& dib, const RenderOptions& o, PixelRect rect, std::uint32_t* out,
                    std::size_t stride) {
    if (!dib) return;
    const PixelRect r = RND_Clip(dib, rect);
    if (r.width == 0 || r.height == 0) return;
    const int depth = o.displayDepth;
    const bool to332 = dib.bitCount() == 24 && o.palFastmatch && depth <= 8;
    // After the 3-3-2 step the image counts as 8 bits, so on an 8-bit display 8 < 8 fails and no
    // 16-color dither follows. On a 4-bit display both dithers apply in turn when colorMatch is
    // set.
    const int bits = to332 ? 8 : dib.bitCount();
    // Without the test for 16, a 24-bit image on a 16-bit display would be cut to the 16 standard
    // colors.
    const bool dither = o.colorMatch && depth < bits && depth != 16;
    if (!to332 && !dither) {
        plainRect(dib, o, r, out, stride);
        return;
    }
    const bool d332 = o.colorMatch;
    fill(dib, r, out, stride,
         [=](std::span<const std::uint8_t> row, int b, int x, int y, const Table& t) {
             Rgb c;
             if (to332) {
                 const std::size_t p = 3 * std::size_t(x);
                 c = DIB_Palette332(RND_Dither332(row[p + 2], row[p + 1], row[p], x, y, depth, d332));
             } else {
                 c = pixelAt(row, b, x, t);
             }
             // With `dither` off, only the 3-3-2 case gets this far, so `c` is a palette color and
             // `true` holds.
             return dither ? dither16(c, x, y, depth) : showPlain(c, true, depth);
         });
}

}  // namespace hm
