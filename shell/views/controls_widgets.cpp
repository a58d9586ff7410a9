/*
 * Draws and runs a set of hand-painted controls: a progress window, a 20-pixel picture button, a
 * titled panel, a slider, and a strip that joins play and stop buttons to a slider. The widgets
 * keep the state and do the painting, while the THERMO_, BTN_ and SLD_ functions decide what a
 * step, a press or a mouse position means. Input changes the state first and then leads to a
 * repaint and a signal; the strip turns its children's signals into one command signal carrying
 * its own id. The progress window is used in order: open(), which resets its state, then
 * setRange() and setPos(), then close().
 */
#include "shell/views/controls_widgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "platform/strings.h"
#include "shell/views/event_pump.h"
#include "shell/views/gui_services.h"

namespace hm {

namespace {

const QColor kLightGray(192, 192, 192);
const QColor kDarkGray(128, 128, 128);

QRect toPixels(int x, int y, int w, int h) { return GUI_DialogRect(x, y, w, h); }
void shadowBox(QPainter& p, const QRect& r) { GUI_ShadowBox(p, r); }

}  // namespace

// ---- thermometer -----------------------------------------------------------

ThermoWindow::ThermoWindow(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("ThermoClass"));
    setWindowTitle(QString::fromStdString(STR_Load(kMsgProgressLoading)));
    const QRect r = toPixels(78, 30, 156, 63);
    resize(r.size());
}

// Converts dialog units to pixels and stretches only the horizontal part by sx_. Painting and
// barInner() both go through here, so the panels, the bar and the scale stay aligned when the
// window is widened.
QRect ThermoWindow::box(int x, int y, int w, int h) const {
    const QRect b = toPixels(x, y, w, h);
    return QRect(int(std::lround(b.x() * sx_)), b.y(), int(std::lround(b.width() * sx_)), b.height());
}

// One pixel is taken off each side so that the fill does not cover the panel's frame.
QRect ThermoWindow::barInner() const { return box(9, 22, 132, 22).adjusted(1, 1, -1, -1); }

// The caption's panel holds the whole text: the window keeps its
// proportions and grows wider for a long one.
void ThermoWindow::fitText() {
    const int need = QFontMetrics(GUI_DialogFont()).horizontalAdvance(text_) + 8;
    // The factor never drops below 1. With a text panel 300 pixels wide, a text needing 450 gives
    // 1.5, and one needing 200 gives 1.0, the normal width.
    const double s = std::max(1.0, double(need) / toPixels(1, 4, 149, 10).width());
    if (s == sx_) return;
    sx_ = s;
    // The width is worked out from the unscaled size, not the current one, so repeated texts do
    // not multiply the factor. A later short text brings the window back to its normal width.
    resize(int(std::lround(toPixels(78, 30, 156, 63).width() * sx_)), height());
    state_.redrawPending = true;
}

void ThermoWindow::open(const std::string& text) {
    // The range and position of an earlier run are dropped here, so setRange() has to come after
    // open().
    state_ = ThermoState{};
    text_ = QString::fromStdString(text);
    fitText();
    // The window is top-level and needs global coordinates, so its place inside the owner is
    // mapped. Without an owner it is not moved.
    if (QWidget* o = parentWidget()) move(o->mapToGlobal(toPixels(78, 30, 0, 0).topLeft()));
    // Paired with GUI_WorkEnds() in close(); each open() needs its close().
    GUI_WorkBegins(this);
    show();
    raise();
    fullDraws = barDraws = 0;
    drawStep(-1);
    GUI_KeepAlive(true);
}

// The state holds 16-bit values, so both ends must lie within 0 to 65535. The position starts
// again at the low end.
void ThermoWindow::setRange(long low, long high) {
    state_.low = state_.pos = std::uint16_t(low);
    state_.high = std::uint16_t(high);
}

void ThermoWindow::setPos(long value) {
    drawStep(int(value));
    GUI_KeepAlive();
}

void ThermoWindow::setText(const std::string& text) {
    text_ = QString::fromStdString(text);
    fitText();
    drawStep(-1);
    GUI_KeepAlive();
}

