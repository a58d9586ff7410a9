// The GEM_Read reader on arbitrary bytes.
#include "codecs/img.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::fuzz::loadBytes(hm::GEM_Read, data, size);
    return 0;
}
