/*
 * Grabs part of the screen and hands the picture to a file, the clipboard or a new image window. A
 * hot key from the plugin becomes an event posted to the frame, where the controller's event
 * filter catches it and starts the capture: find a rectangle, grab its pixels, build a DIB,
 * deliver it. Rectangles are passed in global coordinates and made relative to the screen just
 * before clipping. The options dialog and the capture share their settings through CAP_State().
 * When the user drags a rectangle, the screen is frozen first, and the result is cut from that
 * same still picture.
 */
#include "shell/views/capture_view.h"

#include "addons/addon_library.h"

#include <QApplication>
#include <QBitmap>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QWindow>
#include <mutex>

#include "color/ceg.h"
#include "formats/registry.h"
#include "image/image_record.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "platform/ui.h"
#include "shell/settings.h"
#include "shell/views/event_pump.h"
#include "shell/views/frame_window.h"
#include "shell/views/gui_services.h"
#include "shell/views/image_view.h"

namespace hm {

namespace {

// Goes to both CEG_Decode and IMG_SetCeg, so the codes kept with a window carry the mode they were
// decoded with.
constexpr int kCegCaptureMode = 253;

// The plugin calls from its own thread: the frame it may post to is kept
// under a lock, and posting an event is safe from any thread.
std::mutex g_postMutex;
// Null means no frame is listening, and hot keys are then dropped.
QObject* g_postTarget = nullptr;
std::uintptr_t g_postId = 0;

// Runs on the plugin's thread. The lock is held across both the test and the post, so the
// controller's destructor cannot clear the target in between. Qt's event queue owns and deletes
// the posted event.
void postHotKey(std::uintptr_t window, unsigned message) {
    if (message != kCapHotKeyMessage) return;
    std::lock_guard<std::mutex> lock(g_postMutex);
    if (g_postTarget && window == g_postId) QCoreApplication::postEvent(g_postTarget, new QEvent(kCaptureEvent));
}

template <class W>
W* named(W* w, int id) {
    w->setObjectName(QString::number(id));
    return w;
}

QRect box(int x, int y, int w, int h) { return GUI_DialogRect(x, y, w, h); }

// CapRect's right and bottom lie one past the last pixel, while QRect::right() is the last pixel
// itself. A QRect at left 10 with width 5 has right() 14 but gives right 15 here.
CapRect toCap(const QRect& r) { return CapRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// The window a widget belongs to, as the capture areas see windows: an image
// window's MDI child, or the top-level window.
QWidget* windowOf(QWidget* w) {
    // An MDI child is not a window to Qt, so isWindow() alone would walk past it to the frame.
    // Testing both on the way up stops at the nearest one.
    for (QWidget* p = w; p; p = p->parentWidget()) {
        if (qobject_cast<QMdiSubWindow*>(p) || p->isWindow()) return p;
    }
    return nullptr;
}

// The whole window, or its client area: a main window's central widget, an
// MDI child's image view, a plain window's inside.
QRect windowRect(QWidget* w, bool contentsOnly) {
    // An MDI child's geometry is relative to its parent, so the position is mapped to global
    // coordinates. Its title bar is part of the widget, which makes the child's own rectangle the
    // entire window.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
        QWidget* inner = contentsOnly && sub->widget() ? sub->widget() : sub;
        return QRect(inner->mapToGlobal(QPoint(0, 0)), inner->size());
    }
    // For a top-level window frameGeometry() is already global and includes the title bar and
    // borders that the window system adds.
    if (!contentsOnly) return w->frameGeometry();
    if (auto* mw = qobject_cast<QMainWindow*>(w); mw && mw->centralWidget())
        return QRect(mw->centralWidget()->mapToGlobal(QPoint(0, 0)), mw->centralWidget()->size());
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Cursor 600: four corner brackets and a centre dot, hot spot 15,15.
QCursor dragCursor() {
    QBitmap bits(32, 32), mask(32, 32);
    bits.fill(Qt::color0);
    mask.fill(Qt::color0);
    // The same shape goes into both bitmaps: a pixel set in both is black, and one clear in both
    // is transparent. The dot covers 14 to 16, so its middle is the hot spot, halfway between the
    // brackets at 4 and 26.
    for (QBitmap* b : {&bits, &mask}) {
        QPainter p(b);
        p.setPen(Qt::color1);
        const int lo = 4, hi = 26, arm = 6;
        p.drawLine(lo, lo, lo + arm, lo), p.drawLine(lo, lo, lo, lo + arm);
        p.drawLine(hi, lo, hi - arm, lo), p.drawLine(hi, lo, hi, lo + arm);
        p.drawLine(lo, hi, lo + arm, hi), p.drawLine(lo, hi, lo, hi - arm);
        p.drawLine(hi, hi, hi - arm, hi), p.drawLine(hi, hi, hi, hi - arm);
        p.fillRect(14, 14, 3, 3, Qt::color1);
    }
    return QCursor(bits, mask, 15, 15);
}

// A file of the DIB for other programs: "image/bmp" is a BMP file.
QByteArray bmpFileOf(const Dib& dib) {
    // A BMP file is the DIB with a 14-byte file header in front, so both the size and the offset
    // of the bits grow by 14. Bits at 1064 in the DIB are at 1078 in the file.
    const std::uint32_t offset = 14 + std::uint32_t(dib.bitsOffset());
    const std::uint32_t size = 14 + std::uint32_t(dib.size());
    QByteArray out;
    out.reserve(int(size));
    // Writes the low byte first whatever the byte order of the machine, as the BMP format
    // requires.
    auto put16 = [&](std::uint16_t v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto put32 = [&](std::uint32_t v) { put16(std::uint16_t(v & 0xFFFF)), put16(std::uint16_t(v >> 16)); };
    out.append("BM", 2);
    put32(size);
    put32(0);
    put32(offset);
    out.append(reinterpret_cast<const char*>(dib.data()), qsizetype(dib.size()));
    return out;
}

}  // namespace

// ---- grabbing -------------------------------------------------------------

QImage CAPV_GrabScreen(QScreen* screen, const QRect& rect) {
    QImage img;
    if (screen) {
        // grabWindow(0, ...) counts from the screen's own corner, while rect is global. On a
        // screen that starts at x 1920, a rectangle at 2000 is grabbed at 80.
        const QRect sg = screen->geometry();
        img = screen->grabWindow(0, rect.x() - sg.x(), rect.y() - sg.y(), rect.width(), rect.height()).toImage();
    }
    if (img.isNull()) {
        // Platforms that cannot read the screen (offscreen, some Wayland
        // compositors) still show the program's own windows where they are.
        img = QImage(rect.size(), QImage::Format_RGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        QWidgetList tops = QApplication::topLevelWidgets();
        QWidget* active = QApplication::activeWindow();
        // The list of top-level windows has no stacking order, so the active window is moved to
        // the end and painted over the others.
        if (active) {
            tops.removeAll(active);
            tops.append(active);
        }
        for (QWidget* w : tops) {
            if (!w->isVisible() || w->isMinimized() || !w->geometry().intersects(rect)) continue;
            p.drawPixmap(w->geometry().topLeft() - rect.topLeft(), w->grab());
        }
    }
    // Callers read the result as 32-bit pixels, so both ways of grabbing end in the same format.
    return img.convertToFormat(QImage::Format_RGB32);
}

// ---- options dialog -------------------------------------------------------

CaptureOptionsDialog::CaptureOptionsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("302"));
    setWindowTitle(QStringLiteral("Capture Options"));
    setFont(GUI_Font(13, 400));
    const QRect frame = box(79, 10, 180, 196);
    setFixedSize(frame.size());
    const CaptureOptions o = CAP_OptionsOpen();

    auto* capture = new QGroupBox(QStringLiteral("Capture"), this);
    capture->setGeometry(box(6, 4, 168, 26));
    toFile_ = named(new QRadioButton(QStringLiteral("To File"), this), 293);
    toFile_->setGeometry(box(12, 15, 46, 10));
    toClipboard_ = named(new QRadioButton(QStringLiteral("To ClipBoard"), this), 292);
    toClipboard_->setGeometry(box(60, 15, 58, 10));
    toWindow_ = named(new QRadioButton(QStringLiteral("To Window"), this), 330);
    toWindow_->setGeometry(box(120, 15, 52, 10));
    // The radio buttons all have the dialog as parent, and Qt would treat them as one exclusive
    // set. Separate button groups let a destination and a window choice be checked together.
    auto* destGroup = new QButtonGroup(this);
    for (QRadioButton* b : {toFile_, toClipboard_, toWindow_}) destGroup->addButton(b);

    auto* output = named(new QGroupBox(QStringLiteral("Output File"), this), 269);
    output->setGeometry(box(6, 34, 168, 78));
    outputGroup_ = output;
    fileLabel_ = named(new QLabel(QStringLiteral("File:"), this), 270);
    fileLabel_->setGeometry(box(12, 46, 20, 8));
    fileEdit_ = named(new QLineEdit(this), 258);
    fileEdit_->setGeometry(box(34, 44, 134, 12));
    auto* arrow = new QLabel(QStringLiteral("=>"), this);
    arrow->setGeometry(box(12, 61, 18, 8));
    preview_ = named(new QLabel(QStringLiteral("untitled.DIB"), this), 326);
    preview_->setGeometry(box(34, 61, 134, 8));
    formats_ = named(new QComboBox(this), 295);
    formats_->setGeometry(box(12, 74, 156, 12));
    increment_ = named(new QCheckBox(QStringLiteral("Increment File Number:"), this), 291);
    increment_->setGeometry(box(12, 94, 98, 10));
    number_ = named(new QLineEdit(this), 325);
    number_->setGeometry(box(112, 93, 56, 12));

    auto* window = new QGroupBox(QStringLiteral("Window Capture"), this);
    window->setGeometry(box(6, 116, 168, 26));
    contents_ = named(new QRadioButton(QStringLiteral("Capture Contents"), this), 289);
    contents_->setGeometry(box(12, 127, 72, 10));
    entire_ = named(new QRadioButton(QStringLiteral("Capture Entire Window"), this), 290);
    entire_->setGeometry(box(86, 127, 86, 10));
    auto* windowGroup = new QButtonGroup(this);
    windowGroup->addButton(contents_);
    windowGroup->addButton(entire_);

    auto* hot = new QGroupBox(QStringLiteral("Hot Key"), this);
    hot->setGeometry(box(6, 146, 168, 28));
    auto* binding = new QLabel(QStringLiteral("Current Binding:"), this);
    binding->setGeometry(box(12, 158, 56, 8));
    keys_ = named(new QComboBox(this), 256);
    keys_->setGeometry(box(70, 156, 40, 12));
    alt_ = named(new QCheckBox(QStringLiteral("Alt"), this), 340);
    alt_->setGeometry(box(116, 157, 24, 10));
    ctrl_ = named(new QCheckBox(QStringLiteral("Ctrl"), this), 341);
    ctrl_->setGeometry(box(144, 157, 26, 10));

    auto* ok = named(new QPushButton(QStringLiteral("OK"), this), 1);
    ok->setGeometry(box(36, 178, 48, 14));
    ok->setDefault(true);
    auto* cancel = named(new QPushButton(QStringLiteral("Cancel"), this), 2);
    cancel->setGeometry(box(96, 178, 48, 14));
    connect(ok, &QPushButton::clicked, this, &CaptureOptionsDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CaptureOptionsDialog::reject);

    // The values, before the change signals are connected.
    (o.destination == kCapToFile ? toFile_ : o.destination == kCapToWindow ? toWindow_ : toClipboard_)
        ->setChecked(true);
    (o.contentsOnly ? contents_ : entire_)->setChecked(true);
    increment_->setChecked(o.increment);
    number_->setText(QString::fromStdString(o.numberText));
    // The text signal is not connected yet, so filling the number box did not set this. The
    // preview starts from the number the next file will get.
    CAP_State().previewNumber = CAP_State().nextNumber;
    fileEdit_->setText(QString::fromStdString(o.fileText));
    // The formats on offer depend on the screen depth and the CEG driver, so a combo box index is
    // not a format row. The row is stored as item data and read back from there.
    const std::vector<int> rows = CAP_OptionFormats(DISP_Caps().bitsPerPixel, SET_Get(kSetCegDriver) != 0);
    for (int row : rows) formats_->addItem(QString::fromStdString(FMT_GetDescription(row)), row);
    int at = formats_->findData(CAP_State().format);
    // The stored format may not be offered at this screen depth. The first one on offer then
    // replaces it in the shared state too, so the box and the state agree.
    if (at < 0 && formats_->count() > 0) {
        at = 0;
        CAP_State().format = formats_->itemData(0).toInt();
    }
    formats_->setCurrentIndex(at);
    // Item i takes the text kMsgCaptureKeyF1 + i, so the key messages must have consecutive ids.
    // The item index is also what accept() stores as keyIndex.
    for (int i = 0; i <= kCapKeyF12 - kCapKeyF1; ++i)
        keys_->addItem(QString::fromStdString(STR_Load(MessageId(kMsgCaptureKeyF1 + i))));
    keys_->setCurrentIndex(std::clamp(o.keyIndex, 0, kCapKeyF12 - kCapKeyF1));
    alt_->setChecked(o.alt);
    ctrl_->setChecked(o.ctrl);
    applyEnabling();
    updatePreview();

    for (QRadioButton* b : {toFile_, toClipboard_, toWindow_})
        connect(b, &QRadioButton::toggled, this, [this] { applyEnabling(); });
    connect(increment_, &QCheckBox::toggled, this, [this] {
        applyEnabling();
        updatePreview();
    });
    connect(formats_, &QComboBox::currentIndexChanged, this, [this] {
        // The shared state follows the choice at once, without waiting for OK. An index of -1, as
        // in an empty list, leaves it alone.
        if (formats_->currentIndex() >= 0) CAP_State().format = selectedFormat();
        updatePreview();
    });
    // Text that is not a number from 0 to 65535 previews as 0: "42" gives 42, while "70000" and
    // "abc" give 0. nextNumber is not touched here.
    connect(number_, &QLineEdit::textChanged, this, [this](const QString& t) {
        bool isNumber = false;
        const unsigned n = t.toUInt(&isNumber);
        CAP_State().previewNumber = isNumber && n <= 0xFFFF ? std::uint16_t(n) : 0;
        updatePreview();
    });
    connect(fileEdit_, &QLineEdit::textChanged, this, [this] { updatePreview(); });
    GUI_FitTexts(this);
}

// Returns the format row, not the combo box index, and falls back to the stored format when the
// list has no selection.
int CaptureOptionsDialog::selectedFormat() const {
    return formats_->currentIndex() >= 0 ? formats_->currentData().toInt() : CAP_State().format;
}

void CaptureOptionsDialog::applyEnabling() {
    const bool file = toFile_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{outputGroup_, fileLabel_, fileEdit_, formats_, increment_, preview_})
        w->setEnabled(file);
    // The number needs both conditions, so it is handled apart from the controls that depend on
    // the destination alone.
    number_->setEnabled(file && increment_->isChecked());
}

// Uses previewNumber rather than nextNumber, so a number being typed shows in the name before it
// is accepted.
void CaptureOptionsDialog::updatePreview() {
    const std::string ext = FMT_GetExtension(selectedFormat());
    preview_->setText(QString::fromStdString(CAP_PreviewName(fileEdit_->text().toStdString(), ext,
                                                             increment_->isChecked(), CAP_State().previewNumber)));
}

QString CaptureOptionsDialog::preview() const { return preview_->text(); }

void CaptureOptionsDialog::accept() {
    CaptureOptions o;
    o.destination = toClipboard_->isChecked() ? kCapToClipboard : toFile_->isChecked() ? kCapToFile : kCapToWindow;
    o.fileText = fileEdit_->text().toStdString();
    o.format = selectedFormat();
    o.increment = increment_->isChecked();
    o.numberText = number_->text().trimmed().toStdString();
    o.contentsOnly = contents_->isChecked();
    o.keyIndex = keys_->currentIndex();
    o.alt = alt_->isChecked();
    o.ctrl = ctrl_->isChecked();
    // Refused options keep the dialog open with the file name selected for correction. The hot key
    // and the saved settings are then left as they were, because both are updated after this test.
    if (!CAP_OptionsApply(o)) {
        fileEdit_->setFocus();
        fileEdit_->selectAll();
        return;
    }
    CAP_UpdateHotKey();
    UI_WaitCursor();
    SET_SaveChanged();
    UI_RestoreCursor();
    QDialog::accept();
}

// ---- rectangle overlay ----------------------------------------------------

CaptureOverlay::CaptureOverlay(const QImage& frozen, const QRect& screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint),
      frozen_(frozen), screen_(screen) {
    setObjectName(QStringLiteral("CaptureOverlay"));
    // paintEvent covers the widget with the frozen picture, so Qt need not erase the background
    // first, which avoids flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(dragCursor());
    // The overlay lies exactly over the screen, so a mouse position in it is also a position in
    // the frozen picture. Adding the screen's corner makes it global.
    setGeometry(screen);
}

QString CaptureOverlay::label() const {
    if (!pressing_ || start_ == end_) return QString();
    return QString::fromStdString(CAP_SizeLabel(start_, end_));
}

void CaptureOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, frozen_);
    if (!pressing_) return;
    // Inverted over the picture, as the outline always was, so it shows on
    // any background.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // White XOR a pixel inverts each channel: 0x20 becomes 0xDF.
    p.setPen(Qt::white);
    const CapRect r = CAP_RectFromPoints(start_, end_);
    // A one-pixel outline reaches one pixel past the size given to drawRect, hence the -1: a
    // 10-pixel selection gets an outline 10 pixels wide. The minimum of 1 keeps the size from
    // going negative.
    p.drawRect(QRect(r.left, r.top, std::max(r.width(), 1), std::max(r.height(), 1)).adjusted(0, 0, -1, -1));
    const QString text = label();
    if (!text.isEmpty()) p.drawText(QRect(r.left, r.top, r.width(), r.height()), Qt::AlignCenter, text);
}

