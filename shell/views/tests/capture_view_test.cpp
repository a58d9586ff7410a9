/*
 * Runs screen captures through the frame window and checks what arrives in files, image windows or
 * the clipboard. Most tests set a destination and an area, post the capture event and compare the
 * size and pixels of the result. The last three form a chain of processes: HotKeyUnderXvfb starts
 * a virtual X server and reruns this binary as HotKeyChild, which starts it again as
 * OtherProgramWindow to get a foreign window. Environment variables choose these roles, so in a
 * plain run the two inner tests skip themselves.
 */
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <dlfcn.h>

#include "platform/errors.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "shell/views/capture_view.h"
#include "shell/views/image_view.h"
#include "shell/views/tests/gui_support.h"
#include "tests/support/test_support.h"

namespace hm::test {
namespace {

// Gives each test a fresh capture state and short ways to trigger a capture and read its file
// back. A test calls makeFrame() before hotKey(), since the event is sent to the frame.
class CaptureGui : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Names, formats and hot keys set by one test would otherwise carry over into the next, as
        // CAP_State() is shared by all of them.
        CAP_State() = CaptureState{};
    }
    void TearDown() override {
        GuiTest::TearDown();
        // Reset last, so that anything the base teardown changes in the state is cleared too.
        CAP_State() = CaptureState{};
    }
    // The hot key's message, as the plugin posts it.
    void hotKey() {
        // postEvent takes ownership, so the event must come from the heap. It is only queued here;
        // settle() follows so that the capture has happened when the caller looks for its result.
        QCoreApplication::postEvent(frame.get(), new QEvent(kCaptureEvent));
        settle();
    }
    // The name may come with or without an extension: "red" is saved as red.BMP, and "shot.bmp"
    // with numbering on as SHOT00.BMP.
    void toFile(const TempDir& dir, const char* name, int format = kFmtBmp) {
        CAP_SetDestination(kCapToFile);
        CAP_State().directory = dir.path().string();
        CAP_State().name = name;
        CAP_State().format = format;
    }
    // Returns an empty Dib when the file is missing or unreadable, so callers assert on it before
    // they ask for its size.
    static Dib load(const std::string& path) {
        Dib d;
        FMT_SetLoadFormat(kFmtAll);
        if (!FMT_LoadFile(path, &d)) d.reset();
        return d;
    }
};

// A top-level window of one flat color at a known place.
std::unique_ptr<QWidget> colorWindow(const QRect& geometry, QColor color) {
    auto w = std::make_unique<QWidget>();
    QPalette p = w->palette();
    p.setColor(QPalette::Window, color);
    w->setPalette(p);
    w->setAutoFillBackground(true);
    w->setGeometry(geometry);
    w->show();
    // The default capture takes the active application's window, so this one has to be in front.
    // Activation can arrive later, which is why the callers wait for it before they press the key.
    w->activateWindow();
    w->setFocus();
    return w;
}

// Compares exactly, with no tolerance. Going through dibToRgb gives three bytes for each pixel, so
// palette images and 24-bit images are checked the same way.
bool allPixels(const Dib& d, Rgb c) {
    const RgbImage img = dibToRgb(d);
    for (std::size_t i = 0; i < img.rgb.size(); i += 3)
        if (img.rgb[i] != c.r || img.rgb[i + 1] != c.g || img.rgb[i + 2] != c.b) return false;
    // An empty picture counts as a failure; without this a capture that took nothing would pass.
    return !img.rgb.empty();
}

