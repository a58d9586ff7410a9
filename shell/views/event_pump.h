// Long work (loads, color reductions, CEG encodes, batch steps) runs on the
// GUI thread. Its progress calls turn the event loop now and then, so the
// progress windows and the frame are painted and the progress windows'
// Cancel and Escape keep working, while input meant for every other window
// is dropped and nothing the work would trip over (opening a file handed
// over by a second copy, a start command, a capture) runs in between.
// Work that touches nothing of the GUI (a save's writer, a batch or capture
// save, the optimized reduction) runs on a worker thread instead, while the
// GUI thread turns the loop the same way until it ends, showing the work's
// progress between turns; the message boxes it shows are shown by the GUI
// thread.
#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace hm {

// The least time between two turns of the loop from progress calls.
constexpr int kPumpIntervalMs = 50;

// Sets up the input guard; the frame calls it when it is made.
void GUI_InstallBusyFilter();

// Lets the top-level window `w` take input while work runs (a progress
// window with a Cancel button, the batch's strip).
void GUI_TakesInputWhileBusy(QWidget* w);

// From a progress call: turns the event loop when `now` or when at least
// kPumpIntervalMs passed since the last turn. Does nothing while a turn is
// running (no nesting) or without an application object.
void GUI_KeepAlive(bool now = false);

// Marks long work as running or ended (the progress windows open and close).
void GUI_WorkBegins(const void* who);
void GUI_WorkEnds(const void* who);
// Whether long work is running now.
bool GUI_WorkRunning();
// Runs `f` now, or once the running work has ended; `context` going away
// drops it.
void GUI_WhenIdle(QObject* context, std::function<void()> f);

// Runs `job` on a worker thread and turns the event loop, with input held
// off as above, every kWorkerTurnMs until it has ended; rethrows what it
// threw. The job must not touch the GUI or the thermometer; what it asks of
// the UI service (a message box, a question) the GUI thread asks, while the
// job waits for the answer. Inside a turn of the loop, or off the GUI
// thread, it runs here instead.
// `meanwhile`, when given, is called on this thread before each turn (to
// show the job's progress).
constexpr int kWorkerTurnMs = 20;
void GUI_RunOffThread(const std::function<void()>& job, const std::function<void()>& meanwhile = nullptr);

// A save through row `row` (a batch's, a capture's): off the GUI thread as
// above when the row's writer is the program's own, with the calling
// thread's refusal of links carried over; a row of the add-on interface,
// whose procedures may show things as they go, writes here.
void GUI_RunSave(int row, const std::function<void()>& write);

// How often the loop was turned from progress calls (for tests and the benchmark).
long GUI_PumpCount();

}  // namespace hm
