// The PNG reader on arbitrary bytes; what it accepts must encode and read
// back to the same pixels. Chunk checksums are mended first, so that
// mutations reach the chunk contents instead of failing the checksum.
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "codecs/png.h"
#include "fuzz/fuzz_support.h"

namespace {

void mendChecksums(std::vector<std::uint8_t>& b) {
    std::size_t at = 8;
    while (at + 12 <= b.size()) {
        const std::uint64_t len = std::uint64_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
                                  std::uint32_t(b[at + 2]) << 8 | b[at + 3];
        if (len > b.size() - at - 12) return;
        const uLong crc = crc32(0, b.data() + at + 4, uInt(len + 4));
        for (int i = 0; i < 4; ++i) b[at + 8 + len + i] = std::uint8_t(crc >> (24 - 8 * i));
        at += 12 + len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (hm::PNG_HasSignature(bytes)) mendChecksums(bytes);
    hm::Result<hm::Dib> d = hm::PNG_Decode(bytes);
    if (!d || std::uint64_t(d->width()) * d->height() > (1u << 20)) return 0;
    hm::Result<std::vector<std::uint8_t>> png = hm::PNG_Encode(*d, 1);
    if (!png) std::abort();
    hm::Result<hm::Dib> back = hm::PNG_Decode(*png);
    if (!back || back->bitCount() != d->bitCount()) std::abort();
    if (!hm::fuzz::samePixels(*d, *back)) std::abort();
    hm::fuzz::loadBytes(hm::PNG_Load, bytes.data(), bytes.size());
    return 0;
}
