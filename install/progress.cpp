/*
 * Keeps one process-wide progress model and reports its changes to an attached view. The setters
 * store the new value, add a log entry and then call the view, so the view is told after the model
 * has changed. Range and position are stored as given; only the BAR_ functions limit them, when
 * the bar is painted.
 */
#include "install/progress.h"

#include <cstdio>

namespace hm {

namespace {

SetupProgress g_progress;

void logEvent(std::string e) { g_progress.log.push_back(std::move(e)); }

void barChanged() {
    if (g_progress.view) g_progress.view->barChanged(g_progress.range, g_progress.pos);
}

long clampedRange(long range) { return range <= 0 ? 1 : range; }

long clampedPos(long range, long pos) {
    range = clampedRange(range);
    return pos < 0 ? 0 : pos > range ? range : pos;
}

}  // namespace

SetupProgress& UI_Progress() { return g_progress; }

void UI_ProgressSetView(ProgressView* view) { g_progress.view = view; }

void UI_ProgressOpen() {
    if (g_progress.openCount++ == 0) {
        for (std::string& l : g_progress.lines) l.clear();
        logEvent("open");
        if (g_progress.view) {
            g_progress.view->progressShown();
            for (int i = 0; i < 4; ++i) g_progress.view->statusChanged(kStatusLine1 + i, "");
        }
    }
    // Done on every opening, so a nested user gets a fresh bar while the status lines stay.
    UI_BarSetRange(100);
    UI_BarSetPos(0);
}

void UI_ProgressClose() {
    if (g_progress.openCount == 0) return;
    if (--g_progress.openCount > 0) return;
    logEvent("close");
    if (g_progress.view) g_progress.view->progressClosed();
}

void UI_ProgressCloseAll() {
    if (g_progress.openCount == 0) return;
    // Dropping the count to 1 makes the next call the last close, with one "close" event. Closes
    // that outer users still send then find 0 and do nothing.
    g_progress.openCount = 1;
    UI_ProgressClose();
}

bool UI_ProgressIsOpen() { return g_progress.openCount > 0; }

void UI_SetStatus(int line, const std::string& text) {
    if (line < kStatusLine1 || line > kStatusLine4) return;
    g_progress.lines[std::size_t(line - kStatusLine1)] = text;
    logEvent(std::to_string(line) + " " + text);
    if (g_progress.view) g_progress.view->statusChanged(line, text);
}

void UI_BarSetRange(long range) {
    g_progress.range = range;
    logEvent("range " + std::to_string(range));
    barChanged();
}

void UI_BarSetPos(long pos) {
    g_progress.pos = pos;
    logEvent("pos " + std::to_string(pos));
    barChanged();
}

void UI_BarAdd(long delta) { UI_BarSetPos(g_progress.pos + delta); }

long BAR_FilledWidth(long width, long range, long pos) {
    range = clampedRange(range);
    pos = clampedPos(range, pos);
    // The product is taken in 64 bits to avoid overflow. A width of 100 at 1 of 4 gives 26, and
    // position 0 still gives 1.
    return long(std::int64_t(width) * pos / range) + 1;
}

std::string BAR_Text(long range, long pos) {
    range = clampedRange(range);
    pos = clampedPos(range, pos);
    char buf[16];
    // The division rounds down: 1 of 3 gives " 33%".
    std::snprintf(buf, sizeof buf, "%3d%%", int(std::int64_t(pos) * 100 / range));
    return buf;
}

}  // namespace hm
