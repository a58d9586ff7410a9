/*
 * Lets the user choose a folder, formats, options and output names, then converts the chosen files
 * through image windows of the frame. BAT_BatchCommand runs the dialog modally and, if it was
 * accepted, hands its job to BAT_Run with a GuiBatchHost that opens, paints, saves and closes the
 * windows. Format choices go to the shared format registry as soon as they are made, while the
 * other options reach BAT_Options() only in collectJob. Each file's output name is stored in its
 * list item under kOutputRole, which the row painter, the name editor and collectJob all read.
 * Most controls act through command(), which ends a running name edit before it changes anything
 * else.
 */
#include "shell/views/batch_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <map>

#include "formats/registry.h"
#include "platform/display.h"
#include "platform/strings.h"
#include "platform/ui.h"
#include "shell/views/controls_widgets.h"
#include "shell/views/event_pump.h"
#include "shell/views/frame_window.h"
#include "shell/views/gui_services.h"
#include "shell/views/image_view.h"

namespace hm {

// How long, in milliseconds, pauseAfterFailure holds the run unless Escape ends the wait sooner.
int g_batchFailurePauseMs = 2000;

namespace {

// Matches the 20-pixel square that picture() returns; change both together, or the marks no longer
// fill their rows.
constexpr int kRowHeight = 20;
// Rows of the no-files message carry no data under this role, so an empty output name marks a row
// that can be neither edited nor batched.
constexpr int kOutputRole = Qt::UserRole;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The file list: a press on the right half of a row edits its output name
// instead of selecting; Space also begins the edit of the caret row.
class BatchFileList : public QListWidget {
public:
    BatchFileList(QWidget* parent, BatchDialog* d) : QListWidget(parent), dialog_(d) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (QLineEdit* edit = dialog_->findChild<QLineEdit*>("258")) edit->clear();
        const QPoint pos = e->position().toPoint();
        // The extra 10 pixels count the middle column with the left half: in a viewport 200 wide,
        // x up to 110 selects and x from 111 on edits.
        if (pos.x() <= viewport()->width() / 2 + 10) {
            QListWidget::mousePressEvent(e);
            return;
        }
        const QModelIndex at = indexAt(pos);
        // A press on the right half is swallowed when the row is unselected or has no output name;
        // the base class is not called, so the selection stays as it is.
        if (!at.isValid() || !selectionModel()->isSelected(at) || dialog_->outputName(at.row()).isEmpty()) return;
        // NoUpdate moves the current row without touching the selection, which would otherwise
        // toggle the row out of the batch.
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
        dialog_->beginEdit(at.row());
    }
    void keyPressEvent(QKeyEvent* e) override {
        // The base class goes first because Space toggles the row there. The test below sees the
        // new state, so a Space that selects a row begins the edit and one that deselects it does
        // not.
        QListWidget::keyPressEvent(e);
        if (e->key() != Qt::Key_Space) return;
        const int caret = dialog_->caretRow();
        if (caret >= 0 && item(caret) && item(caret)->isSelected() && !dialog_->outputName(caret).isEmpty())
            dialog_->beginEdit(caret);
    }

private:
    BatchDialog* dialog_;
};

}  // namespace

// ---- rows ------------------------------------------------------------------

QImage BatchRowDelegate::picture(bool selected) {
    // A selected row gets an arrow pointing from the input name to the output name, an unselected
    // one a plain vertical bar.
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(QPen(Qt::black, 2));
    if (selected) {
        p.drawLine(4, 10, 15, 10);
        p.drawLine(10, 5, 15, 10);
        p.drawLine(10, 15, 15, 10);
    } else {
        p.fillRect(9, 3, 3, 14, Qt::black);
    }
    return img;
}

