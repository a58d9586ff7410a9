/*
 * Converts images to 8-bit CEG codes and back, a row at a time from the top of the picture down. A
 * table pairs each mode with the factory of its encoder and its row decoder. CEG_Encode gives the
 * encoder the new image's color table and then every row, and notes the mode in the image header.
 * CEG_Decode copies the color table into a palette that all rows share: a mode 15 row can change
 * entries for the rows after it, so the order of rows matters.
 */
#include "color/ceg.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "color/ceg_tables.h"
#include "platform/message.h"
#include "platform/progress.h"
#include "platform/settings.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr MessageId kStrEncoding = 1792;  // "Converting RGB to CEG"
constexpr MessageId kStrDecoding = 1793;  // "Creating RGB representation of CEG image"
constexpr std::uint8_t kLoadCode = 191;   // mode 15: a palette load of five codes

// Writes pixel x in the blue, green, red order of a 24-bit DIB. The gamma table is applied here,
// after the mixing, so decoders mix plain palette values. Each channel is used as an index and
// must not be negative or above 255.
void put(std::span<std::uint8_t> bgr, int x, int r, int g, int b) {
    bgr[3 * x] = CEG_GAMMA[b];
    bgr[3 * x + 1] = CEG_GAMMA[g];
    bgr[3 * x + 2] = CEG_GAMMA[r];
}

void put(std::span<std::uint8_t> bgr, int x, Rgb c) { put(bgr, x, c.r, c.g, c.b); }

void decodeMode1(CegPalette& p, std::span<const std::uint8_t> codes, std::span<std::uint8_t> bgr) {
    for (std::size_t x = 0; x < codes.size(); ++x) {
        // The low four bits choose a color and the high four give the share of palette entry 0 in
        // sixteenths. Code 0x83 mixes eight parts of entry 0 with eight of entry 3.
        int i = codes[x] & 15, h = codes[x] >> 4;
        put(bgr, int(x), (p[0].r * h + p[i].r * (16 - h)) >> 4, (p[0].g * h + p[i].g * (16 - h)) >> 4,
            (p[0].b * h + p[i].b * (16 - h)) >> 4);
    }
}

// Modes 253 and 5: a base code sets register A or B (bit 4), and its level
// mixes the two registers.
void decodeTwoRegister(CegPalette& p, std::span<const std::uint8_t> codes, std::span<std::uint8_t> bgr) {
    // Both registers start at entry 0 on each row, so rows do not depend on each other. Code 0x52
    // sets B to entry 2 and shows two sevenths of B with five sevenths of A.
    int a = 0, b = 0;
    for (std::size_t x = 0; x < codes.size(); ++x) {
        const int c = codes[x], i = c & 15, m = c >> 5;
        if (c & 0x10) b = i;
        else a = i;
        put(bgr, int(x), (p[b].r * m + p[a].r * (7 - m)) / 7, (p[b].g * m + p[a].g * (7 - m)) / 7,
            (p[b].b * m + p[a].b * (7 - m)) / 7);
    }
}

void decodeNothing(CegPalette&, std::span<const std::uint8_t> codes, std::span<std::uint8_t> bgr) {
    std::ranges::fill(bgr.first(3 * codes.size()), std::uint8_t(0));
}

bool isMix(std::uint8_t c) { return c >= 192 && c <= 223; }
int level(std::uint8_t c) { return c - 192; }

// The two weights must add up to 31, which keeps each channel within a byte.
Rgb mix31(Rgb a, int wa, Rgb b, int wb) {
    return Rgb{std::uint8_t((a.r * wa + b.r * wb) / 31), std::uint8_t((a.g * wa + b.g * wb) / 31),
               std::uint8_t((a.b * wa + b.b * wb) / 31)};
}

// The case of the look-ahead rule for each pattern of classes (base = 1) of
// the previous, current, next and next-but-one codes.
constexpr std::uint8_t kLookAheadCase[16] = {5, 5, 5, 5, 2, 2, 1, 1, 5, 5, 6, 7, 4, 3, 1, 1};

