// The setup program's windows: the hidden main window that owns the exit
// request, the modeless progress dialog with its bar and four status lines,
// and a UI service that shows the setup's questions as its own dialogs. Every
// control is named by its resource id (objectName), so a test can find
// control 200 of dialog 11 and drive it.
#pragma once

#include <QDialog>
#include <QSize>
#include <QWidget>
#include <array>
#include <string>

#include "install/progress.h"
#include "install/setup.h"
#include "platform/ui.h"

namespace hm {

// Dialog units to pixels with the fixed base units of the dialog font.
int DLG_X(int units);
int DLG_Y(int units);

// Centres `dialog` (a third from the top) on a screen of `screen` pixels and
// replaces each of its texts that names a script value ("dialog.caption").
void UI_PlaceDialog(QWidget* dialog, const InfScript* script, QSize screen);

// The bar control "PRO".
class BarControl : public QWidget {
    Q_OBJECT
public:
    explicit BarControl(QWidget* parent, bool monochrome);
    void setRange(long range);
    void setPos(long pos);
    void addPos(long delta) { setPos(pos_ + delta); }
    long range() const { return range_; }
    long pos() const { return pos_; }
    QColor barColor() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    long range_ = 100, pos_ = 0;
    bool monochrome_;
};

// The status text control "stext": one line, painted opaque, no flicker.
class StatusText : public QWidget {
    Q_OBJECT
public:
    explicit StatusText(QWidget* parent);
    void setText(const QString& text);
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

class SetupWindows;

// Dialog 400.
class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(SetupWindows& owner);
    BarControl* bar() const { return bar_; }
    StatusText* line(int id) const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override;

private:
    SetupWindows& owner_;
    BarControl* bar_;
    std::array<StatusText*, 4> lines_{};
};

// The invisible main window: it receives the exit request (command 7).
class AppWindow : public QWidget {
    Q_OBJECT
public:
    explicit AppWindow(SetupWindows& owner);
public slots:
    void command(int id);

private:
    SetupWindows& owner_;
};

// The questions of the setup as its dialogs 11, 16 and 19, message boxes as Qt boxes.
class QtSetupUi : public UiService {
public:
    explicit QtSetupUi(SetupWindows& owner) : owner_(owner) {}
    MsgAnswer messageBox(const MessageBox& box) override;
    void waitCursor(bool on) override;
    std::optional<std::string> askText(const TextQuestion& q) override;
    int askChoice(const ChoiceQuestion& q) override;

private:
    SetupWindows& owner_;
};

// The windows of one run, attached to the setup's state for its lifetime.
class SetupWindows : public ProgressView {
public:
    explicit SetupWindows(SetupState& state);
    ~SetupWindows() override;

    SetupState& state() { return state_; }
    AppWindow* mainWindow() { return main_; }
    ProgressDialog* progressDialog() { return progress_; }
    QSize screen() const { return {state_.screenWidth, state_.screenHeight}; }
    // Posts the exit request to the main window.
    void postExitRequest();
    void exitRequest();

    void progressShown() override;
    void progressClosed() override;
    void statusChanged(int line, const std::string& text) override;
    void barChanged(long range, long pos) override;

private:
    SetupState& state_;
    AppWindow* main_;
    ProgressDialog* progress_ = nullptr;
    QtSetupUi ui_;
    UiService* prevUi_;
};

// The run with windows: the display facts from the screen (or
// $HUEMASON_DISPLAY), then SETUP_Run.
int SETUP_RunWindows(SetupState& state, const std::string& currentDir, const std::string& programDir);

}  // namespace hm