TEST_F(CaptureGui, OwnWindowsToFilesWholeAndContents) {
    FrameWindow& f = makeFrame();
    TempDir dir;
    toFile(dir, "shot.bmp");
    // With numbering on, each capture gets the next number, so the two shots below land in SHOT00
    // and SHOT01 rather than over each other.
    CAP_State().increment = true;
    // The active application is the frame: its whole window, then its client area.
    f.activateWindow();
    f.mdiArea()->setFocus();
    settle();
    hotKey();
    const Dib whole = load(dir.file("SHOT00.BMP"));
    ASSERT_TRUE(whole) << "no capture file";
    // frameGeometry() includes the title bar and borders a window manager adds; geometry() would
    // leave them out.
    const QRect fg = f.frameGeometry();
    EXPECT_EQ(int(whole.width()), fg.width());
    EXPECT_EQ(int(whole.height()), fg.height());
    CAP_State().contentsOnly = true;
    hotKey();
    const Dib inside = load(dir.file("SHOT01.BMP"));
    ASSERT_TRUE(inside);
    // The contents are the central widget alone, without the menu and bars the frame lays around
    // it.
    EXPECT_EQ(QSize(int(inside.width()), int(inside.height())), f.centralWidget()->size());

    // A window of our own partly off the left edge of the screen: only its
    // visible part, with the window's own pixels.
    auto red = colorWindow(QRect(-30, 40, 90, 50), QColor(255, 0, 0));
    QVERIFY2(QTest::qWaitForWindowActive(red.get()), "window not active");
    // Numbering goes off, so the file name has no digits this time. contentsOnly is still on from
    // the step above.
    CAP_State().increment = false;
    CAP_State().name = "red";
    hotKey();
    const Dib part = load(dir.file("red.BMP"));
    ASSERT_TRUE(part);
    const QRect g = red->geometry();
    // A platform that pushed the window back onto the screen would leave nothing to clip, so the
    // case is checked before the width is.
    ASSERT_LT(g.x(), 0);
    // x is negative, so the sum is the visible part: -30 + 90 = 60 pixels.
    EXPECT_EQ(int(part.width()), g.x() + g.width());
    EXPECT_EQ(int(part.height()), 50);
    EXPECT_TRUE(allPixels(part, Rgb{255, 0, 0}));
    // No message box was shown along the way; the fixture's `ui` records them instead of opening
    // them.
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(CaptureGui, PaletteDisplayCaptureToAWindow) {
    // Pretends the display has 256 colors, which must make the captured picture an 8-bit one.
    setDisplay(640, 480, 8);
    FrameWindow& f = makeFrame();
    auto blue = colorWindow(QRect(200, 150, 40, 30), QColor(0, 0, 255));
    QVERIFY(QTest::qWaitForWindowActive(blue.get()));
    CAP_SetDestination(kCapToWindow);
    CAP_State().contentsOnly = true;
    hotKey();
    // Fatal on purpose: the next line indexes the first view.
    ASSERT_EQ(f.views().size(), 1u);
    ImageWindow& w = f.views()[0]->model();
    const Dib* d = IMG_GetDib(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bitCount(), 8);
    EXPECT_EQ(IMG_GetField(w, kFieldBitDepth), 8);
    EXPECT_EQ(int(d->width()), 40);
    // Blue must survive the reduction to a palette exactly, not as a near match.
    EXPECT_TRUE(allPixels(*d, Rgb{0, 0, 255}));
}

TEST_F(CaptureGui, ClipboardAndCegWindows) {
    FrameWindow& f = makeFrame();
    auto gray = colorWindow(QRect(100, 100, 24, 16), QColor(128, 128, 128));
    QVERIFY(QTest::qWaitForWindowActive(gray.get()));
    CAP_State().contentsOnly = true;
    hotKey();  // every start sends captures to the clipboard
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->hasImage());
    EXPECT_EQ(qvariant_cast<QImage>(m->imageData()).size(), QSize(24, 16));
    const QByteArray bmp = m->data("image/bmp");
    // A BMP file starts with a 14-byte file header and a 40-byte info header, so anything of 54
    // bytes or less has no pixels. This also keeps the `begin() + 14` below within the data.
    ASSERT_GT(bmp.size(), 54);
    EXPECT_TRUE(bmp.startsWith("BM"));
    // fromBytes expects the data from the info header on, so the file header is skipped.
    EXPECT_EQ(Dib::fromBytes(std::vector<std::uint8_t>(bmp.begin() + 14, bmp.end())).width(), 24u);

    // Under the CEG driver a window gets the decoded picture with the codes
    // as its companion.
    SET_Set(kSetCegDriver, 1);
    // The clipboard was the target until here; now the same gray window is taken again, so only
    // the driver setting and the destination differ.
    CAP_SetDestination(kCapToWindow);
    hotKey();
    ASSERT_EQ(f.views().size(), 1u);
    ImageWindow& w = f.views()[0]->model();
    EXPECT_EQ(IMG_GetField(w, kFieldCegEncoded), 1);
    EXPECT_EQ(IMG_GetField(w, kFieldCegMode), 253);
    // The field and the Dib must agree on 24 bits: the window holds real colors, while the codes
    // are kept beside them.
    EXPECT_EQ(IMG_GetField(w, kFieldBitDepth), 24);
    EXPECT_EQ(IMG_GetDib(w)->bitCount(), 24);
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(CaptureGui, MenuChecksTheAreaAndCommandsAreEnabled) {
    FrameWindow& f = makeFrame();
    // The check marks are brought up to date when the popup is about to open, so this call is
    // repeated after the command before the marks are read again.
    f.updatePopup(kPopupCapture);
    EXPECT_TRUE(f.action(769)->isChecked());
    for (int id = 768; id <= 773; ++id) EXPECT_TRUE(f.action(id)->isEnabled()) << id;
    f.command(770);
    f.updatePopup(kPopupCapture);
    EXPECT_TRUE(f.action(770)->isChecked());
    // The areas exclude each other: choosing 770 takes the mark away from 769.
    EXPECT_FALSE(f.action(769)->isChecked());
    EXPECT_EQ(SET_Get(kSetCaptureMode), 0x0204);
}

TEST_F(CaptureGui, NoWindowUnderTheMouse) {
    makeFrame();
    // Area 772 is the window under the mouse, so the result depends on where the cursor stands.
    CAP_AreaCommand(772);
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
    // On a desktop in use something may lie in that corner, and then the case can't be set up.
    if (QApplication::widgetAt(QCursor::pos())) GTEST_SKIP() << "a window covers the screen's corner";
    hotKey();
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.lastText(), "There is no window under the cursor, cannot capture");
}

