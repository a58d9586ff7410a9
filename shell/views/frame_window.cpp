/*
 * Runs the main window: it holds the image windows and two status bars, builds the menus and
 * carries out their commands. Items from the menu table and shortcut keys both end in command(),
 * which offers the message to a bound add-on library, checks the enabling rules and then
 * dispatches. The status bars, the rules and most of the handlers work on active_, which follows
 * window activation and is cleared when its view goes. The constructor registers the frame and its
 * children as services, hosts and sinks for the other modules, and the destructor withdraws them
 * after deleting the image windows.
 */
#include "shell/views/frame_window.h"

#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QProcess>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QStyle>

#include "addons/addon_library.h"
#include "formats/registry.h"
#include "image/image_record.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/progress.h"
#include "color/ceg.h"
#include "color/convert.h"
#include "shell/colors_commands.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "shell/clipboard.h"
#include "shell/file_commands.h"
#include "shell/views/about_box.h"
#include "tasks/capture.h"
#include "shell/views/batch_dialog.h"
#include "shell/views/capture_view.h"
#include "shell/views/clipboard_bridge.h"
#include "shell/views/dialogs.h"
#include "shell/views/event_pump.h"
#include "shell/views/controls_widgets.h"
#include "shell/views/image_view.h"
#include "shell/views/loadinfo_window.h"
#include "shell/views/print_views.h"
#include "shell/views/sysinfo_dialog.h"
#include "tasks/window_colors.h"