// Paints a row as input name, 20-pixel mark and output name, or as one centred red line while the
// list shows the no-files message. For a row from x = 0 to 199 the input half ends at 89, the mark
// covers 89 to 108 and the output half starts at 111.
void BatchRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const {
    if (!index.isValid()) return;
    p->save();
    p->setFont(GUI_Font(16, 800));
    const QRect r = opt.rect;
    const int W = r.right(), T = r.top(), B = r.bottom() + 1;
    if (dialog_->noFiles_) {
        p->fillRect(r, Qt::white);
        p->setPen(Qt::red);
        // Moved 5 pixels down, as far as the row's height leaves room for
        // the font; the third line is the folder's path.
        const int down = std::clamp(r.height() - QFontMetrics(p->font()).height(), 0, 5);
        GUI_DrawText(*p, r.translated(0, down), Qt::AlignHCenter | Qt::AlignTop, index.data().toString(),
                     index.row() == 2 ? Qt::ElideMiddle : Qt::ElideNone);
        p->restore();
        return;
    }
    const int row = index.row();
    const bool selected = opt.state & QStyle::State_Selected;
    const bool hasFocus = opt.state & QStyle::State_HasFocus;
    // The highlight follows the dialog's caret rather than the view's focus, so the row stays
    // marked while the focus is in the name edit.
    const bool caret = row == dialog_->caret_;
    const QPalette& pal = opt.palette;
    const QColor back = caret ? pal.color(QPalette::Highlight) : QColor(Qt::white);
    const QColor fore = caret ? pal.color(QPalette::HighlightedText) : QColor(Qt::black);
    const QRect in(QPoint(r.left() + 2, T), QPoint(W / 2 - 10, B - 1));
    p->fillRect(in, back);
    p->setPen(fore);
    GUI_DrawText(*p, in.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString(), Qt::ElideRight);
    const QRect out(QPoint(W / 2 + 12, T), QPoint(W, B - 1));
    const QString name = index.data(kOutputRole).toString();
    // Deselecting a row only hides its output name. The name stays in the item and shows again
    // when the row is reselected.
    if (!selected || name.isEmpty()) {
        p->fillRect(out, Qt::white);
    } else {
        p->fillRect(out, back);
        p->setPen(fore);
        GUI_DrawText(*p, out.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, name, Qt::ElideRight);
        if (hasFocus) {
            p->setPen(Qt::gray);
            p->drawRect(QRect(QPoint(W / 2 + 11, T + 1), QPoint(W - 2, B - 2)));
        }
    }
    p->setPen(Qt::black);
    // The upper line falls on the last pixel row of the row above, where that row draws its own
    // lower line, so neighbours share one line.
    p->drawLine(r.left(), T - 1, W, T - 1);
    p->drawLine(r.left(), B - 1, W, B - 1);
    // Drawn after both halves because its first column overlaps the last one of the input half.
    p->drawImage(W / 2 - 10, T, picture(selected));
    p->restore();
}

// ---- dialog ----------------------------------------------------------------

QRect BatchDialog::du(int x, int y, int w, int h) const { return GUI_DialogRect(x, y, w, h); }

