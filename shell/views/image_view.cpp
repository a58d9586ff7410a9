/*
 * Ties one image's model to an MDI child: paints it, scrolls it, sizes the window and settles
 * whether it may close. Most window events go first to the add-on library through offerToLibrary,
 * and the view's own handling runs only when the library did not handle them. The scroll position
 * lives in three places, the model's current record, bars_ and Qt's scroll bars. updateScrollBars
 * pushes it from the record to the bars, and scrollContentsBy brings it back when a bar moves. The
 * model calls back through the ImageWindowHost methods for display images, repaints and library
 * notices.
 */
#include "shell/views/image_view.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScrollBar>

#include "addons/addon_library.h"
#include "formats/image_type.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "image/render.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "shell/frame_messages.h"
#include "shell/status_bar.h"
#include "shell/views/controls_widgets.h"
#include "shell/views/event_pump.h"
#include "shell/views/frame_window.h"
#include "shell/views/gui_services.h"

namespace hm {

namespace {

// Pixels at the bottom for the metafile control. The viewport margin and the control's geometry
// both use it, so the picture and the control never overlap.
constexpr int kVcrHeight = 26;
// From this many pixels up a display image takes long enough to make that
// it is made off the GUI thread.
constexpr std::uint64_t kBitmapOffThreadPixels = std::uint64_t(1) << 21;
constexpr int kVcrId = 341;

// Packs two 16-bit halves into one message parameter: makeLong(300, 200) gives 200 * 65536 + 300 =
// 13107500. The mask keeps a negative low half from spilling into the high one.
std::int32_t makeLong(int low, int high) { return std::int32_t(std::uint32_t(low & 0xFFFF) | std::uint32_t(high & 0xFFFF) << 16); }

// The old virtual-key code of a key the add-on library is told of (0: none).
std::uintptr_t virtualKey(int key) {
    // Qt's codes for digits and capital letters are their ASCII values, as the virtual-key codes
    // are, so they pass unchanged.
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return std::uintptr_t(key);
    // The function keys are consecutive in both numberings: F5 gives 0x70 + 4 = 0x74.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F16) return std::uintptr_t(0x70 + (key - Qt::Key_F1));
    switch (key) {
        case Qt::Key_Backspace: return 0x08;
        case Qt::Key_Tab: return 0x09;
        case Qt::Key_Return: case Qt::Key_Enter: return 0x0D;
        case Qt::Key_Shift: return 0x10;
        case Qt::Key_Control: return 0x11;
        case Qt::Key_Alt: return 0x12;
        case Qt::Key_Escape: return 0x1B;
        case Qt::Key_Space: return 0x20;
        case Qt::Key_PageUp: return 0x21;
        case Qt::Key_PageDown: return 0x22;
        case Qt::Key_End: return 0x23;
        case Qt::Key_Home: return 0x24;
        case Qt::Key_Left: return 0x25;
        case Qt::Key_Up: return 0x26;
        case Qt::Key_Right: return 0x27;
        case Qt::Key_Down: return 0x28;
        case Qt::Key_Insert: return 0x2D;
        case Qt::Key_Delete: return 0x2E;
        default: return 0;
    }
}

// The old scroll code of a scroll bar action, or -1.
int scrollCode(int action) {
    // Code 4, the release of the thumb, is not produced here; a drag arrives as code 5. An action
    // that maps to -1 is not offered to the library.
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub: return 0;
        case QAbstractSlider::SliderSingleStepAdd: return 1;
        case QAbstractSlider::SliderPageStepSub: return 2;
        case QAbstractSlider::SliderPageStepAdd: return 3;
        case QAbstractSlider::SliderMove: return 5;
        case QAbstractSlider::SliderToMinimum: return 6;
        case QAbstractSlider::SliderToMaximum: return 7;
        default: return -1;
    }
}


}  // namespace

