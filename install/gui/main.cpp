// huemason-setup: installs Huemason from a distribution folder as its
// script (tintor.inf) directs.
#include <QApplication>
#include <QDir>

#include "install/gui/setup_windows.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    hm::SetupState state;
    return hm::SETUP_RunWindows(state, QDir::currentPath().toStdString(),
                                QCoreApplication::applicationDirPath().toStdString());
}
