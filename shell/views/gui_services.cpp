#include "shell/views/gui_services.h"

#include <QApplication>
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
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting) QApplication::restoreOverrideCursor();
    const int r = m.exec();
    if (waiting) QApplication::setOverrideCursor(Qt::WaitCursor);
    switch (r) {
        case QMessageBox::Yes: return MsgAnswer::Yes;
        case QMessageBox::No: return MsgAnswer::No;
        case QMessageBox::Cancel: return MsgAnswer::Cancel;
        case QMessageBox::Retry: return MsgAnswer::Retry;
        default: return box.buttons == MsgButtons::YesNoCancel ? MsgAnswer::Cancel : MsgAnswer::Ok;
    }
}

void QtUi::waitCursor(bool on) {
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

bool GUI_ShiftHeld() {
    if (g_shiftQuery) return g_shiftQuery();
    return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

void GUI_SetShiftQuery(std::function<bool()> query) { g_shiftQuery = std::move(query); }

QFont GUI_Font(int pixelHeight, int weight, bool italic) {
    // The string table may name another face for a translation (1351).
    const std::string* face = STR_Find(1351);
    QFont f(face ? QString::fromStdString(*face) : QStringLiteral("Helvetica"));
    f.setStyleHint(QFont::SansSerif);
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
    const int o = imageWindow ? 2 : 1, s = imageWindow ? 6 : 7;
    p.fillRect(o, o, s, s, QColor(255, 0, 0));
    p.fillRect(o + s, o, s, s, QColor(0, 255, 0));
    p.fillRect(o, o + s, s, s, QColor(0, 0, 255));
    p.fillRect(o + s, o + s, s, s, QColor(255, 255, 0));
    return QIcon(pm);
}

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
    RND_BitmapRect(dib, o, PixelRect{0, 0, img.width(), img.height()}, reinterpret_cast<std::uint32_t*>(img.bits()),
                   std::size_t(img.bytesPerLine() / 4));
    return img;
}

bool GUI_PaintImage(const Dib& dib, const RenderOptions& o, PixelRect rect, bool plain, QImage& buffer) {
    const PixelRect r = RND_Clip(dib, rect);
    if (r.width <= 0 || r.height <= 0) return true;
    if (buffer.width() < r.width || buffer.height() < r.height) {
        buffer = QImage(std::max(r.width, buffer.width()), std::max(r.height, buffer.height()), QImage::Format_RGB32);
        if (buffer.isNull()) return false;
    }
    RND_PaintRect(dib, o, r, reinterpret_cast<std::uint32_t*>(buffer.bits()), std::size_t(buffer.bytesPerLine() / 4),
                  plain);
    return true;
}

QRect GUI_DialogRect(int x, int y, int width, int height) {
    const PixelBox b = DLG_ToPixels(x, y, width, height);
    return QRect(b.x, b.y, b.width, b.height);
}

void GUI_ShadowBox(QPainter& p, const QRect& r) {
    p.fillRect(r, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.fillRect(QRect(r.right() + 1, r.top() + 1, 2, r.height()), QColor(128, 128, 128));
    p.fillRect(QRect(r.left() + 1, r.bottom() + 1, r.width(), 2), QColor(128, 128, 128));
}

}  // namespace hm
