// The setup's windows under the offscreen platform: a whole run driven
// through its dialogs by control id, the exit request, the placement and
// text replacement of dialogs, the bar's painting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

#include "install/gui/setup_windows.h"
#include "install/progman.h"
#include "install/progress.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "tests/install/setup_fixture.h"

namespace hm {
namespace {

// Acts on the windows as they come up: each step waits until its window is
// there (by object name), then acts on it. Runs from a timer, so it works
// inside the dialogs' own loops and between the files of the copy.
class Driver : public QObject {
public:
    using Find = std::function<QWidget*()>;
    using Act = std::function<void(QWidget*)>;

    // A zero interval makes the timer fire each time an event loop has run out of other work.
    // Nothing happens until some loop runs, so a test queues its steps first and then starts the
    // setup.
    Driver() {
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(0);
    }
    // Steps form a strict queue. A window that a later step waits for is left alone until the
    // steps before it have run, so the order of the calls is the order the run is expected to
    // take.
    void when(Find find, Act act) { steps_.push_back({std::move(find), std::move(act)}); }
    // The modal dialog called `name`.
    void onModal(const QString& name, Act act) {
        // The name is captured by value because the search runs long after this call has returned.
        when([name]() -> QWidget* {
            QWidget* m = QApplication::activeModalWidget();
            return m && m->objectName() == name ? m : nullptr;
        }, std::move(act));
    }
    // The message box showing `text`.
    void onBox(const std::string& text, Act act) {
        // The whole text must match. A box with another message is not answered, and the run then
        // stays in that box's loop.
        QString t = QString::fromStdString(text);
        when([t]() -> QWidget* {
            auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return b && b->text() == t ? b : nullptr;
        }, std::move(act));
    }
    // True as soon as the last step has been taken off the queue. After a run, false means that an
    // expected window never came up.
    bool done() const { return steps_.empty(); }

private:
    // Looks only at the front step, and tries again on the next tick while its window is missing.
    // The action is copied out before the pop destroys the pair that holds it. An action may
    // itself run an event loop, as QTest::qWait does, and the timer fires there too; busy_ keeps
    // the next step from starting inside the unfinished one.
    void tick() {
        if (steps_.empty() || busy_) return;
        if (QWidget* w = steps_.front().first()) {
            Act act = steps_.front().second;
            steps_.pop_front();
            busy_ = true;
            act(w);
            busy_ = false;
        }
    }
    QTimer timer_;
    std::deque<std::pair<Find, Act>> steps_;
    bool busy_ = false;
};

template <class T>
T* child(QWidget* w, int id) {
    // Controls carry their decimal id as object name, so id 200 is looked up as "200". The result
    // is null when no child has both that name and the type T.
    return w->findChild<T*>(QString::number(id));
}

// The click is queued, not made at once: it arrives after the step has returned, so a dialog is
// not closed while the driver is still working on it. The assertion leaves only this helper, and
// the caller goes on.
void click(QWidget* w, int id) {
    QPushButton* b = child<QPushButton>(w, id);
    ASSERT_NE(b, nullptr) << "button " << id;
    QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
}

void clickBox(QWidget* w, QMessageBox::StandardButton which) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    QMetaObject::invokeMethod(box->button(which), "click", Qt::QueuedConnection);
}

// Only a visible dialog counts. One that is merely hidden gives null, which is how the tests check
// that the progress display has gone.
ProgressDialog* progressDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<ProgressDialog*>(w); p && p->isVisible()) return p;
    return nullptr;
}

class SetupWindowsTest : public ::testing::Test {
protected:
    // The positions expected below are worked out for this 640 x 480 screen, so the variable
    // replaces a value that is already set.
    void SetUp() override { ::setenv("HUEMASON_DISPLAY", "640x480x8", 1); }
    void TearDown() override { ::unsetenv("HUEMASON_DISPLAY"); }
};

