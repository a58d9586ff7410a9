/*
 * Drives the viewer's frame window through commands, clicks, keys and plugin messages, then checks
 * the image records, painted pixels, menus, status bars and questions that result. Each test
 * starts with makeFrame(), which also installs the recording UI service; answers are queued in
 * ui.answers before a window is closed, and the messages are read back from ui.shown. settle()
 * runs posted events and deferred deletes, so checks on window sizes and on destroyed windows come
 * after it. Expected colors come from the DIB itself, a palette or a reference PNG, and are
 * compared with what shown() grabs.
 */
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <set>

#include "image/color_tables.h"
#include "image/image_record.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "shell/frame_messages.h"
#include "formats/loadinfo.h"
#include "shell/views/about_box.h"
#include "shell/views/controls_widgets.h"
#include "shell/views/image_view.h"
#include "shell/views/tests/gui_support.h"
#include "tests/support/test_support.h"

namespace hm::test {
namespace {

const std::string kGradient = sourcePath("samples/gradient.bmp");  // 96 x 64, 24 bits
const std::string kPalette = sourcePath("samples/palette.bmp");    // 160 x 120, 8 bits

// The pixels the window shows of its image (the viewport's top-left part).
QImage shown(ImageView* v) {
    // The viewport may be larger or smaller than the image, so the copy is cut to the smaller of
    // the two each way. Its pixel (0, 0) is the image's own first pixel only while the window is
    // not scrolled.
    const Dib* d = IMG_GetDib(v->model());
    const QImage all = v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return all.copy(0, 0, std::min(all.width(), int(d->width())), std::min(all.height(), int(d->height())));
}

Dib bigDib(int w, int h) { return patternDib(w, h, 24); }

using Viewer = GuiTest;

TEST_F(Viewer, OpensAFileSizedToFitWithStatus) {
    FrameWindow& f = makeFrame();
    ImageView* v = f.openPath(QString::fromStdString(kGradient), kFmtBmp);
    ASSERT_NE(v, nullptr);
    settle();
    EXPECT_EQ(v->subWindow()->windowTitle(), QFileInfo(QString::fromStdString(kGradient)).absoluteFilePath());
    EXPECT_EQ(v->viewport()->size(), QSize(96, 64)) << "the window fits the image";
    EXPECT_FALSE(v->bars().x.shown);
    EXPECT_FALSE(v->bars().y.shown);
    EXPECT_EQ(f.activeView(), v);
    EXPECT_EQ(f.localBar()->text().toStdString(),
              "Type: 24-Bit, Size: 96 x 64, Format: " + FMT_GetDescription(kFmtBmp) + ", Flags: Uncompressed; Color");
    EXPECT_TRUE(f.systemBar()->text().startsWith("Free System Resources:"));
    // What is shown is the image's own pixels on a true-color display.
    const RgbImage want = dibToRgb(*IMG_GetDib(v->model()));
    const QImage got = shown(v);
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 96; x += 5) {
            // The RGB bytes are packed without row padding: pixel (5, 7) starts at (7 * 96 + 5) *
            // 3 = 2031. Steps of 7 and 5 give 10 rows by 20 columns, 200 samples in all.
            const std::size_t at = (std::size_t(y) * 96 + x) * 3;
            EXPECT_EQ(got.pixel(x, y), qRgb(want.rgb[at], want.rgb[at + 1], want.rgb[at + 2])) << x << "," << y;
        }
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(Viewer, EmptyAndClosedWindowsInTheLocalBar) {
    FrameWindow& f = makeFrame();
    EXPECT_EQ(f.localBar()->text(), "<< No Active Image >>");
    f.command(kCmdNew);
    settle();
    ASSERT_NE(f.activeView(), nullptr);
    EXPECT_EQ(f.activeView()->title(), "Image1");
    EXPECT_EQ(f.localBar()->text(), "<< Empty Window >>");
    f.command(kCmdClose);
    settle();
    EXPECT_EQ(f.activeView(), nullptr);
    EXPECT_EQ(f.localBar()->text(), "<< No Active Image >>");
    f.command(kCmdNew);
    settle();
    EXPECT_EQ(f.activeView()->title(), "Image2") << "the number runs on for the session";
}

TEST_F(Viewer, PalettePathsOnEightAndFourBitDisplays) {
    // The colors a display of that depth may show, as opaque QRgb values: the 256 entries of the
    // 3-3-2 palette and the default 16.
    std::set<QRgb> palette332, sixteen;
    for (std::uint32_t i = 0; i < 256; ++i) {
        const Rgb c = DIB_Palette332(i);
        palette332.insert(qRgb(c.r, c.g, c.b));
    }
    for (const Rgb& c : DEFAULT16_Palette) sixteen.insert(qRgb(c.r, c.g, c.b));
    struct Case {
        int bits;
        int screenBitmaps;  // 0 always, 2 never: both the cached image and the paint path
        const std::set<QRgb>* allowed;
    };
    for (const Case c : {Case{8, 0, &palette332}, Case{8, 2, &palette332}, Case{4, 0, &sixteen}, Case{4, 2, &sixteen}}) {
        // Depth and bitmap policy are set before the frame and its views exist, so each image is
        // opened under them.
        setDisplay(640, 480, c.bits);
        SET_Set(kSetScreenBitmaps, std::int16_t(c.screenBitmaps));
        FrameWindow& f = makeFrame();
        for (const std::string& file : {kGradient, kPalette}) {
            if (c.bits == 8 && file == kPalette) continue;  // an 8-bit image shows its own colors there
            ImageView* v = f.openPath(QString::fromStdString(file), kFmtBmp);
            ASSERT_NE(v, nullptr);
            settle();
            // Confirms that the case really takes the path it is meant for: a cached screen bitmap
            // with setting 0, none with setting 2.
            EXPECT_EQ(IMG_GetBitmap(v->model()) != nullptr, c.screenBitmaps == 0);
            const QImage img = shown(v);
            std::set<QRgb> seen;
            // The alpha byte is forced to 0xFF because qRgb() makes opaque values, and the set
            // compares all 32 bits.
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) seen.insert(img.pixel(x, y) | 0xFF000000u);
            for (QRgb p : seen) EXPECT_TRUE(c.allowed->count(p)) << std::hex << p << " on " << c.bits << " bits";
            EXPECT_GT(seen.size(), 3u) << "dithered, not flat";
        }
        // Without this the next makeFrame() would build its new frame while the old one was still
        // alive, as the assignment destroys the old one only afterwards.
        frame.reset();
    }
}

TEST_F(Viewer, LargeImageIsClippedAndScrolls) {
    FrameWindow& f = makeFrame();
    ImageView* v = f.newView();
    IMG_ReplaceDib(v->model(), bigDib(1500, 1000));
    v->fitToImage();
    settle();
    const QSize area = f.mdiArea()->viewport()->size();
    EXPECT_LE(v->subWindow()->x() + v->subWindow()->width(), area.width());
    EXPECT_LE(v->subWindow()->y() + v->subWindow()->height(), area.height());
    ASSERT_TRUE(v->bars().x.shown);
    ASSERT_TRUE(v->bars().y.shown);
    // The offset is the first column shown, so the largest one is the image width less the width
    // in view; at that offset the last column shown is 1499.
    EXPECT_EQ(v->bars().x.max, 1500 - v->viewport()->width()) << "the last column can be reached";
    EXPECT_EQ(v->bars().y.max, 1000 - v->viewport()->height());

    // Shift+Page Down scrolls one client width to the right.
    v->setFocus();
    QTest::keyClick(v, Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(v->model().current->scrollX, v->viewport()->width());
    EXPECT_EQ(v->model().current->scrollY, 0);
    QTest::keyClick(v, Qt::Key_Down);
    EXPECT_EQ(v->model().current->scrollY, 10);
    // To the far end, then a frame large enough and a fit: all shown from 0.
    v->scrollAxis(Qt::Horizontal, ScrollCode::Thumb, v->bars().x.max);
    v->scrollAxis(Qt::Vertical, ScrollCode::Thumb, v->bars().y.max);
    EXPECT_EQ(v->model().current->scrollX, v->bars().x.max);
    // The frame is made larger than the image on both sides, and the window is moved to the
    // origin, so that neither the area nor the window's position limits the fit.
    f.resize(1700, 1200);
    settle();
    v->subWindow()->move(0, 0);
    // A right click fits the window to the image. The offsets left at the far end must return to
    // 0, since nothing is left to scroll and an old offset would hide the first rows and columns.
    QTest::mouseClick(v->viewport(), Qt::RightButton);
    settle();
    EXPECT_EQ(v->viewport()->size(), QSize(1500, 1000));
    EXPECT_FALSE(v->bars().x.shown);
    EXPECT_EQ(v->model().current->scrollX, 0);
    EXPECT_EQ(v->model().current->scrollY, 0);
}

TEST_F(Viewer, LeftClickPopsUpEditOrColors) {
    FrameWindow& f = makeFrame();
    int popped = 0;
    // The runner takes the place of showing the menu, so no popup waits for a user; it notes just
    // which one was asked for. A left click asks for the edit popup in an empty window and for the
    // colors popup over an image.
    f.popupRunner = [&](QMenu*, int id) { popped = id; };
    ImageView* empty = f.newView();
    settle();
    QTest::mouseClick(empty->viewport(), Qt::LeftButton);
    EXPECT_EQ(popped, kPopupEdit);
    ImageView* img = f.openPath(QString::fromStdString(kGradient), kFmtBmp);
    settle();
    QTest::mouseClick(img->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(popped, kPopupColors);
    // The popup was brought up to date for the image: a 24-bit color image.
    EXPECT_TRUE(f.popup(kPopup24Bit)->menuAction()->isChecked());
    EXPECT_TRUE(f.action(kCmdColor)->isChecked());
    EXPECT_FALSE(f.action(kCmdInc24)->isEnabled());
}

TEST_F(Viewer, MenuEnablingFollowsTheActiveWindow) {
    FrameWindow& f = makeFrame();
    EXPECT_EQ(f.action(kCmdOpen)->text(), "&Open...\tCtrl+O");
    // The actions of a popup are brought up to date by updatePopup(), so it is called before their
    // state is read, and again after each change.
    f.updatePopup(kPopupColors);
    EXPECT_FALSE(f.popup(kPopup256)->menuAction()->isEnabled());
    EXPECT_FALSE(f.action(kCmdColor)->isEnabled());
    f.updatePopup(kPopupWindow);
    EXPECT_FALSE(f.action(kCmdCloseAll)->isEnabled());
    EXPECT_FALSE(f.commandEnabled(kCmdClose));
    ImageView* v = f.openPath(QString::fromStdString(kGradient), kFmtBmp);
    settle();
    // Only the record's depth is raised to 32; the DIB keeps its 24 bits. That gives the command
    // for decreasing to 24 something to do, while increasing to 32 is disabled because the image
    // counts as being there already.
    IMG_SetField(v->model(), kFieldBitDepth, 32);
    f.updatePopup(kPopupColors);
    EXPECT_TRUE(f.action(kCmdDec24)->isEnabled());
    EXPECT_FALSE(f.action(kCmdInc32)->isEnabled());
    f.command(kCmdDec24);
    f.updatePopup(kPopupColors);
    EXPECT_TRUE(f.popup(kPopup24Bit)->menuAction()->isChecked());
    f.updatePopup(kPopupWindow);
    EXPECT_TRUE(f.action(kCmdCloseAll)->isEnabled());
    // An image can be printed.
    f.updatePopup(kPopupFile);
    EXPECT_TRUE(f.action(kCmdPrint)->isEnabled());
    EXPECT_TRUE(f.action(kCmdClose)->isEnabled());
}

TEST_F(Viewer, HelpPagesOpenInTheBrowser) {
    FrameWindow& f = makeFrame();
    QUrl opened;
    // The opener receives the address in place of a browser.
    f.helpOpener = [&](const QUrl& u) { opened = u; };
    f.command(kCmdHelpUsing);
    EXPECT_TRUE(opened.toLocalFile().endsWith("/help/using_help.html")) << opened.toString().toStdString();
    EXPECT_TRUE(QFileInfo(opened.toLocalFile()).isFile());
    f.command(kCmdHelpIndex);
    EXPECT_TRUE(opened.toLocalFile().endsWith("/help/index.html"));
    // Cleared so that the page seen after F1 cannot be one left from the commands above.
    opened.clear();
    QTest::keyClick(&f, Qt::Key_F1);
    EXPECT_TRUE(opened.toLocalFile().endsWith("using_help.html")) << "F1 is help on help";
}

TEST_F(Viewer, CloseQuestionKeepsTheImageWhenTheSaveFails) {
    FrameWindow& f = makeFrame();
    ImageView* v = f.newView();
    IMG_ReplaceDib(v->model(), patternDib(20, 10, 24));
    settle();
    // Replacing the DIB marks the image as modified, which is the condition for the question on
    // closing.
    ASSERT_TRUE(IMG_TestFlag(v->model(), kImgModified));
    // A QPointer turns null when the window is destroyed, so it can tell a refused close from a
    // completed one without touching a dead object.
    QPointer<QMdiSubWindow> sub = v->subWindow();
    ui.answers = {MsgAnswer::Cancel};
    sub->close();
    settle();
    ASSERT_TRUE(sub);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Image1 has been changed.  Save file before closing?");
    EXPECT_EQ(ui.shown[0].buttons, MsgButtons::YesNoCancel);
    // Yes with nowhere to save: the image stays.
    ui.answers = {MsgAnswer::Yes};
    sub->close();
    settle();
    EXPECT_TRUE(sub);
    // Shift closes without a question; so does a running batch.
    ui.clear();
    ERR_SetBatchRunning(true);
    // queryClose() is called directly and answers 1, meaning the window may go, without closing
    // it. The window is thus still there for the Shift case.
    EXPECT_EQ(v->queryClose(), 1);
    ERR_SetBatchRunning(false);
    shift = true;
    sub->close();
    settle();
    EXPECT_FALSE(sub);
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(Viewer, CloseQuestionYesSavesToTheFile) {
    TempDir tmp;
    const std::string path = tmp.file("copy.bmp");
    // A copy is used because answering Yes writes over the file, and the sample has to stay as it
    // is for the other tests.
    writeFile(path, readFile(kGradient));
    FrameWindow& f = makeFrame();
    ImageView* v = f.openPath(QString::fromStdString(path), kFmtBmp);
    ASSERT_NE(v, nullptr);
    IMG_ReplaceDib(v->model(), patternDib(30, 20, 24));
    QPointer<QMdiSubWindow> sub = v->subWindow();
    ui.answers = {MsgAnswer::Yes};
    sub->close();
    settle();
    EXPECT_FALSE(sub);
    Dib back;
    FMT_SetLoadFormat(kFmtBmp);
    ASSERT_TRUE(FMT_LoadFile(path, &back));
    // The file held a 96 x 64 image before the close, so a width of 30 read back proves that the
    // new image was saved.
    EXPECT_EQ(back.width(), 30u);
}

TEST_F(Viewer, CloseAllAsksEachWindowAndStopsAtARefusal) {
    FrameWindow& f = makeFrame();
    for (int i = 0; i < 3; ++i) IMG_ReplaceDib(f.newView()->model(), patternDib(8, 8, 24));
    settle();
    // The second window refuses, so the third is not asked: two questions. The first window,
    // answered No, stays open as well, which shows that nothing is closed until every window has
    // agreed.
    ui.answers = {MsgAnswer::No, MsgAnswer::Cancel};
    f.command(kCmdCloseAll);
    EXPECT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(f.views().size(), 3u) << "the refusal keeps them all";
    ui.answers = {MsgAnswer::No, MsgAnswer::No, MsgAnswer::No};
    f.command(kCmdCloseAll);
    settle();
    EXPECT_TRUE(f.views().empty());
    EXPECT_EQ(f.localBar()->text(), "<< No Active Image >>");
}

TEST_F(Viewer, StatusBarModesTakeTheirHeight) {
    setDisplay(640, 480, 8);
    FrameWindow& f = makeFrame();
    const int client = f.centralWidget()->height();
    EXPECT_EQ(f.mdiArea()->height(), client - 38) << "two 19-pixel bars on a 480-line screen";
    EXPECT_EQ(f.localBar()->geometry(), QRect(0, client - 38, f.centralWidget()->width(), 19));
    EXPECT_EQ(f.systemBar()->y(), client - 19);
    // No settle() follows, so the new layout must be in place when the call returns.
    STB_SetMode(kStatusNone);
    EXPECT_EQ(f.mdiArea()->height(), client) << "mode 0 gives the MDI area everything at once";
    EXPECT_FALSE(f.systemBar()->isVisible());
    // Both bars are switched on again, as the mode is set through a free function and not on this
    // frame.
    STB_SetMode(kStatusBoth);
}

TEST_F(Viewer, MenuHelpLineInTheSystemBar) {
    FrameWindow& f = makeFrame();
    STB_MenuSelect(kCmdOpen, false);
    EXPECT_EQ(f.systemBar()->text().toStdString(), STR_Load(16398));
    STB_MenuClosed();
    EXPECT_TRUE(f.systemBar()->text().startsWith("Free System Resources:"));
    // The text travels as the address of a C string cast to an integer; the literal outlives the
    // call.
    MPFRAMEWNDPROC(kMsgStatusText, 0, reinterpret_cast<std::intptr_t>("from a plugin"));
    EXPECT_EQ(f.systemBar()->text(), "from a plugin");
}

TEST_F(Viewer, MessageInterfaceOpensFilesInWindows) {
    FrameWindow& f = makeFrame();
    // The result is the window's id, the number the later messages take to say which window they
    // mean. Zero would mean that no window was opened.
    const std::intptr_t w = MPFRAMEWNDPROC(kMsgOpenFile, std::uintptr_t(-1), reinterpret_cast<std::intptr_t>(kGradient.c_str()));
    ASSERT_NE(w, 0);
    settle();
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgActiveWindow, 0, 0), w);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgGetField, std::uintptr_t(w), kFieldBitDepth), 24);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgGetField, std::uintptr_t(w), kFieldFormatIndex), kFmtBmp);
    const std::intptr_t e = MPFRAMEWNDPROC(kMsgNewWindow, 0, 0);
    ASSERT_NE(e, 0);
    EXPECT_EQ(f.views().size(), 2u);
    // 5721: fit a window to a DIB handed in.
    const std::uintptr_t dib = FRM_StoreDib(patternDib(50, 40, 24));
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgFitToDib, std::uintptr_t(e), std::intptr_t(dib)), 1);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgSetDib, std::uintptr_t(e), std::intptr_t(dib)), 1);
    settle();
    EXPECT_EQ(f.activeView()->viewport()->size(), QSize(50, 40));
    // Closing a window makes its id stale.
    f.activeView()->subWindow()->close();
    settle();
    // A stale id gives 0 and does not reach for the closed window.
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgGetField, std::uintptr_t(e), kFieldBitDepth), 0);
}

