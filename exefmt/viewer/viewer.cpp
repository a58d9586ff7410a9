// The viewer written at the start of every self-displaying picture file. The
// file is this program padded to kStubSize bytes, then a complete JPEG file,
// then a 260-byte trailer: the About flag and the Save As flag (16-bit
// little-endian each) and a 256-byte NUL-terminated about text. The viewer
// reads its own file, checks the layout and shows the picture; with --info it
// prints what the file holds instead.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <cstdio>
#include <cstring>

#include "exefmt/layout.h"

namespace {

// The whole program file in memory, with the place of the JPEG inside it given as an offset and a
// length, and the trailer's options already decoded.
struct Picture {
    QByteArray file;
    qsizetype jpegAt = 0, jpegSize = 0;
    int about = 0, saveAs = 0;
    QString text;
};

// Fills p from the running program's own file. On failure it returns false with a message for the
// user in error, and p may be partly filled.
bool readSelf(const char* argv0, Picture& p, QString& error) {
    // The /proc link leads to the running file even when argv0 is a bare name found through PATH;
    // argv0 serves where the link does not exist.
    QFile f(QFile::exists("/proc/self/exe") ? QString("/proc/self/exe") : QString::fromLocal8Bit(argv0));
    if (!f.open(QIODevice::ReadOnly)) {
        error = "Cannot read the picture file";
        return false;
    }
    p.file = f.readAll();
    const qsizetype size = p.file.size();
    // The 3 extra bytes guarantee that the JPEG marker test below stays inside the file and that
    // jpegSize is at least 3.
    if (size < qsizetype(hm::exe::kStubSize + hm::exe::kTrailerSize + 3)) {
        error = "This file holds no picture";
        return false;
    }
    p.jpegAt = hm::exe::kStubSize;
    // The JPEG's length is stored nowhere; it is what remains between the two fixed-size parts. A
    // file of 100000 bytes holds 100000 - 56672 - 260 = 43068 bytes of JPEG.
    p.jpegSize = size - hm::exe::kStubSize - hm::exe::kTrailerSize;
    const auto* b = reinterpret_cast<const unsigned char*>(p.file.constData());
    // Only the start of the JPEG is tested here. Damage further in shows when main decodes the
    // image.
    if (b[p.jpegAt] != 0xFF || b[p.jpegAt + 1] != 0xD8 || b[p.jpegAt + 2] != 0xFF) {
        error = "The picture in this file is damaged";
        return false;
    }
    const unsigned char* t = b + size - hm::exe::kTrailerSize;
    p.about = t[0] | t[1] << 8;
    p.saveAs = t[2] | t[3] << 8;
    const char* text = reinterpret_cast<const char*>(t + 4);
    // strnlen stops at the end of the field, so a text without a NUL cannot run past the file's
    // data.
    p.text = QString::fromLatin1(text, qsizetype(strnlen(text, hm::exe::kAboutTextSize)));
    return true;
}

// Returns the JPEG bytes exactly as stored, for decoding, for --info and for Save As.
QByteArray jpegOf(const Picture& p) { return p.file.mid(p.jpegAt, p.jpegSize); }

}  // namespace

int main(int argc, char** argv) {
    const bool info = argc > 1 && std::strcmp(argv[1], "--info") == 0;
    Picture pic;
    QString error;
    if (info) {
        // A QCoreApplication needs no display, so --info also works in a plain terminal. That is
        // why the option is looked at before any application object is made.
        QCoreApplication app(argc, argv);
        if (!readSelf(argv[0], pic, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        QByteArray jpeg = jpegOf(pic);
        // The buffer reads from jpeg without copying it, so jpeg must outlive both the buffer and
        // the reader.
        QBuffer buf(&jpeg);
        QImageReader reader(&buf, "jpeg");
        const QSize s = reader.size();
        std::printf("jpeg-bytes: %lld\nsize: %dx%d\nabout: %d\nsave-as: %d\ntext: %s\n", (long long)pic.jpegSize,
                    s.width(), s.height(), pic.about, pic.saveAs, pic.text.toLatin1().constData());
        return 0;
    }
    QApplication app(argc, argv);
    if (!readSelf(argv[0], pic, error)) {
        QMessageBox::critical(nullptr, QString(), error);
        return 1;
    }
    QImage image = QImage::fromData(jpegOf(pic), "JPG");
    if (image.isNull()) {
        QMessageBox::critical(nullptr, QString(), "The picture in this file is damaged");
        return 1;
    }
    QMainWindow win;
    win.setWindowTitle(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
    auto* label = new QLabel;
    label->setPixmap(QPixmap::fromImage(image));
    auto* area = new QScrollArea;
    // The scroll area takes ownership of the label, as the window does of the area below.
    area->setWidget(label);
    area->setAlignment(Qt::AlignCenter);
    win.setCentralWidget(area);
    QMenu* file = win.menuBar()->addMenu("&File");
    if (pic.saveAs) {
        // The handlers capture main's locals by reference. This holds because they run only inside
        // app.exec(), while those locals still exist.
        file->addAction("Save &As...", &win, [&] {
            const QString to = QFileDialog::getSaveFileName(&win, "Save As", "picture.jpg", "JPEG (*.jpg)");
            if (to.isEmpty()) return;
            QFile out(to);
            // The stored bytes are written without encoding them again, so no quality is lost. The
            // flush brings out errors, such as a full disk, that buffering would hide until the
            // file closes.
            if (!out.open(QIODevice::WriteOnly) || out.write(jpegOf(pic)) != pic.jpegSize || !out.flush())
                QMessageBox::warning(&win, QString(), "Cannot write " + to);
        });
    }
    file->addAction("E&xit", &app, &QApplication::quit);
    if (pic.about) {
        win.menuBar()->addMenu("&Help")->addAction("&About...", &win, [&] {
            QMessageBox::about(&win, "About", pic.text.isEmpty() ? QString("JPEG picture viewer") : pic.text);
        });
    }
    // The margin and the menu bar are added to the picture, then each side is limited on its own.
    // With a menu 22 high, 800x600 asks for 804x626, while 100x1000 asks for 104x1026 and gets
    // 260x900.
    const QSize want = image.size() + QSize(4, 4 + win.menuBar()->sizeHint().height());
    win.resize(want.expandedTo(QSize(260, 180)).boundedTo(QSize(1200, 900)));
    win.show();
    return app.exec();
}
