#include "shell/views/app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "addons/addon_library.h"
#include "addons/format_plugin.h"
#include "image/color_tables.h"
#include "formats/registry.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "shell/frame_messages.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "shell/views/about_box.h"
#include "shell/views/capture_view.h"
#include "shell/views/event_pump.h"
#include "shell/views/frame_window.h"
#include "shell/views/single_instance.h"

namespace hm {

namespace {

// SIGTERM and SIGHUP end the program as Exit does, settings written: the
// handler only writes a byte that the event loop reads.
int g_signalPipe[2] = {-1, -1};
bool g_endRequested = false;  // before the main loop runs, quit() would be lost

void onEndSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

void installEndSignals(QObject* owner) {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* n = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(n, &QSocketNotifier::activated, owner, [] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        g_endRequested = true;
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace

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
    installEndSignals(&frame);
    // Handed-over files open one at a time; one that comes while a load or a
    // reduction runs waits for its end.
    SI_RequestQueue handedOver([&frame](const std::string& path) {
        GUI_WhenIdle(&frame, [p = path] {
            MPFRAMEWNDPROC(kMsgOpenFile, std::uintptr_t(-1), reinterpret_cast<std::intptr_t>(p.c_str()));
        });
    });
    QObject::connect(&instance, &SingleInstance::openRequested, &frame,
                     [&handedOver](const QString& path) { handedOver.request(path.toStdString()); });
    if (!socketPath.empty()) instance.listen();
    frame.show();

    QElapsedTimer clock;
    clock.start();
    if (!cl.noLogo) LOGO_Show(&frame);
    frame.capture()->installHotKey();

    PLG_Install(FRM_Link());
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
                return LOGO_Window() == nullptr || g_endRequested;
            });
        LOGO_Close();
        LIB_InitOpalKitFinish();
    }

    if (const int start = CMD_StartCommand(cl, SET_Get(kSetStartup)))
        QTimer::singleShot(0, &frame, [&frame, start] { GUI_WhenIdle(&frame, [&frame, start] { frame.command(start); }); });
    SET_ApplyStartFormats();

    if (!cl.file.empty()) {
        const QString file = QString::fromStdString(cl.file);
        if (!QFileInfo(file).isFile()) {
            ERR_Report(2, kMsgFileDoesNotExist);
        } else {
            const int row = FMT_FindByFileName(cl.file);
            // A file of a type no row knows is left alone.
            if (row >= 0) frame.openPath(file, row);
        }
    }

    // The end of the desktop session asks every changed image, as Exit does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &frame, [&frame](QSessionManager& m) {
        std::int32_t agreed = 1;
        if (frame.offerToLibrary(kWmQueryEndSession, 0, 0, &agreed) ? agreed == 0 : !frame.agreeToCloseAll())
            m.cancel();
    });
    const int code = g_endRequested ? 0 : app.exec();
    // The frame goes: the library hears of it before it is unbound.
    frame.offerToLibrary(kWmDestroy);
    LIB_Unbind();
    APP_Shutdown();
    return code;
}

}  // namespace hm