TEST_F(Viewer, NewWindowsReadTheLoadRecord) {
    FrameWindow& f = makeFrame();
    struct Case {
        int planes, bits, gray, compressed, type;
        int wantDepth;
        bool wantColor;
        std::uint16_t origin;
    };
    // Planes times bits give the depth, as in 4 x 1 = 4 and 3 x 8 = 24, while 15 becomes 16 and 0
    // bits become 4. A gray value of 1 clears the color flag, but -1 does not. Types 0, 1 and 3
    // select the raster, vector and metafile origin.
    const Case cases[] = {
        {1, 1, 0, 0, 0, 1, true, kImgRasterOrigin},   {1, 0, 0, 1, 0, 4, true, kImgRasterOrigin},
        {4, 1, 1, 0, 0, 4, false, kImgRasterOrigin},  {1, 8, -1, 0, 1, 8, true, kImgVectorOrigin},
        {1, 15, 0, 0, 0, 16, true, kImgRasterOrigin}, {3, 8, 0, 0, 0, 24, true, kImgRasterOrigin},
        {1, 32, 0, 0, 3, 32, true, kImgMetafileOrigin},
    };
    for (const Case& c : cases) {
        LoadRecord rec;
        rec.planes = std::int16_t(c.planes);
        rec.bitsPerPixel = std::int16_t(c.bits);
        rec.gray = std::int16_t(c.gray);
        rec.compressed = std::int16_t(c.compressed);
        rec.type = std::int16_t(c.type);
        ImageView* v = f.newView();
        // The DIB has 24 bits in every case, so the depth checked below can only come from the
        // load record. The record is moved from here and must not be read again; each round makes
        // its own.
        v->installLoaded(patternDib(40, 30, 24), std::move(rec), kFmtBmp);
        const ImageRecord& r = *v->model().current;
        EXPECT_EQ(r.bitDepth, c.wantDepth) << c.planes << "x" << c.bits;
        EXPECT_EQ((r.flags & kImgColor) != 0, c.wantColor);
        EXPECT_EQ(r.compressed, c.compressed);
        EXPECT_TRUE(r.flags & c.origin);
        // A freshly loaded image counts as unchanged and has no undo step, so closing its window
        // has nothing to ask about.
        EXPECT_FALSE(r.flags & kImgModified);
        EXPECT_EQ(r.formatIndex, kFmtBmp);
        EXPECT_EQ(IMG_HasUndo(v->model()), 0);
        if (c.type == 3) {
            // The control strip is laid along the bottom edge, 26 pixels high and as wide as the
            // view, so the layout has to settle before its place is checked.
            settle();
            ASSERT_NE(v->vcr(), nullptr) << "a metafile window carries the control strip";
            EXPECT_EQ(v->vcr()->objectName(), "341");
            EXPECT_EQ(v->vcr()->geometry(), QRect(0, v->height() - 26, v->width(), 26));
        } else {
            EXPECT_EQ(v->vcr(), nullptr);
        }
    }
}

