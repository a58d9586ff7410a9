#include "platform/display.h"

#include <cstdio>
#include <cstdlib>

namespace hm {

namespace {

DisplayCaps fromEnvironment() {
    DisplayCaps caps;
    if (const char* s = std::getenv("HUEMASON_DISPLAY")) {
        int w = 0, h = 0, b = 0;
        if (std::sscanf(s, "%dx%dx%d", &w, &h, &b) == 3 && w > 0 && h > 0 &&
            (b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32)) {
            caps.width = w;
            caps.height = h;
            caps.bitsPerPixel = b;
        }
    }
    return caps;
}

DisplayCaps& current() {
    static DisplayCaps caps = fromEnvironment();
    return caps;
}

}  // namespace

const DisplayCaps& DISP_Caps() { return current(); }
void DISP_SetCaps(const DisplayCaps& caps) { current() = caps; }
void DISP_ResetCaps() { current() = fromEnvironment(); }

}  // namespace hm
