/*
 * Checks the hand-drawn widgets by grabbing their pictures and counting or probing pixels,
 * together with draw counters and emitted signals. The progress popup and the load window are fed
 * through the calls a running operation would make, so the order of those calls is part of what is
 * tested. Other tests cover the handover of a file between two copies of the program over a local
 * socket, and a script that takes a picture of the running viewer. Where another process or the
 * socket is involved, the tests keep the event loop turning and poll with a limit.
 */
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QStandardPaths>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "formats/loadinfo.h"
#include "shell/startup.h"
#include "shell/views/about_box.h"
#include "shell/views/controls_widgets.h"
#include "shell/views/loadinfo_window.h"
#include "shell/views/single_instance.h"
#include "shell/views/tests/gui_support.h"
#include "tests/support/test_support.h"

namespace hm::test {
namespace {

// Pixels of `color` along the middle row of `r` in the widget's picture.
int runOf(QWidget* w, const QRect& r, QRgb color) {
    // grab() renders the widget itself, so this works for widgets that were never shown. The
    // comparison masks off the top byte, so a color given with or without alpha matches.
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    const int y = r.center().y();
    for (int x = r.left(); x <= r.right(); ++x)
        if ((img.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF)) ++n;
    return n;
}

// The same count down the middle column, for bars that fill vertically. `r` must lie within the
// widget.
int columnOf(QWidget* w, const QRect& r, QRgb color) {
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    const int x = r.center().x();
    for (int y = r.top(); y <= r.bottom(); ++y)
        if ((img.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF)) ++n;
    return n;
}

using Controls = GuiTest;

TEST_F(Controls, ThermometerFillsRedAndSkipsRepeats) {
    QWidget owner;
    ThermoWindow t(&owner);
    // The sink is one global pointer, here to a local object; it must be cleared at the end of the
    // test, before `t` is destroyed.
    THERMO_SetSink(&t);
    THERMO_Open(0, "Reducing colors");
    THERMO_SetRange(0, 200);
    EXPECT_EQ(t.fullDraws, 1);
    THERMO_SetPos(50);
    EXPECT_EQ(t.barDraws, 1);
    // A loader may report the same position many times, and repainting for each would be wasted
    // work. The counter shows that the repeat draws nothing.
    THERMO_SetPos(50);
    EXPECT_EQ(t.barDraws, 1) << "the same position draws nothing";
    const QRect inner = t.barInner();
    // The bar is 132 dialog units across, less its frame.
    const int across = GUI_DialogRect(9, 22, 132, 22).width() - 2;
    // The 2 is the one-pixel frame on each side.
    EXPECT_EQ(inner.width(), across);
    // A quarter of the range fills a quarter of the bar, rounded down by the integer division.
    EXPECT_EQ(runOf(&t, inner, qRgb(255, 0, 0)), across * 50 / 200);
    THERMO_SetText("Mapping palette");
    EXPECT_EQ(t.fullDraws, 2) << "a new text redraws the whole popup";
    EXPECT_EQ(t.text(), "Mapping palette");
    THERMO_SetPos(200);
    // At the end of the range the bar is full to the last pixel, with no rounding gap.
    EXPECT_EQ(runOf(&t, inner, qRgb(255, 0, 0)), across);
    THERMO_Close();
    EXPECT_FALSE(t.isVisible());
    THERMO_SetSink(nullptr);
}

TEST_F(Controls, PictureButtonCountsOnlyAReleaseInside) {
    QWidget parent;
    parent.resize(100, 100);
    BitmapButton b(&parent, 1002, "CANCEL");
    b.move(10, 10);
    parent.show();
    QSignalSpy spy(&b, &BitmapButton::command);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(b.pressedShown());
    // Positions are in the button's own coordinates, so this one is inside it and the command is
    // sent on release, not on press.
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(spy.count(), 1);
    // takeFirst() also empties the spy, so the next count starts from zero.
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 1002);
    // Pressed, dragged off, released outside: nothing.
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    // Built by hand to state the left button as held during the move. The point (60, 60) is
    // outside the button, which must show itself raised again although the press isn't over.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 60), b.mapToGlobal(QPointF(60, 60)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&b, &move);
    EXPECT_FALSE(b.pressedShown());
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(spy.count(), 0);
    // Enter on the CANCEL button is OK (1), not Cancel.
    b.setFocus();
    QTest::keyClick(&b, Qt::Key_Return);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 1);
    // The raised and pressed pictures differ.
    EXPECT_NE(BitmapButton::picture("SELECT"), BitmapButton::picture("SELECTI"));
}

