/*
 * Makes new DIBs from uncompressed ones, either in gray or with more bits per pixel, and leaves
 * the source untouched. The gray conversion recolors a copy's table where there is one; otherwise
 * it writes luminances as indices into a gray ramp. The depth conversion first spreads each row
 * into one index per byte, then packs those indices again or looks up their colors. Failures come
 * back as a message in the Result.
 */
#include "color/convert.h"

#include <algorithm>
#include <vector>

#include "color/pixels.h"
#include "image/color_tables.h"
#include "platform/message.h"

namespace hm {

namespace {

constexpr MessageId kMsgNoMemoryForGray = 8199;

// Unpacks a 1-, 4- or 8-bit row into one index per byte.
void unpackRow(std::span<const std::uint8_t> s, unsigned bits, std::uint32_t width, std::uint8_t* idx) {
    for (std::uint32_t x = 0; x < width; ++x) {
        if (bits == 8) idx[x] = s[x];
        else if (bits == 4) idx[x] = std::uint8_t((x & 1) ? s[x >> 1] & 0x0F : s[x >> 1] >> 4);
        else idx[x] = std::uint8_t((s[x >> 3] >> (7 - (x & 7))) & 1);
    }
}

}  // namespace

Result<Dib> GRAY_Convert(const Dib& dib) {
    if (!dib || dib.header().biCompression != kBiRgb) {
        return fail(kMsgIllegalImage);
    }
    const DibHeader sh = dib.header();
    if (DIB_NumColors(sh) > 0) {
        Dib out = dib.clone();
        if (!out) {
            return fail(kMsgNoMemoryForGray);
        }
        // The header's color count is capped by the 4-byte entries that fit in the block, so the
        // loop stays inside it.
        const std::size_t n = std::min<std::size_t>(DIB_NumColors(sh), (out.size() - kDibHeaderSize) / 4);
        std::uint8_t* t = out.colorTable();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t lum = std::uint8_t(LUM_Of(t[4 * i + 2], t[4 * i + 1], t[4 * i]));
            // Entries are stored blue, green, red; the fourth byte stays as it was.
            t[4 * i] = t[4 * i + 1] = t[4 * i + 2] = lum;
        }
        return out;
    }
    if (sh.biBitCount != 24) {
        return fail(kMsgIllegalImage);
    }
    Result<Dib> made = DIB_Create(sh.biWidth, sh.biHeight, 8, 256);
    if (!made) {
        return fail(kMsgNoMemoryForGray);
    }
    Dib out = made.take();
    // Starting from the source header carries over the fields that DIB_Create was not given; those
    // that depend on the new depth are then rewritten.
    DibHeader h = sh;
    h.biBitCount = 8;
    h.biSizeImage = std::uint32_t(out.rowBytes() * std::size_t(out.height()));
    h.biClrUsed = h.biClrImportant = 256;
    out.setHeader(h);
    // Entry i is gray i, so a pixel's luminance serves directly as its index.
    for (unsigned i = 0; i < 256; ++i) out.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    const std::uint32_t w = out.width();
    for (std::uint32_t y = 0; y < out.height(); ++y) {
        std::span<const std::uint8_t> s = dib.row(y);
        std::span<std::uint8_t> d = out.row(y);
        for (std::uint32_t x = 0; x < w; ++x) d[x] = std::uint8_t(LUM_Of(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
    }
    return out;
}

Result<Dib> DEPTH_Convert(const Dib& dib, int target) {
    const unsigned sbits = dib ? dib.bitCount() : 0;
    // 16, 24 and 32 pass for any indexed source, while 4 and 8 must exceed its depth: 4 to 8
    // passes, 8 to 8 fails.
    const bool deeper = target == 16 || target == 24 || target == 32 || ((target == 4 || target == 8) && unsigned(target) > sbits);
    if (!dib || dib.header().biCompression != kBiRgb || (sbits != 1 && sbits != 4 && sbits != 8) || !deeper) {
        return fail(kMsgIllegalImage);
    }
    const std::uint16_t obits = target >= 16 ? 24 : std::uint16_t(target);
    Result<Dib> made = DIB_Create(dib.width(), dib.height(), obits, obits == 24 ? 0 : 1u << obits);
    if (!made) {
        return fail(kMsgNoMemory);
    }
    Dib out = made.take();
    // Entries the source's table does not hold are black (PIX_ColorTable),
    // which is also what the rest of a larger table holds.
    const ColorTable256 table = PIX_ColorTable(dib);
    if (obits <= 8) {
        std::uint8_t* t = out.colorTable();
        for (unsigned i = 0; i < (1u << sbits); ++i) std::copy_n(table[i].data(), 4, t + 4 * i);
    }
    const std::uint32_t w = dib.width();
    std::vector<std::uint8_t> idx(w);
    const std::uint8_t mask = target == 16 ? 0xF8 : 0xFF;
    for (std::uint32_t y = 0; y < dib.height(); ++y) {
        unpackRow(dib.row(y), sbits, w, idx.data());
        std::span<std::uint8_t> d = out.row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const unsigned v = idx[x];
            if (obits == 4) {
                // Two pixels share a byte, the even one in the high half: indices 3 and 10 give
                // 0x3A. The OR needs the row to start zeroed.
                d[x >> 1] = std::uint8_t(d[x >> 1] | ((x & 1) ? v : v << 4));
            } else if (obits == 8) {
                d[x] = std::uint8_t(v);
            } else {
                d[3 * x] = table[v][0] & mask;
                d[3 * x + 1] = table[v][1] & mask;
                d[3 * x + 2] = table[v][2] & mask;
            }
        }
    }
    return out;
}

}  // namespace hm
