// The two status bars at the bottom of the frame: the system bar (free
// resources and memory, or the help line of the highlighted menu item) and
// the local bar (what the active image is). This is their model: the texts,
// the heights and places by mode, the menu help lookup and the hold counter
// that turns a burst of record changes into one redraw. The frame's widgets
// draw what it says through a StatusView.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hm {

class ImageWindow;

enum : int { kStatusSystemId = 4660, kStatusLocalId = 4661 };
enum : int { kStatusNone = 0, kStatusSystem = 1, kStatusLocal = 2, kStatusBoth = 3 };

// One piece of the local bar's text: labels are drawn black, values blue.
struct StatusRun {
    std::string text;
    bool value = false;
    friend bool operator==(const StatusRun&, const StatusRun&) = default;
};

// The local bar for `active` (nullptr: no active window): a single centred
// run for "<< No Active Image >>" and "<< Empty Window >>", else the runs of
// type, size, format and flags.
std::vector<StatusRun> STB_LocalRuns(ImageWindow* active);
// Whether the local bar's text is one centred notice.
bool STB_LocalIsNotice(ImageWindow* active);
// "Free System Resources: 87%  Free Local Resources: 95%  Free Memory: 123456k".
std::string STB_SystemText(int systemPercent, int localPercent, unsigned long freeKb);

int RES_FreeSystemPercent();
int RES_FreeLocalPercent();
unsigned long RES_FreeMemoryKb();

// Bar height for a screen `screenHeight` pixels high, and the font's
// character height.
int STB_BarHeightFor(int screenHeight);
int STB_FontHeightFor(int screenHeight);

struct StatusLayout {
    bool systemShown = false, localShown = false;
    int systemTop = 0, localTop = 0;  // in the frame's client area
    int height = 0;                   // what the bars take from the MDI client
};
StatusLayout STB_LayoutFor(int mode, int clientHeight, int barHeight);

// The help string of a menu item (a popup id or a command), or nullopt when
// the bar is to stay as it is.
std::optional<int> STB_MenuHelpString(int item, bool isPopup);

// What the frame's bars do when the model asks.
class StatusView {
public:
    virtual ~StatusView() = default;
    virtual void redraw(bool full) = 0;
    virtual void showHelp(const std::string& text) = 0;  // "" clears the help line
    virtual void applyMode(int mode) = 0;
};

void STB_SetView(StatusView* view);  // not owned; nullptr: no bars
int STB_Mode();
void STB_SetMode(int mode);
// The pixels the bars take: 0, one bar height or two.
int STB_Height();
void STB_SetBarHeight(int pixels);
int STB_BarHeight();
void STB_Refresh(bool full);
void STB_Hold();
void STB_Release();
int STB_HoldCount();
void STB_MenuSelect(int item, bool isPopup);
void STB_MenuClosed();
void STB_ShowHelp(const std::string& text);

}  // namespace hm
