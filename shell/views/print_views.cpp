/*
 * Takes a picture from the Print dialog to a finished print job. PRINT_Image runs the dialog,
 * whose accept() stores the choices in the shared record; PRINT_MakeDevice then reads that record
 * to pick a PostScript, raw queue or Qt context, so the dialog has to finish first. The job draws
 * through that context while GuiPrintMonitor shows the progress. Cancelling only sets a flag in
 * the progress dialog; keepGoing() reads it, and QtPrintDevice turns it into kSpUserAbort at its
 * next drawing call. Hooks, when set, take the place of the dialogs and the file question.
 */
#include "shell/views/print_views.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryFile>
#include <QVBoxLayout>
#include <cstdio>
#include <sys/stat.h>

#include "image/image_record.h"
#include "image/render.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "shell/views/event_pump.h"
#include "platform/files.h"
#include "shell/views/frame_window.h"
#include "shell/views/gui_services.h"
#include "shell/views/image_view.h"
#include "tasks/print_ps.h"

namespace hm {

namespace {

// The two file printers are told from queues by comparing these names with the chosen printer's
// text, so lists, record and comparisons must all use the same strings. The length is passed
// along, so the constants need no terminating zero.
const QString kPdfFile = QString::fromLatin1(kPrinterPdfFile.data(), int(kPrinterPdfFile.size()));
const QString kPsFile = QString::fromLatin1(kPrinterPsFile.data(), int(kPrinterPsFile.size()));

// The object name is the resource id in decimal; control() builds the same text to find the widget
// again.
QString idName(int id) { return QString::number(id); }

// Returns the widget with its own type, so a control can be created, named and stored or laid out
// in one expression.
template <class W>
W* named(W* w, int id) {
    w->setObjectName(idName(id));
    return w;
}

// Refills the quality list for one printer. The file printers, and queues that report no
// resolutions, get the four standard values. If `current` is not offered, 300 dpi is chosen, else
// the first entry: with 300 wanted and only 600 and 1200 offered, both searches give -1 and index
// 0 selects 600. The record itself is left alone.
void fillQualities(QComboBox* box, const QString& printer, int current) {
    box->clear();
    QList<int> dpis = {150, 300, 600, 1200};
    if (printer != kPdfFile && printer != kPsFile) {
        const QList<int> own = QPrinterInfo::printerInfo(printer).supportedResolutions();
        if (!own.isEmpty()) dpis = own;
    }
    for (int d : dpis) box->addItem(QStringLiteral("%1 dpi").arg(d), d);
    const int at = box->findData(current);
    box->setCurrentIndex(at >= 0 ? at : std::max(0, box->findData(300)));
}

// The printer context over a QPrinter: the system's queues, and PDF files,
// which are written beside their name and moved there when the job ends.
class QtPrintDevice : public PrintDevice {
public:
    // A non-empty finalPath means PDF output, also for a queue printed to a file. Page layout,
    // resolution and colour mode must be set on the printer beforehand, because the capabilities
    // are read here once and kept.
    QtPrintDevice(std::unique_ptr<QPrinter> printer, QString finalPath, QString deviceName)
        : printer_(std::move(printer)), finalPath_(std::move(finalPath)) {
        if (!finalPath_.isEmpty()) {
            // Made beside the final name, so the later rename stays within one directory and the
            // old file is untouched until the job has succeeded.
            QTemporaryFile tmp(finalPath_ + QStringLiteral(".XXXXXX"));
            // The file has to outlive this local object: QPrinter opens it again by name.
            tmp.setAutoRemove(false);
            if (tmp.open()) {
                tempPath_ = tmp.fileName();
                // The temporary file is private; the PDF gets the mode of
                // every other file we write.
                ::fchmod(tmp.handle(), FILE_CreationMode(QFile::encodeName(finalPath_).toStdString()));
                tmp.close();
            }
            // Set explicitly, as the temporary name ends in random letters and not in ".pdf", the
            // suffix by which QPrinter would choose PDF itself.
            printer_->setOutputFormat(QPrinter::PdfFormat);
            printer_->setOutputFileName(tempPath_);
        }
        // Read after the possible switch to PDF, so the size is that of the engine that will draw.
        // It is in device pixels: A4 at 300 dpi gives about 2480 by 3508.
        const QRect r = printer_->pageLayout().paintRectPixels(printer_->resolution());
        caps_.horzRes = r.width();
        caps_.vertRes = r.height();
        caps_.dpiX = caps_.dpiY = printer_->resolution();
        const bool color = printer_->colorMode() == QPrinter::Color;
        // Follows the GDI convention: a colour count of -1 stands for more colours than a palette
        // holds, and a one-bit device has 2.
        caps_.bitsPixel = color ? 24 : 1;
        caps_.numColors = color ? -1 : 2;
        // The names say what draws the page: Qt's own painting, never a
        // PostScript interpreter that would take pass-through bytes.
        caps_.driver = "Qt";
        caps_.device = deviceName.toStdString();
    }
    // A job still open is aborted, and a temporary file left by a failed endDoc() is removed.
    // After a successful endDoc() neither applies.
    ~QtPrintDevice() override {
        if (started_) abortDoc();
        if (!tempPath_.isEmpty()) QFile::remove(tempPath_);
    }

