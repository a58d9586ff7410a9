// Facts about the display the viewer paints on: size, depth, planes and
// resolution. They come from the screen when the viewer starts, and can be
// set (HUEMASON_DISPLAY=640x480x8, or DISP_SetCaps in tests) so that the
// 16- and 256-color painting paths run on any machine.
#pragma once

#include <optional>
#include <string>

namespace hm {

struct DisplayCaps {
    int width = 1024;
    int height = 768;
    int bitsPerPixel = 24;
    int planes = 1;
    int dpiX = 96;
    int dpiY = 96;
    bool cegDriver = false;

    // Bits per pixel times planes: what every depth decision uses.
    int depth() const { return bitsPerPixel * planes; }
};

// "WIDTHxHEIGHTxBITS" (e.g. "640x480x8"); nullopt when it does not parse or
// names a size or depth no display has.
std::optional<DisplayCaps> DISP_Parse(const std::string& text);

const DisplayCaps& DISP_Caps();
void DISP_SetCaps(const DisplayCaps& caps);
// Forgets what was set: the next DISP_Caps() reads the environment again.
void DISP_ResetCaps();
// Applies $HUEMASON_DISPLAY over `screen` and installs the result; true when
// the override was used.
bool DISP_InitFromScreen(const DisplayCaps& screen);

}  // namespace hm
