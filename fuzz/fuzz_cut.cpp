// Feeds arbitrary bytes to CUT_Load through a temporary file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "codecs/paint.h"
#include "formats/loadinfo.h"
#include "platform/ui.h"

namespace {

class SilentUi : public hm::UiService {
public:
    // Every box gets Ok at once, whatever buttons it offers, so no run waits for a user.
    hm::MsgAnswer messageBox(const hm::MessageBox&) override { return hm::MsgAnswer::Ok; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SilentUi ui;
    // Made once per process and reused by each run; mkstemp fills in the X's in place, hence the
    // writable array.
    static std::string path = [] {
        char t[] = "/tmp/fuzz_cutXXXXXX";
        int fd = mkstemp(t);
        close(fd);
        return std::string(t);
    }();
    hm::UI_SetService(&ui);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes, so the reader, which opens the file by name, sees the
    // whole input.
    std::fclose(f);
    hm::LDI_Open(path);
    hm::Dib dib;
    hm::CUT_Load(path.c_str(), &dib);
    hm::LDI_Close();
    return 0;
}