// All the steps are queued before SETUP_RunWindows is called, because that call returns only when
// the run is over. The steps act from the timer inside it.
TEST_F(SetupWindowsTest, ARunThroughItsDialogs) {
    test::Distribution d;
    Driver drive;
    drive.onModal("11", [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Huemason Setup");
        // Centred, a third of the way down a 640 x 480 screen.
        EXPECT_EQ(w->pos(), QPoint((640 - w->width()) / 2, (480 - w->height()) / 3));
        QLineEdit* edit = child<QLineEdit>(w, 200);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), "/opt/huemason");
        // Lets the event loop run for a moment before the cursor is checked. The text must be
        // ready to be added to: cursor at the end, nothing selected.
        QTest::qWait(20);
        EXPECT_EQ(edit->cursorPosition(), edit->text().size());
        EXPECT_FALSE(edit->hasSelectedText());
        // The script's default lies outside the test's own folder, so it is replaced before the
        // dialog is accepted.
        edit->setText(QString::fromStdString(d.dest));
        click(w, 1);
    });
    // F3 while the files are copied asks; No goes on.
    drive.when([]() -> QWidget* { return QApplication::activeModalWidget() ? nullptr : progressDialog(); },
               [](QWidget* w) { QTest::keyClick(w, Qt::Key_F3); });
    drive.onBox(STR_Load(432), [](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // Placed by the size it has once shown, not the size it had before.
        QTest::qWait(20);
        EXPECT_EQ(box->pos(), QPoint((640 - box->width()) / 2, (480 - box->height()) / 3));
        EXPECT_EQ(box->windowTitle(), "Install Error");
        // No is the default button, so pressing Enter by habit does not end the installation.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        clickBox(w, QMessageBox::No);
    });
    drive.onModal("16", [&](QWidget* w) {
        EXPECT_EQ(child<QLabel>(w, 12)->text(), "Huemason Disk 2");
        QLineEdit* edit = child<QLineEdit>(w, 11);
        // The folder first offered does not exist in the fixture. The step has to type the place
        // where disk 2 really is.
        EXPECT_EQ(edit->text().toStdString(), d.dist + "/disk2");
        // The progress dialog shows where the copy stands.
        ProgressDialog* p = progressDialog();
        // Not an ASSERT, so the prompt is still answered below when the progress dialog is
        // missing. Leaving the step early would keep the run waiting in the prompt.
        EXPECT_NE(p, nullptr);
        if (p) {
            EXPECT_EQ(p->windowTitle(), "Huemason Setup");
            EXPECT_EQ(p->line(4001)->text(), "Setup is copying files...");
            EXPECT_EQ(p->line(4002)->text(), "Copying EXE-JPEG plugin");
            EXPECT_EQ(p->bar()->range(), 6);
            // The viewer and the converter are done and the third file is waiting for its disk, so
            // the position is 2 and not 3.
            EXPECT_EQ(p->bar()->pos(), 2);
        }
        edit->setText(QString::fromStdString(d.disk2));
        click(w, 1);
    });
    drive.onBox("Huemason installation complete.", [](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Setup Application");
        clickBox(w, QMessageBox::Ok);
    });

    SetupState state;
    int r = SETUP_RunWindows(state, d.dist, d.root);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(drive.done());
    EXPECT_EQ(progressDialog(), nullptr);
    struct Want {
        const char* path;
        mode_t mode;
    } want[] = {{"TINTOR", 0755}, {"HUEMASON", 0644}, {"EXEFMT.SO", 0755}, {"DOC/README.TXT", 0644},
                {"SYSTEM/HM.SYS", 0644}};
    for (const Want& w : want) {
        struct stat st;
        ASSERT_EQ(::stat((d.dest + "/" + w.path).c_str(), &st), 0) << w.path;
        // The mask 07777 takes in the setuid bit as well. TINTOR is 04755 on the disk and must
        // arrive as 0755; HUEMASON is 0666 there and must arrive as 0644.
        EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
        EXPECT_EQ(st.st_mtime, test::kDiskTime) << w.path;
    }
    EXPECT_FALSE(std::filesystem::exists(d.dest + "/OLD.BAK"));
    EXPECT_EQ(test::slurp(d.dest + "/SYSTEM/HM.SYS"), "driver\n");
    const std::string D = d.dest;
    // Each group is deleted before it is created. The closing creategroup(G1) has no deletegroup
    // before it, and the entry checked next shows that the group has kept its items.
    EXPECT_EQ(PM_CommandLog(), (std::vector<std::string>{
                                   "[deletegroup(G1)]", "[creategroup(G1)]",
                                   "[additem(" + D + "/TINTOR,\"Huemason Viewer\",,2)]",
                                   "[additem(" + D + "/HUEMASON,\"Converter\",TINTOR.ICO,0)]",
                                   "[deletegroup(G2)]", "[creategroup(G2)]",
                                   "[additem(" + D + "/README.TXT,\"Read me\",,0)]",
                                   "[showgroup(G2,2)]", "[creategroup(G1)]", "[exitprogman(1)]"}));
    // The line breaks on both sides make this match a whole line, so a longer path that begins the
    // same way would not pass.
    EXPECT_NE(test::slurp(d.menus.dataHome + "/applications/huemason-g1/huemason-viewer.desktop")
                  .find("\nExec=" + D + "/TINTOR\n"),
              std::string::npos);
    EXPECT_EQ(test::slurp(d.menus.dataHome + "/desktop-directories/huemason-g2.directory"),
              "[Desktop Entry]\nType=Directory\nName=G2\n");
    Profile ini(d.configDir + "/progman.ini");
    ini.load();
    EXPECT_EQ(ini.get("Settings", "Window"), "64 48 576 384 1");
}

