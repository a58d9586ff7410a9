// The Colors and CEG Colors menu commands: which the menu offers for a
// window's image, and running one (the color engine's conversions on the
// window, with the wait cursor).
#pragma once

#include "image/image_record.h"
#include "resources/command_ids.h"

namespace hm {

// Runs Colors command `cmd` on the window with the wait cursor; false for a
// number that is no Colors command or a command that failed.
bool CMD_RunColors(ImageWindow& w, int cmd);
// Whether the Colors menu offers `cmd` for the window's image.
bool CMD_ColorsEnabled(ImageWindow& w, int cmd);

}  // namespace hm
