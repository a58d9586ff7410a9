/*
 * Computes dithered color reductions and palette mappings the slow, direct way, as expected
 * results for tests. refFlatDither builds an image with a fixed table through makeTarget, while
 * refMapImage works on a copy of a target that brings its own table. Both read with pixelAt, pick
 * an index or color, write with putPixel and, except for type 0, let kernel spread the remaining
 * error over a small window of rows. Type 0 adds an offset from HALFTONE_Matrix instead and
 * carries no error. randomDib supplies repeatable input.
 */
#include "tests/color/color_reference.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "color/flat.h"
#include "image/color_tables.h"

namespace hm::test {

namespace {

using Entry = std::array<int, 3>;  // r, g, b
using Rows = std::vector<std::vector<Entry>>;

int clamp(int v) { return std::min(255, std::max(0, v)); }

// Below 24 bits the leftmost pixel sits in the highest bits of its byte. At 1 bit, x = 10 is byte
// 1, shifted right by 7 - 2 = 5.
Rgb pixelAt(const Dib& d, int x, int y) {
    std::span<const std::uint8_t> row = d.row(std::uint32_t(y));
    switch (d.bitCount()) {
        case 24: return Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
        case 8: return d.color(row[x]);
        case 4: return d.color(x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
        default: return d.color((row[x / 8] >> (7 - x % 8)) & 1);
    }
}

// `replaceEven`: a 4-bit pixel at even x replaces its whole byte, as the
// palette mapping (always left to right) writes it.
void putPixel(Dib& d, int x, int y, unsigned v, Rgb c = {}, bool replaceEven = false) {
    std::span<std::uint8_t> row = d.row(std::uint32_t(y));
    switch (d.bitCount()) {
        case 24:
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
            break;
        case 8: row[x] = std::uint8_t(v); break;
        case 4:
            // This clears the odd neighbor's nibble, which is harmless only when pixels are
            // written left to right, as the neighbor comes next. In a row of odd width the last
            // low nibble ends up 0.
            if (replaceEven && x % 2 == 0) row[x / 2] = std::uint8_t(v << 4);
            else row[x / 2] = std::uint8_t(x % 2 ? (row[x / 2] & 0xF0) | v : (row[x / 2] & 0x0F) | (v << 4));
            break;
        default:
            row[x / 8] = std::uint8_t(v ? row[x / 8] | (0x80 >> (x % 8)) : row[x / 8] & ~(0x80 >> (x % 8)));
            break;
    }
}

// Counts the rows a kernel reaches, the current one included. It has to agree with the row numbers
// used in kernel, because add silently drops terms for rows that are not there.
int rowCount(int type) {
    switch (type) {
        case 3: case 5: case 6: return 3;
        case 7: return 4;
        default: return 2;
    }
}

// `pos` is a place in traversal order, not an image column. Error that would land outside the row
// is lost and not moved to another pixel.
void add(Rows& rows, int row, int pos, int width, int vr, int vg, int vb) {
    if (pos < 0 || pos >= width || row >= int(rows.size())) return;
    rows[std::size_t(row)][std::size_t(pos)][0] += vr;
    rows[std::size_t(row)][std::size_t(pos)][1] += vg;
    rows[std::size_t(row)][std::size_t(pos)][2] += vb;
}

// The kernels, one term per statement as the table of weights lists them.
void kernel(int type, Rows& rows, int p, int w, int er, int eg, int eb) {
    // A right shift rounds down, so small negative errors do not vanish: with weight 7 and shift
    // 4, an error of -1 gives -7 >> 4 = -1.
    auto sh = [&](int row, int off, int mul, int s) {
        add(rows, row, p + off, w, (mul * er) >> s, (mul * eg) >> s, (mul * eb) >> s);
    };
    // Division rounds toward zero, unlike the shift above: -8 / 42 gives 0. Swapping one form for
    // the other would change pixels wherever the error is negative.
    auto dv = [&](int row, int off, int mul, int d) {
        add(rows, row, p + off, w, (mul * er) / d, (mul * eg) / d, (mul * eb) / d);
    };
    // In each kernel the weights add up to 1 before rounding, for example 7 + 3 + 5 + 1 sixteenths
    // for type 2. Offsets in row 0 are positive, so error goes only to pixels not yet visited.
    switch (type) {
        case 0:
        case 1:  // QRV Fast
            sh(0, 1, 1, 1);
            sh(1, 0, 1, 2); sh(1, 1, 1, 2);
            break;
        case 2:  // Floyd-Steinberg
            sh(0, 1, 7, 4);
            sh(1, -1, 3, 4); sh(1, 0, 5, 4); sh(1, 1, 1, 4);
            break;
        case 3:  // Stucki
            dv(0, 1, 8, 42); dv(0, 2, 4, 42);
            dv(1, -2, 2, 42); dv(1, -1, 4, 42); dv(1, 0, 8, 42); dv(1, 1, 4, 42); dv(1, 2, 2, 42);
            dv(2, -2, 1, 42); dv(2, -1, 2, 42); dv(2, 0, 4, 42); dv(2, 1, 2, 42); dv(2, 2, 1, 42);
            break;
        case 4:  // Burkes
            sh(0, 1, 1, 2); sh(0, 2, 1, 3);
            sh(1, -2, 1, 4); sh(1, -1, 1, 3); sh(1, 0, 1, 2); sh(1, 1, 1, 3); sh(1, 2, 1, 4);
            break;
        case 5:  // Sierra
            sh(0, 1, 5, 5); sh(0, 2, 3, 5);
            sh(1, -2, 1, 4); sh(1, -1, 1, 3); sh(1, 0, 5, 5); sh(1, 1, 1, 3); sh(1, 2, 1, 4);
            sh(2, -1, 1, 4); sh(2, 0, 3, 5); sh(2, 1, 1, 4);
            break;
        case 6:  // Jarvis, Judice + Ninke
            dv(0, 1, 7, 48); dv(0, 2, 5, 48);
            dv(1, -2, 3, 48); dv(1, -1, 5, 48); dv(1, 0, 7, 48); dv(1, 1, 5, 48); dv(1, 2, 3, 48);
            dv(2, -2, 1, 48); dv(2, -1, 3, 48); dv(2, 0, 5, 48); dv(2, 1, 3, 48); dv(2, 2, 1, 48);
            break;
        case 7:  // Stevenson + Arce
            dv(0, 2, 32, 200);
            dv(1, -3, 12, 200); dv(1, -1, 26, 200); dv(1, 1, 30, 200); dv(1, 3, 16, 200);
            dv(2, -2, 12, 200); dv(2, 0, 26, 200); dv(2, 2, 12, 200);
            dv(3, -3, 5, 200); dv(3, -1, 12, 200); dv(3, 1, 12, 200); dv(3, 3, 5, 200);
            break;
    }
}

// The finished front row becomes the last one with its old contents, so the caller has to clear or
// reload it.
void rotate(Rows& rows) { std::rotate(rows.begin(), rows.begin() + 1, rows.end()); }

// The indexes do not rise with brightness: 8 is the darker of the two middle grays and 7 the
// lighter. A value of 200 gives 7, and 223 already gives 15.
unsigned grayIndex(int r) { return r < 64 ? 0 : r < 160 ? 8 : r < 223 ? 7 : 15; }

unsigned mapIndex16(int r, int g, int b, bool gray, int limit) {
    static const std::uint8_t kMap[4][4][4] = {
        {{0, 4, 4, 12}, {2, 6, 6, 12}, {2, 6, 6, 12}, {10, 10, 14, 14}},
        {{1, 5, 5, 12}, {3, 0, 4, 12}, {2, 2, 6, 12}, {10, 10, 14, 14}},
        {{1, 5, 5, 13}, {3, 1, 5, 13}, {3, 3, 15, 15}, {11, 11, 15, 14}},
        {{9, 13, 13, 13}, {11, 9, 13, 13}, {11, 11, 15, 15}, {11, 11, 15, 15}},
    };
    // Measures how far the channels lie apart, in steps of 4. For (200, 190, 180) the differences
    // are -3, 2 and -5, and 9 + 4 + 25 = 38 is below a limit of 200, so the color counts as gray
    // and red alone picks the index.
    const int a = (g - r) >> 2, c = (g - b) >> 2, d = (b - r) >> 2;
    if (gray || a * a + c * c + d * d < limit) return grayIndex(r);
    return kMap[r >> 6][g >> 6][b >> 6];
}

Dib makeTarget(const Dib& src, int t) {
    const int bits = t >= 16 ? 24 : t;
    Dib d = DIB_Create(src.width(), src.height(), std::uint16_t(bits), bits == 24 ? 0 : 1u << bits).take();
    if (t == 1) d.setColor(1, Rgb{255, 255, 255});
    if (t == 4)
        for (unsigned i = 0; i < 16; ++i) d.setColor(i, DEFAULT16_Palette[i]);
    if (t == 8)
        for (unsigned i = 0; i < 256; ++i) {
            // An index holds red in its low three bits, green in the next three and blue in the
            // top two. Index 200 has red 0, green 1 and blue 3, which is (0, 36, 255).
            const int lv[8] = {0, 36, 73, 109, 146, 182, 219, 255}, bl[4] = {0, 85, 170, 255};
            d.setColor(i, Rgb{std::uint8_t(lv[i & 7]), std::uint8_t(lv[(i >> 3) & 7]), std::uint8_t(bl[i >> 6])});
        }
    return d;
}

}  // namespace

Dib randomDib(int width, int height, int bits, std::uint32_t seed) {
    const std::uint32_t colors = bits == 24 ? 0 : 1u << bits;
    Dib d = DIB_Create(width, height, std::uint16_t(bits), colors).take();
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are shifted out.
        // The same seed yields the same image.
        return seed >> 8;
    };
    for (std::uint32_t i = 0; i < colors; ++i)
        d.setColor(i, Rgb{std::uint8_t(next()), std::uint8_t(next()), std::uint8_t(next())});
    for (int y = 0; y < height; ++y) {
        std::span<std::uint8_t> row = d.row(std::uint32_t(y));
        for (std::size_t i = 0; i < d.rowBytes(); ++i) row[i] = std::uint8_t(next());
    }
    return d;
}

Dib refFlatDither(const Dib& src, int t, bool gray, int type) {
    const int w = int(src.width()), h = int(src.height());
    Dib out = makeTarget(src, t);
    const int n = rowCount(type);
    Rows rows(std::size_t(n), std::vector<Entry>(static_cast<std::size_t>(w)));
    for (int y = 0; y < h; ++y) {
        const bool ltr = y % 2 == 0;
        for (int p = 0; p < w; ++p) {
            // Types 1 to 7 run odd rows from right to left, while type 0 runs each row left to
            // right. `p` counts pixels in the order visited and indexes the error rows; `x` is the
            // image column.
            const int x = type == 0 || ltr ? p : w - 1 - p;
            const Rgb c = pixelAt(src, x, y);
            int r = c.r, g = c.g, b = c.b;
            const int m = HALFTONE_Matrix[y & 3][x & 3];
            if (type == 0) {
                const int lum = int(LUM_Of(c.r, c.g, c.b));
                if (t == 1) {
                    putPixel(out, x, y, unsigned(clamp(lum + 16 * m) >> 7));
                } else if (t == 4) {
                    // The offset grows with brightness, so black gets none. With lum 200 the
                    // matrix value is multiplied by 2 x 12 = 24.
                    const int off = m * 2 * (lum >> 4);
                    if (gray) {
                        putPixel(out, x, y, grayIndex(clamp(r + off)));
                    } else {
                        r = clamp(r + off), g = clamp(g + off), b = clamp(b + off);
                        putPixel(out, x, y, FLAT16_HalftoneMap[(r >> 6) * 16 + (g >> 6) * 4 + (b >> 6)]);
                    }
                } else if (t == 8) {
                    const int off = m * (lum >> 5);
                    r = clamp(r + off), g = clamp(g + off), b = clamp(b + off);
                    putPixel(out, x, y, unsigned((r >> 5) + (g >> 5) * 8 + (b >> 6) * 64));
                } else if (t == 16) {
                    putPixel(out, x, y, 0, Rgb{std::uint8_t(r & 0xF8), std::uint8_t(g & 0xF8), std::uint8_t(b & 0xF8)});
                } else {
                    putPixel(out, x, y, 0, c);
                }
                continue;
            }
            const Entry& e = rows[0][std::size_t(p)];
            // Clamping comes before the color is chosen, so error that pushes a channel outside 0
            // to 255 is dropped and not passed on.
            r = clamp(r + e[0]), g = clamp(g + e[1]), b = clamp(b + e[2]);
            int qr = r, qg = g, qb = b;
            if (t == 1) {
                const int lum = int(LUM_Of(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)));
                putPixel(out, x, y, lum >= 128);
                // For monochrome the error is taken from the luminance and is equal in the three
                // channels. A lum of 100 is painted black and leaves an error of 100, of which
                // type 2 sends 700 >> 4 = 43 to the next pixel.
                r = g = b = lum;
                qr = qg = qb = lum >= 128 ? 255 : 0;
            } else if (t == 4) {
                const unsigned i = mapIndex16(r, g, b, gray, 200);
                putPixel(out, x, y, i);
                qr = DEFAULT16_Palette[i].r, qg = DEFAULT16_Palette[i].g, qb = DEFAULT16_Palette[i].b;
            } else if (t == 8) {
                const unsigned i = unsigned((r >> 5) + (g >> 5) * 8 + (b >> 6) * 64);
                putPixel(out, x, y, i);
                const Rgb q = FLAT_Color256(i);
                qr = q.r, qg = q.g, qb = q.b;
            } else if (t == 16) {
                qr = r & 0xF8, qg = g & 0xF8, qb = b & 0xF8;
                putPixel(out, x, y, 0, Rgb{std::uint8_t(qr), std::uint8_t(qg), std::uint8_t(qb)});
            } else {
                putPixel(out, x, y, 0, Rgb{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
            }
            kernel(type, rows, p, w, r - qr, g - qg, b - qb);
        }
        rotate(rows);
        // Clearing has to follow the rotation. Before it, the last row still holds error for a row
        // to come; after it, the last row is the finished one.
        std::fill(rows.back().begin(), rows.back().end(), Entry{});
        // The next row runs the other way: every pending row is reversed.
        for (auto& row : rows) std::reverse(row.begin(), row.end());
    }
    return out;
}

Dib refMapImage(const Dib& src, const Dib& dst, int type, bool fast) {
    Dib out = dst.clone();
    const int w = int(dst.width()), h = int(dst.height());
    const unsigned count = std::min(dst.numColors(), 1u << dst.bitCount());
    std::vector<Rgb> pal;
    for (unsigned i = 0; i < count; ++i) pal.push_back(dst.color(i));
    auto nearest = [&](int r, int g, int b) {
        unsigned best = 0;
        int bestD = 1 << 30;
        for (unsigned i = 0; i < count; ++i) {
            const int d = std::abs(r - pal[i].r) + std::abs(g - pal[i].g) + std::abs(b - pal[i].b);
            // The strict comparison gives a tie to the lowest index.
            if (d < bestD) bestD = d, best = i;
        }
        return best;
    };
    // One slot for each combination of the top five bits per channel, with -1 for empty. The first
    // color to reach a slot decides for the later ones, so the visiting order affects the result.
    // (100, 50, 25) and (103, 55, 31) share slot 12 x 1024 + 6 x 32 + 3 = 12483.
    std::vector<int> cache(32768, -1);
    const int n = type == 0 ? 1 : rowCount(type);
    Rows rows(std::size_t(n), std::vector<Entry>(static_cast<std::size_t>(w)));
    auto load = [&](std::vector<Entry>& row, int y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = pixelAt(src, x, y);
            row[std::size_t(x)] = {c.r, c.g, c.b};
        }
    };
    for (int j = 0; j < n && j < h; ++j) load(rows[std::size_t(j)], j);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Unlike in refFlatDither, these rows hold source colors with the error already added,
            // so values may lie outside 0 to 255 until they are clamped here.
            const Entry& e = rows[0][std::size_t(x)];
            int r = clamp(e[0]), g = clamp(e[1]), b = clamp(e[2]);
            if (type == 0) {
                const int lum = int(LUM_Of(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)));
                const int s = dst.bitCount() == 4 ? 2 * (lum >> 4) : lum >> 6;
                const int off = HALFTONE_Matrix[y & 3][x & 3] * s;
                r = clamp(r + off), g = clamp(g + off), b = clamp(b + off);
            }
            unsigned idx;
            if (fast) {
                int& c = cache[std::size_t((r >> 3) * 1024 + (g >> 3) * 32 + (b >> 3))];
                if (c < 0) c = int(nearest(r, g, b));
                idx = unsigned(c);
            } else {
                idx = nearest(r, g, b);
            }
            putPixel(out, x, y, idx, {}, true);
            if (type != 0) {
                const Rgb q = idx < pal.size() ? pal[idx] : Rgb{};
                kernel(type, rows, x, w, r - q.r, g - q.g, b - q.b);
            }
        }
        rotate(rows);
        // Past the bottom of the image the last row keeps stale values. That does no harm, since
        // it would reach the front at row y + n, where the loop has already ended.
        if (y + n < h) load(rows.back(), y + n);
    }
    return out;
}

}  // namespace hm::test
