// The EXE format's quality dialog as a person meets it: typed values are
// clamped, Cancel writes nothing and tells the program, and in a batch run
// only the first file asks.
#ifdef HM_HAVE_EXEFMT
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "addons/addon_library.h"
#include "addons/format_plugin.h"
#include "shell/frame_messages.h"
#include "formats/registry.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/ui.h"
#include "tasks/batch_state.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

// Each test starts with its own profile file, a recording UI service and a newly built format
// table, so settings stored by one test never reach the next. The saves go through the EXE row
// that the opalkit add-on supplies.
class ExeDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HUEMASON_PROFILE", profile_.file("win.ini").c_str(), 1);
        PRO_Reset();
        prev_ = UI_SetService(&ui_);
        FMT_Free();
        FMT_Init();
        PLG_Install(FRM_Link());
        PLG_ClearAbandoned();
        ASSERT_TRUE(LIB_BindPath(MOD_PluginDir() + "/opalkit.so", 1, 0, false));
        exe_ = FMT_FindByExtension("EXE");
        // An index of kFmtBuiltinCount or more shows that the row came from the add-on; a negative
        // result fails here too.
        ASSERT_GE(exe_, kFmtBuiltinCount);
        FMT_SetSaveFormat(exe_);
    }
    void TearDown() override {
        LIB_Unbind();
        // The previous service has to be put back before the fixture dies, because ui_ is a member
        // and the installed pointer would outlive it.
        UI_SetService(prev_);
        ::unsetenv("HUEMASON_PROFILE");
        PRO_Reset();
    }
    // Saves with `act` run on the quality dialog each time it opens.
    int save(const std::string& path, const std::function<void(QWidget*)>& act) {
        // The dialog is modal and runs inside FMT_Save, so the test gets no turn until it closes.
        // A 5 ms timer, served by the dialog's own event loop, reaches it from within.
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* w = QApplication::activeModalWidget();
            if (w && w->objectName() == "JPEGQUAL" && w != handled_) {
                // Marked before act runs, so a tick that arrives during act, or before the dialog
                // is gone, does not handle and count it twice.
                handled_ = w;
                ++shown_;
                act(w);
            }
        });
        poll.start();
        const int r = FMT_Save(path, test::patternDib(24, 16, 24), 4, 8, 24);
        // The comparison is by address, and a later dialog may be allocated at the same one, so
        // the mark must not survive this save.
        handled_ = nullptr;
        return r;
    }
    static void click(QWidget* dlg, const char* name) { dlg->findChild<QPushButton*>(name)->click(); }

    test::TempDir profile_, files_;
    RecordingUi ui_;
    UiService* prev_ = nullptr;
    int exe_ = -1;
    int shown_ = 0;
    QWidget* handled_ = nullptr;
};

TEST_F(ExeDialogTest, CancelWritesNothingAndTellsTheProgram) {
    const std::string path = files_.file("picture.exe");
    EXPECT_EQ(save(path, [](QWidget* d) { click(d, "cancel"); }), 0);
    EXPECT_EQ(shown_, 1);
    EXPECT_FALSE(fs::exists(path));
    // SetUp cleared the reason, so the 4 stems from this save.
    EXPECT_EQ(PLG_AbandonedReason(), 4);
    EXPECT_TRUE(ui_.shown.empty());
    // With "0" as the default, a missing key and a stored "0" both pass.
    EXPECT_EQ(PRO_GetProfileString("Tintor.JPEG", "quality-override", "0"), "0");
}

TEST_F(ExeDialogTest, TypedQualityIsClampedAndOkStoresTheChoice) {
    const std::string path = files_.file("picture.exe");
    QString after250, afterLetters;
    int barAfterLetters = -1;
    ASSERT_EQ(save(path,
                   [&](QWidget* d) {
                       auto* edit = d->findChild<QLineEdit*>("quality");
                       auto* bar = d->findChild<QScrollBar*>("bar");
                       edit->clear();
                       // Real key events make the edit handlers run at each keystroke; setText
                       // would not emit textEdited.
                       QTest::keyClicks(edit, "250");
                       after250 = edit->text();
                       edit->clear();
                       QTest::keyClicks(edit, "ab");
                       afterLetters = edit->text();
                       barAfterLetters = bar->value();
                       // Letters drove the bar to 0 but stayed in the box, so the 35 expected in
                       // the profile can only come from this later move.
                       bar->setValue(35);
                       d->findChild<QCheckBox*>("about")->setChecked(true);
                       d->findChild<QPlainTextEdit*>("aboutText")->setPlainText("Holiday 1993");
                       click(d, "ok");
                   }),
              1);
    EXPECT_EQ(after250, "100");
    EXPECT_EQ(afterLetters, "ab");
    EXPECT_EQ(barAfterLetters, 0);
    EXPECT_EQ(PRO_GetProfileInt("Tintor.JPEG", "output-quality", -1), 35);
    // The empty default means that OK must really have written the "0".
    EXPECT_EQ(PRO_GetProfileString("Tintor.JPEG", "quality-override", ""), "0");
    const auto file = test::readFile(path);
    ASSERT_GT(file.size(), 56672u + 260u);
    // The last 260 bytes are two little-endian 16-bit flags followed by zero-terminated text at
    // offset 4. Bytes 01 00 give 1 | 0 << 8 = 1.
    const std::uint8_t* t = file.data() + file.size() - 260;
    EXPECT_EQ(t[0] | t[1] << 8, 1);  // About checked
    EXPECT_EQ(t[2] | t[3] << 8, 0);  // Save As left clear
    EXPECT_STREQ(reinterpret_cast<const char*>(t + 4), "Holiday 1993");
}

TEST_F(ExeDialogTest, BatchRunAsksForItsFirstFileOnly) {
    // Runs only if a dialog opens; the saves of b.exe and c.exe must return 1 without it.
    auto ok = [](QWidget* d) {
        d->findChild<QScrollBar*>("bar")->setValue(70);
        click(d, "ok");
    };
    BAT_BeginRun();
    for (const char* n : {"a.exe", "b.exe", "c.exe"}) EXPECT_EQ(save(files_.file(n), ok), 1) << n;
    BAT_EndRun();
    EXPECT_EQ(shown_, 1);
    EXPECT_EQ(PRO_GetProfileInt("Tintor.JPEG", "batch-count", -1), BAT_GetRunsCount());
    EXPECT_EQ(PRO_GetProfileInt("Tintor.JPEG", "output-quality", -1), 70);
    // The three files hold the same JPEG.
    EXPECT_EQ(fs::file_size(files_.file("a.exe")), fs::file_size(files_.file("c.exe")));
    // A new run asks again, which takes shown_ from 1 to 2.
    BAT_BeginRun();
    EXPECT_EQ(save(files_.file("d.exe"), ok), 1);
    BAT_EndRun();
    EXPECT_EQ(shown_, 2);
}

TEST_F(ExeDialogTest, BatchWithStoredQualityZeroAsksEveryFile) {
    auto zero = [](QWidget* d) {
        // A stored 0 does not count as an answer for the rest of the run: two files give two
        // dialogs, where a quality of 70 gave one for three.
        d->findChild<QScrollBar*>("bar")->setValue(0);
        click(d, "ok");
    };
    BAT_BeginRun();
    for (const char* n : {"a.exe", "b.exe"}) EXPECT_EQ(save(files_.file(n), zero), 1) << n;
    BAT_EndRun();
    EXPECT_EQ(shown_, 2);
}

}  // namespace
}  // namespace hm
#endif