TEST_F(Viewer, ScreenBitmapsPolicyLeavesDeepImagesToThePaint) {
    SET_Set(kSetScreenBitmaps, 1);  // not for 16- and 24-bit images
    FrameWindow& f = makeFrame();
    ImageView* deep = f.openPath(QString::fromStdString(kGradient), kFmtBmp);
    ImageView* flat = f.openPath(QString::fromStdString(kPalette), kFmtBmp);
    ASSERT_TRUE(deep && flat);
    // Setting 1 splits by depth: the 24-bit gradient gets no cached bitmap, while the 8-bit
    // palette image does.
    EXPECT_EQ(IMG_GetBitmap(deep->model()), nullptr);
    EXPECT_NE(IMG_GetBitmap(flat->model()), nullptr);
    settle();
    // Painted from the DIB every time, and right.
    const RgbImage want = dibToRgb(*IMG_GetDib(deep->model()));
    // The second window may lie over this one, but grab() renders the widget itself, so what
    // covers it does not matter. Pixel (50, 20) starts at byte (20 * 96 + 50) * 3 = 5910.
    const QImage got = shown(deep);
    EXPECT_EQ(got.pixel(50, 20), qRgb(want.rgb[(20 * 96 + 50) * 3], want.rgb[(20 * 96 + 50) * 3 + 1],
                                      want.rgb[(20 * 96 + 50) * 3 + 2]));
}