TEST_F(CaptureGui, DraggedRectangleOnTheFrozenScreen) {
    FrameWindow& f = makeFrame();
    auto green = colorWindow(QRect(300, 200, 120, 100), QColor(0, 255, 0));
    QVERIFY(QTest::qWaitForWindowActive(green.get()));
    CAP_AreaCommand(771);
    CAP_SetDestination(kCapToWindow);
    // Filled in by the overlay callback in mid-drag, because the size text is there to be read
    // only while the overlay is up.
    QString label;
    struct Drag {
        QPoint from, to;
        Qt::KeyboardModifiers mods;
        bool escape;
    };
    Drag drag;
    // Set once and run inside each hotKey() call when the overlay appears. It reads `drag` by
    // reference, so every step below sets `drag` first and then presses the key.
    f.capture()->overlayShown = [&](CaptureOverlay* o) {
        EXPECT_EQ(QWidget::mouseGrabber(), o);
        QTest::mousePress(o, Qt::LeftButton, drag.mods, drag.from);
        // Escape comes while the button is still down, and no release follows, so the overlay has
        // to end the drag by itself.
        if (drag.escape) {
            QTest::keyClick(o, Qt::Key_Escape);
            return;
        }
        QTest::mouseMove(o, drag.to);
        label = o->label();
        QTest::mouseRelease(o, Qt::LeftButton, drag.mods, drag.to);
    };
    // The newest view is the last one. Without a view or a picture the result is an invalid QSize,
    // which equals no real size.
    auto capturedSize = [&]() -> QSize {
        const std::vector<ImageView*> vs = f.views();
        if (vs.empty()) return QSize();
        const Dib* d = IMG_GetDib(vs.back()->model());
        return d ? QSize(int(d->width()), int(d->height())) : QSize();
    };

    // The end point is not included: 360 - 310 = 50 and 240 - 210 = 30. The whole rectangle lies
    // within the green window, so no other color may appear.
    drag = {QPoint(310, 210), QPoint(360, 240), Qt::NoModifier, false};
    hotKey();
    EXPECT_EQ(label, "50x30");
    EXPECT_EQ(capturedSize(), QSize(50, 30));
    EXPECT_EQ(CAP_State().rectangle, (CapRect{310, 210, 360, 240}));
    EXPECT_TRUE(allPixels(*IMG_GetDib(f.views().back()->model()), Rgb{0, 255, 0}));
    // A grab left behind would keep all later mouse and key input away from the other windows.
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);

    // Shift: a square of the larger extent, dragged up and to the left.
    drag = {QPoint(400, 290), QPoint(370, 280), Qt::ShiftModifier, false};
    // The drag is 30 wide and 10 high, so the side becomes 30. The starting corner (400, 290)
    // stays fixed and the square grows up and left from it, which puts the top at 290 - 30 = 260.
    hotKey();
    EXPECT_EQ(capturedSize(), QSize(30, 30));
    EXPECT_EQ(CAP_State().rectangle, (CapRect{370, 260, 400, 290}));

    // A click without a drag and Escape take nothing, and let go of the mouse.
    const std::size_t windows = f.views().size();
    // Both points are the same, so the rectangle has no extent and no window may be added.
    drag = {QPoint(320, 220), QPoint(320, 220), Qt::NoModifier, false};
    hotKey();
    drag.escape = true;
    hotKey();
    EXPECT_EQ(f.views().size(), windows);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(CaptureGui, OptionsDialogControlsAndItsChecks) {
    TempDir dir;
    const QByteArray profile = QByteArray::fromStdString(dir.file("tintor.ini"));
    qputenv("HUEMASON_PROFILE", profile);
    // The variable has to be set before this reset, so that the settings are read afresh from the
    // test's own file and not from the user's.
    PRO_Reset();
    FrameWindow& f = makeFrame();
    bool accepted = false;
    // Takes the place of the modal loop: it runs inside f.command() below, so the locals it
    // captures by reference are still alive. The controls are found by their numbers, which serve
    // as object names.
    f.capture()->dialogRunner = [&](CaptureOptionsDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Capture Options");
        auto* file = d->findChild<QLineEdit*>("258");
        auto* number = d->findChild<QLineEdit*>("325");
        auto* formats = d->findChild<QComboBox*>("295");
        auto* keys = d->findChild<QComboBox*>("256");
        auto* increment = d->findChild<QCheckBox*>("291");
        auto* toFile = d->findChild<QRadioButton*>("293");
        auto* ok = d->findChild<QPushButton*>("1");
        // A failed assertion here leaves only the lambda. `accepted` then stays false, and the
        // assertion after the command ends the test.
        ASSERT_TRUE(file && number && formats && keys && increment && toFile && ok);
        EXPECT_TRUE(d->findChild<QRadioButton*>("292")->isChecked());
        EXPECT_TRUE(d->findChild<QRadioButton*>("290")->isChecked());
        EXPECT_EQ(file->text(), "untitled");
        EXPECT_EQ(d->preview(), "untitled.DIB");
        EXPECT_EQ(keys->count(), 12);
        EXPECT_EQ(keys->currentText(), "F11");
        EXPECT_FALSE(file->isEnabled());
        EXPECT_EQ(formats->findData(kFmtGif), -1);  // GIF stores no 24-bit images
        toFile->setChecked(true);
        EXPECT_TRUE(file->isEnabled());
        // The number field depends on the numbering box as well, so choosing a file as the
        // destination is not enough to enable it.
        EXPECT_FALSE(number->isEnabled());
        formats->setCurrentIndex(formats->findData(kFmtPcx));
        // A path that ends in a slash names a folder but no file, so OK must refuse it, keep the
        // dialog open and select the text for retyping.
        file->setText(QString::fromStdString(dir.path().string()) + "/");
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ(ui.lastText(), "Illegal output file name");
        EXPECT_TRUE(file->hasSelectedText());
        EXPECT_NE(d->result(), QDialog::Accepted);
        increment->setChecked(true);
        EXPECT_TRUE(number->isEnabled());
        file->setText(QString::fromStdString(dir.path().string()) + "/screendump");
        number->setText("7");
        // With numbering, name and number share eight characters: "screendump" is cut to "screen"
        // and 7 is written as "07".
        EXPECT_EQ(d->preview(), "screen07.PCX");
        // The list starts at F1, whose key code 112 is expected in the state and the profile
        // below.
        keys->setCurrentIndex(0);
        d->findChild<QCheckBox*>("341")->setChecked(true);
        QTest::mouseClick(ok, Qt::LeftButton);
        accepted = d->result() == QDialog::Accepted;
    };
    f.command(kCmdCaptureOptions);
    // Undone before the first assertion that can end the test, so that a failure doesn't leave
    // later tests with a profile in a deleted folder.
    qunsetenv("HUEMASON_PROFILE");
    PRO_Reset();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(CAP_Destination(), kCapToFile);
    EXPECT_EQ(CAP_State().directory, dir.path().string());
    // The state keeps the full name; the cut to six letters happens only when a numbered file name
    // is made.
    EXPECT_EQ(CAP_State().name, "screendump");
    EXPECT_EQ(CAP_State().nextNumber, 7);
    EXPECT_EQ(CAP_State().format, kFmtPcx);
    EXPECT_EQ(CAP_State().hotKey, 112);
    EXPECT_TRUE(CAP_State().hotKeyCtrl);
    // The hot key reached the profile; the destination lives only while the program runs.
    Profile p(dir.file("tintor.ini"));
    ASSERT_TRUE(p.load());
    EXPECT_EQ(p.getInt("Tintor", "capture_key", 0), 112);
    EXPECT_EQ(p.getInt("Tintor", "capture_key_ctrl", 0), 1);
    EXPECT_FALSE(SET_IsChanged(kSetCaptureKey));
}

