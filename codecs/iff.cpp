#include "codecs/iff.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "codecs/codec.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr MessageId kMsgNoImageTag = 8193;  // "Cannot find image tag in IFF file, cannot load"
constexpr MessageId kMsgAcbm = 8208;        // "ACBM/ABIT IFF format files not supported"
constexpr std::size_t kBmhdSize = 20;
constexpr std::uint32_t kCamgHam = 0x800;
constexpr std::uint32_t kCamgEhb = 0x80;
constexpr std::uint32_t kCamgLace = 0x4;
constexpr std::size_t kMaxColors = 256;
// Up to 16 planes index a color map; a map holds at most that many entries.
constexpr std::size_t kMaxMapEntries = 65536;
constexpr int kMaxChannelBits = 16;

// Messages of the 9473-9494 family name the IFF row; the others are plain.
constexpr std::uint32_t tag(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

struct Ilbm {
    std::uint16_t width = 0, height = 0;
    std::uint8_t planes = 0, masking = 0, compression = 0;
    std::vector<Rgb> cmap;
    bool haveCmap = false;
    std::uint32_t camg = 0;
    bool haveBody = false;
    bool haveAbit = false;
    std::size_t bodyAt = 0;
    std::size_t bodySize = 0;  // clipped to what the file holds
    // Chunks read after the scan, each clipped to what the file holds; the
    // first of each kind counts.
    std::span<const std::uint8_t> cmyk, pchg, ctbl, sham;
    bool haveCmyk = false, havePchg = false, haveCtbl = false, haveSham = false;
    std::array<std::uint8_t, 3> dcol{};  // planes of red, green and blue
    bool haveDcol = false;
};

// The chunk scan. Positions are 64-bit and every chunk is consumed through
// the checked reader, so a size near 2^32 ends the scan at the end of the file
// instead of wrapping the position around.
Result<Ilbm> scanChunks(ByteReader& in, std::uint32_t formSize) {
    Ilbm f;
    std::uint64_t pos = 12;
    while (pos < formSize) {
        if (!in.has(8)) break;
        const std::uint32_t id = in.u32be();
        const std::uint32_t size = in.u32be();
        pos += 8;
        const std::uint64_t padded = std::uint64_t(size) + (size & 1);
        const std::size_t start = in.position();
        const std::size_t avail = std::size_t(std::min<std::uint64_t>(size, in.remaining()));
        if (!f.haveBody) {
            if (id == tag("BMHD")) {
                // The fields the reader needs run to byte 20; a shorter
                // header would leave them unset.
                if (size < kBmhdSize || avail < kBmhdSize) {
                    return fail(kMsgFmtIncomplete);
                }
                ByteReader h(in.rest().subspan(0, kBmhdSize));
                f.width = h.u16be();
                f.height = h.u16be();
                h.skip(4);
                f.planes = h.u8();
                f.masking = h.u8();
                f.compression = h.u8();
            } else if (id == tag("CMAP")) {
                std::size_t count = std::min<std::size_t>(avail / 3, kMaxMapEntries);
                ByteReader c(in.rest());
                f.cmap.resize(count);
                for (Rgb& e : f.cmap) {
                    e.r = c.u8();
                    e.g = c.u8();
                    e.b = c.u8();
                }
                // An empty color map gives nothing to index; the image is
                // read as one without a map.
                f.haveCmap = count > 0;
            } else if (id == tag("CAMG")) {
                if (avail >= 4) f.camg = ByteReader(in.rest()).u32be();
            } else if (id == tag("BODY")) {
                f.haveBody = true;
                f.bodyAt = start;
                f.bodySize = avail;
            } else if (id == tag("ABIT")) {
                f.haveAbit = true;
            } else if (id == tag("DCOL")) {
                if (avail >= 3 && !f.haveDcol) {
                    f.haveDcol = true;
                    std::copy_n(in.rest().begin(), 3, f.dcol.begin());
                }
            } else {
                const auto data = in.rest().subspan(0, avail);
                auto keep = [&](bool& have, std::span<const std::uint8_t>& at) {
                    if (have) return;
                    have = true;
                    at = data;
                };
                if (id == tag("CMYK")) keep(f.haveCmyk, f.cmyk);
                else if (id == tag("PCHG")) keep(f.havePchg, f.pchg);
                else if (id == tag("CTBL")) keep(f.haveCtbl, f.ctbl);
                else if (id == tag("SHAM")) keep(f.haveSham, f.sham);
            }
        }
        if (padded > in.remaining()) break;
        in.skip(std::size_t(padded));
        pos += padded;
    }
    return f;
}

// ByteRun1 for one plane row; false when a run would pass the row or the
// body ends before the row is complete.
bool unpackRow(ByteReader& body, std::span<std::uint8_t> row) {
    std::size_t at = 0;
    while (at < row.size()) {
        if (body.atEnd()) return false;
        const std::uint8_t n = body.u8();
        if (n < 128) {
            const std::size_t k = std::size_t(n) + 1;
            if (k > row.size() - at) return false;
            auto lit = body.bytes(k);
            if (lit.empty()) return false;
            std::memcpy(row.data() + at, lit.data(), k);
            at += k;
        } else if (n > 128) {
            const std::size_t k = 257 - std::size_t(n);
            if (k > row.size() - at) return false;
            if (body.atEnd()) return false;
            std::memset(row.data() + at, body.u8(), k);
            at += k;
        }
    }
    return true;
}

// Byte k in memory of kSpread[b] is bit 7 - k of b: the eight pixels of one
// plane byte as one word.
constexpr std::array<std::uint64_t, 256> kSpread = [] {
    std::array<std::uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k) {
            const int at = std::endian::native == std::endian::little ? k : 7 - k;
            t[std::size_t(b)] |= std::uint64_t((b >> (7 - k)) & 1) << (8 * at);
        }
    return t;
}();