namespace hm {

namespace {

// Nine, so that each listed window has a one-digit mnemonic. The listed windows use kCmdFirstChild
// + 0 to + 8, and the entry for further windows takes the next id.
constexpr int kMaxListed = 9;
constexpr int kMoreWindows = kCmdFirstChild + 9;

// The frame's client area: the MDI area above the status bars.
class FrameClient : public QWidget {
public:
    explicit FrameClient(FrameWindow* f) : QWidget(f), frame_(f) {}

protected:
    // layoutClient() uses the MDI area and both bars, so they must exist before the first resize
    // event is delivered.
    void resizeEvent(QResizeEvent*) override { frame_->layoutClient(); }

private:
    FrameWindow* frame_;
};

QColor valueBlue() { return QColor(0, 0, 255); }

// Searches nested popups too, and a popup's own id counts as a match. Separators are skipped
// because their id means nothing here.
bool holds(const MenuItem& m, int id) {
    for (const MenuItem& c : m.children)
        if ((c.kind != MenuItem::Separator && c.id == id) || holds(c, id)) return true;
    return false;
}

// The top-level popup that holds command `id`, for the enabling rules.
int popupOf(int id) {
    // Returns the top-level popup even when the command sits in a submenu. Zero means that no menu
    // holds the command, and commandEnabled() then applies no menu rule to it.
    for (const MenuItem& top : FRM_MenuBar())
        if (holds(top, id)) return top.id;
    return 0;
}

}  // namespace

// ---- status bars ----------------------------------------------------------

StatusBarWidget::StatusBarWidget(QWidget* parent, int id, std::function<ImageWindow*()> active)
    : QWidget(parent), id_(id), active_(std::move(active)) {
    setObjectName(QString::number(id));
    // paintEvent() fills the whole rectangle, so Qt need not erase it first. Painting must go on
    // covering every pixel for this to hold.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The help line, while on, takes the place of the system figures. The local bar's runs are joined
// into one string, which paintEvent() uses to choose the font size before it draws them
// separately.
QString StatusBarWidget::text() const {
    if (id_ == kStatusSystemId) {
        if (helpOn_) return help_;
        return QString::fromStdString(
            STB_SystemText(RES_FreeSystemPercent(), RES_FreeLocalPercent(), RES_FreeMemoryKb()));
    }
    QString s;
    for (const StatusRun& r : STB_LocalRuns(active_())) s += QString::fromStdString(r.text);
    return s;
}

void StatusBarWidget::setHelp(const QString& help, bool on) {
    help_ = help;
    helpOn_ = on;
    // Draws at once instead of waiting for the event loop, so the help text keeps up with the menu
    // selection.
    repaint();
}

// Qt repaints a widget whole, frame included, so a full and a partial
// redraw come out the same.
void StatusBarWidget::redraw(bool) {
    // A refresh of the system bar also ends the help line, so the figures come back without a
    // separate setHelp() call.
    if (id_ == kStatusSystemId) helpOn_ = false;
    update();
}

void StatusBarWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    // The bar's font is a fortieth of the screen's height; a text longer
    // than the bar is drawn smaller until it fits (the bar keeps its height).
    const QString all = text();
    // The size drops a pixel at a time and stops at 7, even if the text is still too long. The 8
    // taken from the width is the margin of 4 pixels on each side.
    int px = STB_FontHeightFor(DISP_Caps().height);
    p.setFont(GUI_Font(px, 500));
    while (px > 7 && QFontMetrics(p.font()).horizontalAdvance(all) > width() - 8) p.setFont(GUI_Font(--px, 500));
    const QFontMetrics fm(p.font());
    const QRect line(4, (height() - fm.height()) / 2, width() - 8, fm.height());
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    if (id_ == kStatusSystemId) {
        GUI_DrawText(p, line, flags, all);
        return;
    }
    ImageWindow* w = active_();
    const std::vector<StatusRun> runs = STB_LocalRuns(w);
    // A notice is drawn centred as one piece in black, so it leaves before the loop that colours
    // the runs.
    if (STB_LocalIsNotice(w)) {
        GUI_DrawText(p, line, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, all);
        return;
    }
    // The runs are checked as the one line they make.
    GUI_NoteText(all, fm.horizontalAdvance(all), line.width());
    // Each run starts where the one before it ended: a first run 40 pixels wide puts the second at
    // 4 + 40 = 44. Values are blue and the other runs black.
    int x = line.left();
    for (const StatusRun& run : runs) {
        const QString t = QString::fromStdString(run.text);
        p.setPen(run.value ? valueBlue() : QColor(Qt::black));
        p.drawText(QRect(x, line.top(), line.right() + 1 - x, line.height()), flags, t);
        x += fm.horizontalAdvance(t);
    }
}

// Accepting the press keeps Qt from passing it on to the parent widget.
void StatusBarWidget::mousePressEvent(QMouseEvent* e) { e->accept(); }

// ---- frame ----------------------------------------------------------------

FrameWindow::FrameWindow() {
    setObjectName(QStringLiteral("FrameClass"));
    setWindowTitle(QStringLiteral("Huemason"));
    setWindowIcon(GUI_Icon(false));
    GUI_InstallBusyFilter();
    GUI_InitDialogUnits();
    ui_.owner = this;
    // The earlier service is kept so that the destructor can put it back.
    previousUi_ = UI_SetService(&ui_);
    client_ = new FrameClient(this);
    setCentralWidget(client_);
    mdi_ = new QMdiArea(client_);
    mdi_->setObjectName(QStringLiteral("3244"));
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Qt passes null when no window is active. With a library bound, a change of view is offered
    // before the frame acts on it, and if it is taken, active_, the focus and the bars are left
    // alone.
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* s) {
        ImageView* next = s ? qobject_cast<ImageView*>(s->widget()) : nullptr;
        if (LIB_IsBound() && next != active_) {
            // The two ids share one 32-bit value, with the entered window in the low word and the
            // one being left in the high word. Going from window 3 to window 5 gives 0x00030005.
            const int to = next ? int(FRM_WindowId(&next->model())) : 0;
            const int from = active_ ? int(FRM_WindowId(&active_->model())) : 0;
            const std::int32_t pair = std::int32_t(std::uint32_t(to & 0xFFFF) | std::uint32_t(from & 0xFFFF) << 16);
            // The view being left is told first, with 0, then the entered one, with 1. The entered
            // view's answer decides. The other answer counts when there is no new view.
            const bool deactivationTaken = active_ && active_->offerToLibrary(kWmMdiActivate, 0, pair);
            if (next ? next->offerToLibrary(kWmMdiActivate, 1, pair) : deactivationTaken) return;
        }
        active_ = next;
        if (active_) active_->setFocus();
        STB_Refresh(false);
    });
    auto active = [this]() -> ImageWindow* { return activeWindow(); };
    system_ = new StatusBarWidget(client_, kStatusSystemId, active);
    local_ = new StatusBarWidget(client_, kStatusLocalId, active);
    STB_SetBarHeight(STB_BarHeightFor(DISP_Caps().height));
    // From here other modules can call back into the frame, for example to redraw both bars, so
    // the bars are made before this.
    STB_SetView(this);
    FRM_SetHost(this);
    buildMenus();
    capture_ = new CaptureController(this);
    loadInfo_ = new LoadInfoWindow(this);
    thermo_ = new ThermoWindow(this);
    THERMO_SetSink(thermo_);
    // Saves write on a worker thread while the windows stay alive.
    CMD_SetSaveRunner([](const std::function<void()>& write) { GUI_RunOffThread(write); });
    // So does the optimized reduction; its thermometer moves between turns.
    CLR_SetRunner([](const std::function<void()>& work, const std::function<void()>& meanwhile) {
        GUI_RunOffThread(work, meanwhile);
    });
    STB_SetMode(SET_Get(kSetStatusWnd));
    GUI_InstallFileDialog(this);
    clipboard_ = new ClipboardBridge(this);
    move(20, 20);
    // Capped at 900 x 700 and kept 40 pixels short of the screen. An 800 x 600 screen gives 760 x
    // 560.
    resize(std::min(DISP_Caps().width - 40, 900), std::min(DISP_Caps().height - 40, 700));
}