// ---- the hot key on a real X server ----------------------------------------

// Keys and mouse on the X server through XTest, loaded at run time so the
// tests need no X libraries to build.
class FakeInput {
public:
    // Stops at the first thing missing and leaves display_ null. Callers must check ok() before
    // they send anything, since the other methods use the pointers unchecked.
    FakeInput() {
        x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11_ || !xtst_) return;
        // The signatures are written out by hand and must match the X libraries' binary interface:
        // a Display pointer is passed as void*, a keysym as unsigned long, and a key code comes
        // back as unsigned char.
        open_ = fn<void* (*)(const char*)>(x11_, "XOpenDisplay");
        close_ = fn<int (*)(void*)>(x11_, "XCloseDisplay");
        toCode_ = fn<unsigned char (*)(void*, unsigned long)>(x11_, "XKeysymToKeycode");
        flush_ = fn<int (*)(void*)>(x11_, "XFlush");
        key_ = fn<int (*)(void*, unsigned, int, unsigned long)>(xtst_, "XTestFakeKeyEvent");
        button_ = fn<int (*)(void*, unsigned, int, unsigned long)>(xtst_, "XTestFakeButtonEvent");
        motion_ = fn<int (*)(void*, int, int, int, unsigned long)>(xtst_, "XTestFakeMotionEvent");
        // A null name means the server in DISPLAY, which HotKeyUnderXvfb points at its virtual
        // screen.
        if (open_ && close_ && toCode_ && flush_ && key_ && button_ && motion_) display_ = open_(nullptr);
    }
    ~FakeInput() {
        if (display_) close_(display_);
    }
    bool ok() const { return display_ != nullptr; }
    // F-key `n` (1..12); `capsLock` toggles Caps Lock first, and `held` (a
    // keysym, or 0) is held down around the key.
    void fKey(int n, bool capsLock = false, unsigned long held = 0) {
        if (capsLock) tap(toCode_(display_, 0xFFE5));  // XK_Caps_Lock
        // XKeysymToKeycode gives 0 for a keysym the keyboard lacks; then no modifier is pressed or
        // released.
        const unsigned modifier = held ? toCode_(display_, held) : 0;
        if (modifier) key_(display_, modifier, 1, 0);
        // The F keys have consecutive keysyms, so F11 is 0xFFBE + 10 = 0xFFC8.
        tap(toCode_(display_, 0xFFBE + unsigned(n - 1)));  // XK_F1 ...
        if (modifier) key_(display_, modifier, 0, 0);
        // Xlib buffers requests on the client's side. Without the flush the events could sit there
        // while the test waits for their effect.
        flush_(display_);
    }
    void move(int x, int y) {
        // Screen -1 means the one the pointer is on; the coordinates are absolute.
        motion_(display_, -1, x, y, 0);
        flush_(display_);
    }
    void button(bool press) {
        button_(display_, 1, press ? 1 : 0, 0);
        flush_(display_);
    }