CapPoint CaptureOverlay::endFor(const QPoint& pos) const {
    const CapPoint p{pos.x(), pos.y()};
    return square_ ? CAP_SquareEnd(start_, p) : p;
}

void CaptureOverlay::mousePressEvent(QMouseEvent* e) {
    e->accept();
    if (pressing_ || finished_) return;
    const bool left = e->button() == Qt::LeftButton;
    // Covers a left button that was already down when the overlay took the mouse, since that press
    // never arrived here. A right press can then start the drag.
    const bool rightWithLeft = e->button() == Qt::RightButton && (e->buttons() & Qt::LeftButton);
    if (!left && !rightWithLeft) return;
    pressing_ = true;
    // Shift is read once, at the press. Pressing or releasing it during the drag does not change
    // the shape.
    square_ = (e->modifiers() & Qt::ShiftModifier) != 0;
    start_ = end_ = CapPoint{e->position().toPoint().x(), e->position().toPoint().y()};
    update();
}

void CaptureOverlay::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    if (!pressing_) return;
    const QPoint pos = e->position().toPoint();
    const CapPoint end = endFor(pos);
    // A move that leaves the corner in place stops here. This also ends the extra moves caused by
    // setting the cursor below, once the corner has settled.
    if (end == end_) return;
    end_ = end;
    if (square_ && (end.x != pos.x() || end.y != pos.y())) QCursor::setPos(mapToGlobal(QPoint(end.x, end.y)));
    update();
}

