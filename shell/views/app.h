// The viewer's start-up, main loop and shutdown, in the order the program
// has always brought its parts up.
#pragma once

namespace hm {

// Reads the screen into DisplayCaps (HUEMASON_DISPLAY overrides it).
void GUI_InitDisplay();

int TINTOR_Main(int argc, char** argv);

}  // namespace hm
