#include "platform/display.h"

#include <cstdlib>
#include <cstdio>

namespace hm {

namespace {

DisplayCaps g_caps;
bool g_known = false;

}  // namespace

std::optional<DisplayCaps> DISP_Parse(const std::string& text) {
    int w = 0, h = 0, bits = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%dx%dx%d%c", &w, &h, &bits, &tail) != 3) return std::nullopt;
    if (w < 320 || h < 200 || w > 16384 || h > 16384) return std::nullopt;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
    DisplayCaps c;
    c.width = w;
    c.height = h;
    c.bitsPerPixel = bits;
    return c;
}

const DisplayCaps& DISP_Caps() {
    // Without a screen (the command line, tests) the defaults stand, under
    // $HUEMASON_DISPLAY when it is set.
    if (!g_known) DISP_InitFromScreen(DisplayCaps{});
    return g_caps;
}

void DISP_SetCaps(const DisplayCaps& caps) {
    g_caps = caps;
    g_known = true;
}

void DISP_ResetCaps() { g_known = false; }

bool DISP_InitFromScreen(const DisplayCaps& screen) {
    g_known = true;
    g_caps = screen;
    const char* e = std::getenv("HUEMASON_DISPLAY");
    if (!e || !*e) return false;
    std::optional<DisplayCaps> c = DISP_Parse(e);
    if (!c) return false;
    c->dpiX = screen.dpiX;
    c->dpiY = screen.dpiY;
    g_caps = *c;
    return true;
}

}  // namespace hm