// Spreads one plane row into bit p of 8-bit pixel values. `pixels` holds
// every pixel of the plane's bytes (a multiple of 8), eight pixels at a time.
void spreadPlane(std::span<const std::uint8_t> plane, int p, std::uint8_t* pixels) {
    for (std::size_t i = 0; i < plane.size(); ++i) {
        std::uint64_t w;
        std::memcpy(&w, pixels + 8 * i, 8);
        w |= kSpread[plane[i]] << p;
        std::memcpy(pixels + 8 * i, &w, 8);
    }
}

// Widens a HAM channel of `bits` bits to 8 by repeating its bits, so that
// the full channel reaches 255 (white is white) and none overflows a byte.
std::uint8_t hamScale(std::uint32_t c, int bits) {
    if (bits <= 0) return 0;
    std::uint32_t out = 0;
    int have = 0;
    while (have < 8) {
        out = (out << bits) | c;
        have += bits;
    }
    return std::uint8_t(out >> (have - 8));
}

// Any channel at 8 bits: narrow ones by repeating their bits, wide ones
// scaled with rounding, so that a full channel is 255.
std::uint8_t widen(std::uint64_t v, int bits) {
    if (bits <= 8) return hamScale(std::uint32_t(v), bits);
    const std::uint64_t full = (std::uint64_t(1) << bits) - 1;
    return std::uint8_t((v * 255 + full / 2) / full);
}

// How the plane values of a pixel become its color.
enum class PixelMode {
    Index,   // an entry of the color map
    Ham,     // hold-and-modify on the color map
    Gray,    // the value itself: unscaled up to 8 planes, widened above
    Direct,  // red, green and blue planes, from plane 0 up
};

struct Layout {
    PixelMode mode = PixelMode::Index;
    std::array<int, 3> bits{};  // Direct: planes of red, green, blue
};

