/*
 * Ties the program's picture store to the desktop clipboard in both directions. Going out, the
 * store's change listener calls publish(), which sets a PromisedMime that holds no pixels and
 * reads the store when a format is asked for. Coming in, importForPaste() turns another program's
 * image into a Dib and puts it in the store, with the GUI_Dib functions doing the decoding and the
 * size checks. The directions are kept apart by publishing_ and by ours(), which recognises data
 * set here so that it is not taken for another program's.
 */
#include "shell/views/clipboard_bridge.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>

#include "image/render.h"
#include "shell/clipboard.h"
#include "shell/views/gui_services.h"

namespace hm {

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kBmp = QStringLiteral("image/bmp");
const QString kQtImage = QStringLiteral("application/x-qt-image");

QImage storeImage() {
    const Dib* d = CLIP_Dib();
    if (!d) return QImage();
    RenderOptions o;
    o.displayDepth = 24;
    return GUI_BitmapImage(*d, o);
}

// Renders on request: nothing is encoded until a reader asks for a format.
class PromisedMime : public QMimeData {
public:
    QStringList formats() const override { return {kPng, kBmp, kQtImage}; }
    bool hasFormat(const QString& m) const override { return formats().contains(m); }

protected:
    // The store is read at the time of the request, so a reader gets its present content, or an
    // invalid QVariant when it is empty. BMP is built straight from the Dib's bytes; the other
    // formats go through storeImage().
    QVariant retrieveData(const QString& mime, QMetaType type) const override {
        if (mime == kBmp) {
            const Dib* d = CLIP_Dib();
            return d ? QVariant(GUI_BmpFileOf(*d)) : QVariant();
        }
        const QImage img = storeImage();
        if (img.isNull()) return QVariant();
        // A reader that wants a QImage gets it directly even under the PNG name, which saves
        // encoding it.
        if (mime == kQtImage || (mime == kPng && type.id() == QMetaType::QImage)) return QVariant(img);
        if (mime == kPng) {
            QByteArray bytes;
            QBuffer buf(&bytes);
            buf.open(QIODevice::WriteOnly);
            img.save(&buf, "PNG");
            return QVariant(bytes);
        }
        return QVariant();
    }
};

// False for null too, so callers test for a missing QMimeData separately.
bool ours(const QMimeData* m) { return dynamic_cast<const PromisedMime*>(m) != nullptr; }

}  // namespace

ClipboardBridge::ClipboardBridge(QObject* parent) : QObject(parent) {
    CLIP_Init();
    CLIP_SetChangeListener([this] { publish(); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        // setMimeData() can raise this signal before it returns; the flag leaves it unanswered
        // then, and a later one is caught by ours().
        if (publishing_) return;
        if (!ours(QGuiApplication::clipboard()->mimeData())) CLIP_ExternalChange();
    });
}

// The listener captures this, so it must be removed before the object is gone.
ClipboardBridge::~ClipboardBridge() { CLIP_SetChangeListener(nullptr); }

void ClipboardBridge::publish() {
    publishing_ = true;
    // The clipboard takes ownership of the object, so nothing deletes it here.
    QGuiApplication::clipboard()->setMimeData(new PromisedMime);
    publishing_ = false;
}

bool ClipboardBridge::importForPaste() {
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    if (!m || ours(m)) return CLIP_CanPaste();
    Dib dib;
    // BMP is tried first, then PNG, then the other image types in the order offered; the first
    // that yields a Dib wins.
    if (m->hasFormat(kBmp)) dib = GUI_DibFromBmpFile(m->data(kBmp));
    if (!dib && m->hasFormat(kPng)) dib = GUI_DibFromEncoded(m->data(kPng));
    if (!dib)
        for (const QString& f : m->formats())
            if (f.startsWith(QStringLiteral("image/")) && f != kBmp && f != kPng) {
                dib = GUI_DibFromEncoded(m->data(f));
                if (dib) break;
            }
    // The store is emptied only once a Dib is in hand, so unreadable data leaves it as it was.
    if (!dib) return false;
    CLIP_Empty();
    CLIP_SetDib(std::move(dib));
    return true;
}

// Judges by format names without decoding, so it can be true where importForPaste() then returns
// false.
bool ClipboardBridge::canPaste() const {
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    if (!m || ours(m)) return CLIP_CanPaste();
    for (const QString& f : m->formats())
        if (f.startsWith(QStringLiteral("image/")) || f == kQtImage) return true;
    return false;
}

Dib GUI_DibFromBmpFile(const QByteArray& bytes) {
    // 14 bytes of file header plus 12 for the smallest DIB header.
    if (bytes.size() < 14 + 12 || bytes[0] != 'B' || bytes[1] != 'M') return Dib();
    // The whole file: the reader takes the pixels where its header says.
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return CLIP_DibFromBytes(std::span<const std::uint8_t>(p, std::size_t(bytes.size())));
}

Dib GUI_DibFromEncoded(const QByteArray& bytes) {
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf);
    // The limit is in megabytes, at four bytes a pixel. An image whose size is unknown or too
    // large is refused below, before its pixels are decoded.
    r.setAllocationLimit(int(kPasteMaxPixels * 4 / (1024 * 1024)));
    const QSize s = r.size();
    if (!s.isValid() || s.width() > kPasteMaxSide || s.height() > kPasteMaxSide ||
        qint64(s.width()) * s.height() > kPasteMaxPixels)
        return Dib();
    QImage img;
    if (!r.read(&img)) return Dib();
    return GUI_DibFromImage(img);
}

Dib GUI_DibFromImage(const QImage& src) {
    if (src.isNull() || src.width() > kPasteMaxSide || src.height() > kPasteMaxSide ||
        qint64(src.width()) * src.height() > kPasteMaxPixels)
        return Dib();
    const QImage img = src.convertToFormat(QImage::Format_RGB888);
    auto made = DIB_Create(img.width(), img.height(), 24, 0);
    if (!made) return Dib();
    Dib d = made.take();
    for (int y = 0; y < img.height(); ++y) {
        const uchar* in = img.constScanLine(y);
        std::span<std::uint8_t> out = d.topRow(std::uint32_t(y));
        for (int x = 0; x < img.width(); ++x) {
            // RGB888 stores red first and a 24-bit DIB blue first, so the outer bytes swap: red
            // 255,0,0 is written as 0,0,255.
            out[x * 3] = in[x * 3 + 2];
            out[x * 3 + 1] = in[x * 3 + 1];
            out[x * 3 + 2] = in[x * 3];
        }
    }
    // The same gate as every DIB from outside.
    return CLIP_DibFromBytes(d.span());
}

QByteArray GUI_BmpFileOf(const Dib& dib) {
    const std::uint32_t size = std::uint32_t(14 + dib.bytes().size());
    // The pixels follow the file header, the DIB header and any colour table: a 40-byte header
    // with no table gives 14 + 40 = 54.
    const std::uint32_t offset = std::uint32_t(14 + (dib.bits() - dib.data()));
    QByteArray out;
    out.reserve(int(size));
    auto u16 = [&](std::uint32_t v) { out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    out.append('B').append('M');
    u32(size);
    u32(0);
    u32(offset);
    out.append(reinterpret_cast<const char*>(dib.data()), qsizetype(dib.bytes().size()));
    return out;
}

}  // namespace hm
