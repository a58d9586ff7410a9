/*
 * Draws a centred, frameless box of text lines over a decoded picture and keeps at most one of
 * them on screen. LOGO_Show creates the window, whose constructor decodes the picture once, so
 * LOGO_SetPictureSource affects only windows made after it. Each paint picks one of three looks:
 * text panel, picture, or drawn title on black. The lines go through centredLine, which reads
 * g_onPicture as a hidden argument that paintEvent sets and resets. The window deletes itself on
 * closing, and g_logo then becomes null by itself, which the start-up wait polls through
 * LOGO_Window.
 */
#include "shell/views/about_box.h"

#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include "hm_version.h"
#include "image/dib.h"
#include "image/render.h"
#include "image/rle.h"
#include "platform/errors.h"
#include "platform/display.h"
#include "shell/controls.h"
#include "shell/views/gui_services.h"

namespace hm {

namespace {

QPointer<LogoWindow> g_logo;
QString g_source = QStringLiteral(":/tintor_logo.dib");

const char* const kTitle = "H U E M A S O N";
const char* const kMaker = "Quorvane, Inc.";
const char* const kAddress = "1 Prism Way, Lumen Valley";
const char* const kNotice = "Copyright (c) Quorvane, Inc. All rights reserved.";
// Joined by the preprocessor and compiler, so HM_VERSION has to be a string literal.
const char* const kVersion = "Version " HM_VERSION;
const char* const kCredit1 = "Programming: the Huemason team";
const char* const kCredit2 = "Pictures: the Huemason team";

// The picture is stored run-length coded; it is expanded for drawing.
QImage loadPicture() {
    QFile f(g_source);
    if (!f.open(QIODevice::ReadOnly)) return QImage();
    const QByteArray bytes = f.readAll();
    std::vector<std::uint8_t> block(bytes.begin(), bytes.end());
    // The block is checked before a Dib is built from it. Each failure here gives a null image,
    // which makes paintEvent draw the title instead.
    if (!DIB_Validate(block, true)) return QImage();
    Dib coded = Dib::fromBytes(std::move(block));
    Dib plain = coded.header().biCompression == kBiRgb ? std::move(coded) : ERR_TakeOrReport(RLE_Recode(coded, kRleNone));
    if (!plain) return QImage();
    RenderOptions o = RND_CurrentOptions();
    return GUI_BitmapImage(plain, o);
}

bool g_onPicture = false;  // lines drawn over the picture get a panel

void centredLine(QPainter& p, int y, int width, const QString& text) {
    // With a width of 300 and a text of 100 pixels the line starts at x = 100. y is the top of the
    // line; the ascent is added for drawText, which wants the baseline.
    const QFontMetrics fm(p.font());
    const int w = fm.horizontalAdvance(text);
    const int x = (width - w) / 2;
    GUI_NoteText(text, w, width);
    if (g_onPicture) {
        // A panel of the opposite lightness behind the line keeps it legible
        // over any part of the picture: dark behind white text, light
        // behind colored text.
        const bool lightText = p.pen().color().lightness() > 160;
        // Pen, brush and render hint change for the panel, so they are restored before the text is
        // drawn in the caller's pen.
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(lightText ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 215));
        p.setRenderHint(QPainter::Antialiasing);
        p.drawRoundedRect(QRectF(x - 4, y, w + 8, fm.height()), 3, 3);
        p.restore();
    }
    p.drawText(x, y + fm.ascent(), text);
}

}  // namespace

LogoWindow::LogoWindow(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("AboutClass"));
    setAttribute(Qt::WA_DeleteOnClose);
    const DisplayCaps& caps = DISP_Caps();
    const PixelBox b = LOGO_Placement(caps.width, caps.height, caps.depth());
    setGeometry(b.x, b.y, b.width, b.height);
    // Uses the same depth limit as paintEvent; below 8 bits the picture would not be drawn, so it
    // is not loaded.
    if (caps.depth() >= 8) picture_ = loadPicture();
}

