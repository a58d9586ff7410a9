// The System Info dialog (306): its value fields named by their ids, the
// File and Print buttons, the three List... dialogs (305).
#pragma once

#include <QDialog>
#include <functional>

#include "shell/sysinfo.h"

class QListWidget;

namespace hm {

class FrameWindow;

class SysInfoDialog : public QDialog {
    Q_OBJECT
public:
    SysInfoDialog(FrameWindow* frame, SysFacts facts);
    const SysFacts& facts() const { return facts_; }
    QWidget* control(int id) const;
    // The text a value field shows.
    QString fieldText(int id) const;
    void writeReport();
    void printReport();
    void showList(int kind);

private:
    FrameWindow* frame_;
    SysFacts facts_;
};

class SysListDialog : public QDialog {
    Q_OBJECT
public:
    SysListDialog(QWidget* owner, const QString& title, const QStringList& entries);
    QListWidget* list() const { return list_; }

private:
    QListWidget* list_;
};

// The facts of this machine with what the viewer knows: the screen, the
// mouse and the count of the frame's windows.
SysFacts SYS_ViewerFacts(FrameWindow* frame);

// How tests stand in for the person: run the dialogs when set.
struct SysInfoHooks {
    std::function<void(SysInfoDialog&)> runInfo;
    std::function<void(SysListDialog&)> runList;
};
SysInfoHooks& SYS_Hooks();

// The System Info command.
void SYS_ShowInfo(FrameWindow* frame);

}  // namespace hm