// The model is made in the initializer list because the body already needs it, for the title and
// for the window id that offerToLibrary looks up.
ImageView::ImageView(FrameWindow* frame, const QString& title)
    : frame_(frame), model_(std::make_unique<ImageWindow>(this)), title_(title) {
    setWindowTitle(title);
    setFrameShape(QFrame::NoFrame);
    // The policies are only ever AlwaysOff or AlwaysOn (see applyBars), so the window rules decide
    // when a bar shows and not Qt's own as-needed logic.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setSingleStep(10);
    verticalScrollBar()->setSingleStep(10);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    model_->title = title.toStdString();
    // A scroll the add-on library handles leaves the bar where it was.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        const unsigned message = bar == horizontalScrollBar() ? kWmHScroll : kWmVScroll;
        // Qt emits actionTriggered after moving the slider position but before changing the value.
        // With the value at 40, a single step offers position 50; if the library handles it, the
        // position goes back to 40, the value never changes and scrollContentsBy is not called.
        connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar, message](int action) {
            const int code = scrollCode(action);
            if (code >= 0 && offerToLibrary(message, std::uintptr_t(code), makeLong(bar->sliderPosition(), 0)))
                bar->setSliderPosition(bar->value());
        });
    }
    // The window and its records exist whatever the library answers.
    offerToLibrary(kWmCreate);
}

// With no library bound the answer is false, so each handler goes on with its own work. Only the
// return code counts; the message's result value is dropped. The model must still be alive, since
// the id comes from it.
bool ImageView::offerToLibrary(unsigned message, std::uintptr_t wParam, std::int32_t lParam) {
    if (!LIB_IsBound()) return false;
    std::int32_t result = 0;
    return LIB_MDIMessageHandler(FRM_WindowId(model_.get()), message, wParam, lParam, &result) == kAddonHandled;
}

ImageView::~ImageView() {
    // Told first; the records go whatever it answers.
    offerToLibrary(kWmDestroy);
    // The library hears of the DIB's end only if there is one, and before FRM_ForgetWindow, while
    // the window id can still be looked up.
    if (model_->current && model_->current->dib) LIB_MDIDeleteProc(FRM_WindowId(model_.get()), 0);
    // The model is a member and is destroyed after this body, so it is cut off from its host first
    // and cannot call into a view that is already half gone.
    model_->setHost(nullptr);
    FRM_ForgetWindow(model_.get());
    frame_->viewDestroyed(this);
}

// Null while the view is not inside an MDI subwindow; callers have to check.
QMdiSubWindow* ImageView::subWindow() const { return qobject_cast<QMdiSubWindow*>(parentWidget()); }

void ImageView::setTitle(const QString& t) {
    title_ = t;
    model_->title = t.toStdString();
    setWindowTitle(t);
    if (QMdiSubWindow* s = subWindow()) s->setWindowTitle(t);
}

// Carries the title from the model to the view, the opposite way to setTitle. The comparison skips
// the work when both already agree.
void ImageView::syncTitle() {
    const QString t = QString::fromStdString(model_->title);
    if (t != title_) setTitle(t);
}

