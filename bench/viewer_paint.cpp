// How fast the viewer shows a big image: a 4000 x 3000 24-bit BMP opened in
// an image window, the time to its first paint and per scroll step, beside
// a plain QImage load and paint of the same file and the same area. Run by
// bench/viewer.sh on the offscreen platform; not part of the tests.
// Then how long the screen goes without a repaint while long work runs: a
// 12 Mpixel GIF load, a 12 Mpixel and a 48 Mpixel 24-bit BMP load, the 12
// Mpixel image saved as BMP and as PCX, a 256-color optimized reduction of it
// and a CEG encode, with the frame damaged every 5 ms as a window dragged
// over it would (the longest gap is to stay under 100 ms).
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <vector>
#include <cstdio>
#include <filesystem>

#include "formats/registry.h"
#include "platform/settings.h"
#include "shell/views/frame_window.h"
#include "shell/views/image_view.h"
#include "shell/views/event_pump.h"
#include "resources/command_ids.h"

using namespace hm;

namespace {

constexpr int kWidth = 4000, kHeight = 3000, kSteps = 100;

std::string makeInput(int width = kWidth, int height = kHeight) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("hm_bench_" + std::to_string(width) + "x" + std::to_string(height) + ".bmp"))
                                 .string();
    if (std::filesystem::exists(path)) return path;
    Dib d = DIB_Create(width, height, 24, 0).take();
    for (int y = 0; y < height; ++y) {
        std::span<std::uint8_t> row = d.row(std::uint32_t(y));
        for (int x = 0; x < width; ++x) {
            row[3 * x] = std::uint8_t(x ^ y);
            row[3 * x + 1] = std::uint8_t(x + 2 * y);
            row[3 * x + 2] = std::uint8_t(3 * x - y);
        }
    }
    FMT_SetSaveFormat(kFmtBmp);
    FMT_Save(path, d, 1, 0, 24);
    return path;
}

std::string makeGif() {
    const std::string path = (std::filesystem::temp_directory_path() / "hm_bench_4000x3000.gif").string();
    if (std::filesystem::exists(path)) return path;
    Dib d = DIB_Create(kWidth, kHeight, 8, 256).take();
    for (std::uint32_t i = 0; i < 256; ++i) d.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
    for (int y = 0; y < kHeight; ++y) {
        std::span<std::uint8_t> row = d.row(std::uint32_t(y));
        for (int x = 0; x < kWidth; ++x) row[x] = std::uint8_t((x / 3) ^ (y / 5) ^ (x * y >> 9));
    }
    FMT_SetSaveFormat(kFmtGif);
    FMT_Save(path, d, 1, 0, 8);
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

// Times of the paints of the damaged widget while `work` runs (the progress
// windows' own drawing from inside the work does not count); the longest
// gap between two of them, and from the start and to the end.
class PaintClock : public QObject {
public:
    PaintClock(QElapsedTimer& t, QObject* watched) : t_(t), watched_(watched) {}
    std::vector<double> at;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == watched_ && e->type() == QEvent::Paint) at.push_back(ms(t_));
        return false;
    }

private:
    QElapsedTimer& t_;
    QObject* watched_;
};

template <class F>
void repaintGap(FrameWindow& frame, const char* label, F work) {
    QTimer damage;
    QObject::connect(&damage, &QTimer::timeout, &frame, [&frame] { frame.mdiArea()->viewport()->update(); });
    damage.start(5);
    QElapsedTimer t;
    PaintClock clock(t, frame.mdiArea()->viewport());
    qApp->installEventFilter(&clock);
    const long pumps = GUI_PumpCount();
    t.start();
    work();
    const double total = ms(t);
    qApp->removeEventFilter(&clock);
    damage.stop();
    double gap = 0, last = 0;
    for (double a : clock.at) {
        gap = std::max(gap, a - last);
        last = a;
    }
    gap = std::max(gap, total - last);
    std::printf("%-34s %8.1f ms   longest gap between repaints %6.1f ms   (%zu paints, %ld loop turns)\n", label,
                total, gap, clock.at.size(), GUI_PumpCount() - pumps);
}

void responsiveness(const std::string& bmp, const std::string& gif) {
    FrameWindow frame;
    frame.resize(1024, 768);
    frame.show();
    QCoreApplication::processEvents();
    repaintGap(frame, "load 12 Mpixel GIF", [&] { frame.openPath(QString::fromStdString(gif), kFmtGif); });
    ImageView* v = nullptr;
    repaintGap(frame, "load 12 Mpixel 24-bit BMP", [&] { v = frame.openPath(QString::fromStdString(bmp), kFmtBmp); });
    if (!v) return;
    QCoreApplication::processEvents();
    // Saved under names of their own, through Save.
    const std::string title = v->model().title;
    const int row = v->model().current->formatIndex;
    const auto dir = std::filesystem::temp_directory_path();
    for (const auto& [name, saveRow] : {std::pair{"hm_bench_save.bmp", int(kFmtBmp)}, {"hm_bench_save.pcx", int(kFmtPcx)}}) {
        v->model().title = (dir / name).string();
        v->model().current->formatIndex = std::int16_t(saveRow);
        const std::string label = std::string("save 12 Mpixel 24-bit ") + FMT_GetExtension(saveRow);
        repaintGap(frame, label.c_str(), [&] { frame.command(kCmdSave); });
        std::filesystem::remove(dir / name);
        QCoreApplication::processEvents();
    }
    v->model().title = title;
    v->model().current->formatIndex = std::int16_t(row);
    repaintGap(frame, "256-color optimized reduction", [&] { frame.command(kCmd256Opt); });
    frame.command(kCmdUndo);
    QCoreApplication::processEvents();
    repaintGap(frame, "CEG 700,000 colors encode", [&] { frame.command(kCmdCeg700000); });
}

void bigLoad(const std::string& bigBmp) {
    FrameWindow frame;
    frame.resize(1024, 768);
    frame.show();
    QCoreApplication::processEvents();
    repaintGap(frame, "load 48 Mpixel 24-bit BMP", [&] { frame.openPath(QString::fromStdString(bigBmp), kFmtBmp); });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FMT_Init();
    const std::string path = makeInput();
    viewer(path, 2, "viewer, painted from the DIB");
    viewer(path, 0, "viewer, with the display image");
    plainQt(path, QSize(1000, 640));
    responsiveness(path, makeGif());
    bigLoad(makeInput(8000, 6000));
    return 0;
}