void ThermoWindow::close() {
    hide();
    GUI_WorkEnds(this);
}

void ThermoWindow::drawStep(int value) {
    // Measured before THERMO_Step() changes the state, so that the widths before and after the
    // step can be compared. If both come to 100 pixels, nothing is painted.
    const int filled = THERMO_FillWidth(state_, barInner().width());
    if (!THERMO_Step(state_, value)) return;
    // Work that tells every row moves the bar by less than a pixel at most
    // steps: those draw nothing.
    if (!state_.redrawPending && THERMO_FillWidth(state_, barInner().width()) == filled) return;
    if (state_.redrawPending) {
        ++fullDraws;
        // Cleared before the painting, so that the next step can take the cheaper path that
        // updates only the bar.
        state_.redrawPending = false;
        repaint();
    } else {
        // Drawn at the next turn of the loop, which the step itself asks
        // for: a bar that moves a pixel at a time costs one paint a turn.
        ++barDraws;
        update(barInner());
    }
}

void ThermoWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kLightGray);
    shadowBox(p, box(1, 2, 149, 12));
    shadowBox(p, box(9, 22, 132, 22));
    p.setFont(GUI_DialogFont());
    p.setPen(Qt::black);
    GUI_DrawText(p, box(8, 47, 15, 12), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("0"));
    GUI_DrawText(p, box(134, 47, 15, 12), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("100"));
    GUI_DrawText(p, box(1, 4, 149, 10), Qt::AlignCenter, text_);
    const QRect inner = barInner();
    // The fill is computed afresh from the state, so a paint caused by the window being uncovered
    // shows the same bar as one caused by a step.
    const int fill = THERMO_FillWidth(state_, inner.width());
    if (fill > 0) p.fillRect(QRect(inner.left(), inner.top(), fill, inner.height()), QColor(255, 0, 0));
}

// ---- picture button --------------------------------------------------------

BitmapButton::BitmapButton(QWidget* parent, int id, const QString& name) : QWidget(parent), id_(id), name_(name) {
    setObjectName(QString::number(id));
    setFocusPolicy(Qt::StrongFocus);
    resize(20, 20);
}

QImage BitmapButton::picture(const QString& fullName) {
    const bool pressed = fullName.endsWith('I') && fullName.size() > 5;
    const QString name = pressed ? fullName.left(fullName.size() - 1) : fullName;
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(kLightGray);
    QPainter p(&img);
    // Raised: light top-left, dark bottom-right; pressed the reverse.
    p.setPen(pressed ? kDarkGray : QColor(Qt::white));
    p.drawLine(0, 0, 19, 0);
    p.drawLine(0, 0, 0, 19);
    p.setPen(pressed ? QColor(Qt::white) : kDarkGray);
    p.drawLine(0, 19, 19, 19);
    p.drawLine(19, 0, 19, 19);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 2));
    // The pressed glyph moves one pixel right and down, along with the reversed edges.
    const int o = pressed ? 1 : 0;
    auto arrow = [&] {
        p.drawLine(5 + o, 10 + o, 14 + o, 10 + o);
        p.drawLine(10 + o, 6 + o, 14 + o, 10 + o);
        p.drawLine(10 + o, 14 + o, 14 + o, 10 + o);
    };
    auto crossOut = [&] { p.drawLine(4 + o, 15 + o, 15 + o, 4 + o); };
    if (name == "CHECK") {
        p.drawLine(5 + o, 10 + o, 8 + o, 14 + o);
        p.drawLine(8 + o, 14 + o, 15 + o, 5 + o);
    } else if (name == "CANCEL") {
        p.drawLine(5 + o, 5 + o, 14 + o, 14 + o);
        p.drawLine(5 + o, 14 + o, 14 + o, 5 + o);
    } else if (name == "SELECT") {
        arrow();
        // SELECT and DESELT mirror each other: pressing the first adds the stroke across the
        // arrow, and pressing the second removes it, so each pressed face shows the other's sign.
        if (pressed) crossOut();
    } else if (name == "DESELT") {
        arrow();
        if (!pressed) crossOut();
    }
    return img;
}

void BitmapButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QImage img = picture(press_.pressedShown ? name_.left(24) + "I" : name_.left(24));
    p.drawImage((width() - img.width()) / 2, (height() - img.height()) / 2, img);
}

void BitmapButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    BTN_Down(press_);
    repaint();
}

void BitmapButton::mouseMoveEvent(QMouseEvent* e) {
    // The pointer's being inside or outside is passed on at each move, and the button is redrawn
    // only when BTN_Move() says so.
    if (BTN_Move(press_, rect().contains(e->position().toPoint()))) repaint();
}

void BitmapButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const bool counts = BTN_Up(press_);
    // repaint() draws at once, so the button's new face is visible before a slot of command()
    // starts work that may take long.
    repaint();
    if (counts) emit command(id_);
}

void BitmapButton::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt sends this event in place of the second press, so BTN_Down() is not called for it and the
    // command goes out directly.
    if (e->button() == Qt::LeftButton) emit command(id_);
}

void BitmapButton::keyPressEvent(QKeyEvent* e) {
    // Enter on any picture button is the dialog's OK, whatever its picture.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) emit command(1);
    else QWidget::keyPressEvent(e);
}

// ---- group panel -----------------------------------------------------------

GroupBox::GroupBox(QWidget* parent, int id, const QString& text) : QWidget(parent) {
    setObjectName(QString::number(id));
    setWindowTitle(text.left(50));
    // Mouse events pass through the panel to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GroupBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    // The whole area is filled, so sibling controls that the panel frames must be stacked above it
    // to be seen.
    p.fillRect(rect(), kLightGray);
    p.setPen(Qt::black);
    p.setFont(GUI_DialogFont());
    GUI_DrawText(p, QRect(0, 1, w, QFontMetrics(p.font()).height()), Qt::AlignHCenter | Qt::AlignTop, windowTitle());
    // Two nested edges with opposite light: the outer one is white at top and left, the inner one
    // white at bottom and right, which makes the rim look like a raised ridge.
    p.setPen(Qt::white);
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, 0, 0, h - 1);
    p.drawLine(3, h - 4, w - 4, h - 4);
    p.drawLine(w - 4, 3, w - 4, h - 4);
    p.setPen(kDarkGray);
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.drawLine(2, 2, w - 3, 2);
    p.drawLine(2, 2, 2, h - 3);
}

// ---- slider and strip ------------------------------------------------------

SliderCtrl::SliderCtrl(QWidget* parent, int id) : QWidget(parent) {
    setObjectName(QString::number(id));
    setFocusPolicy(Qt::TabFocus);
}

void SliderCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kLightGray);
    const SliderGeometry g = SLD_Geometry(width(), height());
    const QRect track(g.trackLeft, g.trackTop, g.trackWidth, g.trackHeight);
    p.fillRect(track, Qt::white);
    p.setPen(Qt::black);
    // drawRect() with a one-pixel pen reaches one pixel past the given width and height, hence the
    // reduction.
    p.drawRect(track.adjusted(0, 0, -1, -1));
    const int a = g.knob;
    // The knob is taller than the track by its own width: a knob 8 wide on a track 10 high is 18
    // high and starts at row 4.
    const QRect knob(SLD_KnobLeft(g, pos_, range_), a / 2, a, g.trackHeight + a);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? QColor(Qt::black) : kDarkGray);
    p.drawRoundedRect(knob, 3, 3);
}

// Turns a mouse x into a position and reports it only when it differs, so moves within one
// position emit nothing and paint nothing.
void SliderCtrl::track(int x) {
    const int pos = SLD_PositionAt(SLD_Geometry(width(), height()), x, range_);
    if (pos == pos_) return;
    pos_ = std::uint16_t(pos);
    emit moved(pos_, range_);
    repaint();
}

void SliderCtrl::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    tracking_ = true;
    // track() emits only on a change; the old value tells whether the press still has to be
    // reported.
    const int before = pos_;
    track(int(e->position().x()));
    // A press reports the position even when it did not change.
    if (pos_ == before) emit moved(pos_, range_);
}

