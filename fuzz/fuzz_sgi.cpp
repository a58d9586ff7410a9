// The SGI_Read reader on arbitrary bytes.
#include "codecs/sgi.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::fuzz::loadBytes(hm::SGI_Read, data, size);
    return 0;
}
