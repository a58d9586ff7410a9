// The BIT_Read reader on arbitrary bytes.
#include "codecs/paint.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::fuzz::loadBytes(hm::BIT_Read, data, size);
    return 0;
}