    const PrinterCaps& caps() const override { return caps_; }
    // Zero counts as one copy. Must be called before the first drawing, since paint() decides by
    // copies_ whether to record or to draw at once.
    void setCopies(unsigned n) override {
        n = std::max(1u, n);
        // A PDF file carries no copy count: the pages are written as often
        // as asked, in the collated or uncollated order.
        if (!finalPath_.isEmpty()) copies_ = n;
        else printer_->setCopyCount(int(n));
    }
    // Opens the job and its first page. Returns 1 or kSpError; the monitor is not owned, may be
    // null, and must stay alive while drawing goes on.
    int startDoc(const std::string& title, PrintMonitor* monitor) override {
        // The constructor cannot report that it failed to create the temporary file; an empty name
        // beside a wanted PDF shows it here.
        if (!finalPath_.isEmpty() && tempPath_.isEmpty()) return kSpError;
        monitor_ = monitor;
        // Job name and collation belong to the print job, so they are set before the painter
        // starts it.
        printer_->setDocName(QString::fromStdString(title));
        printer_->setCollateCopies(PRINT_Record().collate);
        if (!painter_.begin(printer_.get())) return kSpError;
        // The size is in points, so the painter scales it by the printer's resolution, and
        // textHeight() comes out in device pixels.
        QFont f(QStringLiteral("Courier"));
        f.setStyleHint(QFont::TypeWriter);
        f.setPointSize(10);
        painter_.setFont(f);
        // The picture goes into a PDF as it is, not re-coded as JPEG.
        painter_.setRenderHint(QPainter::LosslessImageRendering);
        started_ = true;
        return 1;
    }
    // The box is in device pixels and the picture is stretched to fill it. Success returns the
    // number of source rows, not the printed height.
    int drawDib(const Dib& dib, int x, int y, int w, int h) override {
        if (int r = beginDrawing(); r <= 0) return r;
        RenderOptions o;
        o.displayDepth = 24;
        const QImage img = GUI_BitmapImage(dib, o);
        if (img.isNull()) return kSpOutOfMemory;
        paint(Op{img, QRect(x, y, w, h), {}});
        return int(dib.height());
    }
    // Font metrics need an active painter; outside a job the answer is 1, so the height is not
    // zero.
    int textHeight() override { return painter_.isActive() ? painter_.fontMetrics().height() : 1; }
    int drawText(int x, int y, const std::string& text) override {
        if (int r = beginDrawing(); r <= 0) return r;
        // QPainter places text by its baseline while callers give the top of the line, so the
        // ascent is added: with y 100 and an ascent of 30, the baseline is at 130.
        paint(Op{{}, QRect(x, y + painter_.fontMetrics().ascent(), 0, 0), QString::fromStdString(text)});
        return 1;
    }
    // Only notes that the page is finished. The next page is opened by the next drawing, so a last
    // newFrame() before endDoc() adds no blank sheet.
    int newFrame() override {
        if (!started_) return kSpError;
        pagePending_ = true;
        return 1;
    }
    // Finishes the job: recorded copies are written, the painter is closed, and a PDF takes its
    // final name. The order matters, as the file is complete only once the painter has ended.
    int endDoc() override {
        if (!started_) return kSpError;
        // Cleared first, so that after a failure below the destructor does not abort a job whose
        // painter has already ended; it still deletes the temporary file.
        started_ = false;
        if (copies_ > 1 && !replayCopies()) {
            painter_.end();
            return kSpError;
        }
        if (!painter_.end()) return kSpError;
        if (finalPath_.isEmpty()) return 1;
        // rename() replaces an old file in one step.
        if (std::rename(QFile::encodeName(tempPath_).constData(), QFile::encodeName(finalPath_).constData()) != 0)
            return kSpOutOfDisk;
        // The temporary name no longer exists, so there is nothing left for the destructor to
        // remove.
        tempPath_.clear();
        return 1;
    }
    // Can be called with no job open; then it only removes the temporary file. A file already at
    // the final path is not touched.
    void abortDoc() override {
        if (started_) {
            // Only a queue has a spooled job to discard; for a PDF, deleting the temporary file
            // below does the same.
            if (finalPath_.isEmpty()) printer_->abort();
            painter_.end();
        }
        started_ = false;
        if (!tempPath_.isEmpty()) QFile::remove(tempPath_);
    }

private:
    // One drawing step, kept by value so it can be repeated for further copies after the caller's
    // picture or text is gone.
    struct Op {
        QImage image;  // null: a text at rect's top left
        // For a picture, the box to fill; for a text, only the top left counts, and it already
        // holds the baseline.
        QRect rect;
        QString text;
    };