// Builds the controls at fixed places, connects them and then loads the folder and the stored
// options. An empty `dir` means the current folder. The combo boxes are connected by `activated`,
// which Qt sends for user choices only, so setting their index in code does not run command().
BatchDialog::BatchDialog(QWidget* parent, const QString& dir)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      dir_(dir.isEmpty() ? QDir::currentPath() : QDir(dir).absolutePath()) {
    setObjectName("301");
    setWindowTitle("Batch");
    setModal(true);
    const QRect all = du(6, 20, 305, 144);
    resize(all.size());
    // The control id becomes the object name as decimal text; the push buttons below read their id
    // back from it.
    auto named = [](QWidget* w, int id) {
        w->setObjectName(QString::number(id));
        return w;
    };
    auto label = [&](const QString& text, QRect g, int id = -1) {
        auto* l = new QLabel(text, this);
        if (id >= 0) l->setObjectName(QString::number(id));
        l->setGeometry(g);
        return l;
    };

    edit_ = new QLineEdit(this);
    named(edit_, kIdEdit)->setGeometry(du(4, 4, 77, 12));
    edit_->setMaxLength(255);
    // Stays disabled until beginEdit opens a row, so text cannot be typed without a row to receive
    // it.
    edit_->setEnabled(false);
    check_ = new BitmapButton(this, kIdCheck, "CHECK");
    check_->setGeometry(du(83, 4, 12, 12).topLeft().x(), du(83, 4, 12, 12).y(), 20, 20);
    cancelEdit_ = new BitmapButton(this, kIdCancelEdit, "CANCEL");
    cancelEdit_->setGeometry(du(97, 4, 12, 12).x(), du(97, 4, 12, 12).y(), 20, 20);
    label("Input:", du(4, 25, 20, 9));
    toggle_ = new BitmapButton(this, kIdToggle, "DESELT");
    toggle_->setGeometry(du(42, 22, 12, 12));
    outputHeader_ = label("Output:", du(56, 25, 24, 9), kIdOutputHeader);
    files_ = new BatchFileList(this, this);
    named(files_, kIdFiles)->setGeometry(du(4, 35, 105, 90));
    files_->setSelectionMode(QAbstractItemView::MultiSelection);
    files_->setUniformItemSizes(true);
    files_->setItemDelegate(new BatchRowDelegate(this));
    label("Directory:", du(113, 51, 34, 9));
    // The text is a placeholder that fillDirectories replaces before the dialog is shown.
    dirText_ = label("dir_text", du(145, 51, 111 + 48, 9), kIdDirText);
    dirs_ = new QListWidget(this);
    named(dirs_, kIdDirs)->setGeometry(du(113, 61, 71, 65));
    label("Input:", du(113, 7, 22, 9));
    input_ = new QComboBox(this);
    named(input_, kIdInput)->setGeometry(du(137, 4, 164, 12));
    label("Output:", du(113, 23, 24, 9));
    output_ = new QComboBox(this);
    named(output_, kIdOutput)->setGeometry(du(137, 20, 164, 12));
    label("Colors:", du(113, 39, 24, 9));
    colors_ = new QComboBox(this);
    named(colors_, kIdColors)->setGeometry(du(137, 36, 164, 12));
    auto* group = new GroupBox(this, -1, "Options");
    group->setGeometry(du(193, 57, 108, 69));
    // The options are siblings of the group box, not its children, so it goes to the bottom of the
    // stack where it cannot cover them or take their clicks.
    group->lower();
    auto radio = [&](QRadioButton*& b, const QString& text, int id, QRect g) {
        b = new QRadioButton(text, this);
        // All four radio buttons share one parent, and Qt would treat them as a single group:
        // choosing Color would clear Flat Cut. command() keeps the two pairs exclusive instead.
        b->setAutoExclusive(false);
        named(b, id)->setGeometry(g);
        connect(b, &QRadioButton::clicked, this, [this, id] { command(id); });
    };
    radio(flat_, "Flat Cut", kIdFlat, du(203, 73, 39, 12));
    radio(optimized_, "Optimized Cut", kIdOptimized, du(244, 73, 56, 12));
    radio(color_, "Color", kIdColor, du(203, 90, 28, 12));
    radio(gray_, "Gray", kIdGray, du(244, 90, 32, 12));
    auto box = [&](QCheckBox*& b, const QString& text, int id, QRect g) {
        b = new QCheckBox(text, this);
        named(b, id)->setGeometry(g);
        // The click has inverted the box already.
        connect(b, &QCheckBox::clicked, this, [this] { endEdit(); });
    };
    box(dither_, "Dither", kIdDither, du(203, 107, 31, 12));
    box(compress_, "Compress", kIdCompress, du(244, 107, 56, 12));
    // Disabled texts in the dark gray that shows on the options' light gray.
    for (QWidget* w : std::initializer_list<QWidget*>{flat_, optimized_, color_, gray_, dither_, compress_}) {
        QPalette pal = w->palette();
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            pal.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
        w->setPalette(pal);
    }
    batch_ = new QPushButton("Batch!", this);
    named(batch_, kIdBatch)->setGeometry(du(102, 128, 40, 14));
    cancel_ = new QPushButton("Cancel", this);
    named(cancel_, kIdCancel)->setGeometry(du(162, 128, 40, 14));
    for (QPushButton* b : {batch_, cancel_}) {
        // An auto-default button would be pressed by Return, which keyPressEvent uses to accept
        // the edited name.
        b->setAutoDefault(false);
        const int id = b->objectName().toInt();
        connect(b, &QPushButton::clicked, this, [this, id] { command(id); });
    }
    for (BitmapButton* b : {check_, cancelEdit_, toggle_})
        connect(b, &BitmapButton::command, this, [this](int id) { command(id); });

    // The rows' own texts in the rows' font: the three no-files lines across
    // the list and a file name of eight and three letters in its half.
    {
        // `need` is the largest ratio of text width to available width, and at least 1. With 200
        // pixels of list, a message of 250 gives 1.25 and a file name of 86 in its half of 100 -
        // 14 gives 1.0, so 1.25 is passed on.
        const QFontMetrics rowFont(GUI_Font(16, 800));
        const double listWidth = std::max(files_->width() - 8, 1);
        double need = 1.0;
        for (const std::string& t : {STR_Load(kMsgBatchNoFiles), STR_Load(kMsgBatchInDirectory)})
            need = std::max(need, rowFont.horizontalAdvance(qs(t)) / listWidth);
        need = std::max(need, rowFont.horizontalAdvance(QStringLiteral("FILENAME.EXT")) / (listWidth / 2 - 14));
        GUI_FitTexts(this, need);
    }
    // Layout of the list's two halves around the 20-pixel middle column.
    const QRect list = files_->geometry();
    // For a list at x = 8 and 210 wide, half is 105 and the toggle button covers 103 to 122, above
    // the column of marks.
    const int half = list.width() / 2;
    toggle_->setGeometry(list.left() + half - 10, toggle_->y(), 20, toggle_->height());
    outputHeader_->setGeometry(list.left() + half + 12, outputHeader_->y(), list.right() - (list.left() + half + 12),
                               outputHeader_->height());

    // Each entry carries its format row as data, because a format that cannot be loaded or saved
    // is left out and the combo index no longer equals the row. If row 1 cannot be saved, output
    // entry 1 stands for row 2.
    for (int i = 0; i < FMT_Count(); ++i) {
        if (FMT_CanLoad(i)) input_->addItem(qs(FMT_GetDescription(i)), i);
        if (FMT_CanSave(i)) output_->addItem(qs(FMT_GetDescription(i)), i);
    }
    // findData gives -1 for a format that is not in the box, which leaves the box without a
    // choice.
    input_->setCurrentIndex(input_->findData(FMT_GetLoadFormat()));
    output_->setCurrentIndex(output_->findData(FMT_GetSaveFormat()));
    connect(input_, &QComboBox::activated, this, [this] { command(kIdInput); });
    connect(output_, &QComboBox::activated, this, [this] { command(kIdOutput); });
    connect(colors_, &QComboBox::activated, this, [this] { command(kIdColors); });
    connect(dirs_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* it) {
        // Entries are shown in brackets, which are cut off here: "[..]" has 4 characters, and the
        // 2 from position 1 give "..".
        QString n = it->text();
        enterDirectory(n.mid(1, n.size() - 2));
    });
    connect(files_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The lines of the no-files message are not files, so they do not become the caret row.
        if (!noFiles_) caret_ = row;
        files_->viewport()->update();
    });
    // Leaving the edit for anything but Check, Cancel or the list ends the edit;
    // taking the focus into a format, Colors or directory list does too.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // endEdit moves the focus itself and so comes back to this handler; by then edited_ is -1
        // and the call ends here.
        if (edited_ < 0) return;
        if (old == edit_ && now != check_ && now != cancelEdit_ && now != files_) endEdit();
        else if (now == input_ || now == output_ || now == colors_ || now == dirs_) endEdit();
    });

    // The order matters: refill fills the color list, the color choice decides the Compress box,
    // and the stored Compress option is applied only after that box was enabled or disabled. In a
    // folder without matching files the color list stays empty, and Compress ends up cleared and
    // disabled.
    refill();
    colors_->setCurrentIndex(colors_->count() ? 0 : -1);
    applyCompressBox();
    fillDirectories();
    const BatchOptions& o = BAT_Options();
    flat_->setChecked(o.flatCut);
    optimized_->setChecked(!o.flatCut);
    color_->setChecked(o.color);
    gray_->setChecked(!o.color);
    dither_->setChecked(o.dither);
    // Where the format decides (always or never compressed), the box shows that.
    if (compress_->isEnabled()) compress_->setChecked(o.compress);
    batch_->setFocus();
}