// Modes 13 and 15. Registers N (newest) and O hold colors; the last two
// pixels of a row are never written. Mode 15 reads palette loads.
void decodeLookAhead(CegPalette& p, std::span<const std::uint8_t> codes, std::span<std::uint8_t> bgr, bool loads) {
    const int w = int(codes.size());
    std::ranges::fill(bgr.first(3 * codes.size()), std::uint8_t(0));
    if (w == 0) return;
    const int last = w - 3;  // the last position decoded
    Rgb n{}, o{};
    Rgb lastOut{};
    auto out = [&](int x, Rgb c) {
        // Position 0 is written even in a row too narrow to have a decoded position. lastOut is
        // kept for unwritten pixels too, because a palette load repeats it.
        if (x <= last || x == 0) put(bgr, x, c);
        lastOut = c;
    };
    int k;
    // A palette load of five codes (191, red, green, blue, index) at k shows
    // five pixels of the color before it, then decodes the code after it at
    // once. Returns the position to go on from.
    auto load = [&](int at) {
        int x = at;
        do {
            // Taken before the palette changes, since the load may replace the very entry that is
            // being shown. At the start of a row there is no earlier pixel, so entry 0 stands in.
            const Rgb before = x == 0 ? p[0] : lastOut;
            if (x + 4 < w) p[codes[std::size_t(x + 4)]] = Rgb{codes[std::size_t(x + 1)], codes[std::size_t(x + 2)], codes[std::size_t(x + 3)]};
            for (int i = 0; i < 5 && x + i < w; ++i) out(x + i, before);
            x += 5;
        } while (x < w && x <= last && codes[std::size_t(x)] == kLoadCode);
        if (x >= w || x > last) return w;
        const std::uint8_t c = codes[std::size_t(x)];
        // A mix code counts as one here only when another follows it. Otherwise the code is used
        // as a palette index and shifted into the registers.
        if (isMix(c) && x + 1 < w && isMix(codes[std::size_t(x + 1)])) {
            out(x, mix31(n, 31 - level(c), o, level(c)));
        } else {
            out(x, p[c]);
            o = n;
            n = p[c];
        }
        return x + 1;
    };
    if (loads && codes[0] == kLoadCode) {
        k = load(0);
    } else {
        out(0, p[codes[0]]);
        // Mode 13 starts with the first color in N and entry 0 in O. In mode 15 both stay black
        // until a code fills them.
        if (!loads) {
            n = p[codes[0]];
            o = p[0];
        }
        k = 1;
    }
    // Ending at `last` keeps the reads of the next two codes inside the row.
    while (k <= last) {
        const std::uint8_t cur = codes[std::size_t(k)];
        if (loads && cur == kLoadCode) {
            k = load(k);
            continue;
        }
        const std::uint8_t prev = codes[std::size_t(k - 1)], next = codes[std::size_t(k + 1)],
                           next2 = codes[std::size_t(k + 2)];
        const int pattern = (isMix(prev) ? 0 : 8) | (isMix(cur) ? 0 : 4) | (isMix(next) ? 0 : 2) | (isMix(next2) ? 0 : 1);
        switch (kLookAheadCase[pattern]) {
            case 1:
                out(k, p[cur]);
                o = n;
                n = p[cur];
                break;
            // A base between two mixes replaces N but leaves O alone, and is already blended with
            // O at the level of the code after it.
            case 2:
                out(k, mix31(p[cur], 31 - level(next), o, level(next)));
                n = p[cur];
                break;
            case 3:
                out(k, mix31(p[cur], 31 - level(next), n, level(next)));
                o = n;
                n = p[cur];
                break;
            case 4:
                out(k, p[prev]);
                o = n;
                n = p[cur];
                break;
            case 5:
                out(k, mix31(n, 31 - level(cur), o, level(cur)));
                break;
            case 6:
                out(k, mix31(n, level(cur), o, 31 - level(cur)));
                break;
            // A single mix before two bases blends toward the color that is still to come, and so
            // moves that color into N one position early.
            case 7:
                out(k, mix31(p[next], 31 - level(cur), n, level(cur)));
                o = n;
                n = p[next];
                break;
        }
        ++k;
    }
}

void decodeMode13(CegPalette& p, std::span<const std::uint8_t> codes, std::span<std::uint8_t> bgr) {
    decodeLookAhead(p, codes, bgr, false);
}
void decodeMode15(CegPalette& p, std::span<const std::uint8_t> codes, std::span<std::uint8_t> bgr) {
    decodeLookAhead(p, codes, bgr, true);
}

// The second row is also the fallback for an unknown mode in CEG_ModeRow, so its place matters. A
// null factory marks a mode that can only be decoded.
const CegModeRow kCegModeTable[] = {
    {kCegMode700, CEG_MakeEncoder253, decodeTwoRegister},
    {kCegMode2048, CEG_MakeEncoder5, decodeTwoRegister},
    {kCegMode1, nullptr, decodeMode1},
    {kCegMode9, nullptr, decodeNothing},
    {kCegMode7000, CEG_MakeEncoder13, decodeMode13},
    {kCegMode700000, CEG_MakeEncoder15, decodeMode15},
};

// The RGB triples of stored row y of any held DIB.
void readRgbRow(const Dib& src, std::uint32_t y, const Rgb* table, std::uint8_t* rgb) {
    std::span<const std::uint8_t> row = src.row(y);
    const std::uint32_t w = src.width();
    const int bits = src.bitCount();
    for (std::uint32_t x = 0; x < w; ++x) {
        Rgb c;
        switch (bits) {
            // The leftmost pixel is in the highest bit: x = 10 reads byte 1, bit 5. At 4 bits the
            // even pixel is in the high half.
            case 1: c = table[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
            case 4: c = table[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]; break;
            case 8: c = table[row[x]]; break;
            default: c = Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]}; break;
        }
        rgb[3 * x] = c.r;
        rgb[3 * x + 1] = c.g;
        rgb[3 * x + 2] = c.b;
    }
}

}  // namespace

