#include "shell/views/loadinfo_window.h"

#include <QPainter>

#include "formats/registry.h"
#include "platform/strings.h"
#include "shell/controls.h"
#include "shell/views/event_pump.h"
#include "shell/views/gui_services.h"

namespace hm {

namespace {

QRect rowRect(int row) {
    const LayoutRow& r = kLoadInfoLayout[row];
    return GUI_DialogRect(r.x, r.y, r.width, r.height);
}

}  // namespace

LoadInfoWindow::LoadInfoWindow(QWidget* owner) : QWidget(owner, Qt::Tool) {
    setObjectName(QStringLiteral("DisplayClass"));
    setWindowTitle(QString::fromStdString(STR_Load(19993)));
    resize(GUI_DialogRect(56, 20, 194, 115).size());
}

QRect LoadInfoWindow::barInner() const { return rowRect(1).adjusted(1, 1, -1, -1); }

void LoadInfoWindow::opened(const LoadInfo&) {
    if (QWidget* o = parentWidget()) move(o->mapToGlobal(GUI_DialogRect(56, 20, 0, 0).topLeft()));
    fullDraws = barDraws = 0;
    valuesDrawn_ = false;
    fullPending_ = true;
    GUI_WorkBegins(this);
    show();
    raise();
    ++fullDraws;
    repaint();
    // A window just shown is drawn only once the window system has it.
    GUI_KeepAlive(true);
}

void LoadInfoWindow::ready(const LoadInfo&) { fullPending_ = true; }

void LoadInfoWindow::progress(const LoadInfo&) {
    if (!isVisible()) return;
    struct Turn {
        ~Turn() { GUI_KeepAlive(); }
    } turn;
    if (fullPending_) {
        // What a full drawing shows is settled here, inside the loader's
        // call, whether or not the window system paints at once.
        ++fullDraws;
        fullPending_ = false;
        valuesDrawn_ = LDI_Record().ready;
        repaint();
    } else {
        ++barDraws;
        repaint(barInner());
    }
}

void LoadInfoWindow::closed(const LoadInfo&) {
    hide();
    GUI_WorkEnds(this);
}

void LoadInfoWindow::paintEvent(QPaintEvent*) {
    const LoadInfo& info = LDI_Record();
    QPainter p(this);
    p.fillRect(rect(), QColor(192, 192, 192));
    for (int row = 1; row <= 4; ++row) GUI_ShadowBox(p, rowRect(row));
    p.setFont(GUI_Font(kDialogBaseY, 400));
    p.setPen(Qt::black);
    for (int row = 5; row <= 7; ++row)
        p.drawText(rowRect(row), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                   QString::fromStdString(STR_Load(MessageId(kLoadInfoLayout[row].string))));
    const QFontMetrics fm(p.font());
    for (int row = 8; row <= 21; ++row) {
        const QRect r = rowRect(row);
        const QString label = QString::fromStdString(STR_Load(MessageId(kLoadInfoLayout[row].string)));
        p.fillRect(QRect(r.left(), r.top(), fm.horizontalAdvance(label), r.height()), Qt::white);
        p.drawText(r, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, label);
    }
    valuesDrawn_ = info.ready;
    if (info.ready) {
        p.setPen(QColor(0, 0, 255));
        const int formatRow = FMT_GetLoadFormat();
        for (int row = 8; row <= 21; ++row) {
            const QRect r = rowRect(row);
            const QRect value(r.right() + 1, r.top(), 220, r.height());
            p.drawText(value, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                       QString::fromStdString(LDI_ValueText(info, row, formatRow)));
        }
    }
    fullPending_ = false;
    const QRect inner = barInner();
    const int fill = LDI_BarFill(info, inner.height());
    if (fill > 0) p.fillRect(QRect(inner.left(), inner.bottom() + 1 - fill, inner.width(), fill), QColor(0, 0, 255));
}

}  // namespace hm
