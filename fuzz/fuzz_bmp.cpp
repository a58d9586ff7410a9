// The BMP reader on arbitrary bytes.
#include "codecs/bmp.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::fuzz::loadBytes(hm::BMP_Read, data, size);
    return 0;
}
