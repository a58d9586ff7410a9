/*
 * Gives the shell its Qt services: message boxes and the wait cursor, fonts, icons and images, and
 * the measuring and widening of dialogs whose texts do not fit. Images are rendered by the RND
 * functions straight into the pixel memory of a QImage. For dialogs, GUI_InitDialogUnits hands the
 * font's measure to the DLG functions, which GUI_DialogRect then asks for pixels; GUI_FitTexts
 * works later, on the controls already placed. The shift query and the text log are plain globals
 * without a lock, so they belong to the GUI thread.
 */
#include "shell/views/gui_services.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <cmath>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>

#include "platform/strings.h"
#include "shell/controls.h"

namespace hm {

namespace {

// While this is empty the real keyboard is asked.
std::function<bool()> g_shiftQuery;

QMessageBox::Icon iconOf(MsgIcon i) {
    switch (i) {
        case MsgIcon::Exclamation: return QMessageBox::Warning;
        case MsgIcon::Question: return QMessageBox::Question;
        case MsgIcon::Information: return QMessageBox::Information;
        case MsgIcon::Stop: return QMessageBox::Critical;
        case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

// Blocks in a nested event loop until the box is answered, so other events are handled before it
// returns.
MsgAnswer QtUi::messageBox(const MessageBox& box) {
    QMessageBox m(iconOf(box.icon), QString::fromStdString(box.caption.empty() ? "Huemason" : box.caption),
                  QString::fromStdString(box.text), QMessageBox::NoButton, owner);
    switch (box.buttons) {
        case MsgButtons::Ok: m.setStandardButtons(QMessageBox::Ok); break;
        case MsgButtons::OkCancel: m.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MsgButtons::YesNo: m.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case MsgButtons::YesNoCancel:
            m.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case MsgButtons::RetryCancel: m.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
    }
    // A wait cursor would stay over the box while it expects a click. One entry is taken off Qt's
    // cursor stack and one put back, so the caller's later waitCursor(false) still finds its
    // entry.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting) QApplication::restoreOverrideCursor();
    const int r = m.exec();
    if (waiting) QApplication::setOverrideCursor(Qt::WaitCursor);
    switch (r) {
        case QMessageBox::Yes: return MsgAnswer::Yes;
        case QMessageBox::No: return MsgAnswer::No;
        case QMessageBox::Cancel: return MsgAnswer::Cancel;
        case QMessageBox::Retry: return MsgAnswer::Retry;
        // Ok arrives here too. For Yes/No/Cancel, any other result counts as Cancel, so it never
        // passes for consent.
        default: return box.buttons == MsgButtons::YesNoCancel ? MsgAnswer::Cancel : MsgAnswer::Ok;
    }
}

// Qt stacks override cursors, so each call with true needs its own call with false; a surplus
// false does nothing.
void QtUi::waitCursor(bool on) {
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// Asks the window system for the keys held now, not the state at the last event Qt delivered.
bool GUI_ShiftHeld() {
    if (g_shiftQuery) return g_shiftQuery();
    return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

void GUI_SetShiftQuery(std::function<bool()> query) { g_shiftQuery = std::move(query); }

QFont GUI_Font(int pixelHeight, int weight, bool italic) {
    // A translation of the string table may name another face.
    const std::string* face = STR_Find(kMsgDialogFontFace);
    QFont f(face ? QString::fromStdString(*face) : QStringLiteral("Helvetica"));
    f.setStyleHint(QFont::SansSerif);
    // Qt rejects a pixel size of zero or less, so such heights become 1.
    f.setPixelSize(pixelHeight > 0 ? pixelHeight : 1);
    f.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    f.setItalic(italic);
    return f;
}

QIcon GUI_Icon(bool imageWindow) {
    // Four color squares, on a frame of white for an image window.
    QPixmap pm(16, 16);
    pm.fill(imageWindow ? Qt::white : Qt::black);
    QPainter p(&pm);
    // An image window gets 2 + 6 + 6 = 14, leaving 2 white pixels on each side of 16; otherwise 1
    // + 7 + 7 = 15 leaves 1 black pixel.
    const int o = imageWindow ? 2 : 1, s = imageWindow ? 6 : 7;
    p.fillRect(o, o, s, s, QColor(255, 0, 0));
    p.fillRect(o + s, o, s, s, QColor(0, 255, 0));
    p.fillRect(o, o + s, s, s, QColor(0, 0, 255));
    p.fillRect(o + s, o + s, s, s, QColor(255, 255, 0));
    return QIcon(pm);
}

// The first folder holding index.html wins. When none does, the returned path may not exist, so
// callers cannot take it as proof of help pages.
QString GUI_HelpDir() {
    const QString app = QCoreApplication::applicationDirPath();
    for (const QString& d : {app + "/help", app + "/../help", app + "/../share/huemason/help"})
        if (QDir(d).exists("index.html")) return QDir(d).canonicalPath();
    return app + "/help";
}

QImage GUI_BitmapImage(const Dib& dib, const RenderOptions& o) {
    if (!dib) return QImage();
    QImage img(int(dib.width()), int(dib.height()), QImage::Format_RGB32);
    if (img.isNull()) return img;
    // The row stride is passed in pixels, hence bytes per line divided by the 4 bytes of an RGB32
    // pixel.
    RND_BitmapRect(dib, o, PixelRect{0, 0, img.width(), img.height()}, reinterpret_cast<std::uint32_t*>(img.bits()),
                   std::size_t(img.bytesPerLine() / 4));
    return img;
}

// Returns false only when the buffer cannot be allocated; a rectangle wholly outside the image is
// a success with nothing painted.
bool GUI_PaintImage(const Dib& dib, const RenderOptions& o, PixelRect rect, bool plain, QImage& buffer) {
    const PixelRect r = RND_Clip(dib, rect);
    if (r.width <= 0 || r.height <= 0) return true;
    // The buffer only grows, so repeated paints reuse it: 100 x 50 asked for 80 x 70 becomes 100 x
    // 70. It can be larger than the painted part, so its size does not tell what was painted.
    if (buffer.width() < r.width || buffer.height() < r.height) {
        buffer = QImage(std::max(r.width, buffer.width()), std::max(r.height, buffer.height()), QImage::Format_RGB32);
        if (buffer.isNull()) return false;
    }
    RND_PaintRect(dib, o, r, reinterpret_cast<std::uint32_t*>(buffer.bits()), std::size_t(buffer.bytesPerLine() / 4),
                  plain);
    return true;
}

namespace {
bool g_logTexts = false;
std::vector<DrawnText> g_textLog;
}  // namespace

QFont GUI_DialogFont() { return QApplication::font(); }

void GUI_InitDialogUnits() {
    const QFontMetrics fm(GUI_DialogFont());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The 52 letters divided by 26 give twice the average width, and adding 1 before halving
    // rounds it: 390 pixels give 15, then 8.
    const int x = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
    DLG_SetBaseUnits(std::max(x, 4), std::max(fm.height(), 8));
}

void GUI_DrawText(QPainter& p, const QRect& box, int flags, const QString& text, Qt::TextElideMode elide) {
    const QFontMetrics fm(p.font());
    p.drawText(box, flags, elide == Qt::ElideNone ? text : fm.elidedText(text, elide, box.width()));
    // The width of the whole text is logged, not of the shortened one, so a cut text shows up as
    // needing more than its box.
    if (g_logTexts && !text.isEmpty() && elide != Qt::ElideMiddle)
        g_textLog.push_back(DrawnText{text, fm.horizontalAdvance(text), box.width()});
}

void GUI_NoteText(const QString& text, int needed, int width) {
    if (g_logTexts && !text.isEmpty()) g_textLog.push_back(DrawnText{text, needed, width});
}

// Switching either way empties the log, so take the texts before turning it off.
void GUI_LogTexts(bool on) {
    g_logTexts = on;
    g_textLog.clear();
}

std::vector<DrawnText> GUI_TakeTextLog() { return std::exchange(g_textLog, {}); }

// Returns the pixels the text needs and puts the room it has in `box`; 0 means there is nothing to
// check.
int GUI_TextNeed(QWidget* w, int* box) {
    const QFontMetrics fm(w->font());
    auto widest = [&](QString t) {
        // Doubled ampersands are parked as a control character while the single shortcut marks are
        // removed: "Save && &Quit" is measured as "Save & Quit".
        t.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove('&').replace('\x01', '&');
        int n = 0;
        for (const QString& line : t.split('\n')) n = std::max(n, fm.horizontalAdvance(line));
        return n;
    };
    *box = w->width();
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->wordWrap() || l->text().isEmpty() || !l->pixmap().isNull()) return 0;
        *box = l->contentsRect().width() - 2 * l->margin() - std::max(l->indent(), 0);
        return widest(l->text());
    }
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
        return static_cast<QAbstractButton*>(w)->text().isEmpty() ? 0 : w->sizeHint().width();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text().isEmpty() ? 0 : widest(b->text()) + 4;
    return 0;
}

namespace {

// The controls placed by hand: children of the dialog and of the plain
// panels and group boxes among them that have no layout of their own.
void placedControls(QWidget* parent, std::vector<QWidget*>& out) {
    // A layout sets the geometry of its children itself and would undo any change made here.
    if (parent->layout()) return;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow()) continue;
        out.push_back(w);
        // The exact class name is compared because a cast to QFrame would also match a QLabel and
        // descend into finished controls.
        const QString cls = QString::fromLatin1(w->metaObject()->className());
        if (cls == "QWidget" || cls == "QGroupBox" || cls == "QFrame" || cls == "hm::GroupBox") placedControls(w, out);
    }
}

}  // namespace

// Widens the dialog by the factor its tightest text needs, at least `extra`, and returns that
// factor; heights stay. It scales the current geometry, so a second call with `extra` above 1
// widens again.
double GUI_FitTexts(QWidget* dialog, double extra) {
    std::vector<QWidget*> controls;
    placedControls(dialog, controls);
    double s = std::max(1.0, extra);
    for (QWidget* w : controls) {
        int box = 0;
        const int need = GUI_TextNeed(w, &box);
        if (need > 0 && need > box) s = std::max(s, double(need) / std::max(box, 1));
    }
    if (s <= 1.0) return 1.0;
    // Rounded up to hundredths, so the factor never falls below the need: 1.234 becomes 1.24.
    s = std::ceil(s * 100) / 100;
    for (QWidget* w : controls) {
        const QRect g = w->geometry();
        // Fixed-size pictures keep their size and move with their centre.
        if (w->minimumWidth() == w->maximumWidth() || w->inherits("hm::BitmapButton")) {
            // With x 100, width 20 and factor 1.5 the centre moves from 110 to 165, so x becomes
            // 155.
            w->move(int(std::lround((g.x() + g.width() / 2.0) * s - g.width() / 2.0)), g.y());
            continue;
        }
        w->setGeometry(int(std::lround(g.x() * s)), g.y(), int(std::lround(g.width() * s)), g.height());
    }
    const int width = int(std::lround(dialog->width() * s));
    // A fixed width would hold back a plain resize, so the limit itself is moved.
    if (dialog->minimumWidth() == dialog->maximumWidth()) dialog->setFixedWidth(width);
    else dialog->resize(width, dialog->height());
    dialog->setProperty("hmTextScale", s);
    return s;
}

QRect GUI_DialogRect(int x, int y, int width, int height) {
    const PixelBox b = DLG_ToPixels(x, y, width, height);
    return QRect(b.x, b.y, b.width, b.height);
}

// The shadow lies outside `r`, 2 pixels to the right and below, so the caller must leave that
// room.
void GUI_ShadowBox(QPainter& p, const QRect& r) {
    p.fillRect(r, Qt::white);
    p.setPen(Qt::black);
    // Qt draws a one-pixel outline one pixel past the rectangle's width and height, hence the -1.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.fillRect(QRect(r.right() + 1, r.top() + 1, 2, r.height()), QColor(128, 128, 128));
    p.fillRect(QRect(r.left() + 1, r.bottom() + 1, r.width(), 2), QColor(128, 128, 128));
}

}  // namespace hm
