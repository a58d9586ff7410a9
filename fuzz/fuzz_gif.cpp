// The GIF_Read reader on arbitrary bytes.
#include "codecs/gif.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::fuzz::loadBytes(hm::GIF_Read, data, size);
    return 0;
}
