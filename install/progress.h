// The setup's progress: a bar with a range and a position and four status
// lines, shared by the copy and the group building. The model is plain data;
// the progress dialog watches it through a ProgressView and redraws at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hm {

// Status line ids (the dialog's controls).
enum : int { kStatusLine1 = 4001, kStatusLine2 = 4002, kStatusLine3 = 4003, kStatusLine4 = 4004 };

class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void progressShown() {}
    virtual void progressClosed() {}
    virtual void statusChanged(int /*line*/, const std::string& /*text*/) {}
    virtual void barChanged(long /*range*/, long /*pos*/) {}
};

struct SetupProgress {
    int openCount = 0;
    long range = 100;
    long pos = 0;
    std::array<std::string, 4> lines;
    ProgressView* view = nullptr;
    // What happened, one entry a step ("open", "range 3", "pos 1", "4002 Copying x",
    // "close"): the tests' view of the dialog.
    std::vector<std::string> log;
};

// The progress in use (one per process).
SetupProgress& UI_Progress();
// Attaches the window that shows the progress (nullptr: none).
void UI_ProgressSetView(ProgressView* view);

// Opening by the first user shows the dialog with clear status lines; every
// opening starts the bar at 0 of 100. Closing by the last user destroys it.
void UI_ProgressOpen();
void UI_ProgressClose();
// Closes the dialog whatever the open count (the exit request).
void UI_ProgressCloseAll();
bool UI_ProgressIsOpen();
void UI_SetStatus(int line, const std::string& text);

// The bar: set the range, set the position, add to the position.
void UI_BarSetRange(long range);
void UI_BarSetPos(long pos);
void UI_BarAdd(long delta);

// The bar's painting: a range of 0 counts as 1 and the position is limited to
// the range. The filled width of an inside `width` pixels wide, and the
// centred text ("%3d%%").
long BAR_FilledWidth(long width, long range, long pos);
std::string BAR_Text(long range, long pos);

}  // namespace hm
