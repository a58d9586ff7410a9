/*
 * Keeps the menu bar as a fixed tree and answers questions about it by id: where an item is, which
 * items of a popup are enabled or checked, and which keys and help string a command has. The tree
 * is built at the first call of FRM_MenuBar and shared from then on. FRM_MenuStates works the
 * states out anew at each call from the MenuContext it is given. The set behind
 * FRM_CommandAvailable is separate: FRM_MenuStates does not look at it, so a caller that needs
 * both has to ask both.
 */
#include "shell/frame_menu.h"

#include <set>

#include "platform/message_ids.h"

namespace hm {

namespace {

// A key after the tab is text for display. The working keys are in FRM_Accelerators, so a changed
// shortcut has to be entered in both places.
MenuItem cmd(int id, const char* text) { return MenuItem{MenuItem::Command, id, text, {}}; }
MenuItem sep() { return MenuItem{MenuItem::Separator, 0, "", {}}; }
MenuItem popup(int id, const char* text, std::vector<MenuItem> items) {
    return MenuItem{MenuItem::Popup, id, text, std::move(items)};
}

// The ids tie an item to the rules in FRM_MenuStates and to its row in kCommandHelp. A new command
// without a rule takes its popup's default state, and without a row it has no help string.
std::vector<MenuItem> buildMenu() {
    return {
        popup(kPopupFile, "&File",
              {cmd(kCmdNew, "&New\tCtrl+N"), cmd(kCmdOpen, "&Open...\tCtrl+O"), cmd(kCmdClose, "&Close"),
               cmd(kCmdSave, "&Save"), cmd(kCmdSaveAs, "Save &As..."), sep(), cmd(kCmdBatch, "Batch...\tCtrl+B"),
               sep(), cmd(kCmdPrint, "&Print"), cmd(kCmdPrinterSetup, "Printer Se&tup..."), sep(),
               cmd(kCmdSettings, "Settings...\tCtrl+S"), sep(), cmd(kCmdExit, "&Exit")}),
        popup(kPopupEdit, "&Edit",
              {cmd(kCmdUndo, "&Undo\tAlt+BkSp"), sep(), cmd(kCmdCut, "C&ut\tShift+Del"),
               cmd(kCmdCopy, "&Copy\tCtrl+Ins"), cmd(kCmdPaste, "&Paste\tShift+Ins"),
               cmd(kCmdDelete, "&Delete\tDel")}),
        popup(kPopupCapture, "&Capture",
              {cmd(768, "Active Window"), cmd(769, "Active Application"), cmd(770, "Entire Screen"),
               cmd(771, "User Defined Rectangle"), cmd(772, "Window under Mouse"), sep(),
               cmd(kCmdCaptureOptions, "Set Options...")}),
        popup(kPopupColors, "C&olors",
              {cmd(kCmdColor, "Color"), cmd(kCmdGray, "Gray"), sep(),
               popup(kPopupMono, "Monochrome", {cmd(kCmdMonoFlat, "Flat Cut"), cmd(kCmdMonoFlatDither, "Flat Cut with Dither")}),
               popup(kPopup16, "16 Colors",
                     {cmd(kCmd16Flat, "Flat Cut"), cmd(kCmd16FlatDither, "Flat Cut with Dither"),
                      cmd(kCmd16Opt, "Optimized Cut"), cmd(kCmd16OptDither, "Optimized Cut with Dither"), sep(),
                      cmd(kCmdInc16, "Increase colors to 16")}),
               popup(kPopup256, "256 Colors",
                     {cmd(kCmd256Flat, "Flat Cut"), cmd(kCmd256FlatDither, "Flat Cut with Dither"),
                      cmd(kCmd256Opt, "Optimized Cut"), cmd(kCmd256OptDither, "Optimized Cut with Dither"), sep(),
                      cmd(kCmdInc256, "Increase colors to 256")}),
               popup(kPopup16Bit, "16-Bit Color",
                     {cmd(kCmd16BitFlat, "Flat Cut"), cmd(kCmd16BitFlatDither, "Flat Cut with Dither"), sep(),
                      cmd(kCmdInc16Bit, "Increase color to 16-bit")}),
               popup(kPopup24Bit, "24-Bit Color",
                     {cmd(kCmdDec24, "Decrease color to 24-bit"), cmd(kCmdInc24, "Increase color to 24-bit")}),
               popup(kPopup32Bit, "32-Bit Color", {cmd(kCmdInc32, "Increase color to 32-bit")}), sep(),
               popup(kPopupCeg, "CEG Colors",
                     {cmd(kCmdCeg700, "700 Colors"), cmd(kCmdCeg2048, "2,048 Colors"),
                      cmd(kCmdCeg7000, "7,000 Colors"), cmd(kCmdCeg700000, "700,000 Colors")})}),
        popup(kPopupWindow, "&Window",
              {cmd(kCmdTile, "&Tile"), cmd(kCmdCascade, "&Cascade"), cmd(kCmdArrange, "Arrange &Icons"),
               cmd(kCmdCloseAll, "Close &All")}),
        popup(kPopupHelp, "&Help",
              {cmd(kCmdHelpIndex, "&Index"), cmd(kCmdHelpUsing, "Using &Help"), sep(),
               cmd(kCmdSystemInfo, "&System Info"), cmd(kCmdAbout, "&About Huemason...")}),
    };
}

// Searches depth first and returns the first hit, be it a popup or a command. Separators carry id
// 0 and are passed over. The pointer leads into the vector searched and is good only as long as
// that is.
const MenuItem* findIn(const std::vector<MenuItem>& items, int id) {
    for (const MenuItem& m : items) {
        if (m.kind != MenuItem::Separator && m.id == id) return &m;
        if (const MenuItem* f = findIn(m.children, id)) return f;
    }
    return nullptr;
}

// Covers the items below m at all depths, but not m itself. Whole states are replaced, check marks
// included, so it has to run before marks are set.
void setAll(const MenuItem& m, std::map<int, ItemState>& out, bool enabled) {
    for (const MenuItem& c : m.children) {
        if (c.kind == MenuItem::Separator) continue;
        out[c.id] = ItemState{enabled, false};
        setAll(c, out, enabled);
    }
}

// Commands switched off whatever the rules say (none of the program's own).
std::set<int>& unavailable() {
    static std::set<int> s;
    return s;
}

struct HelpRow {
    int command, string;
};
// The closing {0, 0} ends the search in FRM_CommandHelpString, so new rows go before it.
constexpr HelpRow kCommandHelp[] = {
    {kCmdNew, kMsgHelpNew}, {kCmdOpen, kMsgHelpOpen}, {kCmdClose, kMsgHelpClose}, {kCmdSave, kMsgHelpSave},
    {kCmdSaveAs, kMsgHelpSaveAs}, {kCmdBatch, kMsgHelpBatch}, {kCmdPrint, kMsgHelpPrint},
    {kCmdPrinterSetup, kMsgHelpPrinterSetup}, {kCmdSettings, kMsgHelpSettings}, {kCmdExit, kMsgHelpExit},
    {kCmdUndo, kMsgHelpUndo}, {kCmdCut, kMsgHelpCut}, {kCmdCopy, kMsgHelpCopy}, {kCmdPaste, kMsgHelpPaste},
    {kCmdDelete, kMsgHelpDelete}, {kCmdCaptureFirst, kMsgHelpCaptureActive},
    {kCmdCaptureFirst + 1, kMsgHelpCaptureAll}, {kCmdCaptureFirst + 2, kMsgHelpCaptureScreen},
    {kCmdCaptureFirst + 3, kMsgHelpCaptureRectangle}, {kCmdCaptureLast, kMsgHelpCaptureUnderMouse},
    {kCmdCaptureOptions, kMsgHelpCaptureOptions}, {kCmdColor, kMsgHelpColor}, {kCmdGray, kMsgHelpGray},
    {kCmdMonoFlat, kMsgHelpMonoFlat}, {kCmdMonoFlatDither, kMsgHelpMonoFlatDither}, {kCmd16Flat, kMsgHelp16Flat},
    {kCmd16Opt, kMsgHelp16Opt}, {kCmd16FlatDither, kMsgHelp16FlatDither}, {kCmd16OptDither, kMsgHelp16OptDither},
    {kCmdInc16, kMsgHelpInc16}, {kCmd256Flat, kMsgHelp256Flat}, {kCmd256Opt, kMsgHelp256Opt},
    {kCmd256FlatDither, kMsgHelp256FlatDither}, {kCmd256OptDither, kMsgHelp256OptDither},
    {kCmdInc256, kMsgHelpInc256}, {kCmd16BitFlat, kMsgHelp16BitFlat},
    {kCmd16BitFlatDither, kMsgHelp16BitFlatDither}, {kCmdInc16Bit, kMsgHelpInc16Bit}, {kCmdDec24, kMsgHelpDec24},
    {kCmdInc24, kMsgHelpInc24}, {kCmdInc32, kMsgHelpInc32}, {kCmdCeg700, kMsgHelpCeg700},
    {kCmdCeg2048, kMsgHelpCeg2048}, {kCmdCeg7000, kMsgHelpCeg7000}, {kCmdCeg700000, kMsgHelpCeg700000},
    {kCmdTile, kMsgHelpTile}, {kCmdCascade, kMsgHelpCascade}, {kCmdArrange, kMsgHelpArrange},
    {kCmdCloseAll, kMsgHelpCloseAll}, {kCmdHelpIndex, kMsgHelpHelpIndex}, {kCmdHelpUsing, kMsgHelpHelpUsing},
    {kCmdSystemInfo, kMsgHelpSystemInfo}, {kCmdAbout, kMsgHelpAbout}, {0, 0},
};

}  // namespace

// Built once and const from then on, so pointers from FRM_FindItem stay valid between calls.
const std::vector<MenuItem>& FRM_MenuBar() {
    static const std::vector<MenuItem> bar = buildMenu();
    return bar;
}

const MenuItem* FRM_FindItem(int id) { return findIn(FRM_MenuBar(), id); }

const std::vector<Accelerator>& FRM_Accelerators() {
    static const std::vector<Accelerator> table = {
        {"Ctrl+N", kCmdNew},       {"Ctrl+O", kCmdOpen},      {"Ctrl+B", kCmdBatch},
        {"Ctrl+S", kCmdSettings},  {"Alt+Backspace", kCmdUndo}, {"Shift+Del", kCmdCut},
        {"Ctrl+Ins", kCmdCopy},    {"Shift+Ins", kCmdPaste},  {"Del", kCmdDelete},
        {"F1", kCmdHelpUsing},
    };
    return table;
}

// An id that is no popup gives an empty map. The result holds the commands and nested popups below
// the popup, not the popup itself.
std::map<int, ItemState> FRM_MenuStates(int popupId, const MenuContext& c) {
    std::map<int, ItemState> s;
    const MenuItem* p = FRM_FindItem(popupId);
    if (!p || p->kind != MenuItem::Popup) return s;
    // A sub-popup (the depth and CEG popups of Colors) takes its items'
    // states from the rules of the menu-bar popup it sits in.
    for (const MenuItem& top : FRM_MenuBar()) {
        if (top.id == popupId || !findIn(top.children, popupId)) continue;
        // For kPopup16 this works out the states of kPopupColors, and the walk below picks out
        // those of its own items. The inner call gets a menu-bar popup, which sits in no other, so
        // the recursion stops there.
        const std::map<int, ItemState> all = FRM_MenuStates(top.id, c);
        std::map<int, ItemState> sub;
        auto pick = [&](auto&& self, const MenuItem& m) -> void {
            for (const MenuItem& ch : m.children) {
                if (ch.kind == MenuItem::Separator) continue;
                if (auto it = all.find(ch.id); it != all.end()) sub[ch.id] = it->second;
                self(self, ch);
            }
        };
        pick(pick, *p);
        return sub;
    }
    // The default the cases below cut down. Help has no case and stays enabled.
    setAll(*p, s, true);
    switch (popupId) {
        case kPopupFile:
            s[kCmdClose].enabled = c.hasWindow;
            s[kCmdSave].enabled = s[kCmdSaveAs].enabled = s[kCmdPrint].enabled = c.hasImage;
            break;
        case kPopupEdit:
            // Walks the ids as one run, so Cut, Copy and Delete have to be numbered between
            // kCmdUndo and kCmdDelete. Undo and Paste get their own rules afterwards; Paste needs
            // a window and a clipboard image, but no image in the window.
            for (int id = kCmdUndo; id <= kCmdDelete; ++id) s[id].enabled = c.hasWindow;
            if (!c.hasImage) s[kCmdCut].enabled = s[kCmdCopy].enabled = s[kCmdDelete].enabled = false;
            s[kCmdUndo].enabled = c.hasWindow && c.hasUndo;
            s[kCmdPaste].enabled = c.hasWindow && c.clipboardHasImage;
            break;
        case kPopupColors: {
            // Replaces the default: without an image the whole Colors tree is off, sub-popups
            // included, and the break leaves it without marks.
            setAll(*p, s, c.hasImage);
            if (!c.hasImage) break;
            s[kCmdColor].checked = (c.flags & 0x0004) != 0;
            s[kCmdGray].checked = (c.flags & 0x0004) == 0;
            const bool ceg = c.cegEncoded == 1;
            // A CEG image is treated as 24 bits deep whatever its bitDepth, and no depth popup is
            // checked for it.
            const int d = ceg ? 24 : c.bitDepth;
            const std::pair<int, int> popups[] = {{kPopupMono, 1}, {kPopup16, 4},     {kPopup256, 8},
                                                  {kPopup16Bit, 16}, {kPopup24Bit, 24}, {kPopup32Bit, 32}};
            for (auto [id, depth] : popups) s[id].checked = !ceg && d == depth;
            auto disable = [&](std::initializer_list<int> ids, bool when) {
                if (when)
                    for (int id : ids) s[id].enabled = false;
            };
            // For a depth of 8 these rules switch off the increases to 16 colors (8 > 3) and 256
            // colors (8 > 7), the 256-color cuts (8 < 9), the 16-bit cuts (8 <= 16) and the
            // decrease to 24 bits (8 < 25). The monochrome and 16-color cuts and the increases to
            // 16, 24 and 32 bits stay on. Sub-popups stay enabled even when their commands are all
            // off.
            disable({kCmdMonoFlat, kCmdMonoFlatDither}, d < 2);
            disable({kCmdInc16}, d > 3);
            disable({kCmd16Flat, kCmd16Opt, kCmd16FlatDither, kCmd16OptDither}, d < 5);
            disable({kCmdInc256}, d > 7);
            disable({kCmd256Flat, kCmd256Opt, kCmd256FlatDither, kCmd256OptDither}, d < 9);
            disable({kCmdInc16Bit}, d > 15);
            disable({kCmd16BitFlat, kCmd16BitFlatDither}, d <= 16);
            disable({kCmdDec24}, d < 25);
            // d is 24 for a CEG image too, but the step to 24 bits stays open to it, unlike for a
            // plain 24-bit image.
            disable({kCmdInc24}, d > 23 && !ceg);
            disable({kCmdInc32}, d >= 32);
            if (ceg) {
                s[kPopupCeg].checked = true;
                const int m = c.cegMode;
                // A mode not listed here leaves item at 0: the CEG popup is checked, but none of
                // its commands.
                const int item = m == 253 ? kCmdCeg700
                                 : (m == 1 || m == 5 || m == 9) ? kCmdCeg2048
                                 : m == 13 ? kCmdCeg7000
                                 : m == 15 ? kCmdCeg700000
                                           : 0;
                if (item) s[item].checked = true;
            }
            break;
        }
        case kPopupCapture:
            // Asking count first keeps operator[] from adding an entry for an id that is not in
            // this popup; such an id marks nothing.
            if (s.count(c.captureChecked)) s[c.captureChecked].checked = true;
            break;
        case kPopupWindow:
            for (int id : {kCmdTile, kCmdCascade, kCmdArrange, kCmdCloseAll}) s[id].enabled = c.hasWindow;
            break;
        default: break;
    }
    return s;
}

bool FRM_CommandAvailable(int id) { return !unavailable().count(id); }

// The set holds the ids switched off, so an id not mentioned before counts as available, and
// setting the same state twice changes nothing.
void FRM_SetCommandAvailable(int id, bool available) {
    if (available) unavailable().erase(id);
    else unavailable().insert(id);
}

// Returns 0 when the table has no row for the id, as for popups.
int FRM_CommandHelpString(int id) {
    for (const HelpRow* r = kCommandHelp; r->command; ++r)
        if (r->command == id) return r->string;
    return 0;
}

}  // namespace hm