TEST_F(Viewer, GrayEightBitImageFromTheCorpus) {
    HM_REQUIRE_CORPUS();
    FrameWindow& f = makeFrame();
    ImageView* v = f.openPath(QString::fromStdString(corpusDir() + "/bmp/goimg_bmp_8bpp.bmp"), kFmtBmp);
    ASSERT_NE(v, nullptr);
    settle();
    EXPECT_EQ(v->viewport()->size(), QSize(96, 73));
    EXPECT_EQ(v->model().current->bitDepth, 8);
    EXPECT_TRUE(f.localBar()->text().startsWith("Type: 256-Color, Size: 96 x 73"));
    const auto ref = readPng(corpusDir() + "/bmp/ref/goimg_bmp_8bpp.bmp.png");
    ASSERT_TRUE(ref);
    const QImage got = shown(v);
    int diff = 0;
    for (int y = 0; y < 73; ++y)
        for (int x = 0; x < 96; ++x) {
            const std::size_t at = (std::size_t(y) * 96 + x) * 3;
            const QRgb p = got.pixel(x, y);
            // Keeps the largest difference over all pixels and the three channels. The final 0
            // therefore demands an exact match with the reference.
            diff = std::max({diff, std::abs(qRed(p) - ref->rgb[at]), std::abs(qGreen(p) - ref->rgb[at + 1]),
                             std::abs(qBlue(p) - ref->rgb[at + 2])});
        }
    EXPECT_EQ(diff, 0);
}

}  // namespace
}  // namespace hm::test