// What the plane count, the display mode and the chunks make of a picture.
// DCOL names the planes of each channel; HAM drives 3 to 10 planes (outside
// that the flag is ignored); up to 8 planes, and up to 16 with a color map,
// index the map; 32 planes are red, green, blue and alpha of 8 each; a count
// divisible by 3 splits evenly into red, green and blue; other counts up to
// 16 are gray levels.
Result<Layout> classify(const Ilbm& f, bool haveMap) {
    const int planes = f.planes;
    Layout l;
    if (planes < 1) return fail(kMsgFmtUnknownSubFormat);
    if (f.haveDcol) {
        int sum = 0;
        for (int c = 0; c < 3; ++c) {
            l.bits[std::size_t(c)] = f.dcol[std::size_t(c)];
            if (f.dcol[std::size_t(c)] < 1 || f.dcol[std::size_t(c)] > kMaxChannelBits)
                return fail(kMsgFmtUnknownSubFormat);
            sum += f.dcol[std::size_t(c)];
        }
        if (sum != planes) return fail(kMsgFmtUnknownSubFormat);
        l.mode = PixelMode::Direct;
    } else if ((f.camg & kCamgHam) && planes >= 3 && planes <= 10) {
        l.mode = PixelMode::Ham;
    } else if (planes <= 8 || (planes <= 16 && haveMap)) {
        l.mode = haveMap ? PixelMode::Index : PixelMode::Gray;
    } else if (planes == 32) {
        l.mode = PixelMode::Direct;
        l.bits = {8, 8, 8};
    } else if (planes % 3 == 0 && planes / 3 <= kMaxChannelBits) {
        l.mode = PixelMode::Direct;
        l.bits = {planes / 3, planes / 3, planes / 3};
    } else if (planes <= 16) {
        l.mode = PixelMode::Gray;
    } else {
        return fail(kMsgFmtUnknownSubFormat);
    }
    return l;
}

// A color register set before a row is drawn; row < 0 sets it before the
// first row.
struct LineChange {
    std::int32_t row;
    std::uint16_t reg;
    Rgb color;
};

Rgb rgb4(std::uint16_t w) {
    auto c = [](unsigned v) { return std::uint8_t(v * 17); };
    return Rgb{c(w >> 8 & 15), c(w >> 4 & 15), c(w & 15)};
}

// A 16-register table per line (CTBL), or per pair of lines of an
// interlaced picture after a leading word (SHAM): 16 words of 4-bit red,
// green and blue for each.
std::vector<LineChange> readTableChanges(std::span<const std::uint8_t> data, bool sham, bool laced,
                                         std::uint32_t height) {
    std::vector<LineChange> out;
    ByteReader in(data);
    if (sham) in.skip(2);
    for (std::uint32_t line = 0; in.has(32); ++line) {
        const std::uint64_t row = sham && laced ? 2 * std::uint64_t(line) : line;
        if (row >= height) break;
        for (std::uint16_t reg = 0; reg < 16; ++reg) out.push_back({std::int32_t(row), reg, rgb4(in.u16be())});
    }
    return out;
}

// The Huffman coding of palette changes: the tree is a table of 16-bit
// words walked from its last word. A 1 bit takes the word itself: a leaf
// when not negative, else a step back by half its value; a 0 bit steps to
// the word before, a leaf when it is positive with bit 8 set. False when
// the walk leaves the table or the bits run out first.
bool unpackHuffman(std::span<const std::uint8_t> treeBytes, std::span<const std::uint8_t> src,
                   std::vector<std::uint8_t>& out, std::size_t size) {
    const std::size_t n = treeBytes.size() / 2;
    if (n == 0) return false;
    std::vector<std::int16_t> tree(n);
    for (std::size_t i = 0; i < n; ++i)
        tree[i] = std::int16_t(std::uint16_t(treeBytes[2 * i] << 8 | treeBytes[2 * i + 1]));
    out.clear();
    out.reserve(size);
    std::size_t p = n - 1;
    for (std::size_t i = 0; i < src.size() && out.size() < size; ++i) {
        for (int bit = 7; bit >= 0 && out.size() < size; --bit) {
            if ((src[i] >> bit) & 1) {
                const std::int16_t w = tree[p];
                if (w >= 0) {
                    out.push_back(std::uint8_t(w));
                    p = n - 1;
                } else {
                    const std::size_t back = std::size_t(-(w / 2));
                    if (back > p) return false;
                    p -= back;
                }
            } else {
                if (p == 0) return false;
                --p;
                if (tree[p] > 0 && (tree[p] & 0x100)) {
                    out.push_back(std::uint8_t(tree[p]));
                    p = n - 1;
                }
            }
        }
    }
    return out.size() == size;
}