private:
    template <class F>
    static F fn(void* lib, const char* name) {
        return reinterpret_cast<F>(dlsym(lib, name));
    }
    // Press and release without a flush, so several taps go out together and the caller flushes at
    // the end.
    void tap(unsigned code) {
        key_(display_, code, 1, 0);
        key_(display_, code, 0, 0);
    }
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    // Doubles as the success flag: it is set only when both libraries and all the functions were
    // found and the server answered.
    void* display_ = nullptr;
    void* (*open_)(const char*) = nullptr;
    int (*close_)(void*) = nullptr;
    unsigned char (*toCode_)(void*, unsigned long) = nullptr;
    int (*flush_)(void*) = nullptr;
    int (*key_)(void*, unsigned, int, unsigned long) = nullptr;
    int (*button_)(void*, unsigned, int, unsigned long) = nullptr;
    int (*motion_)(void*, int, int, int, unsigned long) = nullptr;
};

// Shared by two processes: OtherProgramWindow puts its window here and HotKeyChild aims the mouse
// at it. It must fit on the 640x480 virtual screen.
const QRect kOtherWindow(400, 300, 64, 48);

// Run by HotKeyUnderXvfb in a child process on the virtual screen.
TEST_F(CaptureGui, HotKeyChild) {
    const QByteArray out = qgetenv("HM_CAPTURE_CHILD_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "runs only inside HotKeyUnderXvfb";
    makeFrame();
    CAP_AreaCommand(770);
    // The files go to the folder the parent passed in rather than a TempDir of this test, because
    // the parent reads hotkey.BMP after this process has ended.
    CAP_SetDestination(kCapToFile);
    CAP_State().directory = out.toStdString();
    CAP_State().name = "hotkey";
    CAP_State().format = kFmtBmp;
    ASSERT_TRUE(frame->capture()->installHotKey()) << "capture.so not found in " << MOD_PluginDir();
    FakeInput input;
    ASSERT_TRUE(input.ok()) << "XTest is not available";
    const QString file = QString::fromUtf8(out) + "/hotkey.BMP";
    // The grab is made on the plugin's thread: press until it has taken hold.
    for (int i = 0; i < 40 && !QFileInfo::exists(file); ++i) {
        // Presses made before the grab exists are simply lost, so the key is repeated, for up to
        // 40 x 250 ms = 10 seconds.
        input.fKey(11);
        QTest::qWait(250);
    }
    ASSERT_TRUE(QFileInfo::exists(file));
    // With Caps Lock on the key still works: the grab covers the locks.
    QFile::remove(file);
    // From here one press must do, because the grab is known to be in place; the loop below only
    // waits.
    input.fKey(11, true);
    for (int i = 0; i < 40 && !QFileInfo::exists(file); ++i) QTest::qWait(50);
    EXPECT_TRUE(QFileInfo::exists(file)) << "no capture with Caps Lock on";
    input.fKey(1, true);  // Caps Lock off again; F1 is not the hot key
    QTest::qWait(100);
    // Alt required: F11 alone does nothing, Alt+F11 captures.
    CAP_State().hotKeyAlt = true;
    // Changing the state alone doesn't reach the plugin. The pause after this call gives its
    // thread time to replace the grab.
    CAP_UpdateHotKey();
    QTest::qWait(200);
    QFile::remove(file);
    input.fKey(11);
    // That nothing happens can only be shown by waiting a fixed time.
    QTest::qWait(400);
    EXPECT_FALSE(QFileInfo::exists(file)) << "captured without the Alt key";
    input.fKey(11, false, 0xFFE9);  // XK_Alt_L
    for (int i = 0; i < 40 && !QFileInfo::exists(file); ++i) QTest::qWait(50);
    EXPECT_TRUE(QFileInfo::exists(file)) << "no capture on Alt+F11";

    // A rectangle dragged with the real mouse over the frozen screen.
    CAP_AreaCommand(771);
    CAP_State().name = "drag";
    bool overlayUp = false;
    frame->capture()->overlayShown = [&](CaptureOverlay*) {
        overlayUp = true;
        // The gesture starts from the event loop 200 ms later, not inside the callback, so the
        // overlay is up and able to receive real server events.
        QTimer::singleShot(200, [&] {
            input.move(100, 100);
            input.button(true);
            input.move(130, 110);
            // The drag passes through a point on the way and ends 50 right of and 30 below its
            // start, which gives the 50x30 checked below.
            input.move(150, 130);
            input.button(false);
        });
    };
    const QString dragged = QString::fromUtf8(out) + "/drag.BMP";
    input.fKey(11, false, 0xFFE9);
    for (int i = 0; i < 60 && !QFileInfo::exists(dragged); ++i) QTest::qWait(50);
    EXPECT_TRUE(overlayUp);
    const Dib d = load(dragged.toStdString());
    ASSERT_TRUE(d) << "no capture of the dragged rectangle";
    EXPECT_EQ(int(d.width()), 50);
    EXPECT_EQ(int(d.height()), 30);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);

    // The window of another program under the mouse, found through the plugin.
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HM_CAPTURE_OTHER_WINDOW", "1");
    // The copy inherits DISPLAY and so opens its window on the same virtual screen, but it must
    // not inherit the child's role.
    env.remove("HM_CAPTURE_CHILD_DIR");
    other.setProcessEnvironment(env);
    other.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CaptureGui.OtherProgramWindow"});
    // Output can arrive in pieces and starts with the test runner's own lines, so it is collected
    // until the word turns up, with up to 20 seconds for each piece.
    QByteArray said;
    while (!said.contains("shown") && other.waitForReadyRead(20000)) said += other.readAllStandardOutput();
    ASSERT_TRUE(said.contains("shown")) << "the other program did not show its window";
    CAP_AreaCommand(772);
    CAP_State().name = "other";
    CAP_State().contentsOnly = true;
    input.move(kOtherWindow.center().x(), kOtherWindow.center().y());
    QTest::qWait(100);
    const QString otherFile = QString::fromUtf8(out) + "/other.BMP";
    input.fKey(11, false, 0xFFE9);
    for (int i = 0; i < 60 && !QFileInfo::exists(otherFile); ++i) QTest::qWait(50);
    // Ended before the assertions, so that a failed check doesn't leave the other process holding
    // its window open.
    other.kill();
    other.waitForFinished(5000);
    const Dib o = load(otherFile.toStdString());
    ASSERT_TRUE(o) << "no capture of the other program's window";
    EXPECT_EQ(QSize(int(o.width()), int(o.height())), kOtherWindow.size());
    EXPECT_TRUE(allPixels(o, Rgb{255, 0, 255}));
    // Unloaded while the frame still exists, since the plugin's messages go to it.
    CAP_UnloadLibrary();
}