// Writes the load's words into the current record, installs the DIB by its origin, then writes the
// words again over what the replace left. A null DIB leaves the window with the load's depth and
// compression, format index -1 and no origin flag. A current record must exist.
void ImageView::installLoaded(Dib dib, LoadRecord record, int formatRow) {
    STB_Hold();
    ImageRecord& r = *model_->current;
    r.flags = kImgNew;
    r.formatIndex = -1;
    r.scrollX = r.scrollY = 0;
    r.updateColorsCount = 0;
    const ImageType t = FMT_LoadedType(record, dib);
    r.bitDepth = std::int16_t(t.depth);
    if (t.color) r.flags |= kImgColor;
    r.compressed = t.compressed ? 1 : 0;
    if (dib) {
        // Copied out before the moves and the replace below; afterwards the record is reached
        // through model_->current again and not through r.
        const int type = record.type;
        const int bitDepth = r.bitDepth;
        const std::uint16_t flags = r.flags;
        const std::int16_t compressed = r.compressed;
        switch (type) {
            case kLdiTypeVector:
                IMG_ReplaceDib(*model_, std::move(dib));
                model_->current->flags |= kImgVectorOrigin;
                break;
            case kLdiTypeCeg:
                IMG_SetCeg(*model_, std::move(dib), std::move(record.cegDib), nullptr,
                           record.version);
                model_->current->flags |= kImgCegOrigin;
                break;
            case kLdiTypeMetafile:
                IMG_ReplaceDib(*model_, std::move(dib));
                model_->current->flags |= kImgMetafileOrigin;
                vcr_ = new VcrCtrl(this, kVcrId);
                // The control's commands reach the window (and the add-on
                // library) as the window's command messages.
                connect(vcr_, &VcrCtrl::command, this, [this](int id, int code, int value) {
                    offerToLibrary(kWmCommand, std::uintptr_t(id), makeLong(value, code));
                });
                // The margin shrinks the viewport, and the control, a child of the view itself,
                // takes the strip this frees.
                setViewportMargins(0, 0, 0, kVcrHeight);
                vcr_->setGeometry(0, height() - kVcrHeight, width(), kVcrHeight);
                vcr_->show();
                break;
            default:
                IMG_ReplaceDib(*model_, std::move(dib));
                model_->current->flags |= kImgRasterOrigin;
                break;
        }
        // The replace kept the old (empty) words; the load's words stand.
        ImageRecord& c = *model_->current;
        c.bitDepth = std::int16_t(bitDepth);
        c.compressed = compressed;
        // Takes the color and new bits from the load and the other bits from the record, so the
        // origin flag set in the switch survives.
        c.flags = std::uint16_t((c.flags & ~(kImgColor | kImgNew)) | (flags & (kImgColor | kImgNew)));
        // A palette image whose table is all gray counts as gray whatever the load record said.
        // Images deeper than 8 bits keep the load's answer.
        if (c.dib && c.dib.bitCount() <= 8 && DIB_IsGrayTable(c.dib)) c.flags &= std::uint16_t(~kImgColor);
        // Without this the replace could leave a freshly opened image marked as changed, and
        // closing it would ask about saving.
        c.flags &= std::uint16_t(~kImgModified);
        c.formatIndex = std::int16_t(formatRow);
        IMG_DiscardUndo(*model_);
    }
    STB_Release();
    updateScrollBars();
    viewport()->update();
}

void ImageView::fitToImage() {
    if (const Dib* d = IMG_GetDib(*model_)) fitToDib(*d);
}

void ImageView::fitToDib(const Dib& dib) {
    QMdiSubWindow* sub = subWindow();
    if (!sub || !dib) return;
    QMdiArea* area = frame_->mdiArea();
    const int vbar = verticalScrollBar()->sizeHint().width();
    const int hbar = horizontalScrollBar()->sizeHint().height();
    // The client area as it would be without bars, so that the border does not depend on whether
    // they show. With a viewport of 383, a 17-pixel bar and a subwindow 412 wide, the client is
    // 400 and the border 12.
    const QSize client = viewport()->size() + QSize(bars_.y.shown ? vbar : 0, bars_.x.shown ? hbar : 0);
    FitInput in;
    in.availWidth = area->viewport()->width();
    in.availHeight = area->viewport()->height();
    // A subwindow dragged past the left or top edge counts as standing at the edge.
    in.left = std::max(0, sub->x());
    in.top = std::max(0, sub->y());
    in.borderWidth = sub->width() - client.width() + viewportMargins().left() + viewportMargins().right();
    in.borderHeight = sub->height() - client.height() + viewportMargins().top() + viewportMargins().bottom();
    in.imageWidth = int(dib.width());
    in.imageHeight = int(dib.height());
    // The rule leaves out one pixel a bar shares with the border there; a Qt
    // bar shares none.
    in.vBarWidth = vbar + 1;
    in.hBarHeight = hbar + 1;
    const FitSize s = WIN_FitSize(in);
    // Back to the normal state first, so that the resize applies to the normal window.
    if (sub->isMaximized() || sub->isMinimized()) sub->showNormal();
    sub->resize(s.width, s.height);
    // Called even though a resize does the same, because a window that already has the right size
    // gets no resize event.
    updateScrollBars();
}