// Palette changes (PCHG): a header, a mask of the lines that change, then
// the changes of each such line, small (4-bit red, green, blue in one word
// with the register, counted apart for registers 0-15 and 16-31) or big (a
// register word, then alpha, red, blue and green bytes). The data may be
// Huffman coded. A chunk that does not hold what its header claims changes
// nothing.
std::vector<LineChange> readPaletteChanges(std::span<const std::uint8_t> chunk, std::uint32_t height) {
    constexpr std::uint16_t kSmall = 1, kBig = 2;
    ByteReader h(chunk);
    const std::uint16_t compression = h.u16be();
    const std::uint16_t flags = h.u16be();
    const std::int16_t startLine = h.i16be();
    const std::uint16_t lineCount = h.u16be();
    std::uint32_t changedLines = h.u16be();
    h.skip(10);  // first and last register, most changes a line, all changes
    if (h.exhausted() || !(flags & (kSmall | kBig))) return {};
    std::vector<std::uint8_t> unpacked;
    std::span<const std::uint8_t> data;
    if (compression == 1) {
        const std::uint32_t treeSize = h.u32be();
        const std::uint32_t size = h.u32be();
        auto tree = h.bytes(treeSize);
        // Every byte takes at least one bit of the coded data.
        if (h.exhausted() || size / 8 > h.remaining()) return {};
        if (!unpackHuffman(tree, h.rest(), unpacked, size)) return {};
        data = unpacked;
    } else if (compression == 0) {
        data = h.rest();
    } else {
        return {};
    }
    ByteReader in(data);
    auto mask = in.bytes(4 * ((std::size_t(lineCount) + 31) / 32));
    if (in.exhausted()) return {};
    std::vector<LineChange> out;
    for (std::uint32_t i = 0; i < lineCount && changedLines > 0; ++i) {
        if (!((mask[i / 8] >> (7 - i % 8)) & 1)) continue;
        --changedLines;
        const std::int32_t row = std::int32_t(startLine) + std::int32_t(i);
        if (row >= 0 && std::uint32_t(row) >= height) break;
        if (flags & kSmall) {
            const unsigned low = in.u8(), high = in.u8();
            for (unsigned k = 0; k < low + high && !in.exhausted(); ++k) {
                const std::uint16_t w = in.u16be();
                out.push_back({row, std::uint16_t((w >> 12) + (k >= low ? 16 : 0)), rgb4(w)});
            }
        } else {
            const unsigned count = in.u16be();
            for (unsigned k = 0; k < count && !in.exhausted(); ++k) {
                const std::uint16_t reg = in.u16be();
                in.skip(1);  // alpha
                Rgb c;
                c.r = in.u8();
                c.b = in.u8();
                c.g = in.u8();
                out.push_back({row, reg, c});
            }
        }
        if (in.exhausted()) return {};
    }
    return out;
}

// The palette changes of a picture: PCHG before CTBL before SHAM.
std::vector<LineChange> lineChanges(const Ilbm& f) {
    if (f.havePchg) return readPaletteChanges(f.pchg, f.height);
    if (f.haveCtbl) return readTableChanges(f.ctbl, false, false, f.height);
    if (f.haveSham) return readTableChanges(f.sham, true, (f.camg & kCamgLace) != 0, f.height);
    return {};
}

// Color map entries from CMYK bytes, for files that have no CMAP.
std::vector<Rgb> cmykMap(std::span<const std::uint8_t> data) {
    std::vector<Rgb> out(std::min<std::size_t>(data.size() / 4, kMaxMapEntries));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned k = data[4 * i + 3];
        auto ch = [k](unsigned v) { return std::uint8_t(255 - std::min(255u, v * (255 - k) / 255 + k)); };
        out[i] = Rgb{ch(data[4 * i]), ch(data[4 * i + 1]), ch(data[4 * i + 2])};
    }
    return out;
}

// One row of hold-and-modify pixels into B, G, R bytes. Channels are held
// at 8 bits, as the display's color registers hold them: a base color is
// its map entry as stored; a modification replaces a channel's top bits and
// keeps the bits below them.
template <typename T>
void hamRow(const T* pixels, std::uint32_t width, int hamBits, const Rgb* table, std::size_t mapSize, bool hamMap,
            std::span<std::uint8_t> d) {
    std::uint32_t r = 0, g = 0, b = 0;
    const std::uint32_t mask = (1u << hamBits) - 1;
    const int keep = 8 - hamBits;
    const std::uint32_t keepMask = (1u << keep) - 1;
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t v = std::uint32_t(pixels[x]);
        const std::uint32_t data = v & mask;
        switch ((v >> hamBits) & 3) {
        case 0:
            if (hamMap && data < mapSize) {
                r = table[data].r;
                g = table[data].g;
                b = table[data].b;
            } else {
                r = g = b = hamScale(data, hamBits);
            }
            break;
        case 1: b = (data << keep) | (b & keepMask); break;
        case 2: r = (data << keep) | (r & keepMask); break;
        default: g = (data << keep) | (g & keepMask); break;
        }
        d[3 * x] = std::uint8_t(b);
        d[3 * x + 1] = std::uint8_t(g);
        d[3 * x + 2] = std::uint8_t(r);
    }
}

