/*
 * Chooses the service that shows messages: the calling thread's own, else the process-wide one,
 * else a built-in StderrUi. StderrUi prints a message and answers at once without asking;
 * RecordingUi stores what it was asked and replays queued answers.
 */
#include "platform/ui.h"

#include "platform/text.h"

#include <cstdio>

namespace hm {

namespace {

StderrUi& defaultUi() {
    static StderrUi ui;
    return ui;
}

UiService* g_service = nullptr;
thread_local UiService* t_service = nullptr;
// A flag and not a counter: after two UI_WaitCursor() calls, one UI_RestoreCursor() ends the wait.
bool g_waiting = false;

MsgAnswer firstButton(MsgButtons b) {
    switch (b) {
        case MsgButtons::Ok:
        case MsgButtons::OkCancel: return MsgAnswer::Ok;
        case MsgButtons::YesNo:
        case MsgButtons::YesNoCancel: return MsgAnswer::Yes;
        case MsgButtons::RetryCancel: return MsgAnswer::Retry;
    }
    return MsgAnswer::Ok;
}

}  // namespace

UiService& UI_Service() {
    if (t_service) return *t_service;
    return g_service ? *g_service : defaultUi();
}

// The previous service is returned so the caller can put it back; nullptr returns the thread to
// the process-wide one.
UiService* UI_SetThreadService(UiService* service) {
    UiService* prev = t_service;
    t_service = service;
    return prev;
}

UiService* UI_SetService(UiService* service) {
    UiService* prev = g_service;
    g_service = service;
    return prev;
}

void UI_WaitCursor() {
    if (g_waiting) return;
    g_waiting = true;
    UI_Service().waitCursor(true);
}

void UI_RestoreCursor() {
    if (!g_waiting) return;
    g_waiting = false;
    UI_Service().waitCursor(false);
}

MsgAnswer StderrUi::messageBox(const MessageBox& box) {
    bool question = box.buttons == MsgButtons::YesNo || box.buttons == MsgButtons::YesNoCancel;
    // The preset answer applies only to Yes/No questions; OkCancel gives Ok and RetryCancel gives
    // Retry.
    MsgAnswer a = question ? questionAnswer_ : firstButton(box.buttons);
    if (!quiet_) {
        std::string text = TXT_OneLine(box.text);
        if (!box.caption.empty()) text = box.caption + ": " + text;
        if (question) text += a == MsgAnswer::Yes ? " [answered Yes]" : a == MsgAnswer::No ? " [answered No]" : " [answered Cancel]";
        std::fprintf(stderr, "%s: %s\n", prefix_.c_str(), text.c_str());
    }
    return a;
}

// Queued answers are used up in order, then the box's first button is the answer.
MsgAnswer RecordingUi::messageBox(const MessageBox& box) {
    shown.push_back(box);
    if (!answers.empty()) {
        MsgAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    return firstButton(box.buttons);
}

std::optional<std::string> RecordingUi::askText(const TextQuestion& q) {
    textsAsked.push_back(q);
    // With no answer queued, the question's own text comes back, as if accepted unedited.
    if (textAnswers.empty()) return q.text;
    std::optional<std::string> a = textAnswers.front();
    textAnswers.pop_front();
    return a;
}

int RecordingUi::askChoice(const ChoiceQuestion& q) {
    choicesAsked.push_back(q);
    if (choiceAnswers.empty()) return q.defaultButton;
    int a = choiceAnswers.front();
    choiceAnswers.pop_front();
    return a;
}

const std::string& RecordingUi::lastText() const {
    // Static, so the returned reference stays valid when nothing was shown.
    static const std::string none;
    return shown.empty() ? none : shown.back().text;
}

}  // namespace hm