void SliderCtrl::mouseMoveEvent(QMouseEvent* e) {
    if (tracking_) track(int(e->position().x()));
}

// The release of any button ends the drag.
void SliderCtrl::mouseReleaseEvent(QMouseEvent*) { tracking_ = false; }

void SliderCtrl::changeEvent(QEvent* e) {
    // The knob's colour depends on the enabled state.
    if (e->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(e);
}

namespace {

// The owner-drawn play and stop buttons of the strip.
class VcrButton : public QAbstractButton {
public:
    VcrButton(QWidget* parent, int id, bool play) : QAbstractButton(parent), play_(play) {
        setObjectName(QString::number(id));
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = rect();
        p.fillRect(r, kLightGray);
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? kDarkGray : kLightGray);
        p.drawRoundedRect(r.adjusted(0, 0, -1, -1), 3, 3);
        p.fillRect(QRect(0, 0, r.width(), 2), Qt::white);
        p.fillRect(QRect(0, 0, 2, r.height()), Qt::white);
        p.fillRect(QRect(0, r.height() - 2, r.width(), 2), kDarkGray);
        p.fillRect(QRect(r.width() - 2, 0, 2, r.height()), kDarkGray);
        // The glyph follows the strip's enabled state rather than the button's own, which is why
        // VcrCtrl redraws its children when that state changes.
        const bool enabled = parentWidget() ? parentWidget()->isEnabled() : isEnabled();
        const QColor glyph = enabled ? QColor(Qt::black) : kDarkGray;
        // The glyph fills the middle half in each direction: a button 40 wide has it from 10 to
        // 30.
        const int x0 = r.width() / 4, x1 = r.width() * 3 / 4, y0 = r.height() / 4, y1 = r.height() * 3 / 4;
        p.setBrush(glyph);
        if (play_) {
            const QPointF tri[3] = {QPointF(x0, y0), QPointF(x1, (y0 + y1) / 2.0), QPointF(x0, y1)};
            p.drawPolygon(tri, 3);
        } else {
            p.fillRect(QRect(x0, y0, x1 - x0, y1 - y0), glyph);
        }
    }

private:
    bool play_;
};

}  // namespace

VcrCtrl::VcrCtrl(QWidget* parent, int id) : QWidget(parent), id_(id) {
    setObjectName(QString::number(id));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kLightGray);
    setPalette(pal);
    play_ = new VcrButton(this, 200, true);
    stop_ = new VcrButton(this, 201, false);
    slider_ = new SliderCtrl(this, 202);
    // The second argument tells the source: 1 for play, 2 for stop, 3 for the slider. Only the
    // slider gives a position; its range is dropped.
    connect(play_, &QAbstractButton::clicked, this, [this] { emit command(id_, 1, 0); });
    connect(stop_, &QAbstractButton::clicked, this, [this] { emit command(id_, 2, 0); });
    connect(slider_, &SliderCtrl::moved, this, [this](int pos, int) { emit command(id_, 3, pos); });
}

void VcrCtrl::resizeEvent(QResizeEvent*) {
    // The buttons are squares with a margin of 4 around them. A strip of 200 by 28 gives h = 20:
    // play at 4, stop at 28, and the slider at 52 with width 144, ending 4 short of the right
    // edge. The lower bound of 1 keeps sizes positive in a tiny strip.
    const int h = std::max(1, height() - 8);
    play_->setGeometry(4, 4, h, h);
    stop_->setGeometry(h + 8, 4, h, h);
    slider_->setGeometry(2 * h + 12, 4, std::max(1, width() - 2 * h - 16), h);
}

void VcrCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kLightGray);
    p.setPen(Qt::white);
    p.drawLine(1, 1, width() - 2, 1);
    p.drawLine(1, 1, 1, height() - 2);
    p.setPen(kDarkGray);
    p.drawLine(1, height() - 1, width() - 1, height() - 1);
    p.drawLine(width() - 1, 1, width() - 1, height() - 1);
}

void VcrCtrl::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        play_->update();
        stop_->update();
        slider_->update();
    }
    QWidget::changeEvent(e);
}

}  // namespace hm