// One row of a 24-bit picture that is not hold-and-modify.
template <typename T>
void colorRow(const T* pixels, std::uint32_t width, const Layout& l, int planes, const Rgb* table,
              std::size_t tableSize, std::span<std::uint8_t> d) {
    switch (l.mode) {
    case PixelMode::Index:
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint64_t v = pixels[x];
            const Rgb c = v < tableSize ? table[v] : Rgb{};
            d[3 * x] = c.b;
            d[3 * x + 1] = c.g;
            d[3 * x + 2] = c.r;
        }
        break;
    case PixelMode::Gray:
        // No color map: up to 8 planes the plane value itself is the gray
        // level, not scaled (a 4-plane image is very dark); more are scaled
        // down to 8 bits.
        for (std::uint32_t x = 0; x < width; ++x)
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] =
                planes <= 8 ? std::uint8_t(pixels[x]) : widen(pixels[x], planes);
        break;
    case PixelMode::Direct: {
        const int rb = l.bits[0], gb = l.bits[1], bb = l.bits[2];
        const std::uint64_t rm = (std::uint64_t(1) << rb) - 1, gm = (std::uint64_t(1) << gb) - 1,
                            bm = (std::uint64_t(1) << bb) - 1;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint64_t v = pixels[x];
            d[3 * x] = widen(v >> (rb + gb) & bm, bb);
            d[3 * x + 1] = widen(v >> rb & gm, gb);
            d[3 * x + 2] = widen(v & rm, rb);
        }
        break;
    }
    case PixelMode::Ham: break;
    }
}

// Spreads one plane row into bit p of pixel values of up to 64 planes.
void spreadWide(std::span<const std::uint8_t> plane, int p, std::uint64_t* values) {
    for (std::size_t i = 0; i < plane.size(); ++i) {
        const unsigned b = plane[i];
        if (b == 0) continue;
        for (int k = 0; k < 8; ++k) values[8 * i + std::size_t(k)] |= std::uint64_t((b >> (7 - k)) & 1) << p;
    }
}

// The FORM header and the chunks of an ILBM picture, with the checks that
// need no more than the chunks.
Result<Ilbm> readForm(ByteReader& in) {
    if (in.u32be() != tag("FORM") || in.exhausted()) {
        return fail(kMsgFmtUnknownFormat);
    }
    const std::uint32_t formSize = in.u32be();
    const std::uint32_t formType = in.u32be();
    if (!in.exhausted() && formType == tag("ACBM")) {
        return fail(kMsgAcbm);
    }
    if (in.exhausted() || formType != tag("ILBM")) {
        return fail(kMsgFmtUnknownSubFormat);
    }
    Result<Ilbm> scanned = scanChunks(in, formSize);
    if (!scanned) return fail(scanned.error());
    Ilbm f = scanned.take();
    if (f.width == 0) {
        return fail(kMsgFmtIncomplete);
    }
    if (!f.haveBody) {
        // Contiguous planes (ABIT) are a different layout, not image data
        // this reader can interpret.
        return fail(f.haveAbit ? kMsgAcbm : kMsgNoImageTag);
    }
    return f;
}

// What the chunks make of a picture's colors: how its pixel values are
// read, the color map as stored (`base`) and as the display shows it
// (`cmap`, doubled by extra-half-brite), and the changes from line to line.
struct IlbmColors {
    Layout layout;
    std::vector<Rgb> base, cmap;
    std::vector<LineChange> changes;
    bool haveMap = false, ehb = false, ham = false;
};

