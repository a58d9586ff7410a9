/*
 * Reads and writes bitmap headers, works out table and row sizes, and builds, checks and decodes
 * packed DIB blocks. Layout is not cached: the Dib accessors parse the header out of the block on
 * each call, so a header must be stored before rows or pixels are addressed. DIB_Create and
 * DIB_Validate establish the sizes those accessors then take for granted. To decode pixels, take a
 * table from DIB_ColorTable256 once and pass it to DIB_RowColors for the rows wanted.
 */
#include "image/dib.h"

#include <cstdint>
#include <cstring>

#include "platform/bytes.h"
#include "platform/message.h"

namespace hm {

DibHeader DibHeader::read(const std::uint8_t* p) {
    DibHeader h;
    h.biSize = loadU32le(p);
    // The 12-byte header has 16-bit sizes and ends after the bit count. The remaining fields keep
    // their DibHeader defaults, so compression and biClrUsed read as 0 and no byte past the core
    // header is touched.
    if (h.biSize == kCoreHeaderSize) {
        h.biWidth = loadU16le(p + 4);
        h.biHeight = loadU16le(p + 6);
        h.biPlanes = loadU16le(p + 8);
        h.biBitCount = loadU16le(p + 10);
        return h;
    }
    h.biWidth = std::int32_t(loadU32le(p + 4));
    h.biHeight = std::int32_t(loadU32le(p + 8));
    h.biPlanes = loadU16le(p + 12);
    h.biBitCount = loadU16le(p + 14);
    h.biCompression = loadU32le(p + 16);
    h.biSizeImage = loadU32le(p + 20);
    h.biXPelsPerMeter = std::int32_t(loadU32le(p + 24));
    h.biYPelsPerMeter = std::int32_t(loadU32le(p + 28));
    h.biClrUsed = loadU32le(p + 32);
    h.biClrImportant = loadU32le(p + 36);
    return h;
}

void DibHeader::write(std::uint8_t* p) const {
    storeU32le(p, biSize);
    storeU32le(p + 4, std::uint32_t(biWidth));
    storeU32le(p + 8, std::uint32_t(biHeight));
    storeU16le(p + 12, biPlanes);
    storeU16le(p + 14, biBitCount);
    storeU32le(p + 16, biCompression);
    storeU32le(p + 20, biSizeImage);
    storeU32le(p + 24, std::uint32_t(biXPelsPerMeter));
    storeU32le(p + 28, std::uint32_t(biYPelsPerMeter));
    storeU32le(p + 32, biClrUsed);
    storeU32le(p + 36, biClrImportant);
}

Dib Dib::allocate(std::uint64_t bytes) {
    Dib d;
    if (bytes == 0 || bytes > kMaxDibBytes) return d;
    // Releasing after a failed allocation leaves the block empty, which is what callers test for
    // as the null DIB.
    if (!d.bytes_.allocate(std::size_t(bytes))) d.bytes_.release();
    return d;
}

Dib Dib::copyOf(std::span<const std::uint8_t> bytes) {
    Dib d;
    if (bytes.empty() || bytes.size() > kMaxDibBytes) return d;
    if (!d.bytes_.copyOf(bytes.data(), bytes.size())) d.bytes_.release();
    return d;
}

Dib Dib::fromBytes(std::vector<std::uint8_t>&& bytes) {
    Dib d;
    d.bytes_.adopt(std::move(bytes));
    return d;
}

bool Dib::resize(std::uint64_t bytes) {
    if (bytes > kMaxDibBytes) return false;
    return bytes_.resize(std::size_t(bytes));
}

Dib Dib::clone() const { return copyOf(span()); }

bool operator==(ConstDibBytes a, ConstDibBytes b) {
    // The empty case is decided before memcmp, which must not be given the null pointers an empty
    // span may hold.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

std::uint32_t Dib::numColors() const { return DIB_NumColors(header()); }

std::size_t Dib::rowBytes() const {
    DibHeader h = header();
    return std::size_t(DIB_RowBytes(std::uint32_t(h.biWidth), h.biBitCount));
}

std::size_t Dib::bitsOffset() const {
    DibHeader h = header();
    // For example, an 8-bit DIB with a full table has its pixels at 40 + 256 * 4 = 1064.
    return h.biSize + DIB_PaletteSize(h);
}

Rgb Dib::color(std::uint32_t i) const {
    // Two limits apply: the count the header claims and the bytes the block really holds. Entry 0
    // needs a block of at least 44 bytes.
    if (i >= numColors() || kDibHeaderSize + 4 * (std::size_t(i) + 1) > bytes_.size()) return Rgb{};
    const std::uint8_t* q = colorTable() + 4 * std::size_t(i);
    return Rgb{q[2], q[1], q[0]};
}

void Dib::setColor(std::uint32_t i, Rgb c) {
    // This checks against the end of the block, not the table's count; the caller keeps i below
    // the number of colors the DIB was made with.
    if (kDibHeaderSize + 4 * (std::size_t(i) + 1) > bytes_.size()) return;
    std::uint8_t* q = colorTable() + 4 * std::size_t(i);
    q[0] = c.b;
    q[1] = c.g;
    q[2] = c.r;
    q[3] = 0;
}

std::uint64_t DIB_RowBytes(std::uint64_t width, std::uint32_t bits) {
    // Rounds the bit count up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) /
    // 32 = 3 words, so 12 bytes.
    return ((width * bits + 31) / 32) * 4;
}

std::uint32_t DIB_NumColors(const DibHeader& h) {
    if (h.biSize == kCoreHeaderSize) return h.biBitCount >= 24 ? 0 : (h.biBitCount < 32 ? 1u << h.biBitCount : 0);
    if (h.biClrUsed != 0) return h.biClrUsed;
    switch (h.biBitCount) {
        case 1: return 2;
        case 4: return 16;
        case 8: return 256;
        default: return 0;
    }
}

std::uint32_t DIB_PaletteSize(const DibHeader& h) {
    std::uint64_t n = DIB_NumColors(h);
    // The product is formed in 64 bits and capped. A biClrUsed of 0x40000000 would give exactly
    // 2^32 bytes, which would wrap to 0 in 32 bits and make a huge table look absent.
    std::uint64_t bytes = n * (h.biSize == kCoreHeaderSize ? 3 : 4);
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(bytes);
}

bool DIB_GetInfo(const Dib& dib, DibHeader& out) {
    if (dib.isNull() || dib.size() < kDibHeaderSize) return false;
    // The gaps are filled in the caller's copy; the header inside the DIB stays as it was.
    out = dib.header();
    if (out.biSize != kCoreHeaderSize) {
        if (out.biSizeImage == 0)
            out.biSizeImage = std::uint32_t(DIB_RowBytes(std::uint32_t(out.biWidth), out.biBitCount) *
                                            std::uint32_t(out.biHeight));
        if (out.biClrUsed == 0) out.biClrUsed = DIB_NumColors(out);
    }
    return true;
}

void DIB_FillHeader(DibHeader& h, std::int32_t width, std::int32_t height, std::uint16_t bits,
                    std::uint32_t rowBytes, std::uint32_t colors) {
    h = DibHeader{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = 0;
    h.biSizeImage = std::uint32_t(height) * rowBytes;
    h.biClrUsed = colors;
    h.biClrImportant = colors;
}

Result<Dib> DIB_Create(std::int64_t width, std::int64_t height, std::uint16_t bits, std::uint32_t colors) {
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return fail(kMsgIllegalImage);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return fail(kMsgIllegalImage);
    // A 24-bit image takes no table here, and a shallower one at most 2^bits entries. Fewer are
    // allowed, even 0.
    if (bits == 24 ? colors != 0 : colors > (1u << bits)) return fail(kMsgIllegalImage);
    // An 8-bit image of 10 x 10 with 256 colors needs 40 + 1024 + 12 * 10 = 1184 bytes.
    std::uint64_t row = DIB_RowBytes(std::uint64_t(width), bits), pixels, total;
    if (mulOverflows(row, std::uint64_t(height), pixels) ||
        addOverflows(kDibHeaderSize + std::uint64_t(colors) * 4, pixels, total) || total > kMaxDibBytes)
        return fail(kMsgNoMemory);
    Dib d = Dib::allocate(total);
    if (!d) return fail(kMsgNoMemory);
    DibHeader h;
    // The row size can be narrowed to 32 bits because the total, which includes at least one row,
    // has already been held to kMaxDibBytes.
    DIB_FillHeader(h, std::int32_t(width), std::int32_t(height), bits, std::uint32_t(row), colors);
    d.setHeader(h);
    return d;
}

Result<void> DIB_Validate(std::span<const std::uint8_t> block, bool allowRle) {
    // The length comes first because DibHeader::read takes a bare pointer and may read 40 bytes
    // from it.
    if (block.size() < kDibHeaderSize) return fail(kMsgIllegalImage);
    DibHeader h = DibHeader::read(block.data());
    if (h.biSize != kDibHeaderSize || h.biPlanes != 1) return fail(kMsgIllegalImage);
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24) return fail(kMsgIllegalImage);
    if (h.biWidth <= 0 || h.biHeight <= 0) return fail(kMsgIllegalImage);
    // A run-length code counts only with its own depth: RLE8 with 8 bits, RLE4 with 4.
    bool rle = (h.biCompression == kBiRle8 && h.biBitCount == 8) || (h.biCompression == kBiRle4 && h.biBitCount == 4);
    if (h.biCompression != kBiRgb && !(allowRle && rle)) return fail(kMsgIllegalImage);
    std::uint32_t colors = DIB_NumColors(h);
    // A 24-bit DIB may carry up to 256 table entries. They are included in the size below, just as
    // bitsOffset() skips them to reach the pixels.
    if (h.biBitCount < 24 ? colors > (1u << h.biBitCount) : h.biClrUsed > 256) return fail(kMsgIllegalImage);
    std::uint64_t pixels;
    if (h.biCompression == kBiRgb) {
        if (mulOverflows(DIB_RowBytes(std::uint32_t(h.biWidth), h.biBitCount), std::uint32_t(h.biHeight), pixels))
            return fail(kMsgIllegalImage);
    } else {
        // The length of compressed rows does not follow from width and height, so the header's own
        // figure is used.
        pixels = h.biSizeImage;
    }
    // The sum is kept in 64 bits so it cannot wrap. A block longer than needed is accepted.
    std::uint64_t need = kDibHeaderSize + std::uint64_t(DIB_PaletteSize(h)) + pixels;
    if (need > block.size()) return fail(kMsgIllegalImage);
    return {};
}

bool DIB_IsGrayTable(const Dib& dib) {
    DibHeader h = dib.header();
    if (h.biBitCount > 8) return false;
    std::uint32_t n = DIB_NumColors(h);
    // A table that runs past the block is not gray; without this test Dib::color would return
    // black for the absent entries and they would pass.
    if (kDibHeaderSize + std::uint64_t(n) * 4 > dib.size()) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        Rgb c = dib.color(i);
        if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
}

std::array<Rgb, 256> DIB_ColorTable256(const Dib& dib) {
    std::array<Rgb, 256> t{};
    if (dib.bitCount() <= 8)
        for (std::uint32_t i = 0; i < 256; ++i) t[i] = dib.color(i);
    return t;
}

void DIB_RowColors(const Dib& dib, std::uint32_t y, const std::array<Rgb, 256>& table, Rgb* out) {
    std::span<const std::uint8_t> s = dib.row(y);
    const std::uint32_t w = dib.width();
    switch (dib.bitCount()) {
        case 1:
            // The leftmost pixel is the top bit: x = 10 is read from byte 1, shifted right by 5.
            for (std::uint32_t x = 0; x < w; ++x) out[x] = table[(s[x / 8] >> (7 - x % 8)) & 1];
            break;
        case 4:
            // Even columns sit in the high half of the byte, odd ones in the low half.
            for (std::uint32_t x = 0; x < w; ++x) out[x] = table[(x & 1) ? (s[x / 2] & 0x0F) : (s[x / 2] >> 4)];
            break;
        case 8:
            for (std::uint32_t x = 0; x < w; ++x) out[x] = table[s[x]];
            break;
        default:
            for (std::uint32_t x = 0; x < w; ++x) out[x] = Rgb{s[3 * x + 2], s[3 * x + 1], s[3 * x]};
            break;
    }
}

Rgb DIB_Palette332(std::uint32_t i) {
    // Red is bits 0 to 2, green 3 to 5, blue 6 and 7. The small added term stretches 7 * 36 = 252
    // to 255. For i = 74 red is level 2, 72 + 1 = 73, green level 1 gives 36 and blue level 1
    // gives 85.
    return Rgb{std::uint8_t((i & 7) * 36 + ((i >> 1) & 3)), std::uint8_t(((i >> 3) & 7) * 36 + ((i >> 4) & 3)),
               std::uint8_t(((i >> 6) & 3) * 85)};
}

std::vector<Rgb> DIB_CreatePalette(const Dib& dib) {
    std::vector<Rgb> pal;
    if (dib.isNull()) return pal;
    DibHeader h = dib.header();
    std::uint32_t n = DIB_NumColors(h);
    // The depth test sends a 24-bit DIB to the 3-3-2 palette even when it carries a table of its
    // own.
    if (n > 0 && h.biBitCount <= 8) {
        if (kDibHeaderSize + std::uint64_t(n) * 4 > dib.size()) return pal;
        pal.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) pal.push_back(dib.color(i));
    } else if (h.biBitCount == 24) {
        pal.reserve(256);
        for (std::uint32_t i = 0; i < 256; ++i) pal.push_back(DIB_Palette332(i));
    }
    return pal;
}

}  // namespace hm
