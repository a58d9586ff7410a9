/*
 * Shows a snapshot of system facts in a modal dialog and offers it as a file, a printout and
 * lists. SYS_ShowInfo gathers the facts first and hands them to the dialog, whose constructor
 * turns them into labels once; nothing refreshes them afterwards. The report and the printout are
 * made from the same stored facts, so they agree with the screen. Widgets are named by their
 * numeric ids, and control() and fieldText() find them again by those names. The hooks can take
 * the place of running either dialog.
 */
#include "shell/views/sysinfo_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDevice>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QVBoxLayout>
#include <tuple>

#include "platform/display.h"
#include "platform/strings.h"
#include "shell/views/controls_widgets.h"
#include "shell/views/frame_window.h"
#include "shell/views/print_views.h"

namespace hm {

namespace {

// The id does two jobs: it is the key into the map from SYS_FieldTexts and the object name of the
// label that shows the value.
struct Field {
    int id;
    const char* label;
};

struct Panel {
    MessageId title;  // the report's section header
    std::vector<Field> fields;
};

// The order here is the order on screen, and the number of fields in a panel decides where the
// columns break. An id added here needs a text from SYS_FieldTexts too, or the constructor's at()
// throws.
const std::vector<Panel>& panels() {
    static const std::vector<Panel> p = {
        {kMsgSysWindowsSection, {{10, "Version:"}, {11, "Path:"}, {12, "System Path:"}, {13, "Mode:"}}},
        {kMsgSysMemorySection,
         {{20, "Largest Free Block:"}, {21, "Free System Resources:"}, {22, "Free Local Resources:"},
          {23, "Free Memory:"}}},
        {kMsgSysTaskSection, {{30, "Tasks Running:"}, {31, "Tintor Windows:"}}},
        {kMsgSysKeyboardSection, {{40, "Character Translation:"}, {41, "Keyboard Type:"}}},
        {kMsgSysDllSection, {{50, "Function DLL's Loaded:"}, {51, "Format DLL's Loaded:"}}},
        {kMsgSysHardwareSection, {{60, "CPU:"}, {61, "Math Co-Processor:"}}},
        {kMsgSysDiskSection, {{70, "Temporary Disk Drive:"}, {72, ".EXE Path:"}}},
        {kMsgSysDeviceSection,
         {{80, "Device Driver:"}, {82, "Size:"}, {83, "Resolution:"}, {84, "Bits Per Pixel:"},
          {85, "Color Planes:"}, {86, "Device Brushes:"}, {87, "Number of Colors:"}, {88, "Palette Size:"},
          {89, "Reserved Colors:"}, {90, "Color Resolution:"}, {91, "Raster Capabilities:"}}},
        {kMsgSysMouseSection, {{110, "Mouse:"}, {111, "Double-Click Time:"}}},
    };
    return p;
}

QString trimmed(const std::string& s) { return QString::fromStdString(s).trimmed(); }

// Counts the widgets below `o` at every depth, without `o` itself. Two children, one of them
// holding a button, give 3. The walk goes down through widgets only, so a widget under a plain
// QObject is not counted.
int countDescendants(const QObject* o) {
    int n = 0;
    for (const QObject* c : o->children())
        if (c->isWidgetType()) n += 1 + countDescendants(c);
    return n;
}

}  // namespace

// One set of hooks for the whole program, returned by reference so that a caller can fill it. A
// hook stays set until it is cleared.
SysInfoHooks& SYS_Hooks() {
    static SysInfoHooks h;
    return h;
}

// Starts from the facts of the system and overwrites those the viewer can tell better, so the call
// to SYS_LinuxFacts has to come first.
SysFacts SYS_ViewerFacts(FrameWindow* frame) {
    SysFacts f = SYS_LinuxFacts();
    const DisplayCaps& d = DISP_Caps();
    f.width = d.width;
    f.height = d.height;
    f.bitsPerPixel = d.bitsPerPixel;
    f.planes = d.planes;
    // Without a primary screen the millimetre sizes keep the values they came with.
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        f.widthMm = int(s->physicalSize().width());
        f.heightMm = int(s->physicalSize().height());
    }
    // One matching device is enough, and a touch pad counts as a mouse.
    f.mouse = false;
    for (const QInputDevice* dev : QInputDevice::devices())
        if (dev->type() == QInputDevice::DeviceType::Mouse || dev->type() == QInputDevice::DeviceType::TouchPad)
            f.mouse = true;
    // The platform tells no swap of the buttons; a left-handed setting is
    // applied before the program sees the clicks.
    f.buttonsSwapped = false;
    f.doubleClickMs = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    f.programWindows = frame ? countDescendants(frame) : 0;
    return f;
}

