#include "codecs/tiff_packbits.h"

#include <algorithm>
#include <cstring>

namespace hm {

bool TIF_PackBitsDecodeRow(const std::uint8_t*& at, const std::uint8_t* end, std::uint8_t* out,
                           std::size_t rowBytes) {
    const std::uint8_t* s = at;
    std::uint8_t* d = out;
    std::size_t room = rowBytes;
    while (s < end && room > 0) {
        const int h = std::int8_t(*s++);
        // Short runs and literals (most of them) are stored as one block of
        // kPackBitsSlack bytes: the bytes past them are overwritten by the
        // next ones or lie in the row's slack.
        if (h >= 0) {
            const std::size_t k = std::min<std::size_t>(std::size_t(h) + 1, room);
            const std::size_t left = std::size_t(end - s);
            if (left < k) return false;
            if (k <= kPackBitsSlack && left >= kPackBitsSlack) std::memcpy(d, s, kPackBitsSlack);
            else std::memcpy(d, s, k);
            s += k;
            d += k;
            room -= k;
        } else if (h != -128) {
            const std::size_t k = std::min<std::size_t>(std::size_t(1 - h), room);
            if (s == end) return false;
            const std::uint8_t v = *s++;
            if (k <= kPackBitsSlack) std::memset(d, v, kPackBitsSlack);
            else std::memset(d, v, k);
            d += k;
            room -= k;
        }
    }
    at = s;
    return room == 0;
}

bool TIF_PackBitsDecodeStrip(std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t rowBytes,
                             std::size_t rows) {
    const std::uint8_t* s = in.data();
    const std::uint8_t* const end = s + in.size();
    // Each row's slack is the next row's start, then the strip's own slack.
    for (std::size_t r = 0; r < rows; ++r)
        if (!TIF_PackBitsDecodeRow(s, end, out + r * rowBytes, rowBytes)) return false;
    return true;
}

}  // namespace hm
