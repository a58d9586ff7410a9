// The about box, which is also the start-up logo: a borderless popup with
// the product's title, the maker's lines and the version, over a 16-color
// picture on displays of 8 or more bits, or as a white text panel on
// others. A key or a mouse press anywhere closes it.
#pragma once

#include <QWidget>

namespace hm {

class LogoWindow : public QWidget {
    Q_OBJECT
public:
    explicit LogoWindow(QWidget* owner);
    ~LogoWindow() override;
    // Whether the picture could be loaded (else the title is drawn in its place).
    bool hasPicture() const { return !picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void drawTitle(QPainter& p, const QColor& color);
    QImage picture_;
};

// Shows the box (one at a time) owned by `owner`.
void LOGO_Show(QWidget* owner);
void LOGO_Close();
LogoWindow* LOGO_Window();
// Where the picture is read from (the built-in resource unless set; tests
// point it at a missing file).
void LOGO_SetPictureSource(const QString& path);

}  // namespace hm
