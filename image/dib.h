// The packed device-independent bitmap: one owned, zero-initialised block
// holding a 40-byte BITMAPINFOHEADER, the RGBQUAD color table (blue, green,
// red, reserved) and the pixel rows, bottom row first, each padded to 4 bytes.
// Every reader returns one and every writer takes one. A Dib has exactly one
// owner; an empty Dib is the null handle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/zero_block.h"
#include "platform/result.h"

namespace hm {

constexpr std::size_t kDibHeaderSize = 40;
constexpr std::size_t kCoreHeaderSize = 12;
// No block larger than this is ever allocated for an image: every size field
// of a DIB is 32 bits, and a bound keeps hostile headers from exhausting memory.
constexpr std::uint64_t kMaxDibBytes = std::uint64_t(1) << 31;

enum : std::uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3 };

struct DibHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;

    // Reads the 40 bytes at p (little-endian). For a 12-byte core header only
    // biSize, width, height, planes and bit count are meaningful.
    static DibHeader read(const std::uint8_t* p);
    void write(std::uint8_t* p) const;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The bytes of a DIB in place, compared by content; copied where a vector
// is asked for.
class ConstDibBytes : public std::span<const std::uint8_t> {
public:
    using std::span<const std::uint8_t>::span;
    using const_iterator = iterator;
    ConstDibBytes(std::span<const std::uint8_t> s) : std::span<const std::uint8_t>(s) {}
    operator std::vector<std::uint8_t>() const { return {begin(), end()}; }
};
class DibBytes : public std::span<std::uint8_t> {
public:
    using std::span<std::uint8_t>::span;
    using const_iterator = iterator;
    operator ConstDibBytes() const { return {data(), size()}; }
    operator std::vector<std::uint8_t>() const { return {begin(), end()}; }
};
bool operator==(ConstDibBytes a, ConstDibBytes b);

class Dib {
public:
    Dib() = default;
    Dib(Dib&&) noexcept = default;
    Dib& operator=(Dib&&) noexcept = default;
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;

    // A zeroed block of `bytes`; null when it cannot be allocated or exceeds
    // kMaxDibBytes.
    static Dib allocate(std::uint64_t bytes);
    // Takes a copy of a block of bytes as a DIB (no check; see
    // DIB_Validate); null when it cannot be allocated or exceeds kMaxDibBytes.
    static Dib copyOf(std::span<const std::uint8_t> bytes);
    static Dib fromBytes(const std::vector<std::uint8_t>& bytes) { return copyOf(bytes); }
    // Takes over the vector's storage (no copy; no size check).
    static Dib fromBytes(std::vector<std::uint8_t>&& bytes);

    explicit operator bool() const { return !bytes_.empty(); }
    bool isNull() const { return bytes_.empty(); }
    void reset() { bytes_.release(); }

    std::size_t size() const { return bytes_.size(); }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::span<std::uint8_t> span() { return {bytes_.data(), bytes_.size()}; }
    std::span<const std::uint8_t> span() const { return {bytes_.data(), bytes_.size()}; }
    DibBytes bytes() { return {bytes_.data(), bytes_.size()}; }
    ConstDibBytes bytes() const { return {bytes_.data(), bytes_.size()}; }

    DibHeader header() const { return DibHeader::read(bytes_.data()); }
    void setHeader(const DibHeader& h) { h.write(bytes_.data()); }

    // Grows or shrinks the block; growth is zero-filled. False when memory or
    // the size bound runs out (the block is then unchanged).
    bool resize(std::uint64_t bytes);
    Dib clone() const;

