// Feeds arbitrary bytes to the GIF reader through a temporary file; its
// questions are answered Yes so that the paths past them are reached too.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "codecs/gif.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/ui.h"

namespace {

class SilentUi : public hm::UiService {
public:
    hm::MsgAnswer messageBox(const hm::MessageBox& box) override {
        return box.buttons == hm::MsgButtons::YesNo ? hm::MsgAnswer::Yes : hm::MsgAnswer::Ok;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SilentUi ui;
    static std::string path = [] {
        char t[] = "/tmp/fuzz_gifXXXXXX";
        int fd = mkstemp(t);
        close(fd);
        return std::string(t);
    }();
    hm::UI_SetService(&ui);
    hm::FMT_Init();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    hm::LDI_Open(path);
    hm::Dib dib;
    hm::GIF_Load(path.c_str(), &dib);
    hm::LDI_Close();
    return 0;
}
