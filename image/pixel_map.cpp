/*
 * Builds a DIB of 24, 8, 4 or 1 bits from an array of 0xRRGGBB pixels listed from the top row
 * down. The color table is settled first, since its size goes into DIB_Create, and then each pixel
 * is stored directly, as a palette index or as a single bit. Packing several pixels to a byte
 * relies on the new DIB being zeroed.
 */
#include "image/pixel_map.h"

#include <unordered_map>

#include "image/color_tables.h"
#include "image/render.h"
#include "platform/message.h"

namespace hm {

std::vector<Rgb> PIX_Palette332() {
    std::vector<Rgb> p(256);
    for (std::uint32_t i = 0; i < 256; ++i) p[i] = DIB_Palette332(i);
    return p;
}

namespace {

bool is332(std::span<const Rgb> palette) {
    // The match must be exact, entry for entry, because RND_Index332 is given just the color and
    // not the table.
    if (palette.size() != 256) return false;
    for (std::uint32_t i = 0; i < 256; ++i)
        if (!(palette[i] == DIB_Palette332(i))) return false;
    return true;
}

std::uint8_t nearest(std::span<const Rgb> palette, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint32_t best = 0, bestDist = ~0u;
    for (std::uint32_t i = 0; i < palette.size() && i < 256; ++i) {
        const int dr = int(palette[i].r) - r, dg = int(palette[i].g) - g, db = int(palette[i].b) - b;
        const std::uint32_t d = std::uint32_t(dr * dr + dg * dg + db * db);
        // The strict comparison lets the lowest index win a tie. The largest distance, 3 * 255 *
        // 255 = 195075, fits easily in an int.
        if (d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0) break;
        }
    }
    return std::uint8_t(best);
}

}  // namespace

Result<Dib> PIX_DibFromPixels(std::uint32_t width, std::uint32_t height, std::span<const std::uint32_t> pixels,
                              int bits, std::span<const Rgb> palette) {
    // Multiplied in 64 bits so large sizes cannot wrap past the check. Surplus pixels are ignored.
    if (std::uint64_t(width) * height > pixels.size()) return fail(kMsgIllegalImage);
    std::vector<Rgb> table;
    if (bits == 8) {
        table.assign(palette.begin(), palette.end());
        // A palette that is empty or too long for 8-bit indexes is replaced by the 3-3-2 one.
        if (table.empty() || table.size() > 256) table = PIX_Palette332();
    } else if (bits == 4) {
        table.assign(DEFAULT16_Palette, DEFAULT16_Palette + 16);
    } else if (bits == 1) {
        table = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    } else {
        // Any other depth is treated as 24 bits, and the table stays empty as DIB_Create requires
        // for that depth.
        bits = 24;
    }
    auto made = DIB_Create(width, height, std::uint16_t(bits), std::uint32_t(table.size()));
    if (!made) return fail(made.error());
    Dib dib = made.take();
    for (std::uint32_t i = 0; i < table.size(); ++i) dib.setColor(i, table[i]);

    const bool fast332 = bits == 8 && is332(table);
    // Remembers the index found for a color, so the palette is searched once per distinct color.
    std::unordered_map<std::uint32_t, std::uint8_t> cache;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t* src = pixels.data() + std::size_t(y) * width;
        std::span<std::uint8_t> dst = dib.topRow(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            // Dropping the top byte keeps pixels of equal color on the same cache key.
            const std::uint32_t p = src[x] & 0xFFFFFF;
            const std::uint8_t r = std::uint8_t(p >> 16), g = std::uint8_t(p >> 8), b = std::uint8_t(p);
            switch (bits) {
            case 24:
                dst[3 * x] = b;
                dst[3 * x + 1] = g;
                dst[3 * x + 2] = r;
                break;
            case 8:
                if (fast332) {
                    dst[x] = RND_Index332(r, g, b);
                } else {
                    auto it = cache.find(p);
                    if (it == cache.end()) it = cache.emplace(p, nearest(table, r, g, b)).first;
                    dst[x] = it->second;
                }
                break;
            case 4: {
                // Two bits of each channel pick the entry: 200, 100, 50 gives 3 * 16 + 1 * 4 + 0 =
                // 52. No halftone offset is added here.
                const std::uint8_t v = FLAT16_HalftoneMap[(r >> 6) * 16 + (g >> 6) * 4 + (b >> 6)];
                dst[x / 2] |= std::uint8_t((x & 1) ? v : v << 4);
                break;
            }
            case 1:
                // Brightness 128 and up becomes index 1, white. For x = 10 the bit set is 0x20 in
                // byte 1.
                if (LUM_Of(r, g, b) >= 128) dst[x / 8] |= std::uint8_t(0x80 >> (x & 7));
                break;
            }
        }
    }
    return dib;
}

}  // namespace hm
