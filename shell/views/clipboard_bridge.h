// The program's clipboard store on the desktop clipboard. After a Copy the
// desktop clipboard gets a QMimeData that renders only when a reader asks
// (image/png, image/bmp, application/x-qt-image), from the store, so the
// store's promises hold across. When another program takes the clipboard
// the store is emptied; its data is read back for Paste as untrusted bytes:
// sizes capped and the result passed through the DIB gate.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>

#include "image/dib.h"
#include "shell/clipboard.h"

class QMimeData;

namespace hm {

class ClipboardBridge : public QObject {
    Q_OBJECT
public:
    explicit ClipboardBridge(QObject* parent = nullptr);
    ~ClipboardBridge() override;
    // Puts the store's picture on the desktop clipboard (after a Copy).
    void publish();
    // Fills the store from the desktop clipboard when another program owns
    // it; true when the store has something to paste afterwards.
    bool importForPaste();
    // Whether Paste has something (the store, or an image on the desktop).
    bool canPaste() const;

private:
    bool publishing_ = false;
};

// A DIB from bytes of another program: a BMP file (image/bmp) or any image
// Qt reads (PNG...), capped in size; null when unusable.
Dib GUI_DibFromBmpFile(const QByteArray& bytes);
Dib GUI_DibFromEncoded(const QByteArray& bytes);
Dib GUI_DibFromImage(const QImage& img);
// The BMP file of a DIB.
QByteArray GUI_BmpFileOf(const Dib& dib);

}  // namespace hm