    // Run before each picture or text: checks that the job is open and not cancelled, then opens a
    // page that newFrame() asked for. Results of zero or less are errors, which the callers pass
    // on.
    int beginDrawing() {
        if (!started_) return kSpError;
        if (monitor_ && !monitor_->keepGoing()) return kSpUserAbort;
        // With one copy pages_ stays empty, so this branch is entered each time but does nothing
        // unless a page is pending: the painter's start already gave the first page. When
        // recording, the empty list makes the first drawing add page one.
        if (pagePending_ || pages_.empty()) {
            const bool next = pagePending_;
            pagePending_ = false;
            if (copies_ > 1) pages_.emplace_back();
            else if (next && !printer_->newPage()) return kSpError;
        }
        return 1;
    }
    // With several copies the step is only stored, and the painter sees nothing until
    // replayCopies(). beginDrawing() must have run, as it provides the last page used here.
    void paint(Op op) {
        if (copies_ > 1) pages_.back().push_back(std::move(op));
        else draw(op);
    }
    void draw(const Op& op) {
        if (op.image.isNull()) painter_.drawText(op.rect.topLeft(), op.text);
        else painter_.drawImage(op.rect, op.image);
    }
    // Draws the recorded pages copies_ times. Two pages in three copies come out as 1 2 1 2 1 2
    // when collated and as 1 1 1 2 2 2 otherwise. False means a new page could not be opened.
    bool replayCopies() {
        bool first = true;
        auto page = [&](const std::vector<Op>& ops) {
            // The first page is already open since startDoc(); asking for another would put a
            // blank sheet in front.
            if (!first && !printer_->newPage()) return false;
            first = false;
            for (const Op& op : ops) draw(op);
            return true;
        };
        if (PRINT_Record().collate) {
            for (unsigned c = 0; c < copies_; ++c)
                for (const auto& p : pages_)
                    if (!page(p)) return false;
        } else {
            for (const auto& p : pages_)
                for (unsigned c = 0; c < copies_; ++c)
                    if (!page(p)) return false;
        }
        return true;
    }

    // Above 1 only for PDF output; a queue's count goes to QPrinter, so its pages are drawn
    // directly.
    unsigned copies_ = 1;
    std::vector<std::vector<Op>> pages_;

