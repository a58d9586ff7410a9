// The HEX_Read reader on arbitrary bytes.
#include "codecs/genhex.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::fuzz::loadBytes(hm::HEX_Read, data, size);
    return 0;
}
