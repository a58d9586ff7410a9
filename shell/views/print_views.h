// The viewer's printing: the Print dialog (controls named by their resource
// ids), Printer Setup, the "Printing..." progress dialog with its Cancel
// Print button, and the Qt printer context for the system's queues and the
// "PDF File" printer. The job itself is tasks/print.h; PostScript files and
// PostScript queues go through our own context (tasks/print_ps.h).
#pragma once

#include <QDialog>
#include <QPageLayout>
#include <QPointer>
#include <functional>
#include <memory>

#include "tasks/print.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QRadioButton;

namespace hm {

class FrameWindow;
class ImageView;

// The choice the Print and Printer Setup dialogs keep until the program ends.
struct PrintRecord {
    QString printer;    // a queue, "PDF File" or "PostScript File"; "" the system default
    QPageLayout page{QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)};
    int dpi = 300;
    unsigned copies = 1;
    bool toFile = false;
    bool collate = false;
};
PrintRecord& PRINT_Record();
// The copies field of the record.
unsigned PRINT_DialogCopies();

// Every printer the dialogs offer: the system's queues, then the two file printers.
QStringList PRINT_PrinterNames();
// The printer the record means: its own, else the system default, else "PDF File".
QString PRINT_CurrentPrinter();

class PrintDialog : public QDialog {
    Q_OBJECT
public:
    PrintDialog(QWidget* owner, bool withSizeOptions);
    // The control with resource id `id`.
    QWidget* control(int id) const;
    void checkSize(int id);  // one of the three size buttons, as a click
    int sizeMode() const;
    // OK: the print settings and the record take the dialog's values.
    void accept() override;

private:
    void fillFromRecord();
    void printerChanged();
    QComboBox* printer_ = nullptr;
    QComboBox* quality_ = nullptr;
    QLineEdit* copies_ = nullptr;
    QCheckBox* toFile_ = nullptr;
    QCheckBox* collate_ = nullptr;
    QButtonGroup* sizes_ = nullptr;
    QLineEdit* percent_ = nullptr;
    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
    bool sizeOptions_;
};

class PrinterSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit PrinterSetupDialog(QWidget* owner);
    QWidget* control(const QString& name) const;
    void accept() override;

private:
    QComboBox* printer_ = nullptr;
    QComboBox* paper_ = nullptr;
    QComboBox* orientation_ = nullptr;
    QComboBox* quality_ = nullptr;
};

// "Printing...": the bar in frame 257 and "Cancel Print" (2). Any command
// in it cancels the job.
class PrintProgressDialog : public QDialog {
    Q_OBJECT
public:
    PrintProgressDialog(QWidget* owner, const QString& title);
    void setProgress(int percent);
    bool userAborted() const { return aborted_; }
    int barRight() const { return last_; }
    QRect barRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void reject() override;  // Escape and the close box cancel too

private:
    bool aborted_ = false;
    int last_ = 0;  // the last drawn right edge of the red part, in pixels
};

// How tests stand in for the person: the dialogs are run by these when set,
// and the output file of the file printers is asked through `outputFile`.
struct PrintHooks {
    std::function<bool(PrintDialog&)> runPrint;
    std::function<bool(PrinterSetupDialog&)> runSetup;
    std::function<QString(const QString& suggested)> outputFile;
    std::function<void(PrintProgressDialog&)> onProgress;
};
PrintHooks& PRINT_Hooks();

// The printer context for the record's printer: our PostScript context for
// "PostScript File" and for PostScript queues (a raw job), Qt's printer for
// "PDF File" and the other queues. nullptr (nothing reported) when the user
// declined the output file.
std::unique_ptr<PrintDevice> PRINT_MakeDevice(QWidget* owner, const QString& title);

// The Print dialog; false when the user cancelled.
bool PRINT_Dialog(QWidget* owner, bool withSizeOptions);
void PRINT_Image(FrameWindow* frame, ImageView* view);
void PRINT_Setup(QWidget* owner);

// The monitor of a job run from the viewer: the progress dialog and the
// abort loop that keeps the program's other windows alive.
class GuiPrintMonitor : public PrintMonitor {
public:
    GuiPrintMonitor(QWidget* owner, const QString& title);
    ~GuiPrintMonitor() override;
    void progress(int percent) override;
    bool keepGoing() override;
    PrintProgressDialog* dialog() const { return dialog_; }

private:
    QPointer<PrintProgressDialog> dialog_;
};

}  // namespace hm