    std::unique_ptr<QPrinter> printer_;
    QString finalPath_, tempPath_;
    PrinterCaps caps_;
    // Declared after printer_ and so destroyed before it: a painter must not outlive the device it
    // paints on.
    QPainter painter_;
    PrintMonitor* monitor_ = nullptr;
    bool started_ = false;
    bool pagePending_ = false;
};

// Suggests the title with its last extension replaced: "scan.old.bmp" becomes "scan.old.pdf", and
// a title without a base name becomes "print.pdf". An empty result means the user declined.
QString askOutputFile(QWidget* owner, const QString& title, const QString& ext) {
    QString base = QFileInfo(title).completeBaseName();
    if (base.isEmpty()) base = QStringLiteral("print");
    const QString suggested = base + "." + ext;
    if (PRINT_Hooks().outputFile) return PRINT_Hooks().outputFile(suggested);
    const QString filter = ext == QLatin1String("pdf") ? QStringLiteral("PDF files (*.pdf)")
                                                       : QStringLiteral("PostScript files (*.ps)");
    return QFileDialog::getSaveFileName(owner, QStringLiteral("Print to File"), suggested, filter);
}

// The full sheet in points (1/72 inch) with the orientation applied: A4 is 595 by 842 upright and
// 842 by 595 in landscape.
PaperSize paperOf(const PrintRecord& r) {
    const QRectF full = r.page.fullRect(QPageLayout::Point);
    return PaperSize{full.width(), full.height()};
}

}  // namespace

// Built at first use and shared by the dialogs, the device choice and the collation code, so a
// change through this reference is seen by all of them at once.
PrintRecord& PRINT_Record() {
    static PrintRecord r;
    return r;
}

unsigned PRINT_DialogCopies() { return PRINT_Record().copies; }

PrintHooks& PRINT_Hooks() {
    static PrintHooks h;
    return h;
}

QStringList PRINT_PrinterNames() {
    QStringList names = QPrinterInfo::availablePrinterNames();
    names << kPdfFile << kPsFile;
    return names;
}

// A stored queue that has since disappeared is passed over, not erased: if it comes back before
// another choice is stored, it is used again.
QString PRINT_CurrentPrinter() {
    const QStringList names = PRINT_PrinterNames();
    const QString& own = PRINT_Record().printer;
    if (!own.isEmpty() && names.contains(own)) return own;
    const QString def = QPrinterInfo::defaultPrinterName();
    return def.isEmpty() ? kPdfFile : def;
}

// --- Print dialog ---------------------------------------------------------

PrintDialog::PrintDialog(QWidget* owner, bool withSizeOptions) : QDialog(owner), sizeOptions_(withSizeOptions) {
    setObjectName(withSizeOptions ? QStringLiteral("PRINTDLG") : QStringLiteral("PrintDlg"));
    setWindowTitle(QStringLiteral("Print"));
    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(named(new QLabel(QStringLiteral("Printer:"), this), kPrtPrinterLabel), row, 0);
    printer_ = named(new QComboBox(this), kPrtPrinterName);
    printer_->addItems(PRINT_PrinterNames());
    grid->addWidget(printer_, row++, 1, 1, 3);

    // Without the size options these pointers stay null; checkSize(), sizeMode() and accept() each
    // allow for that.
    if (withSizeOptions) {
        auto* group = named(new QWidget(this), kPrtSizeGroup);
        group->setWindowTitle(QStringLiteral("Print Size"));
        auto* g = new QGridLayout(group);
        g->addWidget(new QLabel(QStringLiteral("Print Size"), group), 0, 0, 1, 4);
        sizes_ = new QButtonGroup(this);
        auto* full = named(new QRadioButton(QStringLiteral("&Full Size"), group), kPrtFullSize);
        auto* pct = named(new QRadioButton(QStringLiteral("P&ercentage:"), group), kPrtPercentage);
        auto* aspect = named(new QRadioButton(QStringLiteral("&Aspect:"), group), kPrtAspect);
        sizes_->addButton(full, kPrtFullSize);
        sizes_->addButton(pct, kPrtPercentage);
        sizes_->addButton(aspect, kPrtAspect);
        percent_ = named(new QLineEdit(group), kPrtPercentEdit);
        width_ = named(new QLineEdit(group), kPrtWidthEdit);
        height_ = named(new QLineEdit(group), kPrtHeightEdit);
        g->addWidget(full, 1, 0, 1, 4);
        g->addWidget(pct, 2, 0);
        g->addWidget(percent_, 2, 1);
        g->addWidget(named(new QLabel(QStringLiteral("%"), group), 1546), 2, 2);
        g->addWidget(aspect, 3, 0);
        auto* wl = named(new QLabel(QStringLiteral("&Width:"), group), kPrtWidthLabel);
        wl->setBuddy(width_);
        g->addWidget(wl, 4, 0);
        g->addWidget(width_, 4, 1);
        g->addWidget(named(new QLabel(QStringLiteral("%"), group), 1547), 4, 2);
        auto* hl = named(new QLabel(QStringLiteral("&Height:"), group), kPrtHeightLabel);
        hl->setBuddy(height_);
        g->addWidget(hl, 5, 0);
        g->addWidget(height_, 5, 1);
        g->addWidget(named(new QLabel(QStringLiteral("%"), group), 1548), 5, 2);
        grid->addWidget(group, row++, 0, 1, 4);
        // idClicked comes from clicks and not from setChecked(), so checkSize() can check a button
        // without calling itself again.
        connect(sizes_, &QButtonGroup::idClicked, this, [this](int id) { checkSize(id); });
        // Opening: 100 % everywhere and Full Size checked.
        percent_->setText(QStringLiteral("100"));
        width_->setText(QStringLiteral("100"));
        height_->setText(QStringLiteral("100"));
    }

    auto* ql = named(new QLabel(QStringLiteral("Print &Quality:"), this), kPrtQualityLabel);
    quality_ = named(new QComboBox(this), kPrtQuality);
    ql->setBuddy(quality_);
    grid->addWidget(ql, row, 0);
    grid->addWidget(quality_, row++, 1, 1, 3);
    auto* cl = named(new QLabel(QStringLiteral("&Copies:"), this), kPrtCopiesLabel);
    copies_ = named(new QLineEdit(this), kPrtCopies);
    cl->setBuddy(copies_);
    grid->addWidget(cl, row, 0);
    grid->addWidget(copies_, row++, 1);
    toFile_ = named(new QCheckBox(QStringLiteral("Print to Fi&le"), this), kPrtToFile);
    collate_ = named(new QCheckBox(QStringLiteral("Collate Cop&ies"), this), kPrtCollate);
    grid->addWidget(toFile_, row, 0, 1, 2);
    grid->addWidget(collate_, row++, 2, 1, 2);

    auto* buttons = new QHBoxLayout;
    auto* ok = named(new QPushButton(QStringLiteral("OK"), this), 1);
    auto* cancel = named(new QPushButton(QStringLiteral("Cancel"), this), 2);
    auto* setup = named(new QPushButton(QStringLiteral("&Setup..."), this), kPrtSetup);
    auto* help = named(new QPushButton(QStringLiteral("&Help"), this), kPrtHelp);
    ok->setDefault(true);
    for (QPushButton* b : {ok, cancel, setup, help}) buttons->addWidget(b);
    grid->addLayout(buttons, row++, 0, 1, 4);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The printer shown is stored first so that Printer Setup opens on it; the refill then shows
    // what was chosen there. The printer therefore stays in the record even if this dialog is
    // cancelled later.
    connect(setup, &QPushButton::clicked, this, [this] {
        PRINT_Record().printer = printer_->currentText();
        PRINT_Setup(this);
        fillFromRecord();
    });
    connect(help, &QPushButton::clicked, this, [this] {
        // Help works only when the dialog's parent is the frame window; with another owner the
        // button does nothing.
        if (auto* f = qobject_cast<FrameWindow*>(parentWidget())) f->command(kCmdHelpIndex);
    });
    connect(printer_, &QComboBox::currentTextChanged, this, [this] { printerChanged(); });

    // Needs all the controls above, and must come before the user sees the dialog, since it also
    // fills the quality list.
    fillFromRecord();
    if (withSizeOptions) checkSize(kPrtFullSize);
}

void PrintDialog::fillFromRecord() {
    const PrintRecord& r = PRINT_Record();
    // Signals are held back so that printerChanged() runs once, at the end. It is called directly
    // because an unchanged name would send no signal, and after the check boxes are set because a
    // file printer overrides "Print to File".
    printer_->blockSignals(true);
    printer_->setCurrentText(PRINT_CurrentPrinter());
    printer_->blockSignals(false);
    copies_->setText(QString::number(r.copies));
    collate_->setChecked(r.collate);
    toFile_->setChecked(r.toFile);
    printerChanged();
}

// Rebuilds what depends on the printer. The quality goes back to the record's value, or the
// nearest fallback of fillQualities(), not to one picked in the list for the previous printer.
void PrintDialog::printerChanged() {
    const QString p = printer_->currentText();
    fillQualities(quality_, p, PRINT_Record().dpi);
    // The file printers always print to a file.
    const bool filePrinter = p == kPdfFile || p == kPsFile;
    if (filePrinter) toFile_->setChecked(true);
    toFile_->setEnabled(!filePrinter);
}

// Searches nested widgets too, so controls inside the size group are found; null when this form of
// the dialog lacks the id.
QWidget* PrintDialog::control(int id) const { return findChild<QWidget*>(idName(id)); }

// Checks the button and enables or greys the fields that go with it, as PRI_ControlStates() lists
// them. Ids without a control are skipped.
void PrintDialog::checkSize(int id) {
    if (!sizes_) return;
    if (QAbstractButton* b = sizes_->button(id)) b->setChecked(true);
    for (auto [control, on] : PRI_ControlStates(id))
        if (QWidget* w = this->control(control)) w->setEnabled(on);
}

// A dialog without size buttons counts as Full Size.
int PrintDialog::sizeMode() const { return sizes_ ? sizes_->checkedId() : kPrtFullSize; }

void PrintDialog::accept() {
    PrintRecord& r = PRINT_Record();
    r.printer = printer_->currentText();
    r.copies = PRI_ReadUnsigned(copies_->text().toStdString());
    r.collate = collate_->isChecked();
    r.toFile = toFile_->isChecked();
    // An empty list has index -1 and no data; the stored resolution is then kept.
    if (quality_->currentIndex() >= 0) r.dpi = quality_->currentData().toInt();
    // The size fields exist only with the size options; without them they are null and the print
    // settings stay as they were.
    if (sizeOptions_)
        PRINT_Settings() = PRI_SettingsOnOk(sizeMode(), copies_->text().toStdString(), percent_->text().toStdString(),
                                            width_->text().toStdString(), height_->text().toStdString());
    QDialog::accept();
}

// --- Printer Setup ----------------------------------------------------------

PrinterSetupDialog::PrinterSetupDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("PrintSetupDlg"));
    setWindowTitle(QStringLiteral("Printer Setup"));
    const PrintRecord& r = PRINT_Record();
    auto* grid = new QGridLayout(this);
    printer_ = new QComboBox(this);
    printer_->setObjectName(QStringLiteral("printer"));
    printer_->addItems(PRINT_PrinterNames());
    printer_->setCurrentText(PRINT_CurrentPrinter());
    paper_ = new QComboBox(this);
    paper_->setObjectName(QStringLiteral("paper"));
    for (QPageSize::PageSizeId id : {QPageSize::A4, QPageSize::Letter, QPageSize::Legal, QPageSize::A3, QPageSize::A5})
        paper_->addItem(QPageSize::name(id), int(id));
    // A stored size that is not among the five gives -1, and the list then shows A4, its first
    // entry.
    paper_->setCurrentIndex(std::max(0, paper_->findData(int(r.page.pageSize().id()))));
    orientation_ = new QComboBox(this);
    orientation_->setObjectName(QStringLiteral("orientation"));
    orientation_->addItem(QStringLiteral("Portrait"), int(QPageLayout::Portrait));
    orientation_->addItem(QStringLiteral("Landscape"), int(QPageLayout::Landscape));
    orientation_->setCurrentIndex(r.page.orientation() == QPageLayout::Landscape ? 1 : 0);
    quality_ = new QComboBox(this);
    quality_->setObjectName(QStringLiteral("quality"));
    fillQualities(quality_, printer_->currentText(), r.dpi);
    // A different printer may offer other resolutions, so the list is rebuilt from the record's
    // value; nothing is stored before OK.
    connect(printer_, &QComboBox::currentTextChanged, this,
            [this](const QString& p) { fillQualities(quality_, p, PRINT_Record().dpi); });
    int row = 0;
    for (auto [label, w] : std::initializer_list<std::pair<const char*, QWidget*>>{
             {"&Printer:", printer_}, {"Paper &Size:", paper_}, {"&Orientation:", orientation_},
             {"Print &Quality:", quality_}}) {
        auto* l = new QLabel(QString::fromLatin1(label), this);
        l->setBuddy(w);
        grid->addWidget(l, row, 0);
        grid->addWidget(w, row++, 1);
    }
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, row, 0, 1, 2);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Here the names are words such as "paper", except for OK and Cancel, which are "1" and "2".
QWidget* PrinterSetupDialog::control(const QString& name) const { return findChild<QWidget*>(name); }

