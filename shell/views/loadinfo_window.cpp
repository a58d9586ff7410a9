#include "shell/views/loadinfo_window.h"

#include <QPainter>
#include <cmath>

#include "formats/registry.h"
#include "platform/strings.h"
#include "shell/controls.h"
#include "shell/views/event_pump.h"
#include "shell/views/gui_services.h"

namespace hm {

namespace {

QString label(int row) { return QString::fromStdString(STR_Load(MessageId(kLoadInfoLayout[row].string))); }

// The label rows of the two columns of the lower panel; rows 8 and 9 (file
// and format) stand alone across the panels above it.
constexpr int kLeftFirst = 10, kLeftLast = 15, kRightFirst = 16, kRightLast = 21;

int widestLabel(const QFontMetrics& fm, int first, int last) {
    int n = 0;
    for (int row = first; row <= last; ++row) n = std::max(n, fm.horizontalAdvance(label(row)));
    return n;
}

}  // namespace

LoadInfoWindow::LoadInfoWindow(QWidget* owner) : QWidget(owner, Qt::Tool) {
    setObjectName(QStringLiteral("DisplayClass"));
    setWindowTitle(QString::fromStdString(STR_Load(kMsgInfoLoading)));
    // The layout's proportions, wider when its labels and the longest values
    // (a 10-digit memory size, "Unknown", a format's description) need it.
    const QFontMetrics fm(GUI_DialogFont());
    const int gap = fm.horizontalAdvance(QStringLiteral("  "));
    int value = 0;
    for (MessageId id : {kMsgInfoUnknown, kMsgInfoMetafile, kMsgInfoTrue, kMsgInfoFalse})
        value = std::max(value, fm.horizontalAdvance(QString::fromStdString(STR_Load(id))));
    const int memory = std::max(value, fm.horizontalAdvance(QStringLiteral("2147483647")));
    int format = 0;
    for (int row = 0; row < FMT_Count(); ++row)
        format = std::max(format, fm.horizontalAdvance(QString::fromStdString(FMT_GetDescription(row))));
    const auto du = [](int x) { return double(GUI_DialogRect(0, 0, x, 1).width()); };
    double s = 1.0;
    s = std::max(s, (widestLabel(fm, kLeftFirst, kLeftLast) + gap + value + gap) / du(60 - 5));
    s = std::max(s, (widestLabel(fm, kRightFirst, kRightLast) + gap + memory + 4) / du(138 - 60));
    s = std::max(s, (fm.horizontalAdvance(label(9)) + gap + format + 4) / du(138 - 5));
    for (int row = 5; row <= 7; ++row) s = std::max(s, (fm.horizontalAdvance(label(row)) + 2) / du(kLoadInfoLayout[row].width));
    sx_ = std::ceil(s * 100) / 100;
    resize(int(std::lround(GUI_DialogRect(56, 20, 194, 115).width() * sx_)), GUI_DialogRect(56, 20, 194, 115).height());
}

QRect LoadInfoWindow::rowRect(int row) const {
    const LayoutRow& r = kLoadInfoLayout[row];
    const QRect b = GUI_DialogRect(r.x, r.y, r.width, r.height);
    return QRect(int(std::lround(b.x() * sx_)), b.y(), int(std::lround(b.width() * sx_)), b.height());
}

QRect LoadInfoWindow::barInner() const { return rowRect(1).adjusted(1, 1, -1, -1); }

void LoadInfoWindow::opened(const LoadInfo& info) {
    info_ = info.facts();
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

void LoadInfoWindow::ready(const LoadInfo& info) {
    info_ = info.facts();
    fullPending_ = true;
}

void LoadInfoWindow::progress(const LoadInfo& info) {
    info_ = info.facts();
    if (!isVisible()) return;
    struct Turn {
        ~Turn() { GUI_KeepAlive(); }
    } turn;
    if (fullPending_) {
        // What a full drawing shows is settled here, inside the loader's
        // call, whether or not the window system paints at once.
        ++fullDraws;
        fullPending_ = false;
        valuesDrawn_ = info_.ready;
        repaint();
    } else {
        ++barDraws;
        repaint(barInner());
    }
}

void LoadInfoWindow::busy(const LoadInfo&) {
    if (isVisible()) GUI_KeepAlive();
}

void LoadInfoWindow::closed(const LoadInfo& info) {
    info_ = info.facts();
    hide();
    GUI_WorkEnds(this);
}

void LoadInfoWindow::paintEvent(QPaintEvent*) {
    const LoadInfo& info = info_;
    QPainter p(this);
    p.fillRect(rect(), QColor(192, 192, 192));
    for (int row = 1; row <= 4; ++row) GUI_ShadowBox(p, rowRect(row));
    p.setFont(GUI_DialogFont());
    p.setPen(Qt::black);
    const int flags = Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine;
    for (int row = 5; row <= 7; ++row) GUI_DrawText(p, rowRect(row).adjusted(0, -4, 0, 0), flags, label(row));
    const QFontMetrics fm(p.font());
    const int gap = fm.horizontalAdvance(QStringLiteral("  "));
    // Labels of a column end where the column's values begin: after the
    // widest label of the column, and not before the label's own box ends.
    const QRect panel = rowRect(4);
    auto valueBox = [&](int row) {
        const QRect r = rowRect(row);
        const int labels = row < kLeftFirst ? fm.horizontalAdvance(label(row))
                           : row <= kLeftLast ? widestLabel(fm, kLeftFirst, kLeftLast)
                                              : widestLabel(fm, kRightFirst, kRightLast);
        const int left = std::max(r.right() + 1, r.left() + labels + gap);
        const int right = row >= kLeftFirst && row <= kLeftLast ? rowRect(kRightFirst).left() - gap : panel.right() - 3;
        return QRect(left, r.top() - 4, std::max(right - left, 0), r.height() + 4);
    };
    for (int row = 8; row <= 21; ++row) {
        const QRect r = rowRect(row);
        const QRect box(r.left(), r.top() - 4, valueBox(row).left() - r.left(), r.height() + 4);
        p.fillRect(QRect(r.left(), r.top(), fm.horizontalAdvance(label(row)), r.height()), Qt::white);
        GUI_DrawText(p, box, flags, label(row));
    }
    valuesDrawn_ = info.ready;
    if (info.ready) {
        p.setPen(QColor(0, 0, 255));
        const int formatRow = formatRow_;
        for (int row = 8; row <= 21; ++row) {
            // The file's path and the creator's text are the file's own:
            // a long one is shortened.
            const Qt::TextElideMode elide = row == 8 ? Qt::ElideMiddle : row == kRightLast ? Qt::ElideRight : Qt::ElideNone;
            GUI_DrawText(p, valueBox(row), flags, QString::fromStdString(LDI_ValueText(info, row, formatRow)), elide);
        }
    }
    fullPending_ = false;
    const QRect inner = barInner();
    const int fill = LDI_BarFill(info, inner.height());
    if (fill > 0) p.fillRect(QRect(inner.left(), inner.bottom() + 1 - fill, inner.width(), fill), QColor(0, 0, 255));
}

}  // namespace hm
