// The CLP reader on arbitrary bytes. The last byte also picks the display
// depth and the metafile palette option, so the palette-display paths are
// walked too.
#include "codecs/clp.h"
#include "fuzz/fuzz_support.h"
#include "platform/display.h"
#include "platform/settings.h"

// The font library keeps its caches for the life of the process; they are
// not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hm::DisplayCaps caps;
    const std::uint8_t last = size ? data[size - 1] : 0;
    static const int depths[4] = {24, 8, 4, 1};
    caps.bitsPerPixel = depths[last & 3];
    hm::DISP_SetCaps(caps);
    hm::SET_Set(hm::kSetMetafilePal, (last & 4) ? 1 : 0);
    // Smaller pictures keep each run quick; the records are walked the same.
    hm::SET_Set(hm::kSetMetafileSize, 25);
    hm::fuzz::loadBytes(hm::CLP_Load, data, size);
    return 0;
}