void PrinterSetupDialog::accept() {
    PrintRecord& r = PRINT_Record();
    r.printer = printer_->currentText();
    // The item data are the Qt enum values as integers. Margins are zero, so positions count from
    // the edge of the sheet.
    r.page = QPageLayout(QPageSize(QPageSize::PageSizeId(paper_->currentData().toInt())),
                         QPageLayout::Orientation(orientation_->currentData().toInt()), QMarginsF(0, 0, 0, 0));
    if (quality_->currentIndex() >= 0) r.dpi = quality_->currentData().toInt();
    QDialog::accept();
}

// --- Progress ---------------------------------------------------------------

PrintProgressDialog::PrintProgressDialog(QWidget* owner, const QString& title) : QDialog(owner) {
    setObjectName(QStringLiteral("PRTDLG"));
    setWindowTitle(title.isEmpty() ? QStringLiteral("Printing...") : title);
    // No close box: the job ends through Cancel Print only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::WindowModal);  // the owner takes no input while the job runs
    setFixedSize(GUI_DialogRect(0, 0, 114, 54).size());
    GUI_TakesInputWhileBusy(this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel Print"), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setGeometry(GUI_DialogRect(32, 34, 50, 14));
    cancel->setDefault(true);
    // Only the flag is set and the dialog stays open; the job notices at its next keepGoing().
    connect(cancel, &QPushButton::clicked, this, [this] { aborted_ = true; });
    auto* zero = new QLabel(QStringLiteral("0"), this);
    zero->setGeometry(GUI_DialogRect(6, 20, 12, 8));
    auto* hundred = new QLabel(QStringLiteral("100"), this);
    hundred->setGeometry(GUI_DialogRect(96, 20, 16, 8));
    GUI_FitTexts(this);
}

QRect PrintProgressDialog::barRect() const { return GUI_DialogRect(7, 6, 100, 12); }

// Stores the bar's right edge, one pixel past the red part, and caps the value at 100. With an
// inner left of 11 and a width of 198, 50 percent gives 11 + 99 = 110 and 100 percent gives 209,
// which fills all 198 pixels. Zero or less stores 0. Painting waits for the event loop.
void PrintProgressDialog::setProgress(int percent) {
    percent = std::min(percent, 100);
    const QRect inner = barRect().adjusted(1, 1, -1, -1);
    last_ = percent <= 0 ? 0 : inner.left() + inner.width() * percent / 100;
    update();
}

void PrintProgressDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    GUI_ShadowBox(p, barRect());
    const QRect inner = barRect().adjusted(1, 1, -1, -1);
    // Skips both the stored 0 and a percentage too small to reach one pixel.
    if (last_ > inner.left()) p.fillRect(QRect(inner.left(), inner.top(), last_ - inner.left(), inner.height()), Qt::red);
}