    // Layout of a held DIB (40-byte header, uncompressed). Callers have
    // validated the block, or built it with DIB_Create.
    std::uint32_t width() const { return std::uint32_t(header().biWidth); }
    std::uint32_t height() const { return std::uint32_t(header().biHeight); }
    std::uint16_t bitCount() const { return header().biBitCount; }
    std::uint32_t numColors() const;
    std::size_t rowBytes() const;
    std::uint8_t* colorTable() { return bytes_.data() + kDibHeaderSize; }
    const std::uint8_t* colorTable() const { return bytes_.data() + kDibHeaderSize; }
    // Table entry i; black for an index past the table (a pixel value may
    // exceed a short table). Hot loops copy the table into a 256-entry array.
    Rgb color(std::uint32_t i) const;
    void setColor(std::uint32_t i, Rgb c);
    std::size_t bitsOffset() const;
    std::uint8_t* bits() { return bytes_.data() + bitsOffset(); }
    const std::uint8_t* bits() const { return bytes_.data() + bitsOffset(); }
    // Stored row y, exactly rowBytes() long (the padding included): row 0 is
    // the bottom row of the picture.
    std::span<std::uint8_t> row(std::uint32_t y) {
        const std::size_t n = rowBytes();
        return {bits() + std::size_t(y) * n, n};
    }
    std::span<const std::uint8_t> row(std::uint32_t y) const {
        const std::size_t n = rowBytes();
        return {bits() + std::size_t(y) * n, n};
    }
    // Picture row y counted from the top.
    std::span<std::uint8_t> topRow(std::uint32_t y) { return row(height() - 1 - y); }
    std::span<const std::uint8_t> topRow(std::uint32_t y) const { return row(height() - 1 - y); }

private:
    ZeroBlock bytes_;
};

// Bytes in one row of `width` pixels of `bits` each, padded to 4 bytes.
std::uint64_t DIB_RowBytes(std::uint64_t width, std::uint32_t bits);

// Colors in the table: for a 12-byte header 2^bits (0 for 24 bits); else
// biClrUsed when nonzero; else 2, 16 or 256 for 1, 4 or 8 bits, 0 above.
std::uint32_t DIB_NumColors(const DibHeader& h);
// Bytes of the color table (3 per entry for a 12-byte header).
std::uint32_t DIB_PaletteSize(const DibHeader& h);

// Copies the header of `dib`; fills biSizeImage (when 0) and biClrUsed (when
// 0) unless it is a core header. False for a null DIB.
bool DIB_GetInfo(const Dib& dib, DibHeader& out);

// Fills a 40-byte header: planes 1, no compression, biSizeImage = height *
// rowBytes, biClrUsed = biClrImportant = colors.
void DIB_FillHeader(DibHeader& h, std::int32_t width, std::int32_t height, std::uint16_t bits,
                    std::uint32_t rowBytes, std::uint32_t colors);

// A new zeroed DIB of the given size and depth with `colors` table entries
// (the header filled as DIB_FillHeader does). Fails with kMsgIllegalImage for
// a size or depth the program cannot hold, kMsgNoMemory when memory runs out.
Result<Dib> DIB_Create(std::int64_t width, std::int64_t height, std::uint16_t bits, std::uint32_t colors);

// The one gate every DIB from outside passes (files, the clipboard, plugins):
// a 40-byte header, 1 plane, 1/4/8/24 bits, at most 2^bits table entries, a
// positive size, no compression (or RLE4/RLE8 when `allowRle`), and a block
// that holds the header, the table and the pixels it claims.
Result<void> DIB_Validate(std::span<const std::uint8_t> block, bool allowRle = false);

// Whether every entry of the color table (DIB_NumColors entries) is a gray.
bool DIB_IsGrayTable(const Dib& dib);

// The 256 colors a pixel value of a 1-, 4- or 8-bit DIB can name: its table,
// black past the table's end (all black for 24 bits).
std::array<Rgb, 256> DIB_ColorTable256(const Dib& dib);
// The colors of stored row y (0 is the bottom row) as red, green, blue;
// `out` holds the DIB's width entries.
void DIB_RowColors(const Dib& dib, std::uint32_t y, const std::array<Rgb, 256>& table, Rgb* out);

// The fixed 256-color palette used to show a 24-bit image: red and green have
// 8 levels (0, 36, 73, ... 255), blue 4 (0, 85, 170, 255).
Rgb DIB_Palette332(std::uint32_t i);

// The logical palette of a DIB: its color table, or the 3-3-2 palette for a
// 24-bit DIB; empty for a null DIB or a deeper one without a table.
std::vector<Rgb> DIB_CreatePalette(const Dib& dib);

}  // namespace hm
