// How fast the viewer shows a big image: a 4000 x 3000 24-bit BMP opened in
// an image window, the time to its first paint and per scroll step, beside
// a plain QImage load and paint of the same file and the same area. Run by
// bench/viewer.sh on the offscreen platform; not part of the tests.
// Then how long the screen goes without a repaint while long work runs: a
// 12 Mpixel GIF load, a 12 Mpixel and a 48 Mpixel 24-bit BMP load, the 12
// Mpixel image saved as BMP and as PCX, 256-color optimized reductions
// (plain and dithered) of a 12 Mpixel photo-like picture, a CEG encode and
// a batch of four 12 Mpixel files to PCX, with the frame damaged every 5 ms
// as a window dragged over it would (the longest gap is to stay under
// 100 ms).
#include <QApplication>
#include <QComboBox>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdio>
#include <filesystem>

#include "formats/registry.h"
#include "platform/ui.h"
#include "platform/settings.h"
#include "shell/views/batch_dialog.h"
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

// A photo-like 24-bit picture: a sky gradient, soft shapes of several
// scales and sensor-like noise, so that its colors fill the histogram as a
// photo's do (the pattern of makeInput has few distinct cells).
std::string makePhoto(const std::string& name = "hm_bench_photo_4000x3000.bmp") {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    if (std::filesystem::exists(path)) return path;
    Dib d = DIB_Create(kWidth, kHeight, 24, 0).take();
    std::uint32_t seed = 7;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 24) % 25) - 12;
    };
    for (int y = 0; y < kHeight; ++y) {
        std::span<std::uint8_t> row = d.row(std::uint32_t(kHeight - 1 - y));
        for (int x = 0; x < kWidth; ++x) {
            const double u = x / double(kWidth), v = y / double(kHeight);
            double r, g, b;
            if (v < 0.3) {
                r = 48 + 150 * v / 0.3, g = 112 + 110 * v / 0.3, b = 208 + 40 * v / 0.3;
            } else {
                const double a = std::sin(9 * u + 3 * std::sin(5 * v)) * std::cos(7 * v - 2 * u);
                const double c = std::sin(41 * u * v + 13 * v) * 0.5 + std::sin(67 * u - 29 * v) * 0.25;
                r = 120 + 90 * a + 30 * c;
                g = 100 + 60 * std::sin(4 * u + 11 * v) + 40 * c;
                b = 70 + 50 * a * c + 30 * std::cos(17 * u);
            }
            const int n = noise();
            row[3 * x] = std::uint8_t(std::clamp(int(b) + n, 0, 255));
            row[3 * x + 1] = std::uint8_t(std::clamp(int(g) + n, 0, 255));
            row[3 * x + 2] = std::uint8_t(std::clamp(int(r) + noise(), 0, 255));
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

void responsiveness(const std::string& bmp, const std::string& gif, const std::string& photoPath) {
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
    repaintGap(frame, "CEG 700,000 colors encode", [&] { frame.command(kCmdCeg700000); });
    // Closed without the question about the changes.
    IMG_SetFlag(v->model(), kImgModified, false);
    frame.command(kCmdClose);
    QCoreApplication::processEvents();

    // The reductions of a photo-like picture.
    ImageView* photo = frame.openPath(QString::fromStdString(photoPath), kFmtBmp);
    if (!photo) return;
    QCoreApplication::processEvents();
    repaintGap(frame, "256-color optimized reduction", [&] { frame.command(kCmd256Opt); });
    frame.command(kCmdUndo);
    QCoreApplication::processEvents();
    repaintGap(frame, "256-color optimized with dither", [&] { frame.command(kCmd256OptDither); });
    IMG_SetFlag(photo->model(), kImgModified, false);
    frame.command(kCmdClose);
    QCoreApplication::processEvents();
}

// The Batch command over four 12 Mpixel BMP files, written as PCX; the
// dialog's "Batch!" is pressed once it is open, and the boxes of the run
// are answered without a person.
void batch(const std::string& photoPath) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "hm_bench_batch";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const char* n : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}) std::filesystem::copy_file(photoPath, dir / n);
    FrameWindow frame;
    frame.resize(1024, 768);
    frame.show();
    QCoreApplication::processEvents();
    StderrUi quiet;
    quiet.setQuiet(true);
    UiService* before = UI_SetService(&quiet);
    FMT_SetLoadFormat(kFmtBmp);
    FMT_SetSaveFormat(kFmtPcx);
    BAT_Options() = BatchOptions{};
    QTimer::singleShot(0, [&dir] {
        auto* d = qobject_cast<BatchDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        d->enterDirectory(QString::fromStdString(dir.string()));
        // Kept at 24 bits: the run is loads and big saves.
        if (auto* colors = d->findChild<QComboBox*>(QString::number(BatchDialog::kIdColors)))
            colors->setCurrentIndex(colors->findData(4));
        d->command(BatchDialog::kIdColors);
        d->command(320);
    });
    repaintGap(frame, "batch of four 12 Mpixel BMP to PCX", [&] { frame.command(kCmdBatch); });
    UI_SetService(before);
    int written = 0;
    // Each a 24-bit picture: more than a byte a pixel.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        written += e.path().extension() == ".PCX" && e.file_size() > std::uintmax_t(kWidth) * kHeight;
    if (written != 4) std::printf("  (the batch wrote %d of the 4 files at 24 bits)\n", written);
    std::filesystem::remove_all(dir);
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
    const std::string photo = makePhoto();
    responsiveness(path, makeGif(), photo);
    batch(photo);
    bigLoad(makeInput(8000, 6000));
    return 0;
}