FrameWindow::~FrameWindow() {
    // The views go while the services and hosts they may still call are in place. subWindowList()
    // returns a copy, so deleting during the loop does not disturb it.
    for (QMdiSubWindow* s : mdi_->subWindowList()) delete s;
    // The dialog runner, the thermometer sink, the view and the host point at this frame or its
    // children, so they are withdrawn before Qt deletes the children.
    FILE_SetDialogRunner(nullptr);
    CMD_SetSaveRunner(nullptr);
    CLR_SetRunner(nullptr);
    THERMO_SetSink(nullptr);
    STB_SetView(nullptr);
    FRM_SetHost(nullptr);
    UI_SetService(previousUi_);
}

// The order is Qt's default, the order of creation, and the numbers in the Window menu follow it.
// Sub-windows that hold something other than an ImageView are left out.
std::vector<ImageView*> FrameWindow::views() const {
    std::vector<ImageView*> v;
    for (QMdiSubWindow* s : mdi_->subWindowList())
        if (auto* iv = qobject_cast<ImageView*>(s->widget())) v.push_back(iv);
    return v;
}

// Finds items built from the menu table. The window list's entries are not entered in the map, so
// asking for their ids gives null.
QAction* FrameWindow::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

QMenu* FrameWindow::popup(int id) const {
    auto it = popups_.find(id);
    return it == popups_.end() ? nullptr : it->second;
}

// Calls itself for submenus and enters each popup and item in the maps by id. A submenu gets its
// own signal connections, so its states are worked out under its own id when it opens. Should an
// id occur twice, the map keeps the item built last.
QMenu* FrameWindow::buildPopup(const MenuItem& item, QWidget* parent) {
    QString title = QString::fromStdString(item.text);
    auto* menu = new QMenu(title, parent);
    menu->setObjectName(QString::number(item.id));
    menu->menuAction()->setData(item.id);
    popups_[item.id] = menu;
    for (const MenuItem& c : item.children) {
        if (c.kind == MenuItem::Separator) {
            menu->addSeparator();
        } else if (c.kind == MenuItem::Popup) {
            menu->addMenu(buildPopup(c, menu));
        } else {
            QAction* a = menu->addAction(QString::fromStdString(c.text));
            a->setObjectName(QString::number(c.id));
            a->setData(c.id);
            // This is just the fixed availability. The rules that depend on the active image are
            // applied by updatePopup() each time the menu opens.
            a->setEnabled(FRM_CommandAvailable(c.id));
            const int id = c.id;
            connect(a, &QAction::triggered, this, [this, id] { command(id); });
            actions_[c.id] = a;
        }
    }
    connect(menu, &QMenu::aboutToShow, this, [this, id = item.id] { updatePopup(id); });
    connect(menu, &QMenu::aboutToHide, this, [this] {
        // A selection of id 0 with 0xFFFF tells the library that the menu has closed. The status
        // bar hears of it when the library does not take the message.
        if (!offerToLibrary(kWmMenuSelect, 0, 0xFFFF)) STB_MenuClosed();
    });
    connect(menu, &QMenu::hovered, this, [this](QAction* a) {
        const bool isPopup = a->menu() != nullptr;
        // A submenu's id is read from its menu action, where buildPopup() stored it, and an item's
        // from the item itself. The library can tell the two apart by the 0x0010 flag.
        const int id = isPopup ? a->menu()->menuAction()->data().toInt() : a->data().toInt();
        if (offerToLibrary(kWmMenuSelect, std::uintptr_t(id), isPopup ? 0x0010 : 0)) return;
        STB_MenuSelect(id, isPopup);
    });
    return menu;
}

