/*
 * Expands stored rows of any held depth into blue-green-red bytes, looking indexed pixels up in a
 * color table copied once at construction.
 */
#include "color/pixels.h"

#include <algorithm>

namespace hm {

ColorTable256 PIX_ColorTable(const Dib& dib) {
    ColorTable256 t{};
    if (!dib || dib.bitCount() > 8) return t;
    // Limits the entries to those the block has room for: 64 bytes after the header allow 16,
    // whatever the header states.
    const std::uint64_t inBlock = dib.size() > kDibHeaderSize ? (dib.size() - kDibHeaderSize) / 4 : 0;
    const std::uint64_t n = std::min<std::uint64_t>({dib.numColors(), 256, inBlock});
    const std::uint8_t* q = dib.colorTable();
    for (std::uint64_t i = 0; i < n; ++i) t[i] = {q[4 * i], q[4 * i + 1], q[4 * i + 2], 0};
    return t;
}

// Keeps a reference, so the DIB must outlive this object.
SourceRows::SourceRows(const Dib& dib)
    : dib_(dib), width_(dib.width()), height_(dib.height()), bits_(dib.bitCount()), table_(PIX_ColorTable(dib)) {
    if (bits_ != 24) buffer_.resize(std::size_t(width_) * 3);
}

std::span<const std::uint8_t> SourceRows::row(std::uint32_t y) {
    std::span<const std::uint8_t> s = dib_.row(y);
    // Cuts off the padding at the end of the stored row.
    if (bits_ == 24) return s.first(std::size_t(width_) * 3);
    std::uint8_t* d = buffer_.data();
    auto put = [&](std::uint32_t x, unsigned v) {
        const auto& c = table_[v];
        d[3 * x] = c[0];
        d[3 * x + 1] = c[1];
        d[3 * x + 2] = c[2];
    };
    switch (bits_) {
        case 8:
            for (std::uint32_t x = 0; x < width_; ++x) put(x, s[x]);
            break;
        case 4:
            // The left pixel is the high half: 0x5A gives 5, then 10.
            for (std::uint32_t x = 0; x < width_; ++x) put(x, (x & 1) ? s[x >> 1] & 0x0F : s[x >> 1] >> 4);
            break;
        case 1:
            // The leftmost pixel is the top bit.
            for (std::uint32_t x = 0; x < width_; ++x) put(x, (s[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        default:
            // Other depths read as black.
            std::fill(buffer_.begin(), buffer_.end(), 0);
            break;
    }
    return buffer_;
}

}  // namespace hm