// Gives an empty string for a row that does not exist as well as for a message row, so callers
// need one test for both.
QString BatchDialog::outputName(int row) const {
    const QListWidgetItem* it = files_->item(row);
    return it ? it->data(kOutputRole).toString() : QString();
}

// Rebuilds the list from the folder and the current load and save formats. Typed output names and
// the selection are lost, since the items are made anew.
void BatchDialog::refill() {
    files_->clear();
    caret_ = -1;
    // Row numbers from before the clear would point at missing or different items, so caret and
    // edit are forgotten before new rows come.
    edited_ = -1;
    const std::vector<std::string> names = BAT_ListFiles(dir_.toStdString(), FMT_GetLoadFormat());
    if (names.empty()) {
        batch_->setEnabled(false);
        noFiles_ = true;
        for (const QString& t : {qs(STR_Load(kMsgBatchNoFiles)), qs(STR_Load(kMsgBatchInDirectory)), dir_}) {
            auto* it = new QListWidgetItem(t, files_);
            it->setSizeHint(QSize(0, kRowHeight));
            // Without the selectable flag a message row cannot be selected, so collectJob passes
            // over it. The return below leaves the color list and the Compress box as they were.
            it->setFlags(Qt::ItemIsEnabled);
        }
        return;
    }
    // Without an output format chosen there is nothing to save as.
    batch_->setEnabled(FMT_CanSave(FMT_GetSaveFormat()));
    noFiles_ = false;
    const std::string ext = FMT_GetExtension(FMT_GetSaveFormat());
    for (const std::string& n : names) {
        auto* it = new QListWidgetItem(qs(n), files_);
        it->setSizeHint(QSize(0, kRowHeight));
        it->setData(kOutputRole, qs(BAT_OutputName(n, ext)));
        // Each file starts selected, so the whole folder is converted unless the user takes rows
        // out.
        it->setSelected(true);
    }
    fillColors();
    applyCompressBox();
}

