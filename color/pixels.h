// Reading the pixels of a held DIB, whatever its depth, as blue-green-red
// triples: the one way the color engine looks at a source image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "image/dib.h"

namespace hm {

// A DIB's color table as 256 entries (blue, green, red, 0); entries past the
// table the block holds are black, so any pixel value can be looked up.
using ColorTable256 = std::array<std::array<std::uint8_t, 4>, 256>;
ColorTable256 PIX_ColorTable(const Dib& dib);

// Rows of a 1-, 4-, 8- or 24-bit DIB as width * 3 bytes blue, green, red. A
// 24-bit row is its own storage; other depths are expanded into a buffer that
// the next call reuses.
class SourceRows {
public:
    explicit SourceRows(const Dib& dib);
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // Stored row y (0 is the bottom row of the picture), width * 3 bytes.
    std::span<const std::uint8_t> row(std::uint32_t y);

private:
    const Dib& dib_;
    std::uint32_t width_, height_;
    unsigned bits_;
    ColorTable256 table_{};
    std::vector<std::uint8_t> buffer_;
};

// The 15-bit key of a color: red in bits 10 to 14, green 5 to 9, blue 0 to 4,
// each the top five bits of its channel.
inline unsigned PIX_Key15(unsigned r, unsigned g, unsigned b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); }

}  // namespace hm