Result<IlbmColors> colorsOf(const Ilbm& f) {
    IlbmColors c;
    c.ehb = (f.camg & kCamgEhb) != 0;
    const int planes = f.planes;
    // The color map: CMAP, else one given as CMYK. Up to 8 planes index at
    // most 256 entries.
    c.base = f.haveCmap ? f.cmap : f.haveCmyk ? cmykMap(f.cmyk) : std::vector<Rgb>{};
    c.haveMap = !c.base.empty();
    if (planes <= 8 && c.base.size() > kMaxColors) c.base.resize(kMaxColors);
    Result<Layout> classified = classify(f, c.haveMap);
    if (!classified) return fail(classified.error());
    c.layout = classified.take();
    c.ham = c.layout.mode == PixelMode::Ham;
    if (f.compression > 1) {
        return fail(kMsgFmtUnknownCompression);
    }

    // Palette: extra-half-brite doubles it (within 256 entries up to 8
    // planes).
    c.cmap = c.base;
    if (c.ehb && c.haveMap) {
        const std::size_t n = c.cmap.size();
        const std::size_t limit = planes <= 8 ? kMaxColors : 2 * n;
        for (std::size_t i = 0; i < n && c.cmap.size() < limit; ++i)
            c.cmap.push_back(Rgb{std::uint8_t(c.base[i].r >> 1), std::uint8_t(c.base[i].g >> 1),
                                 std::uint8_t(c.base[i].b >> 1)});
    }
    // Colors that change from line to line need a 24-bit picture.
    if (c.haveMap && (c.ham || c.layout.mode == PixelMode::Index)) c.changes = lineChanges(f);
    return c;
}

// The changes that take effect at row y into the color registers `table`;
// `next` is the first change not yet made.
void applyLineChanges(const IlbmColors& c, std::uint32_t y, std::size_t& next, std::vector<Rgb>& table) {
    for (; next < c.changes.size() && c.changes[next].row <= std::int64_t(y); ++next) {
        const LineChange& ch = c.changes[next];
        if (ch.reg >= c.cmap.size()) continue;
        table[ch.reg] = ch.color;
        // Extra-half-brite colors are their register halved, as the
        // display makes them, so they follow its changes.
        if (c.ehb && ch.reg < c.base.size() && ch.reg + c.base.size() < c.cmap.size())
            table[ch.reg + c.base.size()] = Rgb{std::uint8_t(ch.color.r >> 1), std::uint8_t(ch.color.g >> 1),
                                                std::uint8_t(ch.color.b >> 1)};
    }
}

// The plane rows of one picture row (the mask plane's read and dropped)
// spread into its pixel values: bytes up to 8 planes, 64-bit words above.
Result<void> readPlaneRows(ByteReader& body, const Ilbm& f, std::vector<std::uint8_t>& plane,
                           std::vector<std::uint8_t>& pixels, std::vector<std::uint64_t>& values) {
    const int planes = f.planes;
    const int planeRows = planes + (f.masking == 1 ? 1 : 0);
    const bool wide = planes > 8;
    const std::size_t planeBytes = plane.size();
    std::fill(pixels.begin(), pixels.end(), 0);
    std::fill(values.begin(), values.end(), 0);
    for (int p = 0; p < planeRows; ++p) {
        if (f.compression == 0) {
            auto raw = body.bytes(planeBytes);
            if (raw.empty()) {
                return fail(kMsgFmtDamagedCannotLoad);
            }
            std::memcpy(plane.data(), raw.data(), planeBytes);
        } else if (!unpackRow(body, plane)) {
            return fail(kMsgFmtDamagedCannotLoad);
        }
        if (p >= planes) continue;
        if (wide) spreadWide(plane, p, values.data());
        else spreadPlane(plane, p, pixels.data());
    }
    return {};
}