TEST_F(Controls, SliderAndStrip) {
    QWidget parent;
    parent.resize(300, 40);
    VcrCtrl strip(&parent, 341);
    strip.setGeometry(0, 0, 300, 26);
    parent.show();
    QSignalSpy spy(&strip, &VcrCtrl::command);
    SliderCtrl* s = strip.slider();
    // The slider follows two buttons of 18 pixels: it starts at 48 and is 248 wide, so it ends at
    // 296, 4 short of the strip's right edge.
    EXPECT_EQ(s->geometry(), QRect(2 * 18 + 12, 4, 300 - 2 * 18 - 16, 18));
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() / 2, 9));
    ASSERT_GE(spy.count(), 1);
    // The second argument tells the source: 1 and 2 for the two buttons, 3 for the slider. The
    // third is the slider's position.
    EXPECT_EQ(spy.last().at(1).toInt(), 3);
    EXPECT_EQ(spy.last().at(2).toInt(), 0) << "range 0 always reports 0";
    s->setRange(100);
    // A click on the last pixel must give the full range; otherwise the end could not be reached
    // with the mouse.
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() - 1, 9));
    EXPECT_EQ(spy.last().at(2).toInt(), 100);
    QTest::mouseClick(strip.findChild<QAbstractButton*>("200"), Qt::LeftButton);
    EXPECT_EQ(spy.last().at(1).toInt(), 1);
    QTest::mouseClick(strip.findChild<QAbstractButton*>("201"), Qt::LeftButton);
    EXPECT_EQ(spy.last().at(1).toInt(), 2);
    // Disabled, the knob turns gray.
    const SliderGeometry g = SLD_Geometry(s->width(), s->height());
    // Computed from the same geometry functions for position 100 of 100, so the knob is looked for
    // at the far right.
    const QRect knob(SLD_KnobLeft(g, 100, 100), g.knob / 2, g.knob, g.trackHeight + g.knob);
    EXPECT_GT(runOf(s, knob, qRgb(0, 0, 0)), 0);
    strip.setEnabled(false);
    // No black may remain in the knob's middle row; checking only for gray would miss a
    // half-changed picture.
    EXPECT_EQ(runOf(s, knob, qRgb(0, 0, 0)), 0);
    EXPECT_GT(runOf(s, knob, qRgb(128, 128, 128)), 0);
}

TEST_F(Controls, GroupPanelDrawsARaisedDoubleFrame) {
    QWidget parent;
    GroupBox g(&parent, 150, "Memory");
    g.resize(120, 60);
    const QImage img = g.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int w = g.width(), h = g.height();
    EXPECT_EQ(img.pixel(5, 0), qRgb(255, 255, 255)) << "outer top";
    EXPECT_EQ(img.pixel(0, 30), qRgb(255, 255, 255)) << "outer left";
    EXPECT_EQ(img.pixel(5, h - 1), qRgb(128, 128, 128)) << "outer bottom";
    EXPECT_EQ(img.pixel(w - 1, 30), qRgb(128, 128, 128)) << "outer right";
    // The inner frame swaps the two shades: dark on the left and light on the right, the reverse
    // of the outer one. Row 30 is half the height, clear of the corners and the title.
    EXPECT_EQ(img.pixel(2, 30), qRgb(128, 128, 128)) << "inner left, 2 in";
    EXPECT_EQ(img.pixel(w - 4, 30), qRgb(255, 255, 255)) << "inner right, 3 in";
    EXPECT_EQ(img.pixel(w / 2, 40), qRgb(192, 192, 192));
    EXPECT_EQ(g.objectName(), "150");
}