// Keeps the chosen position, not the chosen color class, when the save format changes. Position 3
// in a new list of 2 entries falls back to 0, and an empty list gives -1.
void BatchDialog::fillColors() {
    // Read before the clear, which resets the index to -1.
    const int was = colors_->currentIndex();
    colors_->clear();
    for (const BatchColorEntry& e : BAT_ColorEntries(FMT_GetSaveFormat()))
        colors_->addItem(qs(STR_Load(MessageId(e.stringId))), e.colorClass);
    colors_->setCurrentIndex(was >= 0 && was < colors_->count() ? was : (colors_->count() ? 0 : -1));
}

// The flags of the save format for the chosen color class decide the box. Compressible alone
// enables it and keeps the user's tick; compressed ticks it, and without compressible also locks
// it; neither flag clears and locks it. With no color chosen the flags count as 0.
void BatchDialog::applyCompressBox() {
    const int cls = colors_->currentIndex() >= 0 ? colors_->currentData().toInt() : -1;
    const std::uint8_t opts = cls >= 0 ? BAT_ClassSaveOptions(FMT_GetSaveFormat(), cls) : 0;
    compress_->setEnabled(opts & kSaveCompressible);
    if (opts & kSaveCompressed) compress_->setChecked(true);
    else if (!(opts & kSaveCompressible)) compress_->setChecked(false);
}

