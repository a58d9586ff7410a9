// Loading the settings from the user's profile and writing the changed ones
// back; the start formats; the program's entries in the "extensions" section.
#pragma once

#include <string>

#include "platform/settings.h"

namespace hm {

struct ProgramLocation {
    std::string directory;  // empty when the program is found through PATH
    std::string fileName;
};

// Reads every setting from the "Tintor" section of the profile (defaults for
// missing keys), finds the program's location, and applies the CEG display
// test: `cegDriverPresent` replaces the stored ceg_driver, and a CEG display
// turns pal_fastmatch on (neither is marked changed).
void SET_Load(bool cegDriverPresent = false);
// Writes every changed setting as signed decimal text and clears its flag;
// false when the profile could not be written.
bool SET_SaveChanged();
// The current load and save formats from load_proc and save_proc.
void SET_ApplyStartFormats();
// Adds "ext=<program> ^.ext" to the "extensions" section for every format
// that can be loaded, leaving existing entries alone.
void SET_RegisterExtensions();
const ProgramLocation& SET_ProgramLocation();
// The profile section name ("Tintor").
std::string SET_SectionName();

}  // namespace hm
