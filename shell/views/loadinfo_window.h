// The "Loading..." window: what is known about the file being loaded and a
// vertical progress bar, fed by the load-information record's observer. It
// draws from inside the loader's own progress calls, as the load runs.
#pragma once

#include <QWidget>

#include "formats/loadinfo.h"

namespace hm {

class LoadInfoWindow : public QWidget, public LoadInfoObserver {
    Q_OBJECT
public:
    explicit LoadInfoWindow(QWidget* owner);
    // The bar's inside in pixels.
    QRect barInner() const;
    // Whether the last full drawing showed the values.
    bool valuesDrawn() const { return valuesDrawn_; }
    int fullDraws = 0, barDraws = 0;

    // The row the coming load reads through (its values are shown as that row shows them).
    int formatRow() const { return formatRow_; }
    void setFormatRow(int row) { formatRow_ = row; }
    // What the window last heard of the load.
    const LoadInfo& record() const { return info_; }

    void opened(const LoadInfo&) override;
    void ready(const LoadInfo&) override;
    void progress(const LoadInfo&) override;
    void busy(const LoadInfo&) override;
    void closed(const LoadInfo&) override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // A layout row's box in pixels.
    QRect rowRect(int row) const;
    double sx_ = 1.0;  // how much wider than the layout the texts need it
    bool fullPending_ = true;
    bool valuesDrawn_ = false;
    int formatRow_ = 0;
    LoadInfo info_;
};

}  // namespace hm