void BatchDialog::fillDirectories() {
    dirs_->clear();
    QDir d(dir_);
    // The root has no parent folder to go up to.
    if (!d.isRoot()) dirs_->addItem("[..]");
    for (const QString& n : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) dirs_->addItem("[" + n + "]");
    // A long path keeps its start and its end; the whole path is the tip.
    dirText_->setText(dirText_->fontMetrics().elidedText(dir_, Qt::ElideMiddle, dirText_->contentsRect().width()));
    dirText_->setToolTip(dir_);
}

void BatchDialog::enterDirectory(const QString& name) {
    endEdit();
    QDir d(dir_);
    // The change is tried on a copy, so a folder that cannot be entered leaves dir_ and both lists
    // unchanged.
    if (!d.cd(name)) return;
    dir_ = d.absolutePath();
    fillDirectories();
    refill();
}

// Opens the output name of `row` for editing. When another row was being edited, its text is
// replaced without being stored, as only acceptEdit stores a name.
void BatchDialog::beginEdit(int row) {
    if (row < 0 || row >= files_->count() || outputName(row).isEmpty()) return;
    const int oldCaret = caret_;
    caret_ = row;
    edited_ = row;
    // Enabled before the focus is set, because Qt gives no focus to a disabled widget.
    edit_->setEnabled(true);
    edit_->setText(outputName(row));
    edit_->setFocus();
    edit_->selectAll();
    if (oldCaret != row) files_->viewport()->update();
}

// Leaves the edit and drops whatever was typed; does nothing when no edit is running.
void BatchDialog::endEdit() {
    if (edited_ < 0) return;
    // Cleared first, because disabling the edit and moving the focus set off the focusChanged
    // handler, which would call this again.
    edited_ = -1;
    edit_->clear();
    edit_->setEnabled(false);
    files_->setFocus();
}

// Stores the typed name and moves on to the next selected row, so a run of names can be typed with
// Return after each.
void BatchDialog::acceptEdit() {
    if (edited_ < 0) return;
    const QString text = edit_->text().left(255);
    // An output name is a file name in the listed folder: not empty, no "/".
    if (text.isEmpty() || text.contains('/')) return;
    QListWidgetItem* it = files_->item(edited_);
    it->setData(kOutputRole, text);
    files_->viewport()->update();
    const int n = files_->count();
    // Searches onward from the edited row and wraps round: with 4 rows and row 2 edited it tries
    // 3, 0 and 1. The edited row is not tried again, so if it is the only selected one the edit
    // ends.
    for (int k = 1; k < n; ++k) {
        const int r = (edited_ + k) % n;
        if (files_->item(r)->isSelected() && !outputName(r).isEmpty()) {
            files_->setFocus();
            beginEdit(r);
            return;
        }
    }
    endEdit();
}

// Copies the controls into the shared options, from which the next dialog starts, and lists the
// selected rows as pairs of input and output name. Cancel does not come here, so it leaves those
// options alone, though format choices already made stay in force.
void BatchDialog::collectJob() {
    BatchOptions& o = BAT_Options();
    o.dither = dither_->isChecked();
    o.compress = compress_->isChecked();
    o.flatCut = flat_->isChecked();
    o.color = color_->isChecked();
    // Falls back to class 0 when the color list is empty.
    o.colorClass = colors_->currentIndex() >= 0 ? colors_->currentData().toInt() : 0;
    job_.clear();
    for (int r = 0; r < files_->count(); ++r) {
        QListWidgetItem* it = files_->item(r);
        if (!it->isSelected() || it->data(kOutputRole).toString().isEmpty()) continue;
        job_.push_back({BAT_UpperCase(it->text().toStdString()),
                        BAT_UpperCase(it->data(kOutputRole).toString().toStdString())});
    }
}

