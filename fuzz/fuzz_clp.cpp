// The CLP reader on arbitrary bytes, on every kind of display.
#include "codecs/clp.h"
#include "fuzz/fuzz_support.h"

// The font library keeps its caches for the life of the process; they are
// not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::fuzz::pickDisplay(data, size);
    hm::fuzz::loadBytes(hm::CLP_Read, data, size);
    return 0;
}