const CegModeRow& CEG_ModeRow(int mode) {
    for (const CegModeRow& r : kCegModeTable)
        if (r.mode == mode) return r;
    return kCegModeTable[1];
}

// CEG_Decode keeps the encoded width, so an image that goes through this mode comes back 21 pixels
// wider.
int CEG_EncodedWidth(int mode, int width) { return mode == kCegMode700000 ? width + 21 : width; }

CegPalette CEG_PaletteOf(const Dib& encoded) {
    CegPalette p{};
    for (std::uint32_t i = 0; i < 256; ++i) p[i] = encoded.color(i);
    return p;
}

Result<Dib> CEG_Encode(const Dib& source, int mode, int dither) {
    if (!source || DIB_Validate(source.span()).ok() == false) {
        return fail(kMsgIllegalImage);
    }
    if (!dither && mode == kCegMode700 && source.bitCount() == 8) return CEG_Encode253Fast(source);
    const CegModeRow& row = CEG_ModeRow(mode);
    const int width = int(source.width()), height = int(source.height());
    const int w = CEG_EncodedWidth(row.mode, width);
    Result<Dib> made = DIB_Create(w, height, 8, 256);
    if (!made) {
        return fail(kMsgNoMemory);
    }
    Dib enc = made.take();
    DibHeader h = enc.header();
    // Stores the mode of the row found, not the one asked for, so the header names the encoding in
    // use even after a fallback.
    h.biClrImportant = std::uint32_t(row.mode);
    enc.setHeader(h);
    if (!row.makeEncoder) return enc;  // a mode that is only decoded: rows stay 0
    std::unique_ptr<CegEncoder> encoder = row.makeEncoder();
    if (!encoder || !encoder->start(width, height, dither != 0, enc.colorTable())) return fail(kMsgNoMemory);
    Rgb table[256];
    for (std::uint32_t i = 0; i < 256; ++i) table[i] = source.color(i);
    std::vector<std::uint8_t> rgb, codes;
    // The buffers are made before the progress display opens, so this failure has nothing to
    // close.
    try {
        rgb.resize(std::size_t(width) * 3);
        codes.resize(std::size_t(w));
    } catch (const std::bad_alloc&) {
        return fail(kMsgNoMemory);
    }
    THERMO_Open(0, STR_Load(kStrEncoding));
    THERMO_SetRange(0, height);
    for (int y = 0; y < height; ++y) {
        if (y % 16 == 0 || y == height - 1) THERMO_SetPos(y + 1);
        // DIB rows are stored from the bottom up: with a height of 100, picture row 0 is stored
        // row 99.
        const std::uint32_t stored = std::uint32_t(height - 1 - y);
        readRgbRow(source, stored, table, rgb.data());
        // Positions the encoder does not write must be 0, not codes left from the row before.
        std::fill(codes.begin(), codes.end(), std::uint8_t(0));
        encoder->encodeRow(rgb, codes);
        std::ranges::copy(codes, enc.row(stored).begin());
    }
    THERMO_Close();
    return enc;
}

Result<Dib> CEG_Decode(const Dib& encoded, int mode) {
    // Only an 8-bit image with a full table can be a CEG encoding.
    if (!encoded || !DIB_Validate(encoded.span()) || encoded.bitCount() != 8 || encoded.numColors() != 256) {
        return fail(kMsgIllegalImage);
    }
    const int w = int(encoded.width()), height = int(encoded.height());
    Result<Dib> made = DIB_Create(w, height, 24, 0);
    if (!made) {
        return fail(kMsgNoMemory);
    }
    Dib out = made.take();
    // A working copy, so palette loads never alter the encoded image.
    CegPalette palette = CEG_PaletteOf(encoded);
    const CegModeRow& row = CEG_ModeRow(mode);
    THERMO_Open(0, STR_Load(kStrDecoding));
    THERMO_SetRange(0, height);
    for (int y = 0; y < height; ++y) {
        if (y % 16 == 0 || y == height - 1) THERMO_SetPos(y + 1);
        const std::uint32_t stored = std::uint32_t(height - 1 - y);
        // The stored row may have padding at its end. Cutting it to the width matters because
        // decoders take the row's length from the span.
        row.decodeRow(palette, encoded.row(stored).first(std::size_t(w)), out.row(stored));
    }
    THERMO_Close();
    return out;
}

// Tests for the two-register pattern: bit 4 must change from each pixel to its neighbor, so that
// codes set A and B in turn. 0x12 beside 0x05 passes, 0x12 beside 0x15 fails. An image one pixel
// wide has no neighbors to compare and passes.
int CEG_IsEncoded(const Dib& dib) {
    if (!dib || dib.bitCount() != 8 || !DIB_Validate(dib.span())) return 0;
    const std::uint32_t w = dib.width(), h = dib.height();
    for (std::uint32_t y = 0; y < h; ++y) {
        std::span<const std::uint8_t> row = dib.row(y);
        for (std::uint32_t x = 0; x + 1 < w; ++x)
            if (!((row[x] ^ row[x + 1]) & 0x10)) return 0;
    }
    return 1;
}

}  // namespace hm
