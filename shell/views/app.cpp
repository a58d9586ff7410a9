#include "shell/views/app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>

#include "addons/addon_library.h"
#include "addons/format_plugin.h"
#include "color/tables.h"
#include "formats/registry.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "shell/frame_messages.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "shell/views/about_box.h"
#include "shell/views/capture_view.h"
#include "shell/views/frame_window.h"
#include "shell/views/single_instance.h"

namespace hm {

void GUI_InitDisplay() {
    DisplayCaps c;
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        c.width = s->geometry().width();
        c.height = s->geometry().height();
        c.bitsPerPixel = s->depth() > 0 ? s->depth() : 24;
        c.dpiX = int(s->logicalDotsPerInchX());
        c.dpiY = int(s->logicalDotsPerInchY());
    }
    DISP_InitFromScreen(c);
}

int TINTOR_Main(int argc, char** argv) {
    // The current folder stays the user's: files named on the command line
    // are found from it, and the program finds its own files from its path.
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tintor"));
    GUI_InitDisplay();

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    const std::string socketPath = SI_SocketPath();
    SingleInstance instance(QString::fromStdString(socketPath));
    if (!socketPath.empty() && instance.otherRunning()) {
        QtUi ui;
        UI_SetService(&ui);
        const CommandLine cl = CMD_Parse(args);
        const int code = SI_HandOver(instance, QString::fromStdString(cl.file));
        UI_SetService(nullptr);
        return code;
    }

    FMT_Init();
    SET_Load();
    const CommandLine cl = CMD_Parse(args);

    FrameWindow frame;
    SI_RequestQueue handedOver([](const std::string& p) {
        MPFRAMEWNDPROC(kMsgOpenFile, std::uintptr_t(-1), reinterpret_cast<std::intptr_t>(p.c_str()));
    });
    QObject::connect(&instance, &SingleInstance::openRequested, &frame,
                     [&handedOver](const QString& path) { handedOver.request(path.toStdString()); });
    if (!socketPath.empty()) instance.listen();
    frame.show();

    QElapsedTimer clock;
    clock.start();
    if (!cl.noLogo) LOGO_Show(&frame);
    frame.capture()->installHotKey();

    PLG_Install();
    LIB_Bind(1, frame.mdiClient(), !cl.noLogo);
    SET_RegisterExtensions();
    LUM_Init();

    if (!cl.noLogo) {
        // A ticking timer wakes the wait so the clock is read without spinning.
        QTimer tick;
        tick.start(50);
        LOGO_Wait(
            0, [&] { return clock.elapsed(); },
            [&] {
                app.processEvents(QEventLoop::WaitForMoreEvents);
                return LOGO_Window() == nullptr;
            });
        LOGO_Close();
        LIB_InitOpalKitFinish();
    }

    if (const int start = CMD_StartCommand(cl, SET_Get(kSetStartup)))
        QTimer::singleShot(0, &frame, [&frame, start] { frame.command(start); });
    SET_ApplyStartFormats();

    if (!cl.file.empty()) {
        const QString file = QString::fromStdString(cl.file);
        if (!QFileInfo(file).isFile()) {
            ERR_Report(2, 8231);
        } else {
            const int row = FMT_FindByFileName(cl.file);
            // A file of a type no row knows is left alone.
            if (row >= 0) frame.openPath(file, row);
        }
    }

    // The end of the desktop session asks every changed image, as Exit does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &frame, [&frame](QSessionManager& m) {
        if (!frame.agreeToCloseAll()) m.cancel();
    });
    const int code = app.exec();
    LIB_Unbind();
    APP_Shutdown();
    return code;
}

}  // namespace hm
