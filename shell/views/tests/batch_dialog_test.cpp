/*
 * Tests the batch dialog on files in a temporary folder, first alone and then through whole runs
 * started from the frame. The dialog tests call command() with a control's id and then read the
 * rows, the output names and the job. The run tests go through runBatch, which queues the press of
 * "Batch!" before the modal dialog opens, and judge the result by the files on disk and the
 * messages the UI service recorded. Formats and batch options are program-wide, so the fixture
 * sets them anew for each test.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <thread>

#include "shell/views/batch_dialog.h"
#include "shell/views/controls_widgets.h"
#include "shell/views/image_view.h"
#include "shell/views/tests/gui_support.h"
#include "tasks/batch_state.h"
#include "tests/support/test_support.h"

namespace hm::test {
namespace {

class BatchDialogTest : public GuiTest {
protected:
    // Each test starts from BMP in, GIF out and default options, whatever the test before it left
    // behind. Messages go to the recording `ui`, where the tests read them.
    void SetUp() override {
        GuiTest::SetUp();
        FMT_SetLoadFormat(kFmtBmp);
        FMT_SetSaveFormat(kFmtGif);
        BAT_Options() = BatchOptions{};
        g_batchFailurePauseMs = 50;
        UI_SetService(&ui);
    }
    // The save format is program-wide, so it is switched to BMP for this one file and then put
    // back. The runs need it to be GIF again.
    void writeBmp(const std::string& name, int bits = 8) {
        const int save = FMT_GetSaveFormat();
        FMT_SetSaveFormat(kFmtBmp);
        ASSERT_TRUE(FMT_Save(tmp.file(name), patternDib(24, 16, bits), 4, 0, bits));
        FMT_SetSaveFormat(save);
    }
    // Finds a control by its id, which is its object name. Null if the id is missing or the widget
    // is of another type.
    template <class T>
    static T* control(QWidget& d, int id) {
        return d.findChild<T*>(QString::number(id));
    }
    static QStringList rows(BatchDialog& d) {
        QStringList s;
        for (int i = 0; i < d.files()->count(); ++i) s << d.files()->item(i)->text();
        return s;
    }
    // `row` is the format or value stored with the entry, not its position in the box. The command
    // that follows tells the dialog about the choice.
    static void choose(BatchDialog& d, int comboId, int row) {
        QComboBox* c = control<QComboBox>(d, comboId);
        c->setCurrentIndex(c->findData(row));
        d.command(comboId);
    }
    TempDir tmp;
};

TEST_F(BatchDialogTest, EmptyFolderShowsMessageRowsUntilFilesAreListed) {
    BatchDialog d(nullptr, QString::fromStdString(tmp.path().string()));
    EXPECT_TRUE(d.noFiles());
    EXPECT_EQ(rows(d), (QStringList{"No Graphics Files found", "in Directory",
                                    QString::fromStdString(std::filesystem::canonical(tmp.path()).string())}));
    EXPECT_FALSE(control<QPushButton>(d, 320)->isEnabled());
    // The message rows are not files, so they have no output name.
    EXPECT_EQ(d.outputName(0), QString());
    // Files of another format: choosing it lists them and enables "Batch!".
    writeBmp("b.bmp");
    // Without an extension it matches neither GIF nor BMP, and it turns up only when all files are
    // listed.
    test::writeFile(tmp.file("noext"), {1, 2, 3});
    choose(d, 294, kFmtGif);
    EXPECT_TRUE(d.noFiles());
    choose(d, 294, kFmtBmp);
    EXPECT_FALSE(d.noFiles());
    EXPECT_TRUE(control<QPushButton>(d, 320)->isEnabled());
    EXPECT_EQ(rows(d), QStringList{"b.bmp"});
    // The base name keeps its case, and the extension is replaced by the one of the save format.
    EXPECT_EQ(d.outputName(0), "b.GIF");
    // The list-all row lists every file; one without an extension gets one.
    choose(d, 294, kFmtAll);
    EXPECT_EQ(rows(d), (QStringList{"b.bmp", "noext"}));
    EXPECT_EQ(d.outputName(1), "noext.GIF");
    EXPECT_EQ(FMT_GetLoadFormat(), kFmtAll);  // the choice is program-wide
}

TEST_F(BatchDialogTest, JobIsUpperCasedAndDeselectedRowsAreLeftOut) {
    // One byte is no picture, yet both files are listed: the extension decides, not the content.
    test::writeFile(tmp.file("photo.gif"), {1});
    test::writeFile(tmp.file("zebra.gif"), {1});
    FMT_SetLoadFormat(kFmtGif);
    {
        BatchDialog d(nullptr, QString::fromStdString(tmp.path().string()));
        choose(d, 295, kFmtBmp);
        // The Colors list offers what BMP saves, and starts at its first entry.
        QComboBox* colors = control<QComboBox>(d, 296);
        ASSERT_GT(colors->count(), 0);
        EXPECT_EQ(colors->itemText(0), "Monochrome");
        // Row 1 is zebra.gif, so only photo.gif is left for the job.
        d.files()->item(1)->setSelected(false);
        d.command(313 + 1);  // Gray
        d.command(311);      // Dither
        d.command(320);
        ASSERT_EQ(d.job().size(), 1u);
        EXPECT_EQ(d.job()[0].input, "PHOTO.GIF");
        EXPECT_EQ(d.job()[0].output, "PHOTO.BMP");
        EXPECT_EQ(BAT_Options().color, 0);
        EXPECT_EQ(BAT_Options().dither, 1);
    }
    {
        // The options keep their values; the toggle deselects every row.
        BatchDialog d(nullptr, QString::fromStdString(tmp.path().string()));
        EXPECT_TRUE(control<QRadioButton>(d, 314)->isChecked());
        EXPECT_TRUE(control<QCheckBox>(d, 311)->isChecked());
        // The three presses clear both rows, select both and clear them again, so the job at the
        // end is empty. The button is named for what its next press does, hence SELECT once
        // nothing is selected.
        d.command(329);
        EXPECT_EQ(control<BitmapButton>(d, 329)->name(), "SELECT");
        EXPECT_TRUE(d.files()->selectedItems().isEmpty());
        d.command(329);
        EXPECT_EQ(d.files()->selectedItems().size(), 2);
        d.command(329);
        d.command(320);
        EXPECT_TRUE(d.job().empty());
    }
}

TEST_F(BatchDialogTest, EditingOutputNamesWalksTheSelectedRows) {
    for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) writeBmp(n);
    BatchDialog d(nullptr, QString::fromStdString(tmp.path().string()));
    // The rows need a layout before visualItemRect() can give a place to click.
    d.show();
    settle();
    QLineEdit* edit = control<QLineEdit>(d, 258);
    // Row 1 is the gap that the walk through the names has to skip.
    d.files()->item(1)->setSelected(false);
    // A press on the right half of a selected row begins its edit.
    const QRect r0 = d.files()->visualItemRect(d.files()->item(2));
    QTest::mouseClick(d.files()->viewport(), Qt::LeftButton, {}, QPoint(r0.right() - 5, r0.center().y()));
    ASSERT_EQ(d.editedRow(), 2);
    EXPECT_EQ(edit->text(), "c.GIF");
    EXPECT_EQ(d.caretRow(), 2);
    // An empty name, or one with a folder in it, changes nothing.
    edit->clear();
    // While a name is being edited, command 1 accepts the name and does not close the dialog.
    // After a refusal the edit stays on row 2, so the next good name still lands there.
    d.command(1);
    EXPECT_EQ(d.outputName(2), "c.GIF");
    edit->setText("x/y.gif");
    d.command(1);
    EXPECT_EQ(d.outputName(2), "c.GIF");
    // Check accepts and goes on to the next selected row, wrapping to row 0.
    edit->setText("third.gif");
    d.command(1);
    EXPECT_EQ(d.outputName(2), "third.gif");
    EXPECT_EQ(d.editedRow(), 0);
    edit->setText("first.gif");
    // Return does the same as command 1.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(d.outputName(0), "first.gif");
    EXPECT_EQ(d.editedRow(), 2);  // back round: row 1 is not selected
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(d.editedRow(), -1);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(d.isVisible()) << "Escape ends the edit, not the dialog";
    // A press on an unselected row's right half does nothing.
    const QRect r1 = d.files()->visualItemRect(d.files()->item(1));
    QTest::mouseClick(d.files()->viewport(), Qt::LeftButton, {}, QPoint(r1.right() - 5, r1.center().y()));
    EXPECT_EQ(d.editedRow(), -1);
    d.command(320);
    // The job holds the selected rows only, so row 2 becomes entry 1. The edited names are
    // upper-cased like the others.
    ASSERT_EQ(d.job().size(), 2u);
    EXPECT_EQ(d.job()[0].output, "FIRST.GIF");
    EXPECT_EQ(d.job()[1].output, "THIRD.GIF");
}

// Runs the frame's Batch command, pressing "Batch!" in the dialog it opens;
// `during` runs once the run has begun.
void runBatch(FrameWindow& f, const std::string& dir, std::function<void()> during = {}) {
    // The command below blocks in the dialog's modal loop, so the press has to be queued
    // beforehand; the timer fires inside that loop. The lambda holds copies of both arguments.
    QTimer::singleShot(0, [dir, during] {
        auto* d = qobject_cast<BatchDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->enterDirectory(QString::fromStdString(dir));
        // Queued before the press, so it fires when the run first lets events through.
        if (during) QTimer::singleShot(0, during);
        d->command(320);
    });
    f.command(kCmdBatch);
}

TEST_F(BatchDialogTest, RunThroughTheFrameConvertsClosesAndReports) {
    FrameWindow& f = makeFrame();
    for (const char* n : {"one.bmp", "two.bmp"}) writeBmp(n, 24);
    EXPECT_TRUE(f.commandEnabled(kCmdBatch));
    // The counter spans the whole program, so the test compares with its value before the run.
    const int runs = BAT_GetRunsCount();
    QRect strip;
    QString stripText;
    // The strip is looked up during the run and its geometry and text are copied, to be checked
    // after the run has ended. If it is never found, the empty rectangle fails the width check.
    runBatch(f, tmp.path().string(), [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "300" && w->isVisible()) {
                strip = w->geometry();
                if (auto* l = w->findChild<QLabel*>("257")) stripText = l->text();
            }
    });
    settle();
    EXPECT_EQ(BAT_GetRunsCount(), runs + 1);
    EXPECT_FALSE(BAT_IsRunning());
    // The job's names are in upper case, and so are the files on disk.
    EXPECT_TRUE(std::filesystem::exists(tmp.file("ONE.GIF")));
    EXPECT_TRUE(std::filesystem::exists(tmp.file("TWO.GIF")));
    EXPECT_TRUE(f.views().empty()) << "each window is closed after its save";
    ASSERT_FALSE(ui.shown.empty());
    EXPECT_EQ(ui.shown.back().caption, "BATCH");
    EXPECT_EQ(ui.shown.back().text, "Batch Processing Complete");
    EXPECT_EQ(strip.x(), 0);
    EXPECT_EQ(strip.width(), 640);
    // QRect::bottom() is the last row inside the rectangle, here 479, so one is added to get the
    // edge.
    EXPECT_EQ(strip.bottom() + 1, 480);
    EXPECT_EQ(stripText, "Batch Running -- Hit the ESCAPE key to abort...");
}

TEST_F(BatchDialogTest, EscapeToTheFrameAbortsTheRun) {
    FrameWindow& f = makeFrame();
    for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) writeBmp(n);
    runBatch(f, tmp.path().string(), [&] {
        // Posted and not sent, so the key arrives through the event queue while the run is going
        // on. Qt deletes a posted event itself.
        QCoreApplication::postEvent(&f, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    settle();
    EXPECT_EQ(ui.shown.back().text, "Batch Processing Aborted");
    // The first file is finished and the last never started. Nothing is checked for B.GIF, as the
    // abort may come before or after it.
    EXPECT_TRUE(std::filesystem::exists(tmp.file("A.GIF")));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("C.GIF")));
    EXPECT_FALSE(BAT_IsRunning());
}

TEST_F(BatchDialogTest, CancelBatchYesStopsTheRun) {
    FrameWindow& f = makeFrame();
    writeBmp("a.bmp");
    // The extension gets the file listed, but five bytes are too few for a bitmap, so loading it
    // fails between two good files.
    test::writeFile(tmp.file("b.bmp"), {'B', 'M', 1, 2, 3});
    writeBmp("c.bmp");
    ui.answers = {MsgAnswer::Yes};
    runBatch(f, tmp.path().string());
    settle();
    // At least two messages are needed: the question comes first, and the closing report is the
    // last.
    ASSERT_GE(ui.shown.size(), 2u);
    EXPECT_NE(ui.shown[0].text.find("Cancel Batch?"), std::string::npos);
    EXPECT_EQ(ui.shown.back().text, "Batch Processing Aborted");
    EXPECT_TRUE(std::filesystem::exists(tmp.file("A.GIF")));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("C.GIF")));
}

// The saves of a run are written on a worker; a failed one asks "Cancel
// Batch?" through this thread, and Yes stops the run there.
TEST_F(BatchDialogTest, FailedSaveAsksFromTheGuiThreadAndYesStops) {
    FrameWindow& f = makeFrame();
    // Takes the place of the fixture's `ui` for this test, so the messages are read from here. It
    // is declared before the scope object and therefore outlives it.
    test::ThreadRecordingUi threadUi;
    ScopedUi scoped(threadUi);
    for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) writeBmp(n);
    // A folder already has the name of the second output, so that save fails while the loading of
    // b.bmp does not.
    std::filesystem::create_directory(tmp.file("B.GIF"));  // no file can be written there
    threadUi.answers = {MsgAnswer::Yes};
    runBatch(f, tmp.path().string());
    settle();
    ASSERT_GE(threadUi.shown.size(), 2u);
    EXPECT_NE(threadUi.shown[0].text.find("Cancel Batch?"), std::string::npos) << threadUi.shown[0].text;
    EXPECT_EQ(threadUi.shown.back().text, "Batch Processing Aborted");
    // Every message must come from the test's own thread, even though the failure happens on the
    // worker.
    for (std::thread::id t : threadUi.threads) EXPECT_EQ(t, std::this_thread::get_id());
    EXPECT_TRUE(std::filesystem::exists(tmp.file("A.GIF")));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("C.GIF")));
    EXPECT_FALSE(BAT_IsRunning());
}

// Goes through each color entry of three formats and takes the expected state from
// FMT_SaveOptions, so no table of formats is repeated here.
TEST_F(BatchDialogTest, CompressBoxFollowsTheClassSaveOptions) {
    writeBmp("a.bmp");
    BatchDialog d(nullptr, QString::fromStdString(tmp.path().string()));
    QCheckBox* box = control<QCheckBox>(d, 315);
    QComboBox* colors = control<QComboBox>(d, 296);
    for (int row : {int(kFmtRle), int(kFmtTif), int(kFmtBmp)}) {
        choose(d, 295, row);
        for (int i = 0; i < colors->count(); ++i) {
            colors->setCurrentIndex(i);
            d.command(296);
            const std::uint8_t opts = FMT_SaveOptions(row, colors->itemData(i).toInt());
            EXPECT_EQ(box->isEnabled(), (opts & kSaveCompressible) != 0) << row << " " << i;
            // The compressed bit requires a checked box, and neither bit an unchecked one. With
            // the compressible bit alone either state is valid, so only the enabling is checked.
            if (opts & kSaveCompressed) {
                EXPECT_TRUE(box->isChecked()) << row << " " << i;
            } else if (!(opts & kSaveCompressible)) {
                EXPECT_FALSE(box->isChecked()) << row << " " << i;
            }
        }
    }
}

}  // namespace
}  // namespace hm::test
