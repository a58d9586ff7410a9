// The netpbm reader (PBM, PGM, PPM, plain and raw, PAM) on arbitrary bytes;
// what it accepts must encode and read back to the same pixels.
#include <cstdlib>

#include "codecs/pnm.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::Result<hm::Dib> d = hm::PNM_Decode({data, size});
    if (!d || std::uint64_t(d->width()) * d->height() > (1u << 20)) return 0;
    hm::Result<std::vector<std::uint8_t>> f = hm::PNM_Encode(*d, hm::PnmKind::Natural);
    if (!f) std::abort();
    hm::Result<hm::Dib> back = hm::PNM_Decode(*f);
    if (!back || back->bitCount() != d->bitCount() || !hm::fuzz::samePixels(*d, *back)) std::abort();
    hm::fuzz::loadBytes(hm::PNM_Load, data, size);
    return 0;
}
