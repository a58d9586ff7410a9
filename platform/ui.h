// The user-interface service: every message box, question and wait cursor of
// the program goes through it, so the GUI shows Qt boxes, the command line
// prints to stderr and tests script the answers and read what was shown.
#pragma once

#include <deque>
#include <optional>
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

// A dialog that asks for one line of text (a folder, a name). `dialog` is the
// number of the dialog resource, so a windowed service can lay out the right
// dialog and a test can tell the questions apart.
struct TextQuestion {
    int dialog = 0;
    std::string caption;
    std::string prompt;  // the question's text
    std::string detail;  // a second line (what is asked for, e.g. a disk's label)
    std::string text;    // the text the edit starts with
};

// A dialog with a message and a row of buttons of its own texts.
struct ChoiceQuestion {
    int dialog = 0;
    std::string caption;
    std::string text;
    std::vector<std::string> buttons;
    int defaultButton = 0;
};

class UiService {
public:
    virtual ~UiService() = default;
    virtual MsgAnswer messageBox(const MessageBox& box) = 0;
    virtual void waitCursor(bool /*on*/) {}
    // The edited text, or nothing when the user cancelled. Without a person
    // to ask, the text is taken as offered.
    virtual std::optional<std::string> askText(const TextQuestion& q) { return q.text; }
    // The index of the chosen button, -1 when the dialog was closed.
    virtual int askChoice(const ChoiceQuestion& q) { return q.defaultButton; }
};

// The service in use; a process starts with the stderr service.
UiService& UI_Service();
// Installs `service` (not owned) and returns the previous one; nullptr restores stderr.
UiService* UI_SetService(UiService* service);
// Installs `service` (not owned) for the calling thread only, over the
// program's service, and returns the thread's previous one (nullptr: none).
// A batch worker thread shows its messages through its own service, which
// knows the file that thread is on.
UiService* UI_SetThreadService(UiService* service);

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
// Text and choice questions are recorded too and answered from their own
// queues (the offered text / the default button when empty).
class RecordingUi : public UiService {
public:
    MsgAnswer messageBox(const MessageBox& box) override;
    void waitCursor(bool on) override { cursorEvents.push_back(on); }
    std::optional<std::string> askText(const TextQuestion& q) override;
    int askChoice(const ChoiceQuestion& q) override;

    std::vector<MessageBox> shown;
    std::deque<MsgAnswer> answers;
    std::vector<bool> cursorEvents;
    std::vector<TextQuestion> textsAsked;
    std::deque<std::optional<std::string>> textAnswers;
    std::vector<ChoiceQuestion> choicesAsked;
    std::deque<int> choiceAnswers;

    const std::string& lastText() const;
    void clear() {
        shown.clear();
        cursorEvents.clear();
        textsAsked.clear();
        choicesAsked.clear();
    }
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