TEST_F(Controls, LoadWindowShowsValuesOnlyWhenReady) {
    QWidget owner;
    LoadInfoWindow w(&owner);
    // Fed as the dispatch feeds it: opened, the reader's calls, closed.
    LoadContext ctx("a.bmp", &w);
    // This must come before the steps: it shows the window and gives it the record the values come
    // from.
    w.opened(ctx.record);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "Loading...");
    // 194 x 115 dialog units, wider only where its texts need it.
    const QRect layout = GUI_DialogRect(56, 20, 194, 115);
    EXPECT_EQ(w.height(), layout.height());
    EXPECT_GE(w.width(), layout.width());
    EXPECT_LE(w.width(), layout.width() * 3 / 2);
    // Sets the scale of the bar; step 5 of 10 then fills half of its inner height.
    ctx.setSteps(0, 10);
    ctx.progress(5);
    EXPECT_FALSE(w.valuesDrawn()) << "a loader that never says ready shows only labels";
    const QRect inner = w.barInner();
    EXPECT_EQ(columnOf(&w, inner, qRgb(0, 0, 255)), 5 * inner.height() / 10);
    // Kept as the starting point, so that the checks below count only the redraws they cause.
    const int full = w.fullDraws;
    ctx.progress(5);
    EXPECT_EQ(w.fullDraws, full);
    // The reader fills in the record before it says ready, because the next step draws whatever
    // the record then holds.
    ctx.record.width = 320;
    ctx.ready();
    ctx.progress(6);
    EXPECT_TRUE(w.valuesDrawn()) << "the step after ready redraws everything with values";
    EXPECT_EQ(w.fullDraws, full + 1);
    ctx.progress(7);
    // The full redraw happens once; later steps change only the bar.
    EXPECT_EQ(w.fullDraws, full + 1);
    w.closed(ctx.record);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(Controls, LogoPlacementAndPanel) {
    QWidget owner;
    setDisplay(640, 480, 8);
    LOGO_Show(&owner);
    ASSERT_NE(LOGO_Window(), nullptr);
    // Centred across: (640 - 320) / 2 = 160.
    EXPECT_EQ(LOGO_Window()->geometry(), QRect(160, 90, 320, 200));
    EXPECT_TRUE(LOGO_Window()->hasPicture());
    const QImage pic = LOGO_Window()->grab().toImage();
    EXPECT_NE(pic.pixel(10, 10), pic.pixel(10, 190)) << "the picture is drawn";
    QTest::mouseClick(LOGO_Window(), Qt::LeftButton);
    settle();
    EXPECT_EQ(LOGO_Window(), nullptr) << "a click closes it";

    // With 16 colors the box uses a text panel in place of the picture.
    setDisplay(640, 480, 4);
    LOGO_Show(&owner);
    EXPECT_EQ(LOGO_Window()->geometry(), QRect(160, 160, 320, 200)) << "half the screen wide, centred";
    EXPECT_FALSE(LOGO_Window()->hasPicture());
    const QImage panel = LOGO_Window()->grab().toImage();
    EXPECT_EQ(panel.pixel(2, 100) & 0xFFFFFF, 0xFFFFFFu) << "the white text panel";
    // Shift shows the credit lines (red) instead of the version (blue).
    auto count = [](const QImage& img, QRgb c) {
        // Colors are compared as 0xRRGGBB without alpha, so 0x0000FF below is pure blue and
        // 0xFF0000 pure red.
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xFFFFFF) == c;
        return n;
    };
    EXPECT_GT(count(panel, 0x0000FF), 0);
    EXPECT_EQ(count(panel, 0xFF0000), 0);
    // The fixture's flag stands in for the key. The text is chosen while painting, so a new grab
    // is enough to see the credits.
    shift = true;
    const QImage credits = LOGO_Window()->grab().toImage();
    EXPECT_GT(count(credits, 0xFF0000), 0);
    shift = false;
    QTest::keyClick(LOGO_Window(), Qt::Key_Space);
    settle();
    EXPECT_EQ(LOGO_Window(), nullptr);

    // Without its picture the 256-color box still shows the title and texts.
    setDisplay(640, 480, 8);
    // The source is a global setting, so the test puts the built-in picture back at its end for
    // those that follow.
    LOGO_SetPictureSource("/nonexistent/logo.dib");
    LOGO_Show(&owner);
    EXPECT_FALSE(LOGO_Window()->hasPicture());
    const QImage bare = LOGO_Window()->grab().toImage();
    EXPECT_GT(count(bare, 0xFFFFFF), 50) << "white text on black";
    LOGO_Close();
    LOGO_SetPictureSource(":/tintor_logo.dib");
}

TEST_F(Controls, LogoPictureIsRunLengthCoded) {
    QFile f(":/tintor_logo.dib");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    // The resource starts with the DIB header itself, without the 14-byte header of a BMP file.
    const DibHeader h = DibHeader::read(reinterpret_cast<const std::uint8_t*>(b.constData()));
    EXPECT_EQ(h.biWidth, 320);
    EXPECT_EQ(h.biHeight, 200);
    EXPECT_EQ(h.biBitCount, 4);
    EXPECT_EQ(h.biCompression, kBiRle4);
    // Four bits for each pixel allow 16 colors, and the table is complete.
    EXPECT_EQ(h.biClrUsed, 16u);
}

