// The frame window: the menu bar built from the menu table, the MDI area of
// the image windows, the two status bars under it, the load-information
// window and the thermometer; it turns menu commands into the work of the
// program and serves the numbered message interface as its FrameHost.
#pragma once

#include <QMainWindow>
#include <QMdiArea>
#include <QUrl>
#include <functional>
#include <map>
#include <vector>

#include "shell/frame_menu.h"
#include "shell/frame_messages.h"
#include "shell/status_bar.h"
#include "shell/views/gui_services.h"

class QMenu;
class QAction;

namespace hm {

class CaptureController;
class ImageView;
class LoadInfoWindow;
class ThermoWindow;
class ClipboardBridge;

// One status bar: 4660 the system bar, 4661 the local bar.
class StatusBarWidget : public QWidget {
    Q_OBJECT
public:
    StatusBarWidget(QWidget* parent, int id, std::function<ImageWindow*()> active);
    // What the bar shows now, as plain text.
    QString text() const;
    void setHelp(const QString& help, bool on);
    void redraw(bool full);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    int id_;
    std::function<ImageWindow*()> active_;
    QString help_;
    bool helpOn_ = false;
};

class FrameWindow : public QMainWindow, public FrameHost, public StatusView {
    Q_OBJECT
public:
    FrameWindow();
    ~FrameWindow() override;

    QMdiArea* mdiArea() const { return mdi_; }
    ImageView* activeView() const { return active_; }
    std::vector<ImageView*> views() const;
    QAction* action(int id) const;
    QMenu* popup(int id) const;
    StatusBarWidget* systemBar() const { return system_; }
    StatusBarWidget* localBar() const { return local_; }
    LoadInfoWindow* loadInfoWindow() const { return loadInfo_; }
    ThermoWindow* thermometer() const { return thermo_; }
    CaptureController* capture() const { return capture_; }

    // Runs menu command `id` when it is enabled now.
    void command(int id);
    bool commandEnabled(int id);
    MenuContext menuContext() const;
    void updatePopup(int popupId);
    // The Colors popup (image) or the Edit popup (empty window) at `pos`.
    void popupFor(ImageView* view, const QPoint& pos);

    ImageView* newView();
    ImageView* openPath(const QString& path, int row);
    // Saves the image to its file (Save As when it has none it can be
    // saved in); 0 when it was not saved.
    int saveView(ImageView* view);
    bool agreeToCloseAll();
    void closeAll();
    void viewDestroyed(ImageView* view);
    void layoutClient();
    void cascade();
    // Offers a window message to the add-on library's frame handler before
    // the frame acts on it: true when the library handled it (its result in
    // `result`), and the frame then does nothing else with it.
    bool offerToLibrary(unsigned message, std::uintptr_t wParam = 0, std::int32_t lParam = 0,
                        std::int32_t* result = nullptr);

    // Hooks for tests and for what a later part brings.
    std::function<QString()> openQuery;            // the path the Open command opens
    std::function<void(const QUrl&)> helpOpener;   // how a help page is shown
    QString helpProgram = QStringLiteral("xdg-open");  // what opens it otherwise
    std::function<void(QMenu*, int)> popupRunner;  // how a click popup is run

    // FrameHost
    ImageWindow* activeWindow() override;
    ImageWindow* newWindow() override;
    ImageWindow* openFile(const std::string& path, int row) override;
    void updateScrollBars(ImageWindow& w) override;
    void fitToDib(ImageWindow& w, const Dib& dib) override;
    std::uintptr_t mdiClient() override { return 3244; }
    std::uintptr_t frameId() override { return 1; }

    // StatusView
    void redraw(bool full) override;
    void showHelp(const std::string& text) override;
    void applyMode(int mode) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void buildMenus();
    QMenu* buildPopup(const MenuItem& item, QWidget* parent);
    void fillWindowList(QMenu* menu);
    ImageView* viewOf(ImageWindow* w) const;
    void showHelpPage(const QString& page);

    QtUi ui_;
    UiService* previousUi_ = nullptr;
    QWidget* client_ = nullptr;
    QMdiArea* mdi_ = nullptr;
    StatusBarWidget* system_ = nullptr;
    StatusBarWidget* local_ = nullptr;
    LoadInfoWindow* loadInfo_ = nullptr;
    ThermoWindow* thermo_ = nullptr;
    CaptureController* capture_ = nullptr;
    ClipboardBridge* clipboard_ = nullptr;
    ImageView* active_ = nullptr;
    std::map<int, QAction*> actions_;
    std::map<int, QMenu*> popups_;
    std::vector<QAction*> windowList_;
    int newCount_ = 0;
};

}  // namespace hm