// Does not call QDialog::reject(), so Escape leaves the dialog visible until the monitor deletes
// it.
void PrintProgressDialog::reject() { aborted_ = true; }

GuiPrintMonitor::GuiPrintMonitor(QWidget* owner, const QString& title)
    : dialog_(new PrintProgressDialog(owner, title)) {
    dialog_->show();
    // Lets the dialog appear before the job starts, as the job may not return to the event loop
    // for a while.
    QCoreApplication::processEvents();
}

// The pointer is null if the owner has already deleted the dialog; deleting null does nothing.
GuiPrintMonitor::~GuiPrintMonitor() { delete dialog_.data(); }

// Handling events here is what gets the new bar painted. It can also destroy the dialog, so test
// dialog_ again before any use after that call.
void GuiPrintMonitor::progress(int percent) {
    if (!dialog_) return;
    dialog_->setProgress(percent);
    if (PRINT_Hooks().onProgress) PRINT_Hooks().onProgress(*dialog_);
    QCoreApplication::processEvents();
}

bool GuiPrintMonitor::keepGoing() {
    // The abort loop: whatever waits is handled, so the program stays alive.
    QCoreApplication::processEvents();
    // Read after the events, so a click that was still waiting counts at once. A dialog that has
    // been destroyed also stops the job.
    return dialog_ && !dialog_->userAborted();
}