// Gives back the grab taken in LOGO_Show, however the window came to be closed.
LogoWindow::~LogoWindow() { releaseMouse(); }

void LogoWindow::drawTitle(QPainter& p, const QColor& color) {
    p.setPen(color);
    p.setFont(GUI_Font(18, 900, true));
    const QFontMetrics fm(p.font());
    const QString title = QString::fromLatin1(kTitle);
    centredLine(p, 5, width(), title);
    // Both dotted rules take the title's measured width, so they follow the font; the lower one
    // lies 3 pixels below the title's line box, which starts at y = 5.
    const int len = fm.horizontalAdvance(title);
    QPen dots(color, 2, Qt::DotLine);
    p.setPen(dots);
    const int x0 = (width() - len) / 2;
    p.drawLine(x0, 4, x0 + len, 4);
    p.drawLine(x0, fm.height() + 8, x0 + len, fm.height() + 8);
}

void LogoWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    const bool shift = GUI_ShiftHeld();
    const bool panel = DISP_Caps().depth() < 8;
    if (panel) {
        p.fillRect(rect(), Qt::white);
        drawTitle(p, Qt::black);
        p.setPen(Qt::black);
        p.setFont(GUI_Font(16, 500));
        const int line = QFontMetrics(p.font()).height();
        centredLine(p, h / 2 - 2 * line, w, kMaker);
        centredLine(p, h / 2 - line, w, kAddress);
    } else {
        g_onPicture = !picture_.isNull();
        if (!picture_.isNull()) {
            p.drawImage(0, 0, picture_);
        } else {
            p.fillRect(rect(), Qt::black);
            drawTitle(p, Qt::white);
        }
        p.setPen(Qt::white);
        p.setFont(GUI_Font(16, 500));
        const int line = QFontMetrics(p.font()).height();
        // Starts at 40 to leave room for the drawn title, or at 5 where the picture stands in for
        // it.
        const int top = picture_.isNull() ? 40 : 5;
        centredLine(p, top, w, kMaker);
        p.setFont(GUI_Font(12, 100));
        centredLine(p, top + line, w, kAddress);
    }
    p.setFont(GUI_Font(12, 100));
    p.setPen(panel ? QColor(Qt::black) : QColor(Qt::white));
    centredLine(p, h - QFontMetrics(p.font()).height() - 2, w, kNotice);
    const int third = 2 * h / 3;
    if (shift) {
        p.setPen(QColor(255, 0, 0));
        centredLine(p, third, w, kCredit1);
        // 12 pixels lower, or a line lower where the font is taller.
        centredLine(p, third + std::max(12, QFontMetrics(p.font()).height() + 1), w, kCredit2);
    } else {
        p.setPen(QColor(0, 0, 255));
        p.setFont(GUI_Font(16, 500));
        const int lower = h - third;
        // Centres the version in the bottom third: for a height of 300 and a 20-pixel line, 200 +
        // (100 - 20) / 2 = 240.
        centredLine(p, third + (lower - QFontMetrics(p.font()).height()) / 2, w, kVersion);
    }
    g_onPicture = false;
}

void LogoWindow::mousePressEvent(QMouseEvent*) { close(); }
void LogoWindow::mouseDoubleClickEvent(QMouseEvent*) { close(); }
void LogoWindow::keyPressEvent(QKeyEvent*) { close(); }

void LOGO_Show(QWidget* owner) {
    if (g_logo) return;
    g_logo = new LogoWindow(owner);
    g_logo->show();
    g_logo->raise();
    g_logo->activateWindow();
    // The grab sends presses anywhere in the program to the box. The repaint paints at once, since
    // start-up goes on without returning to the event loop.
    g_logo->grabMouse();
    g_logo->repaint();
}

void LOGO_Close() {
    if (g_logo) g_logo->close();
    // Deletion after close may come later, so the pointer is cleared now and LOGO_Show can make a
    // new box at once.
    g_logo = nullptr;
}

LogoWindow* LOGO_Window() { return g_logo; }

void LOGO_SetPictureSource(const QString& path) { g_source = path; }

}  // namespace hm
