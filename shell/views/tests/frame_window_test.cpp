#include <QCloseEvent>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "formats/loadinfo.h"
#include "image/image_record.h"
#include "platform/files.h"
#include "shell/views/about_box.h"
#include "shell/views/controls_widgets.h"
#include "shell/views/event_pump.h"
#include "shell/views/image_view.h"
#include "shell/views/loadinfo_window.h"
#include "shell/views/tests/gui_support.h"
#include "tests/support/test_support.h"

namespace hm::test {
namespace {

const std::string kGradient = sourcePath("samples/gradient.bmp");  // 96 x 64, 24 bits
namespace fs = std::filesystem;

using FrameBehaviour = GuiTest;

// Opening a sub-menu runs its update; its items keep the states the Colors
// rules give them.
TEST_F(FrameBehaviour, SubMenusFollowTheColorsRules) {
    FrameWindow& f = makeFrame();
    ASSERT_NE(f.openPath(QString::fromStdString(kGradient), kFmtBmp), nullptr);
    settle();
    auto open = [&](int popupId) {
        f.updatePopup(kPopupColors);
        QMetaObject::invokeMethod(f.popup(popupId), "aboutToShow");
    };
    const struct {
        int popup, command;
        bool enabled;
    } cases[] = {
        {kPopup16, kCmdInc16, false},    {kPopup16, kCmd16Opt, true},     {kPopup256, kCmdInc256, false},
        {kPopup256, kCmd256Opt, true},   {kPopup16Bit, kCmdInc16Bit, false}, {kPopup16Bit, kCmd16BitFlat, true},
        {kPopup24Bit, kCmdDec24, false}, {kPopup24Bit, kCmdInc24, false}, {kPopup32Bit, kCmdInc32, true},
    };
    for (const auto& c : cases) {
        open(c.popup);
        EXPECT_EQ(f.action(c.command)->isEnabled(), c.enabled) << c.command;
    }
    f.command(kCmdCeg2048);
    open(kPopupCeg);
    EXPECT_TRUE(f.action(kCmdCeg2048)->isChecked());
    EXPECT_FALSE(f.action(kCmdCeg700)->isChecked());
    open(kPopup24Bit);
    EXPECT_TRUE(f.action(kCmdInc24)->isEnabled()) << "a CEG image can go back to 24 bits";
}

// The CEG conversion names the window by the format it now saves in.
TEST_F(FrameBehaviour, CegConversionRetitlesAtOnce) {
    FrameWindow& f = makeFrame();
    ImageView* v = f.openPath(QString::fromStdString(kGradient), kFmtBmp);
    ASSERT_NE(v, nullptr);
    settle();
    f.command(kCmdCeg700);
    const QString want = QFileInfo(QString::fromStdString(kGradient)).absolutePath() + "/gradient." +
                         QString::fromStdString(FMT_GetExtension(kFmtCeg));
    EXPECT_EQ(v->subWindow()->windowTitle(), want);
    f.updatePopup(kPopupWindow);
    QAction* listed = f.popup(kPopupWindow)->findChild<QAction*>(QString::number(kCmdFirstChild));
    ASSERT_NE(listed, nullptr);
    EXPECT_TRUE(listed->text().endsWith(want)) << listed->text().toStdString();
}

TEST_F(FrameBehaviour, NewWindowsAreTwoInchesAndCascadeKeepsSizes) {
    DisplayCaps c = DISP_Caps();
    c.dpiX = c.dpiY = 72;
    DISP_SetCaps(c);
    FrameWindow& f = makeFrame();
    ImageView* a = f.newView();
    EXPECT_EQ(a->subWindow()->size(), QSize(144, 144));
    ImageView* b = f.newView();
    b->subWindow()->resize(230, 170);
    ImageView* d = f.newView();
    settle();
    f.command(kCmdCascade);
    settle();
    EXPECT_EQ(a->subWindow()->size(), QSize(144, 144));
    EXPECT_EQ(b->subWindow()->size(), QSize(230, 170));
    EXPECT_EQ(d->subWindow()->size(), QSize(144, 144));
    const QPoint pa = a->subWindow()->pos(), pb = b->subWindow()->pos(), pd = d->subWindow()->pos();
    EXPECT_EQ(pb - pa, pd - pb) << "one step each";
    EXPECT_GT((pb - pa).y(), 0);
    EXPECT_EQ((pb - pa).x(), (pb - pa).y());
}

// Without a browser the user is told, and where the page is.
TEST_F(FrameBehaviour, HelpWithoutABrowserSaysSo) {
    FrameWindow& f = makeFrame();
    for (const QString& program : {QStringLiteral("false"), QStringLiteral("/nonexistent/xdg-open")}) {
        ui.clear();
        f.helpProgram = program;
        f.command(kCmdHelpIndex);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !ui.shown.empty(); }, 5000)) << program.toStdString();
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_NE(ui.shown[0].text.find(GUI_HelpDir().toStdString() + "/index.html"), std::string::npos)
            << ui.shown[0].text;
    }
    ui.clear();
    f.helpProgram = QStringLiteral("true");
    f.command(kCmdHelpUsing);
    QTest::qWait(300);
    EXPECT_TRUE(ui.shown.empty()) << ui.lastText();
}