void FrameWindow::buildMenus() {
    for (const MenuItem& top : FRM_MenuBar()) menuBar()->addMenu(buildPopup(top, menuBar()));
    for (const Accelerator& acc : FRM_Accelerators()) {
        // The menu text already shows the key; the shortcut makes it work.
        // Commands are checked again when they run, so keys of items the
        // rules disable do nothing.
        auto* a = new QAction(this);
        a->setShortcut(QKeySequence(QString::fromLatin1(acc.keys)));
        a->setShortcutContext(Qt::WindowShortcut);
        // Copied because the handler runs long after the loop's reference has gone.
        const int id = acc.command;
        connect(a, &QAction::triggered, this, [this, id] {
            command(id);
            STB_Refresh(false);
        });
        addAction(a);
    }
}

MenuContext FrameWindow::menuContext() const {
    MenuContext c;
    c.captureChecked = CAP_CheckedCommand();
    // With no active view the other fields keep their defaults, and the rules see a frame without
    // a window.
    if (!active_) return c;
    ImageWindow& w = active_->model();
    c.hasWindow = true;
    c.hasImage = IMG_GetDib(w) != nullptr;
    c.hasUndo = IMG_HasUndo(w) != 0;
    // The bridge is made near the end of the constructor, hence the test for null.
    c.clipboardHasImage = clipboard_ && clipboard_->canPaste();
    c.flags = std::uint16_t(IMG_GetField(w, kFieldFlags));
    c.bitDepth = IMG_GetField(w, kFieldBitDepth);
    c.cegEncoded = IMG_GetField(w, kFieldCegEncoded);
    c.cegMode = IMG_GetField(w, kFieldCegMode);
    return c;
}

void FrameWindow::updatePopup(int popupId) {
    // When the library takes the message, the items keep their earlier states and the window list
    // is not rebuilt either.
    if (offerToLibrary(kWmInitMenuPopup, std::uintptr_t(popupId))) return;
    const std::map<int, ItemState> states = FRM_MenuStates(popupId, menuContext());
    for (const auto& [id, st] : states) {
        if (QAction* a = action(id)) {
            // An item needs both the rule for the current image and the fixed availability.
            // Submenus go by the rule alone.
            a->setEnabled(st.enabled && FRM_CommandAvailable(id));
            // An item is checkable just while it is checked, so an unchecked one shows no empty
            // check box.
            a->setCheckable(st.checked);
            a->setChecked(st.checked);
        } else if (QMenu* m = popup(id)) {
            m->menuAction()->setEnabled(st.enabled);
            m->menuAction()->setCheckable(st.checked);
            m->menuAction()->setChecked(st.checked);
        }
    }
    // The list is rebuilt at each opening, so it shows the current windows, titles and check mark.
    if (popupId == kPopupWindow) fillWindowList(popup(kPopupWindow));
}

// The separator is kept in windowList_ with the entries, so it goes away with them and no second
// one piles up. Deletion is put off to the event loop in case a signal of the old action is still
// being delivered.
void FrameWindow::fillWindowList(QMenu* menu) {
    for (QAction* a : windowList_) {
        menu->removeAction(a);
        a->deleteLater();
    }
    windowList_.clear();
    const std::vector<ImageView*> all = views();
    if (all.empty()) return;
    windowList_.push_back(menu->addSeparator());
    // With 12 windows, entries &1 to &9 are made here and the "More Windows" entry below leads to
    // a list of all 12.
    for (int i = 0; i < int(all.size()) && i < kMaxListed; ++i) {
        ImageView* v = all[std::size_t(i)];
        QAction* a = menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(v->title()));
        a->setData(kCmdFirstChild + i);
        a->setObjectName(QString::number(kCmdFirstChild + i));
        a->setCheckable(true);
        a->setChecked(v == active_);
        connect(a, &QAction::triggered, this, [this, v] { mdi_->setActiveSubWindow(v->subWindow()); });
        windowList_.push_back(a);
    }
    if (all.size() > std::size_t(kMaxListed)) {
        QAction* more = menu->addAction(QStringLiteral("&More Windows..."));
        more->setData(kMoreWindows);
        more->setObjectName(QString::number(kMoreWindows));
        connect(more, &QAction::triggered, this, [this] {
            QStringList names;
            const std::vector<ImageView*> vs = views();
            for (ImageView* v : vs) names << v->title();
            bool ok = false;
            const QString pick = QInputDialog::getItem(this, tr("Select Window"), tr("&Select Window:"), names, 0, false, &ok);
            // The dialog returns a title, which is turned back into a place in the list. Cancel
            // leaves ok false, and a title that is not found gives -1.
            const int i = int(names.indexOf(pick));
            if (ok && i >= 0) mdi_->setActiveSubWindow(vs[std::size_t(i)]->subWindow());
        });
        windowList_.push_back(more);
    }
}

