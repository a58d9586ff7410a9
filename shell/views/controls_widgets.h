// The program's own small controls: the thermometer popup that long
// operations feed through THERMO_, the picture button, the 3-D group panel,
// and the tape-recorder strip with its slider that metafile windows carry.
// Each follows the rules of shell/controls.h; none is a stock Qt widget
// because the stock ones press, release and draw differently.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include "platform/progress.h"
#include "shell/controls.h"

namespace hm {

class ThermoWindow : public QWidget, public ProgressSink {
    Q_OBJECT
public:
    explicit ThermoWindow(QWidget* owner);
    const ThermoState& state() const { return state_; }
    QString text() const { return text_; }
    // The bar's box in pixels (inside its frame).
    QRect barInner() const;
    // How many full redraws ran and bar draws were asked for (what a step
    // costs; a bar draw is painted at the next turn of the loop).
    int fullDraws = 0, barDraws = 0;

    void open(const std::string& text) override;
    void setRange(long low, long high) override;
    void setPos(long value) override;
    void setText(const std::string& text) override;
    void close() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void drawStep(int value);
    void fitText();
    // A box of the layout in pixels, as wide as the caption needs.
    QRect box(int x, int y, int w, int h) const;
    double sx_ = 1.0;
    ThermoState state_;
    QString text_;
};

// A 20 x 20 picture button named by its text ("CHECK", "CANCEL", "SELECT",
// "DESELT"); its pressed image is the name followed by "I".
class BitmapButton : public QWidget {
    Q_OBJECT
public:
    BitmapButton(QWidget* parent, int id, const QString& name);
    int id() const { return id_; }
    // The picture follows the name (the select/deselect toggle changes it).
    QString name() const { return name_; }
    void setName(const QString& name) {
        name_ = name;
        update();
    }
    bool pressedShown() const { return press_.pressedShown; }
    static QImage picture(const QString& name);
signals:
    // WM_COMMAND to the parent: the button's id, or 1 for Enter.
    void command(int id);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    int id_;
    QString name_;
    ButtonPress press_;
};

class GroupBox : public QWidget {
    Q_OBJECT
public:
    GroupBox(QWidget* parent, int id, const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;
};

class SliderCtrl : public QWidget {
    Q_OBJECT
public:
    SliderCtrl(QWidget* parent, int id);
    void setRange(std::uint16_t r) { range_ = r; update(); }
    void setPosition(std::uint16_t p) { pos_ = p; update(); }
    std::uint16_t range() const { return range_; }
    std::uint16_t position() const { return pos_; }
signals:
    void moved(int position, int range);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void track(int x);
    std::uint16_t range_ = 0, pos_ = 0;
    bool tracking_ = false;
};

// The strip: play (200), stop (201) and the slider (202).
class VcrCtrl : public QWidget {
    Q_OBJECT
public:
    VcrCtrl(QWidget* parent, int id);
    SliderCtrl* slider() const { return slider_; }
signals:
    // The strip's id with the code (1 play, 2 stop, 3 slider) and a value.
    void command(int id, int code, int value);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    int id_;
    QAbstractButton* play_;
    QAbstractButton* stop_;
    SliderCtrl* slider_;
};

}  // namespace hm
