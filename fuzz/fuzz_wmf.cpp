// Feeds arbitrary bytes to the WMF reader through a temporary file. The
// last byte also picks the display depth and the metafile palette option,
// so the palette-display paths are walked too.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "codecs/wmf.h"
#include "formats/loadinfo.h"
#include "platform/display.h"
#include "platform/settings.h"
#include "platform/ui.h"

namespace {

class SilentUi : public hm::UiService {
public:
    hm::MsgAnswer messageBox(const hm::MessageBox&) override { return hm::MsgAnswer::Ok; }
};

}  // namespace

// The font library keeps its caches for the life of the process; they are
// not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SilentUi ui;
    static std::string path = [] {
        char t[] = "/tmp/fuzz_wmfXXXXXX";
        int fd = mkstemp(t);
        close(fd);
        return std::string(t);
    }();
    hm::UI_SetService(&ui);
    hm::DisplayCaps caps;
    const std::uint8_t last = size ? data[size - 1] : 0;
    static const int depths[4] = {24, 8, 4, 1};
    caps.bitsPerPixel = depths[last & 3];
    hm::DISP_SetCaps(caps);
    hm::SET_Set(hm::kSetMetafilePal, (last & 4) ? 1 : 0);
    // Smaller pictures keep each run quick; the records are walked the same.
    hm::SET_Set(hm::kSetMetafileSize, 25);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    hm::LDI_Open(path);
    hm::Dib dib;
    hm::WMF_Load(path.c_str(), &dib);
    hm::LDI_Close();
    return 0;
}
