/*
 * Lays out the file dialog and the Settings dialog in dialog units and runs them modally. Numbered
 * controls carry their id as objectName, and later lookups go by that name, so an id must be the
 * same where a control is made and where it is read. In the file dialog a click or edit goes to
 * the FileDialogModel first, and the controls are then filled again from the model. The Settings
 * dialog is filled once when built, and its controls are collected into a record after OK, which
 * is applied and then saved. Both run through GUI_RunDialog(), where an installed driver can take
 * the user's place.
 */
#include "shell/views/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include "formats/registry.h"
#include "shell/settings.h"
#include "shell/views/gui_services.h"

namespace hm {

namespace {

// The function-local static is built at the first call, so setting a driver does not depend on
// start-up order. An empty function means that no driver is installed.
std::function<void(QDialog&)>& driver() {
    static std::function<void(QDialog&)> d;
    return d;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// The parent owns the control from here on, so callers may drop the pointer. The position counts
// from the parent's corner, which matters for controls placed inside a group box. Id 0 leaves the
// control unnamed, for texts and frames that nothing looks up.
template <class W>
W* place(W* w, QWidget* parent, int id, int x, int y, int cx, int cy) {
    w->setParent(parent);
    if (id) w->setObjectName(QString::number(id));
    w->setGeometry(GUI_DialogRect(x, y, cx, cy));
    return w;
}

QLabel* label(QWidget* parent, const char* text, int x, int y, int cx, int cy = 9) {
    return place(new QLabel(QString::fromUtf8(text)), parent, 0, x, y, cx, cy);
}

}  // namespace

int GUI_RunDialog(QDialog& d) {
    if (!driver()) return d.exec();
    // A driver that returns without accepting leaves Rejected in place, so doing nothing counts as
    // Cancel. No event loop runs on this path, so the driver must finish its work before it
    // returns.
    d.setResult(QDialog::Rejected);
    d.show();
    driver()(d);
    const int r = d.result();
    d.hide();
    return r;
}

// Passing an empty function brings back the normal exec() path.
void GUI_SetDialogDriver(std::function<void(QDialog&)> d) { driver() = std::move(d); }

// ------------------------------------------------------------ file dialog 303

// The two forms end at their markers (placed at 208 and 300 dialog units,
// moved with the rest when the texts needed a wider layout).
int FileDialogWidget::narrowWidth() const { return findChild<QWidget*>(QString::number(kFdNarrowMarker))->x(); }
int FileDialogWidget::wideWidth() const { return findChild<QWidget*>(QString::number(kFdWideMarker))->x(); }

// The model is kept by reference and must outlive the dialog. The controls and both markers have
// to exist before the first refresh(), which reads the markers' positions without a test for null.
FileDialogWidget::FileDialogWidget(FileDialogModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName(QStringLiteral("303"));
    setWindowTitle(model.caption().empty() ? QStringLiteral("File Open") : q(model.caption()));
    label(this, "Filename:", 6, 6, 90);
    edit_ = place(new QLineEdit, this, kFdEdit, 6, 16, 92, 12);
    dirText_ = place(new QLabel, this, kFdDirText, 104, 6, 100, 9);
    files_ = place(new QListWidget, this, kFdFiles, 6, 32, 92, 82);
    dirs_ = place(new QListWidget, this, kFdDirs, 104, 32, 58, 82);
    ok_ = place(new QPushButton(q(model.okText())), this, kFdOk, 168, 16, 34, 14);
    auto* cancel = place(new QPushButton(QStringLiteral("Cancel")), this, kFdCancel, 168, 34, 34, 14);
    auto* more = place(new QPushButton(QStringLiteral("Format>>")), this, kFdFormatButton, 168, 52, 34, 14);
    more->setEnabled(model.formatButtonEnabled());
    label(this, "Format:", 6, 118, 90);
    formats_ = place(new QComboBox, this, kFdFormats, 6, 128, 196, 12);
    // The format row is stored as item data, but the model is told of a choice by its index in
    // this list, so the items must stay in the order of formatRows().
    for (int row : model.formatRows()) formats_->addItem(q(FMT_GetDescription(row)), row);
    place(new QWidget, this, kFdNarrowMarker, 208, 0, 1, 1)->hide();
    place(new QWidget, this, kFdWideMarker, 300, 0, 1, 1)->hide();
    auto* group = place(new QGroupBox(QStringLiteral("Image Type")), this, 0, 212, 6, 84, 134);
    // Rows are 10 units high and normally 12 apart. After the 32-bit and the gray button the step
    // is 16, which widens the gap from 2 units to 6 and sets the groups of buttons apart.
    int y = 14;
    for (const TypeButton& b : model.typeButtons()) {
        QAbstractButton* w = b.bit == kTypeCompressed ? static_cast<QAbstractButton*>(new QCheckBox)
                                                       : static_cast<QAbstractButton*>(new QRadioButton);
        // The model decides which bits are set. With auto-exclusion on, Qt would clear the
        // neighbours by itself and would refuse to uncheck the checked button when refresh() asks
        // for it.
        if (auto* r = qobject_cast<QRadioButton*>(w)) r->setAutoExclusive(false);
        place(w, group, kFdTypeBase + b.bit, 4, y, 76, 10);
        y += (b.bit == kType32Bit || b.bit == kTypeGray) ? 16 : 12;
        const std::uint16_t bit = b.bit;
        connect(w, &QAbstractButton::clicked, this, [this, bit] {
            model_.clickType(bit);
            refresh();
        });
        // The order must stay that of typeButtons(), because refresh() pairs the two lists by
        // index.
        types_.push_back(w);
    }

    // textEdited comes from typing and not from setText(), so refresh() does not feed back into
    // the model. Just the OK button is updated here, because setting the text again would move the
    // cursor while the user types.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& t) {
        model_.setEditText(t.toStdString());
        ok_->setEnabled(model_.okEnabled());
    });
    // A full refresh() would clear the list and delete the clicked item, possibly between the two
    // clicks of a double click. So the name box and the OK button are updated alone.
    connect(files_, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) {
        model_.clickFile(files_->row(it));
        edit_->setText(q(model_.editText()));
        ok_->setEnabled(model_.okEnabled());
    });
    connect(dirs_, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) {
        model_.clickDir(dirs_->row(it));
        edit_->setText(q(model_.editText()));
        ok_->setEnabled(model_.okEnabled());
    });
    // The first click of the pair has already put the name into the edit box, so a double click
    // can go straight to onOk(), which reads that box.
    connect(files_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { onOk(); });
    connect(dirs_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { onOk(); });
    connect(formats_, &QComboBox::activated, this, [this](int i) {
        model_.selectFormat(i);
        refresh();
    });
    connect(more, &QPushButton::clicked, this, [this] {
        model_.toggleWide();
        refresh();
    });
    connect(ok_, &QPushButton::clicked, this, [this] { onOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    ok_->setDefault(true);
    refresh();  // the type buttons get their texts
    GUI_FitTexts(this);
    // Fitting the texts can move the markers, and the fixed width is taken from them, so the size
    // has to be worked out once more.
    refresh();
    // The name box starts with its text selected, so typing replaces it.
    edit_->setFocus();
    edit_->selectAll();
}

// Overwrites the name box with the model's text, so typed text must reach the model before this is
// called, as onOk() does.
void FileDialogWidget::refresh() {
    const QSignalBlocker b1(formats_);
    edit_->setText(q(model_.editText()));
    ok_->setEnabled(model_.okEnabled());
    dirText_->setText(q(model_.directory()));
    files_->clear();
    for (const std::string& f : model_.files()) files_->addItem(q(f));
    if (model_.selectedFile() >= 0) files_->setCurrentRow(model_.selectedFile());
    dirs_->clear();
    // The slash is for display. Clicks pass the row number on, so the model never gets the
    // decorated name from this list.
    for (const std::string& d : model_.dirs()) dirs_->addItem(q(d + "/"));
    formats_->setCurrentIndex(model_.formatSelection());
    for (std::size_t i = 0; i < types_.size(); ++i) {
        const TypeButton& t = model_.typeButtons()[i];
        const QSignalBlocker bl(types_[i]);
        types_[i]->setText(q(t.text));
        types_[i]->setEnabled(t.enabled);
        types_[i]->setVisible(t.visible);
        types_[i]->setChecked((model_.checked() & t.bit) != 0);
    }
    // The width follows the marker of the current form, and the fixed size hides what lies to its
    // right. The height is the same 146 units in both forms.
    const int w = model_.wide() ? wideWidth() : narrowWidth();
    setFixedSize(w, GUI_DialogRect(0, 0, 1, 146).height());
}

// Accepting is the one outcome that closes the dialog. Otherwise the controls are filled again,
// since ok() may have changed the model, and the text is selected so that typing replaces it.
void FileDialogWidget::onOk() {
    model_.setEditText(edit_->text().toStdString());
    switch (model_.ok()) {
        case FileDialogModel::Ok::Close: accept(); return;
        case FileDialogModel::Ok::Beep: QApplication::beep(); break;
        case FileDialogModel::Ok::Stay: break;
    }
    refresh();
    edit_->selectAll();
}

// The runner keeps the owner's pointer, so it must be removed before the owner is destroyed. The
// frame's destructor does this.
void GUI_InstallFileDialog(QWidget* owner) {
    FILE_SetDialogRunner([owner](FileDialogModel& m) {
        FileDialogWidget d(m, owner);
        return GUI_RunDialog(d) == QDialog::Accepted;
    });
}

// ------------------------------------------------------------ settings 304

namespace {

// The setting's value is the index of its entry, so the order of SETDLG_ListEntries() gives the
// stored numbers their meaning. state() reads the same index back.
QComboBox* list(QWidget* parent, int id, int x, int y, int cx, int selected) {
    auto* c = place(new QComboBox, parent, id, x, y, cx, 12);
    for (const std::string& e : SETDLG_ListEntries(id)) c->addItem(q(e));
    c->setCurrentIndex(selected);
    return c;
}

QCheckBox* check(QWidget* parent, int id, const char* text, int x, int y, int cx, bool on, int cy = 10) {
    auto* c = place(new QCheckBox(QString::fromUtf8(text)), parent, id, x, y, cx, cy);
    c->setChecked(on);
    return c;
}

QGroupBox* group(QWidget* parent, const char* title, int x, int y, int cx, int cy) {
    return place(new QGroupBox(QString::fromUtf8(title)), parent, 0, x, y, cx, cy);
}

}  // namespace

SettingsDialogWidget::SettingsDialogWidget(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("304"));
    setWindowTitle(QStringLiteral("Settings"));
    const SettingsDialogState s = SETDLG_Open();
    // Group boxes hold their controls at the dialog's own coordinates.
    group(this, "Screen Bitmaps", 4, 2, 122, 26);
    list(this, kSdScreenBitmaps, 8, 12, 114, s.screenBitmaps);
    group(this, "Status Bars", 130, 2, 122, 26);
    list(this, kSdStatusBars, 134, 12, 114, s.statusBars);
    group(this, "TIFF Compression", 4, 30, 122, 76);
    // Row k takes id kSdTifMono + k and element k of the record, so the ids must be consecutive
    // and the labels in the same order. Row 4, for example, has its label at 42 + 48 = 90 and its
    // list at 88.
    const char* const tiffLabels[] = {"Monochrome:", "16 Colors:", "256 Colors:", "16-Bit Color:", "24-Bit Color:"};
    for (int k = 0; k < 5; ++k) {
        label(this, tiffLabels[k], 8, 42 + k * 12, 50);
        list(this, kSdTifMono + k, 60, 40 + k * 12, 62, s.tiff[std::size_t(k)]);
    }
    group(this, "Metafile Options", 130, 30, 122, 30);
    place(new QLabel(QStringLiteral("Size:")), this, 269, 134, 42, 20, 9);
    auto* size = place(new QLineEdit(q(s.metafileSize)), this, kSdMetafileSize, 154, 40, 30, 12);
    // This limits the length alone. The size stays a string and state() hands it on unparsed.
    size->setMaxLength(6);
    place(new QLabel(QStringLiteral("%")), this, 270, 186, 42, 8, 9);
    check(this, kSdMetafilePal, "Custom\nPalette", 200, 38, 50, s.metafilePal, 18);
    group(this, "Startup Options", 130, 62, 122, 26);
    list(this, kSdStartup, 134, 72, 114, s.startup);
    group(this, "Memory/Color Options", 4, 108, 122, 66);
    label(this, "Color:", 8, 120, 30);
    list(this, kSdColorMatch, 40, 118, 82, s.colorMatch);
    label(this, "Dither:", 8, 134, 30);
    list(this, kSdDitherType, 40, 132, 82, s.ditherType);
    label(this, "Palette:", 8, 148, 30);
    list(this, kSdPaletteMethod, 40, 146, 82, s.paletteMethod);
    check(this, kSdKeepUndo, "Keep UNDO buffers", 8, 160, 114, s.keepUndo);
    group(this, "File Saving", 130, 90, 122, 50);
    // The two radio buttons share the dialog as parent, so Qt makes them exclusive. Another radio
    // button given the same parent would join them.
    auto* flat = place(new QRadioButton(QStringLiteral("Flat Cut")), this, kSdFlatCut, 134, 100, 56, 10);
    auto* opt = place(new QRadioButton(QStringLiteral("Optimized Cut")), this, kSdOptimizedCut, 190, 100, 60, 10);
    (s.optimizedCut ? opt : flat)->setChecked(true);
    check(this, kSdSaveDither, "Dither", 134, 112, 114, s.saveDither);
    check(this, kSdWarnColorLoss, "Warn user for color loss", 134, 124, 114, s.warnColorLoss);
    group(this, "CEG Options", 4, 176, 248, 28);
    check(this, kSdCegDriver, "Using CEG driver", 8, 186, 74, s.cegDriver);
    check(this, kSdCegDither, "Dither on Conversion", 84, 186, 80, s.cegSaveDither);
    place(new QLabel(QStringLiteral("File Save Type:")), this, 271, 166, 188, 50, 9);
    list(this, kSdCegFileType, 216, 186, 32, s.cegFileType);
    auto* ok = place(new QPushButton(QStringLiteral("OK")), this, 1, 130, 144, 56, 14);
    auto* cancel = place(new QPushButton(QStringLiteral("Cancel")), this, 2, 192, 144, 56, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(GUI_DialogRect(0, 0, 256, 209).size());
    GUI_FitTexts(this);
}

// Each id must belong to a control of the class asked for, since the pointer found is used at
// once. A control added to the dialog also needs its line here, or its setting keeps the record's
// default.
SettingsDialogState SettingsDialogWidget::state() const {
    SettingsDialogState s;
    auto combo = [this](int id) { return findChild<QComboBox*>(QString::number(id))->currentIndex(); };
    auto on = [this](int id) { return findChild<QAbstractButton*>(QString::number(id))->isChecked(); };
    s.cegSaveDither = on(kSdCegDither);
    s.cegFileType = combo(kSdCegFileType);
    for (int k = 0; k < 5; ++k) s.tiff[std::size_t(k)] = combo(kSdTifMono + k);
    s.saveDither = on(kSdSaveDither);
    // The constructor checks one of the exclusive pair, so "not flat" is the same as "optimized".
    s.optimizedCut = !on(kSdFlatCut);
    s.warnColorLoss = on(kSdWarnColorLoss);
    s.colorMatch = combo(kSdColorMatch);
    s.ditherType = combo(kSdDitherType);
    s.paletteMethod = combo(kSdPaletteMethod);
    s.keepUndo = on(kSdKeepUndo);
    s.screenBitmaps = combo(kSdScreenBitmaps);
    s.statusBars = combo(kSdStatusBars);
    s.cegDriver = on(kSdCegDriver);
    s.metafileSize = findChild<QLineEdit*>(QString::number(kSdMetafileSize))->text().toStdString();
    s.metafilePal = on(kSdMetafilePal);
    s.startup = combo(kSdStartup);
    return s;
}

std::optional<SettingsApplied> GUI_RunSettings(QWidget* owner) {
    SettingsDialogWidget d(owner);
    // Cancel leaves before anything is applied, so the stored settings stay as they were. On OK
    // the record has to be applied first, because the save writes what that changed.
    if (GUI_RunDialog(d) != QDialog::Accepted) return std::nullopt;
    const SettingsApplied a = SETDLG_Apply(d.state());
    SET_SaveChanged();
    return a;
}

}  // namespace hm