// While a load or a reduction runs, the event loop turns: a timer fires
// inside the work with its progress window on the screen; a close request
// for the frame and clicks into other windows are held off rather than run
// in the middle of it, while a window that takes input (a Cancel button)
// still gets its clicks.
TEST_F(FrameBehaviour, LongWorkTurnsTheEventLoopAndHoldsOffInput) {
    FrameWindow& f = makeFrame();
    QWidget cancelWindow, otherWindow;
    auto* cancel = new QPushButton("Cancel", &cancelWindow);
    auto* other = new QPushButton("Other", &otherWindow);
    GUI_TakesInputWhileBusy(&cancelWindow);
    cancelWindow.show();
    otherWindow.show();
    int cancels = 0, others = 0;
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancels; });
    QObject::connect(other, &QPushButton::clicked, [&] { ++others; });
    struct Seen {
        bool fired = false, working = false, windowShown = false;
    };
    auto during = [&](Seen& s, QWidget* progress) {
        QTimer::singleShot(0, &f, [&s, progress, cancel, other] {
            s.fired = true;
            s.working = GUI_WorkRunning();
            s.windowShown = progress->isVisible();
            // Through the window system's windows, as real clicks come.
            for (QPushButton* b : {cancel, other})
                QTest::mouseClick(b->window()->windowHandle(), Qt::LeftButton, {}, b->geometry().center());
        });
        // As the window system asks a window to close.
        QCoreApplication::postEvent(f.windowHandle(), new QCloseEvent);
    };
    // A copy: whatever the frame does with a changed image at a close
    // request, the sample stays as it is.
    test::TempDir tmp;
    const std::string copy = tmp.file("gradient.bmp");
    test::writeFile(copy, test::readFile(kGradient));
    Seen load;
    during(load, f.loadInfoWindow());
    ImageView* v = f.openPath(QString::fromStdString(copy), kFmtBmp);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(load.fired && load.working && load.windowShown);
    EXPECT_FALSE(f.loadInfoWindow()->isVisible());
    EXPECT_FALSE(GUI_WorkRunning());

    Seen reduce;
    during(reduce, f.thermometer());
    f.command(kCmd256Opt);
    EXPECT_EQ(IMG_GetDib(v->model())->bitCount(), 8);
    EXPECT_TRUE(reduce.fired && reduce.working && reduce.windowShown);
    settle();
    EXPECT_TRUE(f.isVisible()) << "the close requests were dropped";
    EXPECT_EQ(f.views().size(), 1u);
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(others, 0);
    EXPECT_TRUE(ui.shown.empty()) << ui.lastText();
}

