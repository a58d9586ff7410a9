// The PNG reader on arbitrary bytes; what it accepts must encode and read
// back to the same pixels.
#include <cstdlib>

#include "codecs/png.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::Result<hm::Dib> d = hm::PNG_Decode({data, size});
    if (!d || std::uint64_t(d->width()) * d->height() > (1u << 20)) return 0;
    hm::Result<std::vector<std::uint8_t>> png = hm::PNG_Encode(*d, 1);
    if (!png) std::abort();
    hm::Result<hm::Dib> back = hm::PNG_Decode(*png);
    if (!back || back->bitCount() != d->bitCount()) std::abort();
    if (!hm::fuzz::samePixels(*d, *back)) std::abort();
    hm::fuzz::loadBytes(hm::PNG_Load, data, size);
    return 0;
}