TEST_F(Controls, SecondCopyHandsItsFileToTheFirst) {
    QTemporaryDir runtime;
    const QString sock = runtime.path() + "/huemason-tintor.sock";
    // Has to be the name the second process forms from XDG_RUNTIME_DIR; otherwise it finds no
    // first copy and starts up as one.
    SingleInstance first(sock);
    ASSERT_TRUE(first.listen());
    QSignalSpy spy(&first, &SingleInstance::openRequested);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HUEMASON_PROFILE", runtime.path() + "/tintor.ini");
    second.setProcessEnvironment(env);
    // The file is given by its bare name and exists only relative to this folder, so the second
    // copy must make the path absolute before sending it.
    second.setWorkingDirectory(QString::fromStdString(sourcePath("samples")));
    second.start(HM_TINTOR_PATH, {"gradient.bmp"});
    ASSERT_TRUE(second.waitForStarted());
    // The first copy lives in this process, so the event loop has to run for it to accept the
    // request; a blocking wait here would hold it up.
    for (int i = 0; i < 100 && spy.isEmpty(); ++i) QTest::qWait(50);
    if (second.state() != QProcess::NotRunning) second.waitForFinished(10000);
    ASSERT_EQ(second.state(), QProcess::NotRunning);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString().toStdString(), sourcePath("samples/gradient.bmp"))
        << "the full path, found from the second copy's folder";
    EXPECT_FALSE(QFileInfo::exists(runtime.path() + "/tintor.ini")) << "the second copy ends before any settings";

    // Without a file the second copy only says one copy may run.
    ui.clear();
    UI_SetService(&ui);
    // Both calls below return 0, with a message and without a request: having no file or a missing
    // one is not a failed run.
    EXPECT_EQ(SI_HandOver(first, QString()), 0);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Only one copy of Huemason may be run at a time");
    EXPECT_EQ(SI_HandOver(first, "/nonexistent/x.bmp"), 0);
    EXPECT_EQ(ui.lastText(), "Cannot load, file does not exist");
}

TEST_F(Controls, FirstCopyRefusesRequestsThatAreNotFiles) {
    QTemporaryDir runtime;
    const QString sock = runtime.path() + "/s.sock";
    SingleInstance first(sock);
    ASSERT_TRUE(first.listen());
    QSignalSpy spy(&first, &SingleInstance::openRequested);
    SingleInstance client(sock);
    EXPECT_TRUE(client.otherRunning());
    // True means only that the request was sent. A refusal shows in the absence of the signal.
    EXPECT_TRUE(client.sendPath("relative.bmp"));
    EXPECT_TRUE(client.sendPath(runtime.path()));
    // Ten characters over the limit. The three refused requests cover a relative path, a folder
    // and one that is too long.
    EXPECT_TRUE(client.sendPath(QString(int(kSiMaxRequest) + 10, 'a')));
    QTest::qWait(200);
    EXPECT_EQ(spy.count(), 0);
    // A proper file still gets through, so the refusals haven't stopped the listener.
    EXPECT_TRUE(client.sendPath(QString::fromStdString(sourcePath("samples/gradient.bmp"))));
    for (int i = 0; i < 40 && spy.isEmpty(); ++i) QTest::qWait(25);
    EXPECT_EQ(spy.count(), 1);
    // The socket is the user's alone.
    EXPECT_EQ(QFileInfo(sock).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
}

TEST_F(Controls, ScreenshotUnderXvfb) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("import").isEmpty())
        GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
    QTemporaryDir dir;
    const QString out = dir.path() + "/shot.png";
    QProcess p;
    // The viewer of this build, which the test binary depends on: the script
    // builds nothing within the time limit.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Tells the script which program to start.
    env.insert("HM_TINTOR", HM_TINTOR_PATH);
    p.setProcessEnvironment(env);
    p.start("bash", {QString::fromStdString(sourcePath("scripts/screenshot")), out});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QImage shot(out);
    ASSERT_FALSE(shot.isNull());
    // The two image windows are on the screen: the 8-bit hue wheel brings
    // saturated colors, and the frame's local bar names the 24-bit image.
    int saturated = 0;
    // Every second pixel in both directions is looked at, a quarter of them all, so 500 hits stand
    // for about 2000 pixels.
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const QColor c = shot.pixelColor(x, y);
            // Both values go up to 255. Grays have a saturation of 0, so the frame's gray parts
            // don't count.
            if (c.hsvSaturation() > 200 && c.value() > 200) ++saturated;
        }
    EXPECT_GT(saturated, 500);
}

}  // namespace
}  // namespace hm::test
