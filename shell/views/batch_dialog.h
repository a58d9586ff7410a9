// The Batch dialog (the formats, the Colors list, the options and the file
// list whose rows show each input with the output name it will get, edited
// in place), the progress strip at the bottom of the screen while a batch
// runs, and the frame's Batch command that joins them to the batch run.
// Controls are named by their resource numbers.
#pragma once

#include <QDialog>
#include <QStyledItemDelegate>
#include <string>

#include "tasks/batch.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QCheckBox;

namespace hm {

class BitmapButton;
class FrameWindow;

class BatchDialog : public QDialog {
    Q_OBJECT
public:
    enum Id : int {
        kIdEdit = 258, kIdCheck = 1, kIdCancelEdit = 2, kIdToggle = 329, kIdOutputHeader = 270,
        kIdFiles = 299, kIdDirText = 269, kIdDirs = 298, kIdInput = 294, kIdOutput = 295, kIdColors = 296,
        kIdFlat = 309, kIdOptimized = 310, kIdColor = 313, kIdGray = 314, kIdDither = 311, kIdCompress = 315,
        kIdBatch = 320, kIdCancel = 321,
    };
    // `dir` is the folder listed (the current directory when empty).
    explicit BatchDialog(QWidget* parent, const QString& dir = QString());

    // WM_COMMAND of a control (what a click or a choice sends).
    void command(int id);
    // The job collected by "Batch!" and the folder it is in.
    const BatchJob& job() const { return job_; }
    QString directory() const { return dir_; }
    bool noFiles() const { return noFiles_; }
    int editedRow() const { return edited_; }
    int caretRow() const { return caret_; }
    // The output name of a row (empty for a message row).
    QString outputName(int row) const;
    // Begins the edit of `row`'s output name, as a press on its right half does.
    void beginEdit(int row);
    // Enters subdirectory `name` of the listed folder ("..": the parent).
    void enterDirectory(const QString& name);
    QListWidget* files() const { return files_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}  // it closes only through "Batch!" or "Cancel"

private:
    void refill();
    void fillColors();
    void applyCompressBox();
    void fillDirectories();
    void endEdit();
    void acceptEdit();
    void collectJob();
    QRect du(int x, int y, int w, int h) const;
    friend class BatchRowDelegate;

    QString dir_;
    BatchJob job_;
    int edited_ = -1, caret_ = -1;
    bool deselectNext_ = true;
    bool noFiles_ = false;
    QLineEdit* edit_ = nullptr;
    BitmapButton* check_ = nullptr;
    BitmapButton* cancelEdit_ = nullptr;
    BitmapButton* toggle_ = nullptr;
    QLabel* outputHeader_ = nullptr;
    QListWidget* files_ = nullptr;
    QLabel* dirText_ = nullptr;
    QListWidget* dirs_ = nullptr;
    QComboBox* input_ = nullptr;
    QComboBox* output_ = nullptr;
    QComboBox* colors_ = nullptr;
    QRadioButton* flat_ = nullptr;
    QRadioButton* optimized_ = nullptr;
    QRadioButton* color_ = nullptr;
    QRadioButton* gray_ = nullptr;
    QCheckBox* dither_ = nullptr;
    QCheckBox* compress_ = nullptr;
    QPushButton* batch_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Draws a file row: the input name, the arrow (selected) or bar picture in
// the middle, the output name on the right of a selected row.
class BatchRowDelegate : public QStyledItemDelegate {
public:
    explicit BatchRowDelegate(BatchDialog* d) : QStyledItemDelegate(d), dialog_(d) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, 20}; }
    // The 20 x 20 pictures: 600 the arrow, 601 the bar.
    static QImage picture(bool selected);

private:
    BatchDialog* dialog_;
};

// The frame's Batch command: the dialog, then (after "Batch!") the run with
// the progress strip, the busy cursor and the closing box.
void BAT_BatchCommand(FrameWindow* frame);
// The pause after a failed load (2000 ms; tests shorten it).
extern int g_batchFailurePauseMs;

}  // namespace hm
