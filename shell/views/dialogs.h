// The program's modal dialogs as Qt dialogs laid out in dialog units, each
// control named by its resource id (objectName), so that tests find and
// work them by id: the file dialog (303) and the Settings dialog (304).
#pragma once

#include <QDialog>
#include <functional>
#include <optional>

#include "shell/file_dialog.h"
#include "shell/settings_dialog.h"

class QLineEdit;
class QListWidget;
class QLabel;
class QComboBox;
class QPushButton;
class QAbstractButton;

namespace hm {

// Runs a modal dialog: exec(), or, when a driver is installed (tests), shows
// it, lets the driver work its controls and returns the dialog's result.
int GUI_RunDialog(QDialog& d);
void GUI_SetDialogDriver(std::function<void(QDialog&)> driver);

class FileDialogWidget : public QDialog {
    Q_OBJECT
public:
    FileDialogWidget(FileDialogModel& model, QWidget* parent);
    FileDialogModel& model() { return model_; }
    // The widths of the narrow and the wide form (markers 108 and 107).
    int narrowWidth() const;
    int wideWidth() const;

private:
    void refresh();
    void onOk();

    FileDialogModel& model_;
    QLineEdit* edit_ = nullptr;
    QListWidget* files_ = nullptr;
    QListWidget* dirs_ = nullptr;
    QLabel* dirText_ = nullptr;
    QComboBox* formats_ = nullptr;
    QPushButton* ok_ = nullptr;
    std::vector<QAbstractButton*> types_;
};

// Installs the runner that shows FileDialogWidget over `owner`.
void GUI_InstallFileDialog(QWidget* owner);

class SettingsDialogWidget : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialogWidget(QWidget* parent);
    // The controls' states as the dialog's record.
    SettingsDialogState state() const;
};

// Runs dialog 304; on OK applies it and writes the changed settings. The
// result says what the caller must refresh; nothing when cancelled.
std::optional<SettingsApplied> GUI_RunSettings(QWidget* owner);

}  // namespace hm