// Another program's window for HotKeyChild: shown until it is ended.
TEST_F(CaptureGui, OtherProgramWindow) {
    if (qgetenv("HM_CAPTURE_OTHER_WINDOW").isEmpty()) GTEST_SKIP() << "runs only inside HotKeyChild";
    auto w = colorWindow(kOtherWindow, QColor(255, 0, 255));
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Exposed doesn't yet mean painted on the server; the pause lets the color get there before
    // the parent is told.
    QTest::qWait(200);
    std::printf("shown\n");
    // Standard output is a pipe here and fully buffered, so without the flush the parent would not
    // see the word in time.
    std::fflush(stdout);
    // Normally killed long before this ends; the limit keeps the window from staying if the parent
    // goes away.
    QTest::qWait(30000);
}

TEST_F(CaptureGui, HotKeyUnderXvfb) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
    // What is missing is turned into a skip here, because the child treats the same things as
    // failures.
    if (!dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL)) GTEST_SKIP() << "libXtst is not installed";
    if (!QFileInfo::exists(QString::fromStdString(MOD_PluginDir() + "/capture.so")))
        GTEST_SKIP() << "capture.so is not built";
    TempDir dir;
    int n = 0;
    // Starting from the process number keeps parallel runs apart: process 1234 begins at 120 + 34
    // = 154. Numbers with a lock file or a socket are passed over as taken.
    for (n = 120 + int(QCoreApplication::applicationPid() % 300); n < 1000; ++n)
        if (!QFileInfo::exists(QString("/tmp/.X%1-lock").arg(n)) && !QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(n)))
            break;
    const QString display = QString(":%1").arg(n);
    QProcess xvfb;
    xvfb.start("Xvfb", {display, "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.waitForStarted());
    // waitForStarted() tells only that the process runs. Clients can connect once the socket
    // exists, so that is awaited for up to 5 seconds.
    for (int i = 0; i < 100 && !QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(n)); ++i) QTest::qWait(50);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    // The hot key needs real X events, so the child must use Qt's X11 platform whatever this
    // process runs on.
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HM_CAPTURE_CHILD_DIR", QString::fromStdString(dir.path().string()));
    env.insert("HUEMASON_PROFILE", QString::fromStdString(dir.file("tintor.ini")));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir.path().string()));
    // The X platform's session bus library keeps a block to the end; only
    // that is let go in sanitizer builds.
    writeFile(dir.file("lsan.supp"), {'l', 'e', 'a', 'k', ':', 'l', 'i', 'b', 'd', 'b', 'u', 's', '\n'});
    env.insert("LSAN_OPTIONS", QString::fromStdString("suppressions=" + dir.file("lsan.supp")));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CaptureGui.HotKeyChild"});
    const bool finished = child.waitForFinished(60000);
    // The server is stopped before any assertion, so a failed or hanging child doesn't leave it
    // running.
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    ASSERT_TRUE(finished);
    const QString log = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    ASSERT_EQ(child.exitCode(), 0) << log.toStdString();
    // This is the child's last hotkey.BMP, from Alt+F11 with the whole screen as its area, hence
    // the size of the virtual screen.
    const Dib shot = load(dir.file("hotkey.BMP"));
    ASSERT_TRUE(shot) << log.toStdString();
    EXPECT_EQ(int(shot.width()), 640);
    EXPECT_EQ(int(shot.height()), 480);
}

}  // namespace
}  // namespace hm::test
