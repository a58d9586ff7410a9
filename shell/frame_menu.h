// The frame's menu as data: the "FrameMenu" tree with its command ids, texts
// and accelerators, the accelerator table 500, and the rules that enable and
// check its items for the active image. The viewer builds its menu bar from
// these rows; the rules are pure so they are tested without a window.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "resources/command_ids.h"

namespace hm {


// Popups are named by the string number of their status-bar help line.
enum : int {
    kPopupFile = 16384, kPopupEdit = 16385, kPopupCapture = 16386, kPopupColors = 16387,
    kPopupMono = 16388, kPopup16 = 16389, kPopup256 = 16390, kPopup16Bit = 16391, kPopup24Bit = 16392,
    kPopup32Bit = 16393, kPopupCeg = 16394, kPopupWindow = 16395, kPopupHelp = 16396,
};

struct MenuItem {
    enum Kind { Command, Popup, Separator } kind = Command;
    int id = 0;        // command id, or popup id
    std::string text;  // "&Open...\tCtrl+O": what follows the tab is the accelerator shown
    std::vector<MenuItem> children;
};

// The menu bar: File, Edit, Capture, Colors, Window, Help.
const std::vector<MenuItem>& FRM_MenuBar();
// The item with `id` (command or popup), or nullptr.
const MenuItem* FRM_FindItem(int id);

// Accelerator table 500: key names as Qt's key sequences spell them.
struct Accelerator {
    const char* keys;
    int command;
};
const std::vector<Accelerator>& FRM_Accelerators();

// What the enabling rules look at.
struct MenuContext {
    bool hasWindow = false;      // there is an active image window
    bool hasImage = false;       // it holds a DIB
    bool hasUndo = false;        // IMG_HasUndo
    bool clipboardHasImage = false;
    std::uint16_t flags = 0;
    int bitDepth = 0;
    int cegEncoded = 0;
    int cegMode = 0;
    int captureChecked = 0;  // the capture area's command, 768..772
};

struct ItemState {
    bool enabled = true;
    bool checked = false;
    friend bool operator==(const ItemState&, const ItemState&) = default;
};

// The state of every item of popup `popup` and its sub-popups when it opens
// (ids of commands and popups), by the rules of the menu alone.
std::map<int, ItemState> FRM_MenuStates(int popup, const MenuContext& c);

// Commands whose work is not in the program yet stay disabled whatever the
// rules say (nothing does today; tests use it).
bool FRM_CommandAvailable(int id);
void FRM_SetCommandAvailable(int id, bool available);

// The command whose status-bar help string is wanted, for the command table
// of the status bar: its string number, or 0 when it has none.
int FRM_CommandHelpString(int id);

}  // namespace hm
