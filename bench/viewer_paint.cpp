// How fast the viewer shows a big image: a 4000 x 3000 24-bit BMP opened in
// an image window, the time to its first paint and per scroll step, beside
// a plain QImage load and paint of the same file and the same area. Run by
// bench/viewer.sh on the offscreen platform; not part of the tests.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <cstdio>
#include <filesystem>

#include "formats/registry.h"
#include "platform/settings.h"
#include "shell/views/frame_window.h"
#include "shell/views/image_view.h"

using namespace hm;

namespace {

constexpr int kWidth = 4000, kHeight = 3000, kSteps = 100;

std::string makeInput() {
    const std::string path = (std::filesystem::temp_directory_path() / "hm_bench_4000x3000.bmp").string();
    if (std::filesystem::exists(path)) return path;
    Dib d = DIB_Create(kWidth, kHeight, 24, 0).take();
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = d.row(std::uint32_t(y));
        for (int x = 0; x < kWidth; ++x) {
            row[3 * x] = std::uint8_t(x ^ y);
            row[3 * x + 1] = std::uint8_t(x + 2 * y);
            row[3 * x + 2] = std::uint8_t(3 * x - y);
        }
    }
    FMT_SetSaveFormat(kFmtBmp);
    FMT_Save(path, d, 1, 0, 24);
    return path;
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

void viewer(const std::string& path, int screenBitmaps, const char* label) {
    SET_Set(kSetScreenBitmaps, std::int16_t(screenBitmaps));
    FrameWindow frame;
    frame.resize(1024, 768);
    frame.show();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    ImageView* v = frame.openPath(QString::fromStdString(path), kFmtBmp);
    QImage target(v->viewport()->size(), QImage::Format_RGB32);
    v->viewport()->render(&target);
    const double first = ms(t);
    t.restart();
    for (int i = 0; i < kSteps; ++i) {
        v->scrollAxis(Qt::Vertical, ScrollCode::LineDown);
        v->viewport()->render(&target);
    }
    const double step = ms(t) / kSteps;
    std::printf("%-34s first paint %8.1f ms   scroll step %6.2f ms   (view %dx%d)\n", label, first, step,
                target.width(), target.height());
}

void plainQt(const std::string& path, QSize view) {
    QElapsedTimer t;
    t.start();
    QImage img(QString::fromStdString(path));
    QImage target(view, QImage::Format_RGB32);
    {
        QPainter p(&target);
        p.drawImage(QPoint(0, 0), img, QRect(QPoint(0, 0), view));
    }
    const double first = ms(t);
    t.restart();
    for (int i = 0; i < kSteps; ++i) {
        QPainter p(&target);
        p.drawImage(QPoint(0, 0), img, QRect(QPoint(0, 10 * (i + 1)), view));
    }
    const double step = ms(t) / kSteps;
    std::printf("%-34s first paint %8.1f ms   scroll step %6.2f ms\n", "plain QImage load + paint", first, step);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FMT_Init();
    const std::string path = makeInput();
    viewer(path, 2, "viewer, painted from the DIB");
    viewer(path, 0, "viewer, with the display image");
    plainQt(path, QSize(1000, 640));
    return 0;
}