// Save writes on a worker thread. The file is a named pipe, whose writer
// waits until someone reads: while it waits the event loop turns, with
// input for other windows held off, and only then is the pipe read (a save
// that held the loop would find no reader for 10 s and fail here rather
// than hang). The bytes are those a save on this thread writes. A failed
// save is told once, on this thread.
TEST_F(FrameBehaviour, SavesWriteOffTheGuiThreadWhileTheLoopTurns) {
    FrameWindow& f = makeFrame();
    test::ThreadRecordingUi threadUi;
    ScopedUi scoped(threadUi);
    test::TempDir tmp;
    const std::string copy = tmp.file("gradient.bmp");
    test::writeFile(copy, test::readFile(kGradient));
    ImageView* v = f.openPath(QString::fromStdString(copy), kFmtBmp);
    ASSERT_NE(v, nullptr);
    settle();
    const ImageRecord& r = *v->model().current;
    const SaveOptions options{(r.flags & kImgColor) ? kImgColor : 0, r.compressed, r.bitDepth};
    const std::string reference = tmp.file("reference.bmp"), pipe = tmp.file("pipe.bmp");
    ASSERT_TRUE(FMT_WriteFile(kFmtBmp, reference, r.dib, options));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    QWidget otherWindow;
    auto* other = new QPushButton("Other", &otherWindow);
    otherWindow.show();
    int others = 0;
    QObject::connect(other, &QPushButton::clicked, [&] { ++others; });
    std::atomic<bool> turned{false};
    bool working = false;
    QTimer::singleShot(0, &f, [&] {
        working = GUI_WorkRunning();
        QTest::mouseClick(otherWindow.windowHandle(), Qt::LeftButton, {}, other->geometry().center());
        turned = true;
    });
    std::vector<std::uint8_t> got;
    std::thread reader([&] {
        for (int i = 0; i < 1000 && !turned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(pipe, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    v->model().title = pipe;
    f.command(kCmdSave);
    reader.join();
    EXPECT_TRUE(turned) << "the loop did not turn while the save ran";
    EXPECT_TRUE(working);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(got, test::readFile(reference));
    EXPECT_FALSE(GUI_WorkRunning());
    EXPECT_TRUE(threadUi.shown.empty()) << threadUi.lastText();

    v->model().title = tmp.file("missing/x.bmp");
    f.command(kCmdSave);
    ASSERT_EQ(threadUi.shown.size(), 1u);
    EXPECT_EQ(threadUi.threads[0], std::this_thread::get_id());
    EXPECT_FALSE(fs::exists(tmp.file("missing")));
}

// A batch's or a capture's save runs on a worker, carrying the calling
// thread's refusal of links; its message boxes are shown by this thread,
// which answers for it, while the loop turns. A row of the add-on
// interface writes on this thread.
TEST_F(FrameBehaviour, SavesOffTheGuiThreadAskThroughIt) {
    makeFrame();
    test::ThreadRecordingUi threadUi;
    ScopedUi scoped(threadUi);
    threadUi.answers = {MsgAnswer::No};
    std::thread::id ranOn;
    bool refused = false, working = false;
    MsgAnswer answer = MsgAnswer::Ok;
    FILE_SetRefuseLinks(true);
    GUI_RunSave(kFmtBmp, [&] {
        ranOn = std::this_thread::get_id();
        refused = FILE_RefusesLinks();
        MessageBox box;
        box.text = "Go on?";
        box.buttons = MsgButtons::YesNo;
        answer = UI_Service().messageBox(box);
    });
    FILE_SetRefuseLinks(false);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(refused);
    EXPECT_EQ(answer, MsgAnswer::No);
    ASSERT_EQ(threadUi.threads.size(), 1u);
    EXPECT_EQ(threadUi.threads[0], std::this_thread::get_id());
    EXPECT_EQ(threadUi.lastText(), "Go on?");
    EXPECT_FALSE(GUI_WorkRunning());

    // The loop turns while the save waits.
    std::atomic<bool> turned{false};
    QTimer::singleShot(0, [&] {
        working = GUI_WorkRunning();
        turned = true;
    });
    GUI_RunSave(kFmtBmp, [&] {
        for (int i = 0; i < 1000 && !turned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    EXPECT_TRUE(turned);
    EXPECT_TRUE(working);

    // A row without a writer of the program's own (as the add-on rows).
    int noWriter = -1;
    for (int row = 0; row < FMT_Count() && noWriter < 0; ++row)
        if (const FormatEntry* e = FMT_Entry(row); e && !e->write) noWriter = row;
    ASSERT_GE(noWriter, 0);
    GUI_RunSave(noWriter, [&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// The Loading window names the row that reads the file: for "*" the row the
// name finds, or, when that row does not take the file, the one its content
// picks; never "*" itself.
TEST_F(FrameBehaviour, TheLoadingWindowNamesTheRowDetectionPicked) {
    FrameWindow& f = makeFrame();
    test::TempDir tmp;
    const struct {
        const char* name;
        const char* sample;
        int row;
    } cases[] = {
        {"a.bmp", "samples/gradient.bmp", kFmtBmp},
        {"b.gif", "samples/gradient.bmp", kFmtBmp},  // a BMP by its content
    };
    for (const auto& c : cases) {
        const std::string path = tmp.file(c.name);
        test::writeFile(path, test::readFile(sourcePath(c.sample)));
        GUI_LogTexts(true);
        ImageView* v = f.openPath(QString::fromStdString(path), kFmtAll);
        const std::vector<DrawnText> drawn = GUI_TakeTextLog();
        GUI_LogTexts(false);
        ASSERT_NE(v, nullptr) << c.name << ": " << ui.lastText();
        EXPECT_EQ(f.loadInfoWindow()->formatRow(), c.row) << c.name;
        auto shown = [&](int row) {
            const QString text = QString::fromStdString(FMT_GetDescription(row));
            return std::any_of(drawn.begin(), drawn.end(), [&](const DrawnText& t) { return t.text == text; });
        };
        EXPECT_TRUE(shown(c.row)) << c.name;
        EXPECT_FALSE(shown(kFmtAll)) << c.name;
    }
}

// Over the picture each line stands on a panel of the opposite lightness:
// the version's blue on light, the maker's white on dark, whatever the
// picture has there.
TEST_F(FrameBehaviour, AboutTextsStandOnPanels) {
    setDisplay(640, 480, 24);
    QWidget owner;
    LOGO_Show(&owner);
    ASSERT_NE(LOGO_Window(), nullptr);
    ASSERT_TRUE(LOGO_Window()->hasPicture());
    const QImage pic = LOGO_Window()->grab().toImage();
    const int w = pic.width(), h = pic.height();
    const QFontMetrics big(GUI_Font(16, 500));
    const int third = 2 * h / 3;
    const int versionY = third + (h - third - big.height()) / 2 + big.height() / 2;
    const int versionX = (w - big.horizontalAdvance("Version 2.0")) / 2 - 2;
    EXPECT_GT(QColor(pic.pixel(versionX, versionY)).lightness(), 200) << "behind the version";
    const int makerX = (w - big.horizontalAdvance("Quorvane, Inc.")) / 2 - 2;
    EXPECT_LT(QColor(pic.pixel(makerX, 5 + big.height() / 2)).lightness(), 100) << "behind the maker's name";
    LOGO_Close();
}

// The program writes its settings when it is told to end by a signal.
TEST(FrameSignals, TermAndHangUpWriteTheSettings) {
    for (int sig : {SIGTERM, SIGHUP}) {
        QTemporaryDir dir;
        const QString profile = dir.path() + "/tintor.ini";
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HUEMASON_PROFILE", profile);
        p.setProcessEnvironment(env);
        p.start(HM_TINTOR_PATH, {"/NOLOGO"});
        ASSERT_TRUE(p.waitForStarted());
        // The single-copy socket is made once the frame stands.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(dir.path() + "/huemason-tintor.sock"); }, 10000));
        QTest::qWait(200);
        ::kill(pid_t(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(10000)) << sig;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << sig;
        EXPECT_EQ(p.exitCode(), 0);
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "no settings written on signal " << sig;
        EXPECT_FALSE(f.readAll().isEmpty());
    }
}

}  // namespace
}  // namespace hm::test