// No step answers the prompt for disk 2. The copy has to stop before the third file, or the run
// would wait in that prompt.
TEST_F(SetupWindowsTest, CancelDuringTheCopyEndsWithoutGroups) {
    test::Distribution d;
    Driver drive;
    drive.onModal("11", [&](QWidget* w) {
        child<QLineEdit>(w, 200)->setText(QString::fromStdString(d.dest));
        click(w, 1);
    });
    // Waits until no modal dialog is up, so the button is pressed during the copy and not behind
    // the destination prompt.
    drive.when([]() -> QWidget* { return QApplication::activeModalWidget() ? nullptr : progressDialog(); },
               [](QWidget* w) { click(w, 2); });
    drive.onBox(STR_Load(432), [](QWidget* w) { clickBox(w, QMessageBox::Yes); });

    SetupState state;
    EXPECT_EQ(SETUP_RunWindows(state, d.dist, d.root), 1);
    EXPECT_TRUE(drive.done());
    EXPECT_EQ(progressDialog(), nullptr);
    EXPECT_TRUE(PM_CommandLog().empty());
    // The driver is the last file in the script's order, so its absence shows that the copy
    // stopped early.
    EXPECT_FALSE(std::filesystem::exists(d.dest + "/SYSTEM/HM.SYS"));
}