// Works the rules out again, because a shortcut can arrive without its menu having been opened. A
// command that is in no popup, or that the rules do not mention, counts as enabled.
bool FrameWindow::commandEnabled(int id) {
    if (!FRM_CommandAvailable(id)) return false;
    const int popupId = popupOf(id);
    if (!popupId) return true;
    const std::map<int, ItemState> states = FRM_MenuStates(popupId, menuContext());
    auto it = states.find(id);
    return it == states.end() || it->second.enabled;
}

void FrameWindow::popupFor(ImageView* view, const QPoint& pos) {
    const bool image = IMG_GetDib(view->model()) != nullptr;
    const int id = image ? kPopupColors : kPopupEdit;
    // Called here directly because popupRunner need not show the menu, and then aboutToShow would
    // not bring the states up to date.
    updatePopup(id);
    QMenu* m = popup(id);
    if (popupRunner) popupRunner(m, id);
    else m->exec(pos);
}

void FrameWindow::command(int id) {
    // The library is asked before the enabling check, so it also sees commands that the rules
    // would turn down.
    if (offerToLibrary(kWmCommand, std::uintptr_t(id))) return;
    if (!commandEnabled(id)) return;
    switch (id) {
        case kCmdNew: {
            UI_WaitCursor();
            newView();
            UI_RestoreCursor();
            break;
        }
        case kCmdOpen: {
            // When set, openQuery replaces the file dialog. An empty path means cancelled, and a
            // name that matches no format is opened with kFmtAll, which leaves the choice to
            // detection.
            if (openQuery) {
                const QString path = openQuery();
                if (path.isEmpty()) break;
                const int row = FMT_FindByFileName(path.toStdString());
                openPath(path, row < 0 ? int(kFmtAll) : row);
                break;
            }
            // The dialog makes its format the current load format.
            const std::string path = CMD_ChooseOpenPath();
            if (!path.empty()) openPath(QString::fromStdString(path), FMT_GetLoadFormat());
            break;
        }
        case kCmdBatch: BAT_BatchCommand(this); break;
        case kCmdSave:
            if (active_) saveView(active_);
            break;
        case kCmdSaveAs:
            if (active_) {
                CMD_SaveAs(active_->model());
                active_->syncTitle();
                STB_Refresh(false);
            }
            break;
        case kCmdSettings:
            if (std::optional<SettingsApplied> a = GUI_RunSettings(this)) {
                // The mode decides which bars are shown, so the areas are laid out again after it
                // is set.
                if (a->statusChanged) {
                    STB_SetMode(SET_Get(kSetStatusWnd));
                    layoutClient();
                }
                // The images are shown with other colours after this change, so the views that are
                // not minimised are repainted.
                if (a->colorMatchChanged)
                    for (ImageView* v : views())
                        if (!v->subWindow() || !v->subWindow()->isMinimized()) v->viewport()->update();
                // Screen capture picks its file formats by the CEG display setting.
                if (a->cegDriverChanged) CAP_CegDriverChanged(SET_Get(kSetCegDriver));
            }
            break;
        case kCmdUndo:
            if (active_) {
                CMD_Undo(active_->model());
                active_->syncTitle();
            }
            break;
        case kCmdCut:
            if (active_) CMD_Cut(active_->model());
            break;
        case kCmdCopy:
            if (active_) CMD_Copy(active_->model());
            break;
        case kCmdPaste:
            // The tests run in order: if the import fails, CMD_Paste() is not called, and the
            // window is fitted when the paste itself has succeeded.
            if (active_ && clipboard_->importForPaste() && CMD_Paste(active_->model())) active_->fitToImage();
            break;
        case kCmdDelete:
            if (active_) CMD_Delete(active_->model());
            break;
        case kCmdClose:
            // Closing also deletes the view, because newView() set WA_DeleteOnClose on its
            // sub-window.
            if (active_) active_->subWindow()->close();
            break;
        // Goes through closeEvent(), so the library and the user can still refuse.
        case kCmdExit: close(); break;
        case kCmdColor:
            if (active_) IMG_SetFlag(active_->model(), kImgColor, true);
            break;
        case kCmdCeg700: case kCmdCeg2048: case kCmdCeg7000: case kCmdCeg700000: {
            if (!active_) break;
            // Indexed by the command's distance from kCmdCeg700, so the four command ids must be
            // consecutive and in the order of this table.
            static const int modes[] = {kCegMode700, kCegMode2048, kCegMode7000, kCegMode700000};
            UI_WaitCursor();
            // Progress calls during the conversion can turn the event loop, so active_ is tested
            // again before the title is updated.
            CEG_Convert(active_->model(), modes[id - kCmdCeg700], SET_Get(kSetCegSaveDither));
            UI_RestoreCursor();
            // The image now saves as CEG: the title and the window list say so at once.
            if (active_) active_->syncTitle();
            break;
        }
        case kCmdGray: case kCmdMonoFlat: case kCmdMonoFlatDither: case kCmdInc16: case kCmd16Flat: case kCmd16Opt:
        case kCmd16FlatDither: case kCmd16OptDither: case kCmdInc256: case kCmd256Flat: case kCmd256Opt:
        case kCmd256FlatDither: case kCmd256OptDither: case kCmdInc16Bit: case kCmd16BitFlat:
        case kCmd16BitFlatDither: case kCmdDec24: case kCmdInc24: case kCmdInc32:
            if (active_) CMD_RunColors(active_->model(), id);
            break;
        case 768: case 769: case 770: case 771: case 772: case kCmdCaptureOptions: capture_->command(id); break;
        case kCmdTile: mdi_->tileSubWindows(); break;
        case kCmdCascade: cascade(); break;
        case kCmdArrange: {
            // Minimised windows line up along the bottom of the area.
            int x = 0;
            // x adds up the widths of the windows already placed: two minimised windows 160 pixels
            // wide go to x = 0 and x = 160.
            for (QMdiSubWindow* s : mdi_->subWindowList())
                if (s->isMinimized()) {
                    s->move(x, mdi_->viewport()->height() - s->height());
                    x += s->width();
                }
            break;
        }
        case kCmdCloseAll: closeAll(); break;
        case kCmdHelpIndex: showHelpPage(QStringLiteral("index.html")); break;
        case kCmdHelpUsing: showHelpPage(QStringLiteral("using_help.html")); break;
        case kCmdAbout: LOGO_Show(this); break;
        case kCmdPrint: PRINT_Image(this, active_); break;
        case kCmdPrinterSetup: PRINT_Setup(this); break;
        case kCmdSystemInfo: SYS_ShowInfo(this); break;
        default: break;
    }
}

