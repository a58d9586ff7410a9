// What every reader harness does: run one load of the input with a silent
// message service, and drop the result.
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

// A reader is a function of bytes: it runs on the input itself, its
// messages to a host that shows nothing and answers every question Yes.
inline void loadBytes(ReadFn read, const std::uint8_t* data, std::size_t size) {
    static SilentUi ui;
    UI_SetService(&ui);
    FMT_Init();
    struct Quiet : FormatHost {
        void report(const std::string&, const Message&) override {}
        bool ask(const LoadQuestion&) override { return true; }
    } host;
    (void)FMT_ReadBytes(read, std::span<const std::uint8_t>(data, size), "fuzz", &host);
}

// A procedure of the add-on interface (a plugin) reads a file: the input is
// written to a temporary one and loaded from there.
inline void loadThroughFile(LoadProc load, const std::uint8_t* data, std::size_t size) {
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
    Dib dib;
    load(path.c_str(), &dib);
}

}  // namespace hm::fuzz
