// What every reader harness does: write the input to a temporary file, run
// one load with a silent message service, and drop the result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/display.h"
#include "platform/settings.h"
#include "platform/ui.h"

namespace hm::fuzz {

// Answers every question Yes, so the paths past a reader's questions are reached too.
class SilentUi : public UiService {
public:
    MsgAnswer messageBox(const MessageBox& box) override {
        return box.buttons == MsgButtons::YesNo || box.buttons == MsgButtons::YesNoCancel ? MsgAnswer::Yes
                                                                                          : MsgAnswer::Ok;
    }
};

// The metafile readers' harnesses: the input's last byte picks the display
// depth and the metafile palette option, so the palette-display paths are
// walked too; pictures are drawn small to keep each run quick.
inline void pickDisplay(const std::uint8_t* data, std::size_t size) {
    DisplayCaps caps;
    const std::uint8_t last = size ? data[size - 1] : 0;
    static const int depths[4] = {24, 8, 4, 1};
    caps.bitsPerPixel = depths[last & 3];
    DISP_SetCaps(caps);
    SET_Set(kSetMetafilePal, (last & 4) ? 1 : 0);
    SET_Set(kSetMetafileSize, 25);
}

// Whether two DIBs show the same pixels (tables and padding may differ).
inline bool samePixels(const Dib& a, const Dib& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    const auto ta = DIB_ColorTable256(a), tb = DIB_ColorTable256(b);
    std::vector<Rgb> ra(a.width()), rb(b.width());
    for (std::uint32_t y = 0; y < a.height(); ++y) {
        DIB_RowColors(a, y, ta, ra.data());
        DIB_RowColors(b, y, tb, rb.data());
        if (ra != rb) return false;
    }
    return true;
}

inline void loadBytes(LoadProc load, const std::uint8_t* data, std::size_t size) {
    static SilentUi ui;
    static const std::string path = [] {
        char t[] = "/tmp/hm_fuzzXXXXXX";
        int fd = mkstemp(t);
        if (fd >= 0) close(fd);
        return std::string(t);
    }();
    UI_SetService(&ui);
    FMT_Init();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    LDI_Open(path);
    Dib dib;
    load(path.c_str(), &dib);
    LDI_TakeCegDib();
    LDI_Close();
}

}  // namespace hm::fuzz