// What a command prints on stdout, and its exit status.
std::pair<int, std::string> run(const std::string& command) {
    // Only stdout is collected; a caller that wants the error output too adds 2>&1 to its command.
    // The status is -1 when the command could not be started or did not exit normally, for example
    // when a signal ended it.
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {-1, out};
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the command to end and returns a wait status, which must be decoded before
    // it can be compared with an exit code.
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(SetupWindowsTest, TheRealDistributionInstallsAWorkingProduct) {
    // scripts/make-dist's folder, installed by setup to the script's default
    // destination in a home of its own; the installed program then finds
    // its plugins, and never looks beside its folder.
    test::Distribution d;  // its menu and configuration folders
    namespace fs = std::filesystem;
    const std::string dist = d.root + "/made", home = d.root + "/home", mark = d.root + "/planted-was-loaded";
    auto made = run("bash '" HM_SOURCE_DIR "/scripts/make-dist' '" HM_BUILD_DIR "' '" + dist + "' 2>&1");
    ASSERT_EQ(made.first, 0) << made.second;
    EXPECT_NE(test::slurp(dist + "/TINTOR.INF").find("defdir = \"~/.local/opt/huemason\""), std::string::npos);
    const std::string dest = home + "/.local/opt/huemason";
    fs::create_directories(home + "/.local/opt/lib/huemason");
    // The destination is .local/opt/huemason, so these copies lie in the lib folder next to it,
    // not in the one inside it. One of them has the name of a plugin that is really installed, so
    // a search in the wrong folder would find a match.
    for (const char* name : {"x.so", "opalkit.so"}) fs::copy_file(HM_PLANTED_PLUGIN, home + "/.local/opt/lib/huemason/" + name);
    const char* oldHome = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. After that
    // oldHome only tells whether HOME was set at all.
    const std::string keptHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);

    Driver drive;
    drive.onModal("11", [&](QWidget* w) {
        EXPECT_EQ(child<QLineEdit>(w, 200)->text().toStdString(), dest);  // "~" shown expanded
        click(w, 1);
    });
    drive.onBox("Huemason installation complete.", [](QWidget* w) { clickBox(w, QMessageBox::Ok); });
    SetupState state;
    const int r = SETUP_RunWindows(state, dist, dist);
    // HOME is put back before the first assertion that can leave the test, so a failed run does
    // not pass the temporary home on to later tests.
    if (oldHome) ::setenv("HOME", keptHome.c_str(), 1);
    else ::unsetenv("HOME");
    ASSERT_EQ(r, 0);
    EXPECT_TRUE(drive.done());
    ASSERT_TRUE(fs::exists(dest + "/lib/huemason/opalkit.so"));
    EXPECT_TRUE(fs::exists(dest + "/help/index.html"));  // F1 finds the pages beside the viewer
    EXPECT_NE(test::slurp(d.menus.dataHome + "/applications/huemason-huemason/tintor.desktop")
                  .find("\nExec=" + dest + "/tintor\n"),
              std::string::npos);

    // Without HUEMASON_PLUGIN_DIR the program has to find its plugins from the place where it is
    // installed.
    auto formats = run("env -u HUEMASON_PLUGIN_DIR HM_PLANTED_MARK='" + mark + "' '" + dest + "/huemason' formats");
    ASSERT_EQ(formats.first, 0);
    EXPECT_NE(formats.second.find(" JPG  yes  yes "), std::string::npos) << formats.second;
    if (fs::exists(HM_BUILD_DIR "/plugins/exefmt.so")) {  // sanitizer builds leave it out
        EXPECT_NE(formats.second.find(" EXE  -    yes "), std::string::npos) << formats.second;
    }
    EXPECT_FALSE(fs::exists(mark)) << "a plugin beside the install was loaded";
}

TEST_F(SetupWindowsTest, DialogTextsComeFromTheScript) {
    std::string text = "[dialog]\ncaption=\"From the script\"\n[labels]\nhello=\"Hello there\"\n";
    InfScript inf = INF_Parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    InfScript none = INF_Parse({});
    // The same dialog is built for both scripts. With the empty one each text must stay as it was
    // written.
    for (const InfScript* s : {&inf, &none}) {
        QDialog dlg;
        dlg.setWindowTitle("dialog.caption");
        dlg.resize(200, 100);
        auto* l = new QLabel("labels.hello", &dlg);
        auto* b = new QPushButton("Cancel", &dlg);
        UI_PlaceDialog(&dlg, s, QSize(1000, 700));
        // Centred across and a third of the way down: (1000 - 200) / 2 = 400 and (700 - 100) / 3 =
        // 200.
        EXPECT_EQ(dlg.pos(), QPoint(400, 200));
        EXPECT_EQ(dlg.windowTitle(), s == &inf ? "From the script" : "dialog.caption");
        EXPECT_EQ(l->text(), s == &inf ? "Hello there" : "labels.hello");
        EXPECT_EQ(b->text(), "Cancel");
    }
}

TEST_F(SetupWindowsTest, TheBarFillsInItsColor) {
    for (bool mono : {false, true}) {
        BarControl bar(nullptr, mono);
        // At position 1 of 4 about 50 of the 202 pixels are filled, so x = 5 is well inside the
        // filled part and x = 195 well beyond it.
        bar.resize(202, 22);
        bar.setRange(4);
        bar.setPos(1);
        QImage img = bar.grab().toImage();
        QColor color = mono ? QColor(Qt::black) : QColor(Qt::blue);
        EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));     // the frame
        EXPECT_EQ(img.pixelColor(5, 3), color);                  // the filled quarter
        EXPECT_EQ(img.pixelColor(195, 3), QColor(Qt::white));    // the rest
    }
}

}  // namespace
}  // namespace hm

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt reads the platform name while the application object is built, so the variable has to be
    // set before this line. It is set without overwriting, so a platform chosen by the caller
    // stands. The tests create widgets, which need this object to exist.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
