// The user-interface service: every message box, question and wait cursor of
// the program goes through it, so the GUI shows Qt boxes, the command line
// prints to stderr and tests script the answers and read what was shown.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace hm {

enum class MsgIcon { None, Exclamation, Question, Information, Stop };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No, Retry };

struct MessageBox {
    std::string caption;  // empty: the system's default caption
    std::string text;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    bool systemModal = false;
};

class UiService {
public:
    virtual ~UiService() = default;
    virtual MsgAnswer messageBox(const MessageBox& box) = 0;
    virtual void waitCursor(bool /*on*/) {}
};

// The service in use; a process starts with the stderr service.
UiService& UI_Service();
// Installs `service` (not owned) and returns the previous one; nullptr restores stderr.
UiService* UI_SetService(UiService* service);

// Shows the hourglass until UI_RestoreCursor; the calls do not nest.
void UI_WaitCursor();
void UI_RestoreCursor();

// Prints every box to stderr as "caption: text" and answers without asking:
// the default answer of its buttons (Ok, or the configured answer to
// questions, Yes unless changed).
class StderrUi : public UiService {
public:
    explicit StderrUi(std::string prefix = "huemason") : prefix_(std::move(prefix)) {}
    MsgAnswer messageBox(const MessageBox& box) override;
    void setQuestionAnswer(MsgAnswer a) { questionAnswer_ = a; }
    void setQuiet(bool q) { quiet_ = q; }

private:
    std::string prefix_;
    MsgAnswer questionAnswer_ = MsgAnswer::Yes;
    bool quiet_ = false;
};

// Records every box and answers from a queue (Ok / the first button when empty).
class RecordingUi : public UiService {
public:
    MsgAnswer messageBox(const MessageBox& box) override;
    void waitCursor(bool on) override { cursorEvents.push_back(on); }

    std::vector<MessageBox> shown;
    std::deque<MsgAnswer> answers;
    std::vector<bool> cursorEvents;

    const std::string& lastText() const;
    void clear() { shown.clear(); cursorEvents.clear(); }
};

// Installs a service for the lifetime of a scope (tests).
class ScopedUi {
public:
    explicit ScopedUi(UiService& s) : prev_(UI_SetService(&s)) {}
    ~ScopedUi() { UI_SetService(prev_); }
    ScopedUi(const ScopedUi&) = delete;
    ScopedUi& operator=(const ScopedUi&) = delete;

private:
    UiService* prev_;
};

}  // namespace hm
