// What the program knows of the display it draws for: size, planes, bits per
// pixel and the logical inch. True color unless a test or the environment says
// otherwise (HUEMASON_DISPLAY=640x480x8), so the 16- and 256-color paths run
// on any machine.
#pragma once

namespace hm {

struct DisplayCaps {
    int width = 1024;
    int height = 768;
    int planes = 1;
    int bitsPerPixel = 24;
    int logPixelsX = 96;
    int logPixelsY = 96;

    // Planes times bits per pixel, the figure palette decisions use.
    int depth() const { return planes * bitsPerPixel; }
};

// The display's facts: those set last, else those of HUEMASON_DISPLAY
// ("WIDTHxHEIGHTxBITS"), else the true-color defaults.
const DisplayCaps& DISP_Caps();
void DISP_SetCaps(const DisplayCaps& caps);
// Back to the facts of the environment.
void DISP_ResetCaps();

}  // namespace hm
