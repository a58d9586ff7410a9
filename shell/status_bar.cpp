/*
 * Holds the state of the status bars and works out their texts and places, while the drawing goes
 * through the StatusView that was set. Mode, bar height and hold count are shared by the functions
 * here. A refresh reaches the view only when one is set and no hold is open, and the release of
 * the last hold makes one redraw. Menu help goes to the system bar, so it is passed on only in the
 * modes that show that bar.
 */
#include "shell/status_bar.h"

#include <cstdio>
#include <fstream>

#include "formats/registry.h"
#include "image/image_record.h"
#include "platform/strings.h"
#include "shell/frame_menu.h"

namespace hm {

namespace {

StatusView* g_view = nullptr;
int g_mode = kStatusBoth;
int g_barHeight = 19;
// Holds nest: the count goes up with each STB_Hold, and refreshes stay suppressed until it is back
// at 0.
int g_hold = 0;

std::string depthName(int bitDepth) {
    switch (bitDepth) {
        case 1: return STR_Load(kMsgStatusMonochrome);
        case 4: return STR_Load(kMsgStatus16Color);
        case 8: return STR_Load(kMsgStatus256Color);
        case 16: return STR_Load(kMsgStatus16Bit);
        case 24: return STR_Load(kMsgStatus24Bit);
        case 32: return STR_Load(kMsgStatus32Bit);
        default: return std::string();
    }
}

// Kilobytes of one /proc/meminfo line; 0 when it cannot be read.
unsigned long meminfo(const char* key) {
    std::ifstream in("/proc/meminfo");
    std::string name;
    unsigned long kb = 0;
    std::string unit;
    // Reads three words per entry, and an entry without a unit would throw the grouping off. Keys
    // are compared with their colon, and the two asked for here stand near the top of the list.
    while (in >> name >> kb >> unit)
        if (name == key) return kb;
    return 0;
}

}  // namespace

// Has to agree with the two early returns of STB_LocalRuns, which give the single notice run.
bool STB_LocalIsNotice(ImageWindow* active) { return !active || !IMG_GetDib(*active); }

std::vector<StatusRun> STB_LocalRuns(ImageWindow* active) {
    if (!active) return {{STR_Load(kMsgStatusNoActiveImage), false}};
    const Dib* dib = IMG_GetDib(*active);
    if (!dib) return {{STR_Load(kMsgStatusEmptyWindow), false}};
    // The record is read only after the window is known to hold an image.
    const ImageRecord& r = *active->current;
    std::vector<StatusRun> runs;
    runs.push_back({STR_Load(kMsgStatusType), false});
    runs.push_back({depthName(r.bitDepth), true});
    runs.push_back({STR_Load(kMsgStatusSize), false});
    runs.push_back({std::to_string(dib->width()) + " x " + std::to_string(dib->height()), true});
    runs.push_back({STR_Load(kMsgStatusFormat), false});
    // A negative index means no known format, and the image is then described as a DIB.
    runs.push_back({FMT_GetDescription(r.formatIndex >= 0 ? int(r.formatIndex) : int(kFmtDib)), true});
    runs.push_back({STR_Load(kMsgStatusFlags), false});
    std::string flags = STR_Load(r.compressed ? kMsgStatusCompressed : kMsgStatusUncompressed);
    // The flag texts are joined with nothing between them, so any spacing must be in the strings
    // themselves.
    flags += STR_Load((r.flags & kImgColor) ? kMsgStatusColor : kMsgStatusGray);
    if (r.flags & kImgModified) flags += STR_Load(kMsgStatusModified);
    runs.push_back({flags, true});
    return runs;
}

std::string STB_SystemText(int systemPercent, int localPercent, unsigned long freeKb) {
    char buf[256];
    // A text longer than 255 characters is cut off, not overrun.
    std::snprintf(buf, sizeof buf, "%s %d%%  %s %d%%  %s %luk", STR_Load(kMsgStatusFreeSystemResources).c_str(),
                  systemPercent, STR_Load(kMsgStatusFreeLocalResources).c_str(), localPercent,
                  STR_Load(kMsgStatusFreeMemory).c_str(), freeKb);
    return buf;
}

// The old figures were the free space of fixed system heaps; here the
// nearest honest figure is the share of memory still available.
int RES_FreeSystemPercent() {
    const unsigned long total = meminfo("MemTotal:");
    // 4000000 kB available of 16000000 gives 25. When the total cannot be read the answer is 100,
    // which also avoids a division by zero.
    return total ? int(meminfo("MemAvailable:") * 100 / total) : 100;
}
int RES_FreeLocalPercent() { return RES_FreeSystemPercent(); }
unsigned long RES_FreeMemoryKb() { return meminfo("MemAvailable:"); }

// Whole-number division: a screen 1080 pixels high gives a bar of 43 and a font height of 27.
int STB_BarHeightFor(int screenHeight) { return screenHeight / 25; }
int STB_FontHeightFor(int screenHeight) { return screenHeight / 40; }

StatusLayout STB_LayoutFor(int mode, int clientHeight, int barHeight) {
    StatusLayout l;
    switch (mode) {
        case kStatusSystem:
            l.systemShown = true;
            l.systemTop = clientHeight - barHeight;
            l.height = barHeight;
            break;
        case kStatusLocal:
            l.localShown = true;
            l.localTop = clientHeight - barHeight;
            l.height = barHeight;
            break;
        case kStatusBoth:
            l.systemShown = l.localShown = true;
            // The local bar lies above the system bar. With a client height of 600 and bars of 20,
            // their tops are 560 and 580 and the height taken is 40.
            l.localTop = clientHeight - 2 * barHeight;
            l.systemTop = clientHeight - barHeight;
            l.height = 2 * barHeight;
            break;
        default: break;
    }
    return l;
}

std::optional<int> STB_MenuHelpString(int item, bool isPopup) {
    if (isPopup) {
        // A popup's id is at the same time the number of its help string.
        if (item >= kPopupFile && item <= kPopupHelp) return item;
        return std::nullopt;
    }
    if (int s = FRM_CommandHelpString(item)) return s;
    // The first nine window entries share one help text; the tenth is the entry for more windows.
    if (item >= kCmdFirstChild && item <= kCmdFirstChild + 8) return kMsgStatusSwitchToWindow;
    if (item == kCmdFirstChild + 9) return kMsgStatusMoreWindows;
    return std::nullopt;
}

void STB_SetView(StatusView* view) { g_view = view; }
int STB_Mode() { return g_mode; }

void STB_SetMode(int mode) {
    // A mode out of range becomes both bars, so g_mode holds one of the four known values.
    g_mode = mode < kStatusNone || mode > kStatusBoth ? kStatusBoth : mode;
    if (g_view) {
        // The mode is applied before the redraw, so the redraw meets the new layout. Both calls go
        // to the view even while a hold is open.
        g_view->applyMode(g_mode);
        g_view->redraw(true);
    }
}

// Only the height is used, and it does not depend on the client height, so 0 will do.
int STB_Height() { return STB_LayoutFor(g_mode, 0, g_barHeight).height; }
void STB_SetBarHeight(int pixels) { g_barHeight = pixels; }
int STB_BarHeight() { return g_barHeight; }

void STB_Refresh(bool full) {
    // A refresh asked for during a hold is not remembered, nor is its `full`. STB_Release makes
    // its one redraw whether or not any was asked for.
    if (g_hold > 0 || !g_view) return;
    g_view->redraw(full);
}

void STB_Hold() { ++g_hold; }

void STB_Release() {
    // A release without a hold is ignored, so the count cannot go below 0.
    if (g_hold <= 0) return;
    if (--g_hold == 0) STB_Refresh(false);
}

int STB_HoldCount() { return g_hold; }

void STB_MenuSelect(int item, bool isPopup) {
    if (!g_view || (g_mode != kStatusSystem && g_mode != kStatusBoth)) return;
    // An item without a help string leaves the text on the bar as it is.
    if (std::optional<int> s = STB_MenuHelpString(item, isPopup)) g_view->showHelp(STR_Load(MessageId(*s)));
}

void STB_MenuClosed() {
    // Goes to the view directly, so the help line is replaced even during a hold.
    if (g_view) g_view->redraw(false);
}

void STB_ShowHelp(const std::string& text) {
    if (g_view && (g_mode == kStatusSystem || g_mode == kStatusBoth)) g_view->showHelp(text);
}

}  // namespace hm