SysInfoDialog::SysInfoDialog(FrameWindow* frame, SysFacts facts) : QDialog(frame), frame_(frame), facts_(std::move(facts)) {
    setObjectName(QString::number(kSysInfoDialog));
    setWindowTitle(QStringLiteral("System Information"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(128, 128, 128));
    setPalette(pal);

    // Reads the member, because the parameter `facts` has already been moved from.
    const std::map<int, std::string> texts = SYS_FieldTexts(facts_);
    auto* outer = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    outer->addLayout(columns);
    QVBoxLayout* column = nullptr;
    int rows = 0;
    for (const Panel& p : panels()) {
        // A panel costs its field count plus one, and a new column starts once the total passes
        // 12. The first three panels add up to 5, 10 and 13, so Keyboard opens the second column.
        // The next four reach 12, which is not over the limit, so the long device panel still
        // joins them; that makes 24, and Mouse gets a third column.
        if (!column || rows > 12) {
            column = new QVBoxLayout;
            columns->addLayout(column);
            rows = 0;
        }
        auto* box = new GroupBox(this, 0, trimmed(STR_Load(p.title)));
        // Object names in this dialog are ids to search by, so the box carries none.
        box->setObjectName(QString());
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(6, QFontMetrics(font()).height() + 10, 6, 8);
        int r = 0;
        for (const Field& f : p.fields) {
            auto* label = new QLabel(QString::fromLatin1(f.label), box);
            // at() throws for an id without a text, so a gap between the table and SYS_FieldTexts
            // shows as soon as the dialog is built.
            auto* value = new QLabel(QString::fromStdString(texts.at(f.id)), box);
            value->setObjectName(QString::number(f.id));
            QPalette vp = value->palette();
            vp.setColor(QPalette::WindowText, Qt::blue);
            value->setPalette(vp);
            grid->addWidget(label, r, 0);
            grid->addWidget(value, r, 1);
            // Each "List..." button stands beside the count it lists.
            for (auto [field, id, kind] : {std::tuple{30, kSysListTasks, kSysListTaskWindows},
                                           std::tuple{50, kSysListFunctions, kSysListFunctionDlls},
                                           std::tuple{51, kSysListFormats, kSysListFormatDlls}}) {
                if (f.id != field) continue;
                auto* b = new QPushButton(QStringLiteral("List..."), box);
                b->setObjectName(QString::number(id));
                b->setToolTip(QString::fromStdString(SYS_ListTitle(kind)));
                // The init capture copies the value, since a structured binding cannot be captured
                // by its plain name before C++20.
                connect(b, &QPushButton::clicked, this, [this, kind = kind] { showList(kind); });
                grid->addWidget(b, r, 2);
            }
            ++r;
        }
        rows += r + 1;
        column->addWidget(box);
    }
    // The stretch takes up the spare height below the last box, so shorter columns keep their
    // boxes at the top.
    for (int i = 0; i < columns->count(); ++i)
        if (auto* l = qobject_cast<QVBoxLayout*>(columns->itemAt(i)->layout())) l->addStretch();

    auto* buttons = new QHBoxLayout;
    outer->addLayout(buttons);
    auto add = [&](int id, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::number(id));
        buttons->addWidget(b);
        return b;
    };
    QPushButton* ok = add(1, QStringLiteral("OK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(add(kSysFile, QStringLiteral("File")), &QPushButton::clicked, this, [this] { writeReport(); });
    connect(add(kSysPrint, QStringLiteral("Print")), &QPushButton::clicked, this, [this] { printReport(); });
    // The device view shows the screen only; both choices stay unusable.
    add(kSysShowScreen, QStringLiteral("Screen"))->setEnabled(false);
    add(kSysShowPrinter, QStringLiteral("Printer"))->setEnabled(false);
    ok->setFocus();
}

// Searches the whole tree below the dialog, as the value labels sit inside the group boxes. Null
// when no widget has that id.
QWidget* SysInfoDialog::control(int id) const { return findChild<QWidget*>(QString::number(id)); }

// An id that is unknown or belongs to something other than a label gives a null string.
QString SysInfoDialog::fieldText(int id) const {
    auto* l = qobject_cast<QLabel*>(control(id));
    return l ? l->text() : QString();
}

void SysInfoDialog::writeReport() { SYS_WriteReport(facts_); }

// Leaving the print dialog without accepting, or getting no device, ends the job before anything
// is printed. The copies are read from the dialog's last state, so PRINT_Dialog must run first.
void SysInfoDialog::printReport() {
    if (!PRINT_Dialog(this, false)) return;
    const QString title = QString::fromStdString(STR_Load(kMsgSysInfoJob));
    std::unique_ptr<PrintDevice> dc = PRINT_MakeDevice(this, title);
    if (!dc) return;
    GuiPrintMonitor monitor(this, title);
    SYS_PrintReport(SYS_ReportItems(facts_), *dc, PRINT_DialogCopies(), monitor);
}

void SysInfoDialog::showList(int kind) {
    QStringList entries;
    // The DLL lists come from the stored facts, while the task names are asked for at each press
    // and can differ from the count shown. Any other kind falls through to the tasks. The const
    // reference keeps a temporary result alive to the end of the function.
    const std::vector<std::string>& src = kind == kSysListFormatDlls     ? facts_.formatDlls
                                          : kind == kSysListFunctionDlls ? facts_.functionDlls
                                                                         : SYS_TaskNames();
    for (const std::string& s : src)
        if (!s.empty()) entries << QString::fromStdString(s);
    SysListDialog dlg(this, QString::fromStdString(SYS_ListTitle(kind)), entries);
    // A hook gets the finished dialog in place of exec(), so no modal loop starts here.
    if (SYS_Hooks().runList) SYS_Hooks().runList(dlg);
    else dlg.exec();
}

SysListDialog::SysListDialog(QWidget* owner, const QString& title, const QStringList& entries) : QDialog(owner) {
    setObjectName(QString::number(kSysListDialog));
    setWindowTitle(title);
    auto* v = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName(QString::number(kSysListBox));
    list_->addItems(entries);
    // Sorted by text, so the order of `entries` does not matter.
    list_->sortItems();
    v->addWidget(list_);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    v->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void SYS_ShowInfo(FrameWindow* frame) {
    // The facts are gathered before the dialog exists. It becomes a child of the frame, so a later
    // count would include the dialog and its controls.
    SysInfoDialog dlg(frame, SYS_ViewerFacts(frame));
    if (SYS_Hooks().runInfo) SYS_Hooks().runInfo(dlg);
    else dlg.exec();
}

}  // namespace hm
