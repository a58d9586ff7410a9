// What the viewer's widgets share: the Qt message-box service, the Shift
// key (settable for tests), the fonts of the program's windows, the
// program's own folders, and the DIB-to-QImage conversions.
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QString>
#include <functional>

#include "image/dib.h"
#include "image/image_record.h"
#include "image/render.h"
#include "platform/ui.h"

class QPainter;
class QRect;
class QWidget;

namespace hm {

// Message boxes as Qt dialogs over the frame; the hourglass as the
// application's override cursor.
class QtUi : public UiService {
public:
    MsgAnswer messageBox(const MessageBox& box) override;
    void waitCursor(bool on) override;
    QWidget* owner = nullptr;
};

// Whether Shift is held now; tests replace the query.
bool GUI_ShiftHeld();
void GUI_SetShiftQuery(std::function<bool()> query);

// "Helv" of `pixelHeight` and `weight` (100 ... 900) in the sans-serif face.
QFont GUI_Font(int pixelHeight, int weight, bool italic = false);

// The program's icon (the frame's, 400) and the image windows' (401).
QIcon GUI_Icon(bool imageWindow);

// The folder of the help pages: beside the program (build tree) or in
// <prefix>/share/huemason/help.
QString GUI_HelpDir();

// The display image made when a DIB is installed.
class QtDeviceBitmap : public DeviceBitmap {
public:
    explicit QtDeviceBitmap(QImage img) : image(std::move(img)) {}
    std::unique_ptr<DeviceBitmap> clone() const override { return std::make_unique<QtDeviceBitmap>(image); }
    QImage image;
};

// The whole DIB as the display shows it (RND_BitmapRect); null when memory runs out.
QImage GUI_BitmapImage(const Dib& dib, const RenderOptions& o);
// `rect` of the picture painted from the DIB (RND_PaintRect) into `buffer`,
// which is reused between paints; false when it cannot be allocated.
bool GUI_PaintImage(const Dib& dib, const RenderOptions& o, PixelRect rect, bool plain, QImage& buffer);

// A box of a dialog layout in pixels (the dialog base units).
QRect GUI_DialogRect(int x, int y, int width, int height);
// The font of the dialogs and the program's own small windows, and the
// dialog base units it gives (its average character width and its height),
// so layouts in dialog units grow with the font and the screen's dpi.
QFont GUI_DialogFont();
void GUI_InitDialogUnits();

// Draws `text` in `box` as QPainter::drawText does, shortened with "..."
// when `elide` says so and it is too wide. While the text-fit log is on,
// each text drawn so is noted with the width it needed, except texts that
// are expected not to fit (paths, shortened in the middle).
void GUI_DrawText(QPainter& p, const QRect& box, int flags, const QString& text,
                  Qt::TextElideMode elide = Qt::ElideNone);
struct DrawnText {
    QString text;
    int needed = 0, width = 0;
};
void GUI_LogTexts(bool on);
// Notes a text drawn some other way (in pieces, or at a point).
void GUI_NoteText(const QString& text, int needed, int width);
std::vector<DrawnText> GUI_TakeTextLog();

// The width the text of a label, a button, a check box or a radio button
// needs, and in `box` the width it has; 0 for other widgets.
int GUI_TextNeed(QWidget* w, int* box);
// A dialog laid out in dialog units whose texts do not fit is made wider:
// every control's left edge and width (and the dialog's width) times the
// one factor that lets the widest text fit, so the layout keeps its
// proportions. Returns the factor (1 when all fit). `extra` is a need the
// dialog's own painting has (width needed / width of its box).
double GUI_FitTexts(QWidget* dialog, double extra = 1.0);
// A white box with a black frame and a 2-pixel gray shadow along its right
// and bottom, as the progress windows draw their panels.
void GUI_ShadowBox(QPainter& p, const QRect& r);

}  // namespace hm