// Either button ends the drag, whichever one began it.
void CaptureOverlay::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (!pressing_ || (e->button() != Qt::LeftButton && e->button() != Qt::RightButton)) return;
    end_ = endFor(e->position().toPoint());
    CapRect r = CAP_RectFromPoints(start_, end_);
    pressing_ = false;
    // The points are relative to the overlay, and the result is global. On a screen at x 1920, a
    // left edge of 100 becomes 2020.
    finish(CapRect{r.left + screen_.x(), r.top + screen_.y(), r.right + screen_.x(), r.bottom + screen_.y()});
}

void CaptureOverlay::keyPressEvent(QKeyEvent* e) {
    e->accept();
    if (e->key() == Qt::Key_Escape) finish(CapRect{});
}

// Closing the overlay counts as a cancel. Without this, done() would not be emitted and the event
// loop in dragRectangle() would keep waiting.
void CaptureOverlay::closeEvent(QCloseEvent* e) {
    finish(CapRect{});
    QWidget::closeEvent(e);
}

// The first call decides the result, and later ones, such as a close after the release, are
// ignored. An empty rectangle means cancelled. result_ is set before done() because the waiting
// loop quits on that signal.
void CaptureOverlay::finish(CapRect r) {
    if (finished_) return;
    finished_ = true;
    pressing_ = false;
    result_ = r.empty() ? CapRect{} : r;
    update();
    emit done();
}