void FrameWindow::showHelpPage(const QString& page) {
    const QUrl url = QUrl::fromLocalFile(GUI_HelpDir() + "/" + page);
    if (helpOpener) {
        helpOpener(url);
        return;
    }
    // The desktop's opener reports a missing browser only by its exit
    // status, so it is watched and the failure is told in a box that names
    // the page, for the user to open it another way.
    auto* run = new QProcess(this);
    const QString path = url.toLocalFile();
    // Each way the process can end deletes the QProcess once: here on failure, or in the finished
    // handler on success.
    auto failed = [this, path, run] {
        run->deleteLater();
        MessageBox box;
        box.caption = "Huemason";
        box.icon = MsgIcon::Exclamation;
        box.text = "The help could not be shown: no web browser could be started to open it.\n\n"
                   "The help page is the file\n" + QDir::toNativeSeparators(path).toStdString();
        UI_Service().messageBox(box);
    };
    // A process that fails to start sends no finished signal, so it is caught here. Other errors
    // are left to the finished handler, which keeps a crash from showing the box twice.
    connect(run, &QProcess::errorOccurred, this, [failed](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) failed();
    });
    connect(run, &QProcess::finished, this, [failed, run](int code, QProcess::ExitStatus st) {
        if (st != QProcess::NormalExit || code != 0) failed();
        else run->deleteLater();
    });
    run->start(helpProgram, {url.toString()});
}

// The counter is raised as the title is made. openPath() uses this method too and lowers it again.
ImageView* FrameWindow::newView() {
    auto* v = new ImageView(this, QString::fromStdString(STR_Load(kMsgNewImageTitle)) + QString::number(++newCount_));
    QMdiSubWindow* sub = mdi_->addSubWindow(v);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowIcon(GUI_Icon(true));
    // A new window is 2 x 2 inches of the screen, its frame included.
    const DisplayCaps& caps = DISP_Caps();
    // At 96 dots per inch this is 192 x 192 pixels. A resolution of zero or less is replaced by
    // 96, so the window always has a size.
    sub->resize(2 * (caps.dpiX > 0 ? caps.dpiX : 96), 2 * (caps.dpiY > 0 ? caps.dpiY : 96));
    sub->show();
    mdi_->setActiveSubWindow(sub);
    // Set directly as well, because a bound library can take the activation message, and the
    // signal handler then leaves active_ unchanged. Callers count on the new view being the active
    // one.
    active_ = v;
    STB_Refresh(false);
    return v;
}