// The rows of the body into `dib` (8-bit indexed or 24-bit), the colors
// changing line by line where the picture says so.
Result<void> decodeBody(std::span<const std::uint8_t> file, const Ilbm& f, const IlbmColors& c, Dib& dib,
                        LoadContext& ctx) {
    const std::uint32_t width = f.width, height = f.height;
    const int planes = f.planes;
    const std::size_t planeBytes = ((std::size_t(width) + 15) / 16) * 2;
    const std::vector<Rgb>& cmap = c.cmap;
    const int hamBits = planes - 2;
    // Up to 8 planes a pixel value is a byte, above that a 64-bit word.
    const bool wide = planes > 8;
    std::vector<std::uint8_t> pixels(wide ? 0 : planeBytes * 8);
    std::vector<std::uint64_t> values(wide ? planeBytes * 8 : 0);
    std::vector<std::uint8_t> plane(planeBytes);
    ByteReader body(file.subspan(f.bodyAt, f.bodySize));
    // The color registers, changed line by line; registers past the map
    // are black and never change.
    std::vector<Rgb> table(std::max(cmap.size(), kMaxColors));
    std::copy(cmap.begin(), cmap.end(), table.begin());
    std::size_t nextChange = 0;
    const std::uint32_t hamMin = c.ham ? (1u << hamBits) - 1 : 0;
    const bool hamMap = c.ham && c.haveMap && cmap.size() >= hamMin;

    for (std::uint32_t y = 0; y < height; ++y) {
        if (y % 16 == 1 || y + 1 == height) ctx.progress(int(y));
        applyLineChanges(c, y, nextChange, table);
        HM_TRY(readPlaneRows(body, f, plane, pixels, values));
        std::span<std::uint8_t> d = dib.topRow(y);
        if (dib.bitCount() == 8) {
            std::copy_n(pixels.begin(), width, d.begin());
        } else if (c.ham) {
            if (wide) hamRow(values.data(), width, hamBits, table.data(), cmap.size(), hamMap, d);
            else hamRow(pixels.data(), width, hamBits, table.data(), cmap.size(), hamMap, d);
        } else if (wide) {
            colorRow(values.data(), width, c.layout, planes, table.data(), table.size(), d);
        } else {
            colorRow(pixels.data(), width, c.layout, planes, table.data(), table.size(), d);
        }
    }
    return {};
}

Result<Dib> readIlbm(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    Result<Ilbm> form = readForm(in);
    if (!form) return form.failure();
    const Ilbm& f = *form;
    Result<IlbmColors> colored = colorsOf(f);
    if (!colored) return colored.failure();
    const IlbmColors& c = *colored;

    // What the body must hold: each plane row as it stands, or at least two
    // bytes per 128 bytes of it when run-length coded. A header that claims
    // more than the body can hold is damaged; checked before allocating.
    const std::uint32_t width = f.width, height = f.height;
    const std::size_t planeBytes = ((std::size_t(width) + 15) / 16) * 2;
    const int planeRows = f.planes + (f.masking == 1 ? 1 : 0);
    const std::uint64_t perRow =
        f.compression == 0 ? std::uint64_t(planeBytes) : 2 * ((std::uint64_t(planeBytes) + 127) / 128);
    const std::uint64_t needed = perRow * std::uint64_t(planeRows) * height;
    if (height == 0 || needed > f.bodySize) {
        return fail(kMsgFmtDamagedCannotLoad);
    }

    const bool indexed = c.layout.mode == PixelMode::Index && f.planes <= 8 && c.changes.empty();
    const std::uint16_t depth = indexed ? 8 : 24;
    const std::uint32_t colors = depth == 8 ? std::uint32_t(c.cmap.size()) : 0;
    Result<Dib> made = DIB_CreateForLoad(ctx, width, height, depth, colors);
    if (!made) {
        return fail(LDI_CreateFailure(made.error(), made.error() == kMsgIllegalImage ? kMsgFmtDamagedCannotLoad : kMsgFmtNoMemory));
    }
    Dib dib = made.take();
    if (depth == 8)
        for (std::uint32_t i = 0; i < colors; ++i) dib.setColor(i, c.cmap[i]);

    ctx.record.planes = clampWord(1);
    ctx.record.gray = clampWord(0);
    ctx.record.compressed = clampWord(1);
    ctx.record.bitsPerPixel = clampWord(depth);
    ctx.record.type = clampWord(kLdiTypeRaster);
    ctx.record.version = clampWord(1);
    ctx.record.creator = STR_Load(kMsgCreatorAmiga);
    ctx.setSteps(0, int(height));
    HM_TRY(decodeBody(file, f, c, dib, ctx));
    return dib;
}

}  // namespace

// The IFF, LBM and CE rows share the reader; its messages always name IFF.
Result<Dib> IFF_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    Result<Dib> r = readIlbm(file, ctx);
    if (!r) return withFormatName(r.failure(), "IFF");
    return r;
}

}  // namespace hm