// ---- controller -----------------------------------------------------------

CaptureController::CaptureController(FrameWindow* frame) : QObject(frame), frame_(frame) {
    setObjectName(QStringLiteral("CaptureController"));
    CAP_Startup();
    frame_->installEventFilter(this);
}

CaptureController::~CaptureController() {
    // Unloading comes before the lock is taken, so a plugin thread inside postHotKey() is not
    // blocked meanwhile. The target is cleared only if it is still this frame, since another
    // controller may have set its own.
    CAP_UnloadLibrary();
    std::lock_guard<std::mutex> lock(g_postMutex);
    if (g_postTarget == frame_) g_postTarget = nullptr;
}

bool CaptureController::installHotKey(const std::string& pluginPath) {
    {
        // The target is set before the plugin loads, so an early hot key already has somewhere to
        // go. The inner scope frees the lock before loading, because postHotKey() needs it too.
        std::lock_guard<std::mutex> lock(g_postMutex);
        g_postTarget = frame_;
        g_postId = frame_->frameId();
    }
    return CAP_LoadLibrary(frame_->frameId(), postHotKey, pluginPath);
}

bool CaptureController::eventFilter(QObject* watched, QEvent* e) {
    if (watched == frame_ && e->type() == kCaptureEvent) {
        // The hot key's message is the frame's, offered to the add-on library first.
        if (!frame_->offerToLibrary(kWmUser)) capture();
        // The event is consumed whether or not the add-on library took it, so the frame does not
        // handle it again.
        return true;
    }
    return QObject::eventFilter(watched, e);
}