void BatchDialog::command(int id) {
    switch (id) {
        case kIdInput:
            endEdit();
            // The format is set before refill, which reads it back from the registry to list the
            // files.
            if (input_->currentIndex() >= 0) FMT_SetLoadFormat(input_->currentData().toInt());
            refill();
            break;
        case kIdOutput:
            endEdit();
            if (output_->currentIndex() >= 0) FMT_SetSaveFormat(output_->currentData().toInt());
            // A new save format changes the extension of the output names and the color choices,
            // so the whole list is rebuilt.
            refill();
            break;
        case kIdColors:
            endEdit();
            applyCompressBox();
            break;
        case kIdFlat:
        case kIdOptimized:
            endEdit();
            // Both buttons are set from the id. With auto-exclusive off, a click on a button
            // already checked has just unchecked it, and this puts the check back.
            flat_->setChecked(id == kIdFlat);
            optimized_->setChecked(id == kIdOptimized);
            break;
        case kIdColor:
        case kIdGray:
            endEdit();
            color_->setChecked(id == kIdColor);
            gray_->setChecked(id == kIdGray);
            break;
        case kIdDither:
        case kIdCompress: {
            endEdit();
            QCheckBox* b = id == kIdDither ? dither_ : compress_;
            // Clicks on the two boxes do not come through here, since Qt has already flipped them;
            // a call with the id flips the box itself, unless it is disabled.
            if (b->isEnabled()) b->setChecked(!b->isChecked());
            break;
        }
        case kIdToggle:
            endEdit();
            if (!noFiles_)
                for (int r = 0; r < files_->count(); ++r) files_->item(r)->setSelected(!deselectNext_);
            // The button shows what the next press will do, so after a deselection it offers to
            // select, and the flag turns over with it.
            toggle_->setName(deselectNext_ ? "SELECT" : "DESELT");
            deselectNext_ = !deselectNext_;
            break;
        case kIdCheck: acceptEdit(); break;
        case kIdCancelEdit: endEdit(); break;
        case kIdBatch:
            // The command may also come from a call rather than the button, so the disabled state
            // is checked here too.
            if (!batch_->isEnabled()) break;
            // A name still being edited but not accepted is dropped; the job uses the one stored
            // in the row.
            endEdit();
            collectJob();
            done(QDialog::Accepted);
            break;
        case kIdCancel:
            job_.clear();
            done(QDialog::Rejected);
            break;
        default: break;
    }
}

// Return accepts the edited name and Escape drops it. QDialog would take Escape as a rejection and
// close, so these keys are not passed on.
void BatchDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) command(kIdCheck);
    else if (e->key() == Qt::Key_Escape) command(kIdCancelEdit);
    else QDialog::keyPressEvent(e);
}

// ---- the run ---------------------------------------------------------------

namespace {

// Image windows of the frame; the keyboard of the frame is drained between
// files, and Escape among the keys stops the run.
class GuiBatchHost : public QObject, public BatchHost {
public:
    // The filter sits on the application, so it sees keys for each widget of the frame; it lasts
    // as long as the host, which therefore must live just for the run.
    explicit GuiBatchHost(FrameWindow* f) : frame_(f) { qApp->installEventFilter(this); }
    ~GuiBatchHost() override { qApp->removeEventFilter(this); }

