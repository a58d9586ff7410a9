// An image window: an MDI child that holds one image's model (current and
// undo record), paints it at its scroll position, scrolls by bars and keys,
// sizes itself to the image within the frame, pops up the Colors or Edit
// menu on a left click and asks before a changed image is thrown away.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <memory>

#include "codecs/codec.h"
#include "image/image_record.h"
#include "shell/window_rules.h"

class QMdiSubWindow;

namespace hm {

class FrameWindow;
class VcrCtrl;

class ImageView : public QAbstractScrollArea, public ImageWindowHost {
    Q_OBJECT
public:
    ImageView(FrameWindow* frame, const QString& title);
    ~ImageView() override;

    ImageWindow& model() { return *model_; }
    QMdiSubWindow* subWindow() const;
    QString title() const { return title_; }
    void setTitle(const QString& t);
    // Takes up a title the model changed (Save As, Undo).
    void syncTitle();

    // Installs a loaded DIB as a new window does: depth, gray and
    // compression from the load-information record, the origin by its type.
    void installLoaded(Dib dib, LoadRecord record, int formatRow);

    void fitToImage();
    void fitToDib(const Dib& dib);
    void updateScrollBars();
    // 1 when the window may close (asks about a changed image).
    int queryClose();
    void scrollAxis(Qt::Orientation o, ScrollCode code, int thumb = 0);
    ScrollBars bars() const { return bars_; }
    VcrCtrl* vcr() const { return vcr_; }
    // Offers a window message to the add-on library before the window acts
    // on it: true when the library handled it, and the window then does
    // nothing else with it.
    bool offerToLibrary(unsigned message, std::uintptr_t wParam = 0, std::int32_t lParam = 0);

    // ImageWindowHost
    void refreshStatus(ImageWindow&) override;
    void invalidate(ImageWindow&) override;
    void fitToImage(ImageWindow&) override { fitToImage(); }
    std::unique_ptr<DeviceBitmap> createBitmap(const Dib& dib, const std::vector<Rgb>& palette) override;
    std::string formatExtension(int row) override;
    void dibChanged(ImageWindow&) override;
    void dibDeleted(ImageWindow&, const Dib&) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* e) override;

private:
    void applyBars();

    FrameWindow* frame_;
    std::unique_ptr<ImageWindow> model_;
    QString title_;
    QImage buffer_;
    ScrollBars bars_;
    bool updatingBars_ = false;
    bool drawFailed_ = false;
    VcrCtrl* vcr_ = nullptr;
};

}  // namespace hm