// Showing or hiding a bar changes the viewport's size and so calls resizeEvent, which calls this
// again; updatingBars_ ends that recursion. Without a DIB the picture counts as 0 by 0.
void ImageView::updateScrollBars() {
    if (updatingBars_) return;
    updatingBars_ = true;
    const Dib* d = IMG_GetDib(*model_);
    const int vbar = verticalScrollBar()->sizeHint().width();
    const int hbar = horizontalScrollBar()->sizeHint().height();
    const QSize client = viewport()->size() + QSize(bars_.y.shown ? vbar : 0, bars_.x.shown ? hbar : 0);
    ScrollBars b = bars_;
    // The record's position wins over bars_, since a load, for one, resets it there.
    b.x.pos = model_->current->scrollX;
    b.y.pos = model_->current->scrollY;
    bars_ = WIN_UpdateBars(b, d ? int(d->width()) : 0, d ? int(d->height()) : 0, client.width(), client.height(),
                           vbar, hbar);
    applyBars();
    updatingBars_ = false;
}

void ImageView::applyBars() {
    setHorizontalScrollBarPolicy(bars_.x.shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(bars_.y.shown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    // With signals blocked, setValue does not lead to scrollContentsBy. That is why the record is
    // updated and the whole viewport repainted by hand below.
    const QSignalBlocker bh(h), bv(v);
    // The ranges come before the values: Qt clamps a value to the current range, so position 300
    // set against an old range of 0 to 0 would become 0.
    h->setRange(0, bars_.x.max);
    v->setRange(0, bars_.y.max);
    h->setPageStep(std::max(1, viewport()->width()));
    v->setPageStep(std::max(1, viewport()->height()));
    h->setValue(bars_.x.pos);
    v->setValue(bars_.y.pos);
    ImageRecord& r = *model_->current;
    if (r.scrollX != bars_.x.pos || r.scrollY != bars_.y.pos) {
        r.scrollX = std::int16_t(bars_.x.pos);
        r.scrollY = std::int16_t(bars_.y.pos);
        viewport()->update();
    }
}

// Only moves the bar; setValue then calls scrollContentsBy, which updates the record and shifts
// the picture. A step that leads nowhere, as at an end, stops early. setValue triggers no slider
// action, so the library gets no scroll message for it.
void ImageView::scrollAxis(Qt::Orientation o, ScrollCode code, int thumb) {
    ScrollAxis& a = o == Qt::Horizontal ? bars_.x : bars_.y;
    const int extent = o == Qt::Horizontal ? viewport()->width() : viewport()->height();
    const int pos = WIN_ScrollStep(code, a.pos, a.max, extent, thumb);
    if (pos == a.pos) return;
    a.pos = pos;
    (o == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar())->setValue(pos);
}

// Works out the shift from the record and ignores Qt's arguments. If the record has 100 and the
// bar now 110, dx is -10: the pixels move 10 to the left and only the uncovered strip is
// repainted.
void ImageView::scrollContentsBy(int, int) {
    bars_.x.pos = horizontalScrollBar()->value();
    bars_.y.pos = verticalScrollBar()->value();
    ImageRecord& r = *model_->current;
    const int dx = r.scrollX - bars_.x.pos, dy = r.scrollY - bars_.y.pos;
    r.scrollX = std::int16_t(bars_.x.pos);
    r.scrollY = std::int16_t(bars_.y.pos);
    viewport()->scroll(dx, dy);
}

int ImageView::queryClose() {
    // Closes without asking when Shift is held, when nothing was changed or while a batch runs.
    if (GUI_ShiftHeld() || !IMG_TestFlag(*model_, kImgModified) || ERR_BatchRunning()) return 1;
    MessageBox box;
    box.caption = "Huemason";
    box.text = title_.left(63).toStdString() + STR_Load(17920);
    box.icon = MsgIcon::Question;
    box.buttons = MsgButtons::YesNoCancel;
    switch (UI_Service().messageBox(box)) {
        // A save that fails or is cancelled keeps the window: closing it
        // then would throw the changed image away.
        case MsgAnswer::Yes: return frame_->saveView(this) ? 1 : 0;
        case MsgAnswer::No: return 1;
        default: return 0;
    }
}

void ImageView::refreshStatus(ImageWindow&) {
    // The status bar describes the active window, so a change in a background one leaves it alone.
    if (frame_->activeView() == this) STB_Refresh(false);
}

void ImageView::invalidate(ImageWindow&) { viewport()->update(); }

// Makes the display image with the current render options; the palette argument is not used. The
// 64-bit product cannot overflow: 2048 x 1024 just reaches the threshold of 2097152 and goes to
// the worker, 1600 x 1200 = 1920000 stays here. Null means no memory, after a warning; without a
// display image paintEvent renders from the DIB.
std::unique_ptr<DeviceBitmap> ImageView::createBitmap(const Dib& dib, const std::vector<Rgb>&) {
    const RenderOptions options = RND_CurrentOptions();
    QImage img;
    // A big image's display image is made on a worker thread, so that the
    // windows stay alive meanwhile.
    if (std::uint64_t(dib.width()) * dib.height() >= kBitmapOffThreadPixels)
        GUI_RunOffThread([&] { img = GUI_BitmapImage(dib, options); });
    else
        img = GUI_BitmapImage(dib, options);
    if (img.isNull()) {
        ERR_LowMemoryWarning();
        return nullptr;
    }
    return std::make_unique<QtDeviceBitmap>(std::move(img));
}

std::string ImageView::formatExtension(int row) { return FMT_GetExtension(row); }
void ImageView::dibChanged(ImageWindow&) { LIB_MDIChangeProc(FRM_WindowId(model_.get())); }
void ImageView::dibDeleted(ImageWindow&, const Dib&) { LIB_MDIDeleteProc(FRM_WindowId(model_.get()), 0); }

bool ImageView::viewportEvent(QEvent* e) {
    // Mouse presses on the picture are the window's own, not the scroll area's.
    if (e->type() == QEvent::MouseButtonPress) {
        mousePressEvent(static_cast<QMouseEvent*>(e));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void ImageView::paintEvent(QPaintEvent* e) {
    if (offerToLibrary(kWmPaint)) return;
    ImageRecord& r = *model_->current;
    // Color updates have piled up. The count is cleared first, so that the repaint requested here
    // gets past this test, and the whole viewport is asked for because this event may cover only a
    // part.
    if (r.updateColorsCount > 1) {
        r.updateColorsCount = 0;
        viewport()->update();
        return;
    }
    QPainter p(viewport());
    const QRect clip = e->rect();
    const Dib* dib = IMG_GetDib(*model_);
    const QColor workspace = palette().color(QPalette::Dark);
    if (!dib) {
        p.fillRect(clip, workspace);
        return;
    }
    // The picture in viewport coordinates: scrolled by 100, an 800-pixel-wide image spans x from
    // -100 to 699.
    const QRect image(-r.scrollX, -r.scrollY, int(dib->width()), int(dib->height()));
    // The picture's area is cut out of the clip, so the workspace color is not painted beneath it
    // first.
    p.setClipRegion(QRegion(clip).subtracted(image));
    p.fillRect(clip, workspace);
    p.setClipping(false);
    const QRect target = clip & image;
    if (target.isEmpty()) return;
    // Back to picture coordinates: viewport x 0 to 399 at scroll 100 reads columns 100 to 499.
    const QRect source = target.translated(r.scrollX, r.scrollY);
    // A CEG display shows the companion image, drawn with its own palette.
    const Dib* shown = dib;
    if (SET_Get(kSetCegDriver) && r.cegDib && r.cegDib.header().biClrImportant == 253) shown = &r.cegDib;
    // The display image holds the whole DIB, so the source rectangle applies to it as it stands.
    if (auto* bm = dynamic_cast<const QtDeviceBitmap*>(r.bitmap.get())) {
        p.drawImage(target, bm->image, source);
        return;
    }
    const RenderOptions o = RND_CurrentOptions();
    if (!GUI_PaintImage(*shown, o, PixelRect{source.x(), source.y(), source.width(), source.height()},
                        !o.palFastmatch, buffer_)) {
        // Later paints that fail stay silent until one succeeds; otherwise each repaint, such as
        // the one after the message closes, could bring the message up again.
        if (!drawFailed_) ERR_Report(2, kMsgNoMemoryToDraw);
        drawFailed_ = true;
        return;
    }
    drawFailed_ = false;
    // The source rectangle is given because buffer_ is reused between paints and need not have the
    // target's size.
    p.drawImage(target.topLeft(), buffer_, QRect(0, 0, target.width(), target.height()));
}

void ImageView::resizeEvent(QResizeEvent* e) {
    if (offerToLibrary(kWmSize, 0, makeLong(e->size().width(), e->size().height()))) return;
    QAbstractScrollArea::resizeEvent(e);
    // Measured from the view's height and not the viewport's, which ends above the strip: a view
    // 326 high puts the control at y 300.
    if (vcr_) vcr_->setGeometry(0, height() - kVcrHeight, width(), kVcrHeight);
    updateScrollBars();
}

void ImageView::keyPressEvent(QKeyEvent* e) {
    // Keys without a virtual-key code are offered too, as 0.
    if (offerToLibrary(kWmKeyDown, virtualKey(e->key()))) {
        e->accept();
        return;
    }
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    switch (e->key()) {
        case Qt::Key_PageUp: scrollAxis(shift ? Qt::Horizontal : Qt::Vertical, ScrollCode::PageUp); break;
        case Qt::Key_PageDown: scrollAxis(shift ? Qt::Horizontal : Qt::Vertical, ScrollCode::PageDown); break;
        case Qt::Key_Up: scrollAxis(Qt::Vertical, ScrollCode::LineUp); break;
        case Qt::Key_Down: scrollAxis(Qt::Vertical, ScrollCode::LineDown); break;
        case Qt::Key_Left: scrollAxis(Qt::Horizontal, ScrollCode::LineUp); break;
        case Qt::Key_Right: scrollAxis(Qt::Horizontal, ScrollCode::LineDown); break;
        // Returns before the accept below, so the base class decides, and a key it ignores can
        // travel on to the parent.
        default: QAbstractScrollArea::keyPressEvent(e); return;
    }
    e->accept();
}

void ImageView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) {
        // The message's key mask: 1 left button, 2 right button, 4 Shift, 8 Control; Shift with
        // the left button gives 5.
        std::uintptr_t keys = e->button() == Qt::LeftButton ? 1 : 2;
        if (e->modifiers() & Qt::ShiftModifier) keys |= 4;
        if (e->modifiers() & Qt::ControlModifier) keys |= 8;
        const QPoint at = e->position().toPoint();
        if (offerToLibrary(e->button() == Qt::LeftButton ? kWmLButtonDown : kWmRButtonDown, keys,
                           makeLong(at.x(), at.y()))) {
            e->accept();
            return;
        }
    }
    // Other buttons are neither offered to the library nor acted on, only accepted.
    if (e->button() == Qt::LeftButton) {
        frame_->popupFor(this, e->globalPosition().toPoint());
    } else if (e->button() == Qt::RightButton) {
        fitToImage();
    }
    e->accept();
}

void ImageView::closeEvent(QCloseEvent* e) {
    // A close the library handles leaves the window open, and the question about saving is not
    // asked.
    if (offerToLibrary(kWmClose)) {
        e->ignore();
        return;
    }
    if (queryClose()) e->accept();
    else e->ignore();
}

}  // namespace hm