    // Opens `path` with the current load format and remembers which view shows the model, since
    // BAT_Run deals in models and the other calls need the view.
    ImageWindow* open(const std::string& path) override {
        ImageView* v = frame_->openPath(qs(path), FMT_GetLoadFormat());
        if (!v) return nullptr;
        views_[&v->model()] = v;
        return &v->model();
    }
    void paint(ImageWindow& w) override {
        // repaint draws immediately, so the image is seen without waiting for the event loop.
        if (ImageView* v = views_[&w]) v->viewport()->repaint();
    }
    int save(ImageWindow& w, const std::string& path) override {
        ImageView* v = views_[&w];
        if (v) v->setTitle(QFileInfo(qs(path)).absoluteFilePath());
        UI_WaitCursor();
        // Written on a worker while the frame and the strip stay drawn and
        // Escape is kept for the run.
        int ok = 0;
        GUI_RunSave(IMG_GetField(w, kFieldFormatIndex), [&] { ok = BAT_SaveWindow(w, path); });
        UI_RestoreCursor();
        // After a successful save the window no longer counts as changed; after a failure the flag
        // stays as it was.
        if (ok) IMG_SetFlag(w, kImgModified, false);
        return ok;
    }
    void close(ImageWindow& w) override {
        auto it = views_.find(&w);
        if (it == views_.end()) return;
        ImageView* v = it->second;
        // The entry goes before the window is closed, because its key is the address of a model
        // that belongs to the view.
        views_.erase(it);
        v->subWindow()->close();
        // Deletions posted for later normally wait for the event loop. Sending them now carries
        // them out before the next file is opened, so images do not pile up; `w` must not be used
        // after this call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool escapePressed() override {
        // Delivers the waiting keys to eventFilter first, so an Escape pressed during the last
        // step is noticed here.
        QCoreApplication::processEvents();
        const bool e = escape_;
        escape_ = false;
        return e;
    }
    bool pauseAfterFailure() override {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < g_batchFailurePauseMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Leaves the flag set, so that escapePressed below reports it and clears it.
            if (escape_) break;
            // Keeps the wait from using a whole processor while still answering Escape quickly.
            QThread::msleep(10);
        }
        return escapePressed();
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        const QEvent::Type t = e->type();
        if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride) return false;
        auto* w = qobject_cast<QWidget*>(o);
        // isAncestorOf holds only within one window, so a message box or other dialog above the
        // frame keeps its keys.
        if (!w || (w != frame_ && !frame_->isAncestorOf(w))) return false;
        // A ShortcutOverride comes ahead of the key press it belongs to; it is swallowed but not
        // counted.
        if (t != QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) escape_ = true;
        return true;  // the keyboard belongs to the run
    }

private:
    FrameWindow* frame_;
    // Filled by open and emptied by close; the views belong to the frame, not to this map.
    std::map<ImageWindow*, ImageView*> views_;
    // Set by eventFilter and cleared by escapePressed.
    bool escape_ = false;
};

// Dialog 300: the strip across the bottom of the screen.
class ProgressStrip : public QWidget {
public:
    explicit ProgressStrip(QWidget* owner)
        : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setObjectName("300");
        GUI_TakesInputWhileBusy(this);
        auto* text = new QLabel("Batch Running -- Hit the ESCAPE key to abort...", this);
        text->setObjectName("257");
        text->setAlignment(Qt::AlignCenter);
        QFont f("Times");
        f.setPointSize(12);
        text->setFont(f);
        // Integer arithmetic: 143 / 8 is 17, plus 2 makes 19 pixels, so on a screen 1080 high the
        // strip starts at y = 1061.
        const int h = 11 * 13 / 8 + 2;
        const DisplayCaps& caps = DISP_Caps();
        setGeometry(0, caps.height - h, caps.width, h);
        text->setGeometry(rect());
    }
};

}  // namespace

void BAT_BatchCommand(FrameWindow* frame) {
    // The folder entered in the dialog stays the batch's folder for the next time.
    static QString folder;
    BatchDialog dialog(frame, folder);
    const int result = dialog.exec();
    // Stored before the result is looked at, so the folder is kept after Cancel as well. On the
    // first call it is empty and the dialog starts in the current folder.
    folder = dialog.directory();
    if (result != QDialog::Accepted) return;
    ProgressStrip strip(frame);
    strip.show();
    // Painted at once, because BAT_Run starts before control returns to the event loop.
    strip.repaint();
    UI_WaitCursor();
    BatchResult r;
    {
        // The inner block ends the host's life, and with it the key filter, before the end of the
        // run is reported, so the frame has its keyboard back by then.
        GuiBatchHost host(frame);
        r = BAT_Run(dialog.job(), BAT_Options(), host, dialog.directory().toStdString());
    }
    strip.hide();
    BAT_ReportEnd(r.complete);
    UI_RestoreCursor();
}

}  // namespace hm
