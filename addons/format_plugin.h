// The program's side of the format plugin contract: how a registry row served
// by a plugin loads, saves and validates. The plugin is loaded by its full
// path for each call and freed after it; only plugins in the program's own
// plugin folder are loaded. A missing plugin or entry fails with 0 and no
// message.
#pragma once

#include <string>

#include "addons/frame_link.h"
#include "image/dib.h"

namespace hm {

// Installs the plugin calls as the registry's dispatch for plugin rows; the
// plugins' frame messages go to `frame` (not owned; it outlives the plugins).
void PLG_Install(FrameLink& frame);

int PLG_Load(const std::string& dll, const std::string& path, Dib* phDib);
int PLG_Save(const std::string& dll, const std::string& path, const Dib& dib, int isColor, int compressed,
             int bitDepth);
int PLG_Validate(const std::string& dll, const std::string& path);

// Whether `dll` names a file directly inside the plugin folder.
bool PLG_InPluginDir(const std::string& dll);

// The reason the last plugin operation was abandoned with (4: the user
// cancelled a save), 0 when none was told since the last clear.
int PLG_AbandonedReason();
void PLG_ClearAbandoned();

}  // namespace hm
