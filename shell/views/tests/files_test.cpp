/*
 * Drives a frame window through its commands and checks opening, saving, settings and the
 * clipboard from the user's side. A test assigns the dialogs hook before it sends the command that
 * opens a dialog; the hook fills in the controls and presses a button. What the hook sees is kept
 * in locals, which are checked once the command is done, along with the view, the files written
 * and the recorded message boxes. Calls to settle() let pending events finish before results are
 * read.
 */
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <cstdlib>

#include "platform/profile.h"
#include "shell/clipboard.h"
#include "shell/views/clipboard_bridge.h"
#include "shell/views/image_view.h"
#include "shell/views/tests/gui_support.h"
#include "tests/support/test_support.h"

namespace hm::test {
namespace {

// Controls carry their decimal id as object name, so 101 looks for "101". A wrong id or a wrong
// widget type both give null; the expectation records that but does not stop the caller, which
// still receives the null.
template <class W>
W* byId(QWidget& d, int id) {
    W* w = d.findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

// Types `name` into the file dialog, picks format `row` first when given,
// and presses OK.
void fillFileDialog(QDialog& d, const QString& name, int row = -1) {
    if (row >= 0) {
        QComboBox* c = byId<QComboBox>(d, 256);
        // The combo's entries hold format rows as item data, so the row must be turned into a
        // position first. A row that is not listed gives -1, and the assertion then leaves this
        // helper before OK is pressed.
        const int at = c->findData(row);
        ASSERT_GE(at, 0);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is
        // sent by hand.
        emit c->activated(at);
    }
    byId<QLineEdit>(d, 101)->setText(name);
    byId<QPushButton>(d, 1)->click();
}

using Files = GuiTest;

TEST_F(Files, OpenPcxSaveAsGifWith256ColorsAndReopen) {
    HM_REQUIRE_CORPUS();
    const std::string pcx = corpusDir() + "/pcx/irsx_24bit.pcx";
    TempDir t;
    FrameWindow& f = makeFrame();
    FMT_SetLoadFormat(kFmtPcx);
    // Starts as true so that the check after the command also fails if the hook never ran.
    bool formatButtonEnabled = true;
    dialogs = [&](QDialog& d) {
        formatButtonEnabled = byId<QPushButton>(d, 106)->isEnabled();
        EXPECT_EQ(d.windowTitle(), "Select a file to load");
        fillFileDialog(d, QString::fromStdString(pcx));
    };
    f.command(kCmdOpen);
    settle();
    ASSERT_NE(f.activeView(), nullptr);
    EXPECT_FALSE(formatButtonEnabled);
    ImageWindow& w = f.activeView()->model();
    ASSERT_EQ(w.current->bitDepth, 24);
    EXPECT_EQ(w.current->formatIndex, kFmtPcx);

    const QString out = QString::fromStdString(t.file("reopen.gif"));
    bool panel = false;
    dialogs = [&](QDialog& d) {
        EXPECT_EQ(byId<QPushButton>(d, 1)->text(), "&Save");
        QComboBox* c = byId<QComboBox>(d, 256);
        // GIF is chosen before the controls are read, since their states depend on the chosen
        // format.
        emit c->activated(c->findData(int(kFmtGif)));
        // GIF keeps up to 256 colors, always compressed.
        EXPECT_FALSE(byId<QRadioButton>(d, 61456)->isEnabled());
        EXPECT_TRUE(byId<QRadioButton>(d, 61444)->isChecked());
        EXPECT_TRUE(byId<QCheckBox>(d, 61696)->isChecked());
        byId<QPushButton>(d, 106)->click();
        EXPECT_EQ(d.width(), qobject_cast<FileDialogWidget*>(&d)->wideWidth());
        panel = true;
        fillFileDialog(d, out);
    };
    // Queued before the save, because going from 24 bits to 256 colors raises the question while
    // the command runs.
    ui.answers = {MsgAnswer::Yes};  // the color-loss question
    f.command(kCmdSaveAs);
    settle();
    EXPECT_TRUE(panel);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "About to destroy color information, continue?");
    EXPECT_EQ(f.activeView()->title(), out);
    EXPECT_EQ(f.activeView()->subWindow()->windowTitle(), out);
    // Saving reduces the image in the window as well as the one in the file.
    EXPECT_EQ(w.current->bitDepth, 8);
    EXPECT_FALSE(IMG_TestFlag(w, kImgModified));
    // Taken after the reduction: GIF stores palette pixels without loss, so the reopened file must
    // match with a difference of 0.
    const RgbImage saved = dibToRgb(w.current->dib);

    dialogs = [&](QDialog& d) { fillFileDialog(d, out); };
    FMT_SetLoadFormat(kFmtGif);
    f.command(kCmdOpen);
    settle();
    ASSERT_NE(f.activeView(), nullptr);
    ImageWindow& again = f.activeView()->model();
    EXPECT_EQ(again.current->formatIndex, kFmtGif);
    EXPECT_EQ(again.current->dib.bitCount(), 8);
    EXPECT_EQ(maxDifference(dibToRgb(again.current->dib), saved), 0);
}

TEST_F(Files, OpenDialogListsAndMissingNames) {
    TempDir t;
    writeFile(t.file("one.bmp"), readFile(sourcePath("samples/palette.bmp")));
    std::filesystem::create_directory(t.path() / "deeper");
    FrameWindow& f = makeFrame();
    FMT_SetLoadFormat(kFmtBmp);
    bool stayed = false;
    dialogs = [&](QDialog& d) {
        // A folder typed into the name box is entered.
        fillFileDialog(d, QString::fromStdString(t.path().string()));
        EXPECT_EQ(byId<QLabel>(d, 104)->text().toStdString(), t.path().string());
        EXPECT_TRUE(d.isVisible());
        // A name that does not exist keeps the dialog open.
        fillFileDialog(d, "missing.bmp");
        // Rejected is also the result of a dialog that has not finished, so visibility is what
        // tells the two apart.
        stayed = d.isVisible() && d.result() == QDialog::Rejected;
        // An emptied name box disables OK.
        QLineEdit* e = byId<QLineEdit>(d, 101);
        e->clear();
        // clear() emits textChanged but not textEdited, so the user's edit is imitated here.
        emit e->textEdited(QString());
        EXPECT_FALSE(byId<QPushButton>(d, 1)->isEnabled());
        // A double click in the file list acts as OK.
        QListWidget* files = byId<QListWidget>(d, 102);
        // Only one.bmp is counted; the folder "deeper" does not belong in the file list.
        ASSERT_EQ(files->count(), 1);
        emit files->itemClicked(files->item(0));
        EXPECT_EQ(e->text(), "one.bmp");
        emit files->itemDoubleClicked(files->item(0));
    };
    f.command(kCmdOpen);
    settle();
    EXPECT_TRUE(stayed);
    ASSERT_NE(f.activeView(), nullptr);
    EXPECT_EQ(f.activeView()->title().toStdString(), t.file("one.bmp"));
}

TEST_F(Files, SettingsDialogWritesOnlyWhatChanged) {
    TempDir t;
    const std::string profile = t.file("win.ini");
    ::setenv("HUEMASON_PROFILE", profile.c_str(), 1);
    PRO_Reset();
    FrameWindow& f = makeFrame();
    // Button 2 cancels, and a cancelled dialog must not even create the profile file.
    dialogs = [&](QDialog& d) { byId<QPushButton>(d, 2)->click(); };
    f.command(kCmdSettings);
    EXPECT_FALSE(std::filesystem::exists(profile));
    dialogs = [&](QDialog& d) {
        EXPECT_EQ(byId<QComboBox>(d, 337)->currentText(), "Floyd-Steinberg");
        EXPECT_EQ(byId<QComboBox>(d, 319)->currentText(), "CEG");
        EXPECT_TRUE(byId<QRadioButton>(d, 309)->isChecked());
        EXPECT_EQ(byId<QLineEdit>(d, 318)->text(), "100");
        byId<QComboBox>(d, 337)->setCurrentIndex(3);
        byId<QComboBox>(d, 328)->setCurrentIndex(2);  // the local bar only
        byId<QPushButton>(d, 1)->click();
    };
    f.command(kCmdSettings);
    settle();
    const std::vector<std::uint8_t> b = readFile(profile);
    // The whole file is compared, so a default written for an untouched control would fail. The
    // combo positions 3 and 2 appear as the stored values.
    EXPECT_EQ(std::string(b.begin(), b.end()), "[Tintor]\nstatus_wnd=2\ndither_type=3\n");
    EXPECT_TRUE(f.systemBar()->isHidden());
    EXPECT_FALSE(f.localBar()->isHidden());
    ::unsetenv("HUEMASON_PROFILE");
    PRO_Reset();
}

TEST_F(Files, CopyCloseAndPasteIntoAnotherWindow) {
    FrameWindow& f = makeFrame();
    ImageView* a = f.newView();
    IMG_ReplaceDib(a->model(), patternDib(30, 20, 8, 100));
    a->model().current->bitDepth = 8;
    const std::vector<std::uint8_t> copied = a->model().current->dib.bytes();
    settle();
    f.command(kCmdCopy);
    // QPointer turns null when its object is deleted, so the later check proves that the window
    // was destroyed and not merely hidden. The paste therefore cannot lean on the source window.
    QPointer<QMdiSubWindow> sub = a->subWindow();
    shift = true;  // no question
    sub->close();
    settle();
    shift = false;
    ASSERT_FALSE(sub);

    ImageView* b = f.newView();
    // Size and depth differ from the copied 30 x 20, 8-bit image, so the paste has to replace the
    // whole bitmap.
    IMG_ReplaceDib(b->model(), patternDib(5, 5, 24));
    const std::vector<std::uint8_t> before = b->model().current->dib.bytes();
    settle();
    EXPECT_TRUE(f.commandEnabled(kCmdPaste));
    f.command(kCmdPaste);
    settle();
    ASSERT_TRUE(IMG_GetDib(b->model()));
    EXPECT_EQ(b->model().current->dib.bytes(), copied);
    // Undo takes the paste back, a second Undo brings it again.
    f.command(kCmdUndo);
    EXPECT_EQ(b->model().current->dib.bytes(), before);
    f.command(kCmdUndo);
    EXPECT_EQ(b->model().current->dib.bytes(), copied);

    // The desktop clipboard renders the store on request.
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->hasFormat("image/png"));
    const Dib fromBmp = GUI_DibFromBmpFile(m->data("image/bmp"));
    ASSERT_TRUE(fromBmp);
    // The BMP must keep the bytes exactly, while the PNG below is compared by color only, as its
    // decoded layout may differ.
    EXPECT_EQ(fromBmp.bytes(), copied);
    const Dib fromPng = GUI_DibFromEncoded(m->data("image/png"));
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(maxDifference(dibToRgb(fromPng), dibToRgb(fromBmp)), 0);
}

TEST_F(Files, PasteFromAnotherProgramAndTextOnly) {
    FrameWindow& f = makeFrame();
    ImageView* v = f.newView();
    settle();
    QGuiApplication::clipboard()->setText("just text");
    settle();
    EXPECT_FALSE(f.commandEnabled(kCmdPaste));
    // A picture of another program (a PNG), read with the size caps.
    QImage img(7, 5, QImage::Format_RGB32);
    img.fill(qRgb(10, 200, 30));
    // One red pixel off the center column's middle row exposes flipped rows or swapped channels.
    img.setPixel(3, 2, qRgb(255, 0, 0));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    // The clipboard takes ownership in setMimeData, so the test does not delete it.
    auto* mime = new QMimeData;
    mime->setData("image/png", png);
    QGuiApplication::clipboard()->setMimeData(mime);
    settle();
    EXPECT_TRUE(f.commandEnabled(kCmdPaste));
    f.command(kCmdPaste);
    settle();
    const Dib* d = IMG_GetDib(v->model());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width(), 7u);
    EXPECT_EQ(d->bitCount(), 24);
    EXPECT_TRUE(IMG_TestFlag(v->model(), kImgColor));
    const RgbImage rgb = dibToRgb(*d);
    // Row 2, column 3 of a 7-pixel-wide image with 3 bytes per pixel: (14 + 3) * 3 = 51. The fill
    // there would read 10 and 200 instead of 255 and 0.
    const std::size_t at = (2 * 7 + 3) * 3;
    EXPECT_EQ(rgb.rgb[at], 255);
    EXPECT_EQ(rgb.rgb[at + 1], 0);

    // A BMP whose header claims more than it holds is refused quietly.
    QByteArray bad = GUI_BmpFileOf(patternDib(4, 4, 24));
    // The height follows the 14-byte file header and the 4-byte size and width fields. Changing
    // its low byte turns 4 rows into 127, far more than the data holds.
    bad[14 + 8] = char(0x7F);  // height
    EXPECT_FALSE(GUI_DibFromBmpFile(bad));
    // One pixel over the side limit; a single row at one bit per pixel keeps the test image small.
    EXPECT_FALSE(GUI_DibFromImage(QImage(kPasteMaxSide + 1, 1, QImage::Format_Mono)));
}

}  // namespace
}  // namespace hm::test
