// Feeds arbitrary bytes to the CEG and CEB readers through a temporary file
// (the first byte picks the reader).
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "codecs/ceg.h"
#include "formats/loadinfo.h"
#include "platform/ui.h"

namespace {

class SilentUi : public hm::UiService {
public:
    hm::MsgAnswer messageBox(const hm::MessageBox&) override { return hm::MsgAnswer::Ok; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SilentUi ui;
    static std::string path = [] {
        char t[] = "/tmp/fuzz_cegXXXXXX";
        int fd = mkstemp(t);
        close(fd);
        return std::string(t);
    }();
    if (size < 1) return 0;
    hm::UI_SetService(&ui);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    hm::LDI_Open(path);
    hm::Dib dib;
    if (data[0] & 1) hm::CEB_Load(path.c_str(), &dib);
    else hm::CEG_Load(path.c_str(), &dib);
    hm::LDI_TakeCegDib();
    hm::LDI_Close();
    return 0;
}