// --- Commands ---------------------------------------------------------------

std::unique_ptr<PrintDevice> PRINT_MakeDevice(QWidget* owner, const QString& title) {
    // The record must already hold the user's choice, so this is called after the Print dialog has
    // been accepted.
    const PrintRecord& r = PRINT_Record();
    const QString name = PRINT_CurrentPrinter();
    if (name == kPsFile) {
        const QString path = askOutputFile(owner, title, QStringLiteral("ps"));
        if (path.isEmpty()) return nullptr;
        auto dc = std::make_unique<PostScriptDevice>(QFile::encodeName(path).toStdString(), paperOf(r), r.dpi);
        dc->setCollate(r.collate);
        return dc;
    }
    std::unique_ptr<QPrinter> printer;
    QString outPath;
    if (name == kPdfFile) {
        outPath = askOutputFile(owner, title, QStringLiteral("pdf"));
        if (outPath.isEmpty()) return nullptr;
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    } else {
        const QPrinterInfo info = QPrinterInfo::printerInfo(name);
        // Just enough of the queue's description for PRINT_IsPostScript() to judge it by.
        PrinterCaps c;
        c.driver = info.makeAndModel().toStdString();
        c.device = name.toStdString();
        const bool color = info.supportedColorModes().contains(QPrinter::Color);
        c.bitsPixel = color ? 24 : 1;
        c.numColors = color ? -1 : 2;
        // A PostScript queue gets a raw job only when really printing; with "Print to File" it
        // goes on below and becomes a PDF through Qt.
        if (!r.toFile && PRINT_IsPostScript(c)) {
            auto dc = std::make_unique<RawQueueDevice>(name.toStdString(), c.driver, paperOf(r), r.dpi);
            dc->setCollate(r.collate);
            return dc;
        }
        if (r.toFile) {
            outPath = askOutputFile(owner, title, QStringLiteral("pdf"));
            if (outPath.isEmpty()) return nullptr;
        }
        printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
    // These three come before the QtPrintDevice, whose constructor measures the page from them.
    printer->setPageLayout(r.page);
    printer->setResolution(r.dpi);
    printer->setColorMode(QPrinter::Color);
    return std::make_unique<QtPrintDevice>(std::move(printer), outPath, name);
}

bool PRINT_Dialog(QWidget* owner, bool withSizeOptions) {
    PrintDialog dlg(owner, withSizeOptions);
    // The hook gets the finished dialog before it is shown. Its answer alone does not fill the
    // record; for that it has to call the dialog's accept().
    if (PRINT_Hooks().runPrint) return PRINT_Hooks().runPrint(dlg);
    return dlg.exec() == QDialog::Accepted;
}

// Needs no result: on OK the dialog has already written the record, and on Cancel nothing has
// changed.
void PRINT_Setup(QWidget* owner) {
    PrinterSetupDialog dlg(owner);
    if (PRINT_Hooks().runSetup) PRINT_Hooks().runSetup(dlg);
    else dlg.exec();
}

// Ends quietly without a view or a picture, or when the user declines the dialog or the output
// file.
void PRINT_Image(FrameWindow* frame, ImageView* view) {
    if (!view) return;
    const Dib* dib = IMG_GetDib(view->model());
    if (!dib) return;
    const std::string title = PRINT_JobTitle(view->title().toStdString());
    if (!PRINT_Dialog(frame, true)) return;
    std::unique_ptr<PrintDevice> dc = PRINT_MakeDevice(frame, QString::fromStdString(title));
    if (!dc) return;
    // Created after the file question, so the progress dialog does not appear for a job that is
    // declined.
    GuiPrintMonitor monitor(frame, QString::fromStdString(title));
    const DisplayCaps& d = DISP_Caps();
    PRINT_ImageJob(*dib, title, *dc, d.dpiX, d.dpiY, PRINT_Settings(), monitor);
}

}  // namespace hm
