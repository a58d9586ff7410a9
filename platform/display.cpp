#include "platform/display.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <mutex>

namespace hm {

namespace {

// The display's facts: set once while the program starts (or by a test),
// read by every thread after; the first read without a screen fills them in.
DisplayCaps g_caps;
std::atomic<bool> g_known{false};
std::mutex g_lock;

bool initLocked(const DisplayCaps& screen) {
    g_caps = screen;
    bool fromEnv = false;
    const char* e = std::getenv("HUEMASON_DISPLAY");
    if (e && *e) {
        if (std::optional<DisplayCaps> c = DISP_Parse(e)) {
            c->dpiX = screen.dpiX;
            c->dpiY = screen.dpiY;
            g_caps = *c;
            fromEnv = true;
        }
    }
    g_known.store(true, std::memory_order_release);
    return fromEnv;
}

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
    if (!g_known.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_known.load(std::memory_order_relaxed)) initLocked(DisplayCaps{});
    }
    return g_caps;
}

void DISP_SetCaps(const DisplayCaps& caps) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_caps = caps;
    g_known.store(true, std::memory_order_release);
}

void DISP_ResetCaps() { g_known.store(false, std::memory_order_release); }

bool DISP_InitFromScreen(const DisplayCaps& screen) {
    std::lock_guard<std::mutex> lock(g_lock);
    return initLocked(screen);
}

}  // namespace hm