ImageView* FrameWindow::openPath(const QString& path, int row) {
    // A directory fails this test too. The load format is not touched in that case.
    if (!QFileInfo(path).isFile()) {
        ERR_Report(2, kMsgFileDoesNotExist);
        return nullptr;
    }
    // Set before the read, so the format stays current even if the load then fails.
    FMT_SetLoadFormat(row);
    // The load reports through the UI service and shows its progress in the
    // "Loading..." window.
    // The window names the row reading the file: for "*" the one detection
    // picked (by name or, failing that, by content).
    struct Host : FormatHost {
        LoadInfoWindow* w;
        int asked, reading;
        Host(LoadInfoWindow* window, int row) : w(window), asked(row), reading(row) {}
        void opened(const LoadRecord& r) override {
            // The read fills in the row through the pointer it is given. Until that is a valid
            // row, the window names the one that was asked for.
            w->setFormatRow(reading >= 0 ? reading : asked);
            w->opened(r);
        }
        void ready(const LoadRecord& r) override { w->ready(r); }
        void progress(const LoadRecord& r) override { w->progress(r); }
        void busy(const LoadRecord& r) override { w->busy(r); }
        void closed(const LoadRecord& r) override { w->closed(r); }
    } host(loadInfo_, row);
    UI_WaitCursor();
    Result<Loaded> loaded = FMT_ReadFile(row, path.toStdString(), &host, &host.reading);
    UI_RestoreCursor();
    // The view is made after a successful read, so a failed load leaves no empty window behind.
    if (!loaded || !loaded->dib) return nullptr;
    ImageView* v = newView();
    // With the counter at 2, newView() raises it to 3 and this returns it to 2, so the next empty
    // window is still number 3.
    --newCount_;  // the number counts only empty new windows
    v->setTitle(QFileInfo(path).absoluteFilePath());
    // The image and its record are moved into the view, so loaded must not be used for them
    // afterwards. The window can be fitted once the image is in place.
    v->installLoaded(std::move(loaded->dib), std::move(loaded->record), loaded->row);
    v->fitToImage();
    return v;
}

// Returns 0 for a window without an image, otherwise the result of CMD_Save(). The title and the
// bars are refreshed whether or not the save worked.
int FrameWindow::saveView(ImageView* view) {
    if (!IMG_GetDib(view->model())) return 0;
    UI_WaitCursor();
    const int ok = CMD_Save(view->model());
    UI_RestoreCursor();
    view->syncTitle();
    STB_Refresh(false);
    return ok;
}

// Asks the views one by one and stops at the first refusal. Nothing is closed here, so a refusal
// leaves every window open. Holding Shift skips the questions.
bool FrameWindow::agreeToCloseAll() {
    if (GUI_ShiftHeld()) return true;
    for (ImageView* v : views())
        if (!v->queryClose()) return false;
    return true;
}

void FrameWindow::closeAll() {
    if (!agreeToCloseAll()) return;
    // Holding the bars and hiding the area avoids a redraw for each deleted window. active_ is
    // cleared before the bars are released, so they do not ask for a window that is gone.
    STB_Hold();
    mdi_->hide();
    for (QMdiSubWindow* s : mdi_->subWindowList()) delete s;
    active_ = nullptr;
    STB_Release();
    mdi_->show();
}

void FrameWindow::viewDestroyed(ImageView* view) {
    if (active_ == view) {
        // Cleared before the refresh, because the local bar asks for the active window when it
        // draws. The end of any other view changes nothing here.
        active_ = nullptr;
        STB_Refresh(false);
    }
}

// Each window one caption further down and right than the one before it,
// keeping its size (only what would pass the area's edge is cut).
void FrameWindow::cascade() {
    const QSize area = mdi_->viewport()->size();
    const int step = std::max(mdi_->style()->pixelMetric(QStyle::PM_TitleBarHeight), 8);
    int x = 0, y = 0;
    // Stacking order runs from the bottom window to the top one, so raising each in turn keeps
    // their order.
    for (QMdiSubWindow* s : mdi_->subWindowList(QMdiArea::StackingOrder)) {
        if (s->isMinimized()) continue;
        if (s->isMaximized()) s->showNormal();
        // Starts again at the corner when fewer than four steps of room are left. In an area of
        // 800 x 600 with a step of 24, y = 504 still fits (504 + 96 = 600) and 528 wraps.
        if (x + 4 * step > area.width() || y + 4 * step > area.height()) x = y = 0;
        s->move(x, y);
        // The size is cut to the room that is left, but the limit never falls below four steps. In
        // an area 800 wide, a window of 780 placed at x = 48 becomes 752 wide.
        s->resize(std::min(s->width(), std::max(area.width() - x, 4 * step)),
                  std::min(s->height(), std::max(area.height() - y, 4 * step)));
        s->raise();
        x += step;
        y += step;
    }
    if (active_ && active_->subWindow()) mdi_->setActiveSubWindow(active_->subWindow());
}

