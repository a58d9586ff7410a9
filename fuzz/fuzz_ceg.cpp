// The CEG and CEB readers on arbitrary bytes; the first byte picks the reader.
#include "codecs/ceg.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    hm::fuzz::loadBytes((data[0] & 1) ? hm::CEB_Read : hm::CEG_Read, data + 1, size - 1);
    return 0;
}