namespace hm::test {
namespace {

TEST_F(Viewer, ColorsCommandsRecolorTheImageWithUndo) {
    FrameWindow& f = makeFrame();
    ImageView* v = f.openPath(QString::fromStdString(kGradient), kFmtBmp);
    ASSERT_NE(v, nullptr);
    settle();
    f.updatePopup(kPopupColors);
    ASSERT_TRUE(f.action(kCmd256Opt)->isEnabled());
    // The commands build on each other. The 24-bit image is first reduced to an 8-bit DIB, with
    // one undo step kept; gray then clears the color flag; the last command turns the DIB back to
    // 24 bits and marks the record as encoded, with mode 5.
    f.command(kCmd256Opt);
    ASSERT_EQ(IMG_GetDib(v->model())->bitCount(), 8);
    EXPECT_EQ(IMG_GetField(v->model(), kFieldBitDepth), 8);
    EXPECT_EQ(IMG_HasUndo(v->model()), 1);
    f.command(kCmdGray);
    EXPECT_EQ(IMG_TestFlag(v->model(), kImgColor), 0);
    f.command(kCmdCeg2048);
    EXPECT_EQ(v->model().current->cegEncoded, 1);
    EXPECT_EQ(v->model().current->cegMode, 5);
    EXPECT_EQ(IMG_GetDib(v->model())->bitCount(), 24);
    // None of the three commands may ask or report anything; the last text is printed if one did.
    EXPECT_TRUE(ui.shown.empty()) << ui.lastText();
}

}  // namespace
}  // namespace hm::test