void FrameWindow::layoutClient() {
    const int w = client_->width(), h = client_->height();
    // The MDI area gets what the bars leave: with a height of 600 and 48 for the bars it is 552
    // high. A hidden bar keeps its old geometry until it is shown again.
    const StatusLayout l = STB_LayoutFor(STB_Mode(), h, STB_BarHeight());
    mdi_->setGeometry(0, 0, w, h - l.height);
    system_->setVisible(l.systemShown);
    local_->setVisible(l.localShown);
    if (l.systemShown) system_->setGeometry(0, l.systemTop, w, STB_BarHeight());
    if (l.localShown) local_->setGeometry(0, l.localTop, w, STB_BarHeight());
}

// Compares addresses, so the model must be the view's own object and not a copy. Null means that
// no view here holds it, and updateScrollBars() and fitToDib() then do nothing.
ImageView* FrameWindow::viewOf(ImageWindow* w) const {
    for (ImageView* v : views())
        if (&v->model() == w) return v;
    return nullptr;
}

ImageWindow* FrameWindow::activeWindow() { return active_ ? &active_->model() : nullptr; }
ImageWindow* FrameWindow::newWindow() { return &newView()->model(); }

ImageWindow* FrameWindow::openFile(const std::string& path, int row) {
    ImageView* v = openPath(QString::fromStdString(path), row);
    return v ? &v->model() : nullptr;
}

void FrameWindow::updateScrollBars(ImageWindow& w) {
    if (ImageView* v = viewOf(&w)) v->updateScrollBars();
}

void FrameWindow::fitToDib(ImageWindow& w, const Dib& dib) {
    if (ImageView* v = viewOf(&w)) v->fitToDib(dib);
}

void FrameWindow::redraw(bool full) {
    system_->redraw(full);
    local_->redraw(full);
}

// An empty text turns the help line off and brings the system figures back.
void FrameWindow::showHelp(const std::string& text) { system_->setHelp(QString::fromStdString(text), !text.empty()); }

// The argument is not needed, because layoutClient() asks STB_Mode() itself.
void FrameWindow::applyMode(int) { layoutClient(); }

// True tells the caller to skip its own handling. *result is written just in that case, so a
// caller that passes a pointer should set a default first.
bool FrameWindow::offerToLibrary(unsigned message, std::uintptr_t wParam, std::int32_t lParam, std::int32_t* result) {
    if (!LIB_IsBound()) return false;
    std::int32_t r = 0;
    const bool taken = LIB_MessageHandler(frameId(), message, wParam, lParam, &r) == kAddonHandled;
    if (taken && result) *result = r;
    return taken;
}

void FrameWindow::closeEvent(QCloseEvent* e) {
    // The library is asked first, then the user, and the windows are deleted after both have
    // agreed. An ignored event keeps the frame open with its windows untouched.
    if (offerToLibrary(kWmClose)) {
        e->ignore();
        return;
    }
    if (!agreeToCloseAll()) {
        e->ignore();
        return;
    }
    for (QMdiSubWindow* s : mdi_->subWindowList()) delete s;
    active_ = nullptr;
    e->accept();
}

void FrameWindow::resizeEvent(QResizeEvent* e) {
    // Tells the library 1 for minimised, 2 for maximised and 0 otherwise. Width goes into the low
    // word and height into the high word, so 900 x 700 becomes 0x02BC0384. If the library takes
    // the message, the frame does no layout of its own.
    const std::uintptr_t how = isMinimized() ? 1 : isMaximized() ? 2 : 0;
    const QSize c = e->size();
    if (offerToLibrary(kWmSize, how, std::int32_t(std::uint32_t(c.width() & 0xFFFF) | std::uint32_t(c.height() & 0xFFFF) << 16)))
        return;
    QMainWindow::resizeEvent(e);
    layoutClient();
}

}  // namespace hm