void CaptureController::command(int id) {
    // An area command just chooses what the next capture takes. The capture itself starts from the
    // hot key's event.
    if (id >= kCmdCaptureFirst && id <= kCmdCaptureLast) {
        CAP_AreaCommand(id);
        return;
    }
    if (id != kCmdCaptureOptions) return;
    CaptureOptionsDialog dialog(frame_);
    // When set, dialogRunner replaces the modal exec(), so the dialog can be driven without
    // blocking.
    if (dialogRunner) dialogRunner(&dialog);
    else dialog.exec();
}

// Puts a global rectangle in r and returns true, or returns false when there is nothing to
// capture. The frozen picture is filled in for the rectangle area alone, and capture() tells by it
// where to take the pixels from.
bool CaptureController::findRectangle(QScreen* screen, CapRect& r, QImage& frozen) {
    const bool contents = CAP_State().contentsOnly;
    const int area = CAP_Area();
    // Another program's window, as the plugin sees it; a window of ours is
    // looked at by the program itself, which knows its image windows.
    CapRect other;
    unsigned long id = 0;
    auto ours = [&](unsigned long window) -> QWidget* {
        // Goes through windowHandle() because calling winId() on a widget without a native window
        // would create one.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowHandle() && w->windowHandle()->winId() == WId(window)) return w;
        return nullptr;
    };
    switch (area) {
        case kCapAreaWindow:
        case kCapAreaApplication: {
            QWidget* focus = nullptr;
            // The hot key also works while another program is active, and Qt then has no active
            // window. The plugin is asked instead, and its rectangle is used directly unless the
            // window turns out to be ours.
            if (QApplication::activeWindow()) {
                focus = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
            } else if (CAP_LibraryWindowRect(area, contents, other, id)) {
                focus = ours(id);
                if (!focus) {
                    r = other;
                    return true;
                }
            }
            // Nothing known to be active: the frame stands in.
            if (!focus) focus = frame_;
            // With the focus in an image window, the window area gives that MDI child, and the
            // application area gives the whole frame around it.
            QWidget* w = area == kCapAreaWindow ? windowOf(focus) : focus->window();
            r = toCap(windowRect(w, contents));
            return true;
        }
        case kCapAreaUnderMouse: {
            // A window of ours is not taken from the plugin here, so that the lookup below can
            // narrow it down to the MDI child under the mouse.
            if (CAP_LibraryWindowRect(area, contents, other, id) && !ours(id)) {
                r = other;
                return true;
            }
            QWidget* under = QApplication::widgetAt(QCursor::pos());
            QWidget* w = under ? windowOf(under) : nullptr;
            if (!w) {
                ERR_Report(kErrError, kMsgNoWindowUnderCursor);
                return false;
            }
            r = toCap(windowRect(w, contents));
            return true;
        }
        case kCapAreaRectangle: {
            const QRect sg = screen->geometry();
            frozen = CAPV_GrabScreen(screen, sg);
            r = dragRectangle(frozen, sg);
            // A cancelled drag returns before the state is written, so the last good rectangle is
            // kept.
            if (r.empty()) return false;
            CAP_State().rectangle = r;
            return true;
        }
        case kCapAreaScreen:
        default: r = toCap(screen->geometry()); return true;
    }
}

