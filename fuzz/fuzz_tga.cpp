// The TGA_Read reader on arbitrary bytes.
#include "codecs/tga.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::fuzz::loadBytes(hm::TGA_Read, data, size);
    return 0;
}
