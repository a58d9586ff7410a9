// Screen capture in the viewer: the Capture Options dialog (302), the frozen
// full-screen overlay on which a rectangle is dragged, and the controller
// that takes a capture when the hot-key plugin's message reaches the frame,
// finds the area, grabs the pixels and delivers them to a file, the
// clipboard or a new image window. The decisions are in tasks/capture.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QWidget>
#include <functional>

#include "tasks/capture.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScreen;

namespace hm {

class FrameWindow;

// The event the hot-key plugin's message becomes in the frame's queue.
constexpr QEvent::Type kCaptureEvent = QEvent::Type(QEvent::User + int(kCapHotKeyMessage));

// Dialog 302, "Capture Options"; controls are named by their ids.
class CaptureOptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CaptureOptionsDialog(QWidget* parent);
    // The text the preview (326) shows now.
    QString preview() const;

    void accept() override;

private:
    void applyEnabling();
    void updatePreview();
    int selectedFormat() const;

    QRadioButton* toFile_ = nullptr;
    QRadioButton* toClipboard_ = nullptr;
    QRadioButton* toWindow_ = nullptr;
    QWidget* outputGroup_ = nullptr;
    QLabel* fileLabel_ = nullptr;
    QLineEdit* fileEdit_ = nullptr;
    QLabel* preview_ = nullptr;
    QComboBox* formats_ = nullptr;
    QCheckBox* increment_ = nullptr;
    QLineEdit* number_ = nullptr;
    QRadioButton* contents_ = nullptr;
    QRadioButton* entire_ = nullptr;
    QComboBox* keys_ = nullptr;
    QCheckBox* alt_ = nullptr;
    QCheckBox* ctrl_ = nullptr;
};

// The frozen screen under a full-screen window of its own, on which the
// user drags the rectangle; Escape, a lost window or a click without a drag
// end it empty. Coordinates are the screen's.
class CaptureOverlay : public QWidget {
    Q_OBJECT
public:
    CaptureOverlay(const QImage& frozen, const QRect& screen);
    bool finished() const { return finished_; }
    CapRect result() const { return result_; }
    // What is drawn over the frozen picture now: the label, or "" when none.
    QString label() const;

signals:
    void done();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    CapPoint endFor(const QPoint& pos) const;
    void finish(CapRect r);

    QImage frozen_;
    QRect screen_;
    bool pressing_ = false, square_ = false, finished_ = false;
    CapPoint start_, end_;
    CapRect result_;
};

class CaptureController : public QObject {
    Q_OBJECT
public:
    explicit CaptureController(FrameWindow* frame);
    ~CaptureController() override;

    // Menu commands 768..773.
    void command(int id);
    // Loads the hot-key plugin (start-up); false when there is none.
    bool installHotKey(const std::string& pluginPath = std::string());
    // Takes and delivers one capture, as the hot key does.
    void capture();

    // Hooks for tests: how the options dialog is run (instead of exec), and
    // a look at the overlay once it is up and grabbing.
    std::function<void(CaptureOptionsDialog*)> dialogRunner;
    std::function<void(CaptureOverlay*)> overlayShown;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The area's rectangle in screen coordinates; false when there is none
    // (reported) or the drag gave nothing.
    bool findRectangle(QScreen* screen, CapRect& r, QImage& frozen);
    CapRect dragRectangle(const QImage& frozen, const QRect& screen);
    void deliver(Dib dib);

    FrameWindow* frame_;
    bool busy_ = false;
};

// The screen's pixels in `rect` (screen coordinates); where the platform
// cannot read the screen, the program's own windows drawn at their places.
QImage CAPV_GrabScreen(QScreen* screen, const QRect& rect);

}  // namespace hm
