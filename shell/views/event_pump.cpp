#include "shell/views/event_pump.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "formats/registry.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "shell/views/capture_view.h"

namespace hm {

namespace {

const char* const kTakesInput = "hmTakesInputWhileBusy";

bool g_pumping = false;
long g_pumps = 0;
std::set<const void*> g_work;

bool isInput(QEvent::Type t) {
    switch (t) {
        case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: case QEvent::Wheel: case QEvent::KeyPress: case QEvent::KeyRelease:
        case QEvent::ShortcutOverride: case QEvent::Shortcut: case QEvent::ContextMenu: case QEvent::Close:
        case QEvent::DragEnter: case QEvent::DragMove: case QEvent::Drop: case QEvent::TabletPress:
        case QEvent::TabletRelease: case QEvent::TouchBegin: case QEvent::TouchUpdate: case QEvent::TouchEnd:
        case QEvent::InputMethod: case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonDblClick: case QEvent::NonClientAreaMouseButtonRelease:
            return true;
        default: return t == kCaptureEvent;
    }
}

// On the application from the frame's start, so filters installed later
// (the batch's keyboard) see Escape first; it acts only while the loop is
// turned from inside work.
class BusyFilter : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!g_pumping || !isInput(e->type())) return false;
        // The window system's window hands its events on to its widgets,
        // and they are sorted there.
        if (o->isWindowType()) return false;
        if (auto* w = qobject_cast<QWidget*>(o)) {
            if (QWidget* top = w->window(); top && top->property(kTakesInput).toBool()) return false;
        }
        // Anything else (a shortcut's action, the capture key's request)
        // waits: none runs now. A refused close keeps the window.
        if (e->type() == QEvent::Close) e->ignore();
        return true;
    }
};

QElapsedTimer& sinceLast() {
    static QElapsedTimer t;
    return t;
}

// The UI service of a worker of GUI_RunOffThread: each request is handed
// to the GUI thread, which runs it against the program's service between
// turns of the loop, and the worker waits for the answer.
class RelayUi : public UiService {
public:
    RelayUi(std::mutex& lock, std::condition_variable& wake) : lock_(lock), wake_(wake) {}
    MsgAnswer messageBox(const MessageBox& box) override {
        MsgAnswer a = MsgAnswer::Ok;
        relay([&] { a = UI_Service().messageBox(box); });
        return a;
    }
    void waitCursor(bool on) override {
        relay([&] { UI_Service().waitCursor(on); });
    }
    std::optional<std::string> askText(const TextQuestion& q) override {
        std::optional<std::string> a;
        relay([&] { a = UI_Service().askText(q); });
        return a;
    }
    int askChoice(const ChoiceQuestion& q) override {
        int a = -1;
        relay([&] { a = UI_Service().askChoice(q); });
        return a;
    }
    // On the GUI thread, with the lock held: runs the waiting request, if
    // any, with the lock released.
    void serve(std::unique_lock<std::mutex>& g) {
        if (!pending_) return;
        std::function<void()> run = std::move(pending_);
        pending_ = nullptr;
        g.unlock();
        run();
        g.lock();
        answered_ = true;
        wake_.notify_all();
    }
    bool waiting() const { return bool(pending_); }

private:
    void relay(std::function<void()> request) {
        std::unique_lock<std::mutex> g(lock_);
        pending_ = std::move(request);
        answered_ = false;
        wake_.notify_all();
        wake_.wait(g, [&] { return answered_; });
    }
    std::mutex& lock_;
    std::condition_variable& wake_;
    std::function<void()> pending_;
    bool answered_ = false;
};

}  // namespace

void GUI_InstallBusyFilter() {
    static BusyFilter* filter = nullptr;
    if (filter || !qApp) return;
    filter = new BusyFilter;
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
}

void GUI_TakesInputWhileBusy(QWidget* w) {
    if (w) w->setProperty(kTakesInput, true);
}

void GUI_KeepAlive(bool now) {
    if (g_pumping || !qApp) return;
    QElapsedTimer& t = sinceLast();
    if (!now && t.isValid() && t.elapsed() < kPumpIntervalMs) return;
    GUI_InstallBusyFilter();
    g_pumping = true;
    // Posted repaints first, so the frame and the progress windows draw
    // even when the window system sends nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // And what the events just handled asked to be repainted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    g_pumping = false;
    ++g_pumps;
    t.start();
}

void GUI_WorkBegins(const void* who) { g_work.insert(who); }
void GUI_WorkEnds(const void* who) { g_work.erase(who); }
bool GUI_WorkRunning() { return !g_work.empty() || g_pumping; }

void GUI_WhenIdle(QObject* context, std::function<void()> f) {
    if (!GUI_WorkRunning()) {
        f();
        return;
    }
    QTimer::singleShot(kPumpIntervalMs, context, [context, f = std::move(f)]() mutable {
        GUI_WhenIdle(context, std::move(f));
    });
}

void GUI_RunOffThread(const std::function<void()>& job, const std::function<void()>& meanwhile) {
    if (g_pumping || !qApp || QThread::currentThread() != qApp->thread()) {
        job();
        return;
    }
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr thrown;
    RelayUi relay(lock, ended);
    const char token = 0;
    GUI_WorkBegins(&token);
    std::thread worker([&] {
        UiService* previous = UI_SetThreadService(&relay);
        try {
            job();
        } catch (...) {
            thrown = std::current_exception();
        }
        UI_SetThreadService(previous);
        std::lock_guard<std::mutex> g(lock);
        done = true;
        ended.notify_all();
    });
    {
        std::unique_lock<std::mutex> g(lock);
        while (!done) {
            if (ended.wait_for(g, std::chrono::milliseconds(kWorkerTurnMs), [&] { return done || relay.waiting(); })) {
                relay.serve(g);
                continue;
            }
            g.unlock();
            if (meanwhile) meanwhile();
            GUI_KeepAlive(true);
            g.lock();
        }
    }
    worker.join();
    GUI_WorkEnds(&token);
    if (thrown) std::rethrow_exception(thrown);
}

void GUI_RunSave(int row, const std::function<void()>& write) {
    const FormatEntry* e = FMT_Entry(row);
    if (!e || !e->write) {
        write();
        return;
    }
    const bool refuse = FILE_RefusesLinks();
    GUI_RunOffThread([&] {
        FILE_SetRefuseLinks(refuse);
        write();
    });
}

long GUI_PumpCount() { return g_pumps; }

}  // namespace hm