CapRect CaptureController::dragRectangle(const QImage& frozen, const QRect& screen) {
    CaptureOverlay overlay(frozen, screen);
    overlay.show();
    overlay.raise();
    overlay.activateWindow();
    // The grabs fail on a window the server does not show yet.
    QElapsedTimer shown;
    shown.start();
    // Waits at most one second, handling events in slices of up to 20 ms. If the window is still
    // not shown, the drag goes on anyway.
    while (overlay.windowHandle() && !overlay.windowHandle()->isExposed() && shown.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Whatever ends the drag, the grabs and the cursor go with this scope.
    struct Grab {
        // Declared after the overlay, so it is destroyed first, and its destructor still has a
        // live widget to release and hide.
        QWidget* w;
        explicit Grab(QWidget* o) : w(o) {
            QGuiApplication::setOverrideCursor(w->cursor());
            w->grabMouse();
            w->grabKeyboard();
        }
        ~Grab() {
            w->releaseKeyboard();
            w->releaseMouse();
            QGuiApplication::restoreOverrideCursor();
            w->hide();
        }
    } grab(&overlay);
    if (overlayShown) overlayShown(&overlay);
    // The overlay may already be finished, through an event handled during the wait above or
    // through overlayShown. Its done() has then passed with no loop to quit, and exec() would not
    // return.
    if (!overlay.finished()) {
        QEventLoop loop;
        connect(&overlay, &CaptureOverlay::done, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return overlay.result();
}

void CaptureController::capture() {
    // The drag runs its own event loop, so a second hot key can arrive in the middle of a capture.
    // It is ignored, and the guard below clears the flag on every way out.
    if (busy_) return;
    busy_ = true;
    struct Busy {
        bool& b;
        ~Busy() { b = false; }
    } busy{busy_};
    QScreen* screen = frame_->screen() ? frame_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    CapRect r;
    QImage frozen;
    if (!findRectangle(screen, r, frozen)) return;
    // Set after the drag, so the wait cursor does not cover the drag cursor. Each return from here
    // on has to restore it.
    UI_WaitCursor();
    // Clipping is done relative to the screen. On a screen at x 1920, a window from 1900 to 2200
    // becomes -20 to 280 and is cut to 0 to 280.
    const QRect sg = screen->geometry();
    // A window partly off the screen gives only its visible part.
    const CapRect onScreen = CAP_ClipToScreen(
        CapRect{r.left - sg.x(), r.top - sg.y(), r.right - sg.x(), r.bottom - sg.y()}, sg.width(), sg.height());
    if (onScreen.empty()) {
        UI_RestoreCursor();
        return;
    }
    const QRect area(onScreen.left, onScreen.top, onScreen.width(), onScreen.height());
    // A new grab needs global coordinates again, so the area is moved back by the screen's corner.
    // The frozen picture starts at that corner and is cut with the area as it is.
    const QImage img = frozen.isNull() ? CAPV_GrabScreen(screen, area.translated(sg.topLeft()))
                                       : frozen.copy(area).convertToFormat(QImage::Format_RGB32);
    // The row step is passed in pixels, so the bytes per line are divided by the 4 bytes of an
    // RGB32 pixel.
    Result<Dib> dib = CAP_MakeDib(reinterpret_cast<const std::uint32_t*>(img.constBits()), img.width(),
                                  img.height(), std::size_t(img.bytesPerLine() / 4), DISP_Caps().bitsPerPixel,
                                  SET_Get(kSetCegDriver) != 0);
    if (!dib) {
        // An error code of 0 is a failure without a message, and the capture then ends silently.
        if (dib.error()) ERR_Report(kErrError, dib.error());
    } else {
        deliver(dib.take());
    }
    UI_RestoreCursor();
}

void CaptureController::deliver(Dib dib) {
    switch (CAP_Destination()) {
        // The lambda refers to the local dib, so it has to run before this function returns.
        case kCapToFile: GUI_RunSave(CAP_State().format, [&] { CAP_SaveToFile(dib); }); break;
        case kCapToClipboard: {
            RenderOptions plain;
            QImage image = GUI_BitmapImage(dib, plain);
            if (image.isNull()) break;
            // The clipboard gets two forms: a rendered image, and a BMP file that holds the DIB's
            // own bytes with their original depth and colors. setMimeData() takes ownership of the
            // object.
            auto* data = new QMimeData;
            data->setImageData(image);
            data->setData(QStringLiteral("image/bmp"), bmpFileOf(dib));
            QGuiApplication::clipboard()->setMimeData(data);
            break;
        }
        case kCapToWindow: {
            ImageView* v = frame_->newView();
            if (!v) break;
            ImageWindow& w = v->model();
            if (SET_Get(kSetCegDriver) && dib.bitCount() == 8) {
                // The window shows the decoded picture and keeps the codes
                // as its companion, as a CEG conversion does.
                Dib shown = ERR_TakeOrReport(CEG_Decode(dib, kCegCaptureMode));
                if (!shown) break;
                IMG_SetCeg(w, std::move(shown), std::move(dib), nullptr, kCegCaptureMode);
                // The window shows the decoded picture, so the depth field describes that and not
                // the 8-bit codes kept beside it.
                IMG_SetField(w, kFieldBitDepth, 24);
            } else {
                // Read before the move below, which hands the DIB's contents to the window.
                const int bits = dib.bitCount();
                IMG_ReplaceDib(w, std::move(dib));
                IMG_SetField(w, kFieldBitDepth, bits);
            }
            // Looks at the DIB the window now holds, so it must come after either branch has
            // stored one. In the CEG case that is the decoded picture, not the codes.
            IMG_SetFlag(w, kImgColor, !DIB_IsGrayTable(*IMG_GetDib(w)));
            v->fitToImage();
            break;
        }
        default: break;
    }
}

}  // namespace hm
