/*
 * Runs the setup with Qt windows around it. SETUP_RunWindows stores the display facts in the
 * state, builds a SetupWindows on it and enters SETUP_Run; while that object lives, it is the
 * registered progress view and its QtSetupUi is the registered UI service. Progress calls end in
 * widgets that repaint at once, while questions run a modal dialog and return its answer. Cancel,
 * F3 and Escape in the progress dialog post one queued command to the main window, which is
 * delivered when events are processed, for example through state.servicePending. UI_PlaceDialog is
 * the common last step before a dialog is shown.
 */
#include "install/gui/setup_windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "platform/strings.h"

namespace hm {

namespace {

// The base units of the dialog font: 6 x 12 pixels per 4 x 8 dialog units.
constexpr int kBaseX = 6, kBaseY = 12;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A text without a dot cannot name a section and a key, so "Cancel" comes back without a lookup.
QString translated(const QString& text, const InfScript* script) {
    if (!script || !text.contains('.')) return text;
    return qs(INF_Translate(script, text.left(128).toStdString()));
}

// Position and size are in dialog units. Auto-default is switched off so that Enter goes to the
// button a dialog marks with setDefault, not to whichever button last had the focus.
QPushButton* button(QWidget* parent, int id, const QString& text, int x, int y, int w = 40, int h = 14) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    b->setGeometry(DLG_X(x), DLG_Y(y), DLG_X(w), DLG_Y(h));
    b->setAutoDefault(false);
    return b;
}

// An id of 0 leaves the label without an object name, for fixed texts that nobody has to find.
QLabel* label(QWidget* parent, int id, const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, parent);
    if (id) l->setObjectName(QString::number(id));
    l->setGeometry(DLG_X(x), DLG_Y(y), DLG_X(w), DLG_Y(h));
    l->setWordWrap(true);
    return l;
}

// The dialog is created on the heap, and the callers here delete it after exec. With no active
// window the parent is null and it becomes a top-level window.
QDialog* newDialog(int id, const QString& caption, int w, int h) {
    auto* d = new QDialog(QApplication::activeWindow());
    d->setObjectName(QString::number(id));
    d->setWindowTitle(caption);
    d->setFixedSize(DLG_X(w), DLG_Y(h));
    d->setModal(true);
    return d;
}

}  // namespace

// The multiplication comes before the division so that little is lost: 190 units give 285 pixels,
// and 5 units give 7 (30 / 4, rounded down).
int DLG_X(int units) { return units * kBaseX / 4; }
int DLG_Y(int units) { return units * kBaseY / 8; }

namespace {

// A third of the free height stays above the dialog. A dialog of 300 x 105 pixels on a 640 x 480
// screen goes to x = 170, y = 125.
void centre(QWidget* dialog, QSize screen) {
    const QSize size = dialog->size();
    dialog->move((screen.width() - size.width()) / 2, (screen.height() - size.height()) / 3);
}

// Message boxes take their size only as they are shown, so a dialog is
// placed again once it has its final size; a text field that gets the focus
// then shows the caret at the end of its text rather than the text selected.
class Placer : public QObject {
public:
    // The dialog is also the parent, so the filter is deleted together with the dialog it watches.
    Placer(QWidget* dialog, QSize screen) : QObject(dialog), dialog_(dialog), screen_(screen) {}

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == dialog_ && e->type() == QEvent::Show) {
            // The zero timer puts the work off until the show event has been handled and the size
            // is final. Passing the dialog as context drops the call if the dialog is destroyed
            // before then.
            QTimer::singleShot(0, dialog_, [d = dialog_, screen = screen_] {
                centre(d, screen);
                if (auto* edit = qobject_cast<QLineEdit*>(d->focusWidget())) {
                    edit->deselect();
                    edit->setCursorPosition(int(edit->text().size()));
                }
            });
        }
        // The event is only observed; returning true would keep the show event from the dialog.
        return false;
    }

private:
    QWidget* dialog_;
    QSize screen_;
};

}  // namespace

// Call this after the texts and buttons are in place, because only children that exist by now are
// translated. A dialog may be placed again, as the progress dialog is each time it is shown.
void UI_PlaceDialog(QWidget* dialog, const InfScript* script, QSize screen) {
    dialog->setWindowTitle(translated(dialog->windowTitle(), script));
    // The search covers nested children too, which reaches the labels and buttons a message box
    // creates for itself. Line edits match none of the casts, so a text to be edited is left
    // alone.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (auto* l = qobject_cast<QLabel*>(w)) l->setText(translated(l->text(), script));
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(translated(b->text(), script));
        else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(translated(g->title(), script));
        else if (auto* s = qobject_cast<StatusText*>(w)) s->setText(translated(s->text(), script));
    }
    centre(dialog, screen);
    // The property marks a dialog that already has its filter; without it each further placing
    // would add another Placer and repeat the work on every show.
    if (!dialog->property("hm_placed").toBool()) {
        dialog->setProperty("hm_placed", true);
        dialog->installEventFilter(new Placer(dialog, screen));
    }
}

// --- bar ---------------------------------------------------------------

BarControl::BarControl(QWidget* parent, bool monochrome) : QWidget(parent), monochrome_(monochrome) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// repaint draws immediately, where update would wait for the event loop, so the bar moves even
// while the setup is busy between two rounds of event processing.
void BarControl::setRange(long range) {
    range_ = range;
    repaint();
}

void BarControl::setPos(long pos) {
    pos_ = pos;
    repaint();
}

QColor BarControl::barColor() const { return monochrome_ ? Qt::black : Qt::blue; }

// The text is drawn twice at the same place, white clipped to the filled part and in the bar
// colour clipped to the rest, so a character on the boundary changes colour midway. With 268
// pixels inside and 134 filled, each half gets its own background and its own share of the text.
void BarControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(Qt::black);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the -1 to
    // keep the right and bottom edges within the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    QRect inside = rect().adjusted(1, 1, -1, -1);
    int filled = int(BAR_FilledWidth(inside.width(), range_, pos_));
    // A position beyond the range must not make the remaining part's width negative.
    if (filled > inside.width()) filled = inside.width();
    QRect done(inside.left(), inside.top(), filled, inside.height());
    QRect rest(inside.left() + filled, inside.top(), inside.width() - filled, inside.height());
    QString text = qs(BAR_Text(range_, pos_));
    p.save();
    p.setClipRect(done);
    p.fillRect(done, barColor());
    p.setPen(Qt::white);
    p.drawText(inside, Qt::AlignCenter, text);
    p.restore();
    p.setClipRect(rest);
    p.fillRect(rest, Qt::white);
    p.setPen(barColor());
    p.drawText(inside, Qt::AlignCenter, text);
}

// --- status text -------------------------------------------------------

StatusText::StatusText(QWidget* parent) : QWidget(parent) {
    // The text is painted opaque over the whole control, so the background is
    // never erased first (no flicker as files go by).
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StatusText::setText(const QString& text) {
    text_ = text;
    repaint();
}

void StatusText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Text));
    // The text stays on one line; what does not fit is cut off at the widget's edge.
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

// --- progress dialog ---------------------------------------------------

ProgressDialog::ProgressDialog(SetupWindows& owner) : QDialog(nullptr), owner_(owner) {
    // The dialog has no parent, so SetupWindows has to delete it. It reads the monochrome flag
    // while being built, which means the state must hold the display facts by then.
    setObjectName(QString::number(kDlgProgress));
    setWindowTitle(kSetupDialogCaption);
    setModal(false);
    setFixedSize(DLG_X(190), DLG_Y(100));
    QFont f("Helvetica");
    f.setPointSize(8);
    setFont(f);
    bar_ = new BarControl(this, owner.state().monochrome);
    bar_->setObjectName("401");
    bar_->setGeometry(DLG_X(5), DLG_Y(65), DLG_X(180), DLG_Y(15));
    // The lines sit 12 units apart, at 6, 24, 42 and 60 pixels from the top. Their ids count up
    // from kStatusLine1, and line() relies on that to turn an id back into an index.
    for (int i = 0; i < 4; ++i) {
        lines_[std::size_t(i)] = new StatusText(this);
        lines_[std::size_t(i)]->setObjectName(QString::number(kStatusLine1 + i));
        lines_[std::size_t(i)]->setGeometry(DLG_X(3), DLG_Y(4 + 12 * i), DLG_X(190), DLG_Y(10));
    }
    label(this, 0, "Press F3 to exit Install.", 3, 52, 180, 10);
    QPushButton* cancel = button(this, 2, "Cancel", 75, 83);
    connect(cancel, &QPushButton::clicked, this, [this] { owner_.postExitRequest(); });
}

// An id outside the four lines gives null, which callers must check.
StatusText* ProgressDialog::line(int id) const {
    if (id < kStatusLine1 || id > kStatusLine4) return nullptr;
    return lines_[std::size_t(id - kStatusLine1)];
}

// Keys other than F3 go on to QDialog, whose handling of Escape calls reject().
void ProgressDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F3) {
        owner_.postExitRequest();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Escape asks as Cancel does instead of closing the dialog.
void ProgressDialog::reject() { owner_.postExitRequest(); }

// --- main window -------------------------------------------------------

AppWindow::AppWindow(SetupWindows& owner) : QWidget(nullptr), owner_(owner) {
    setObjectName("1000");
    resize(0, 0);
}

// postExitRequest finds this slot by its name and int parameter at run time, so renaming it would
// still compile but stop the exit request from arriving. Other command ids are ignored.
void AppWindow::command(int id) {
    if (id == kCmdExitRequest) owner_.exitRequest();
}

// --- UI service --------------------------------------------------------

MsgAnswer QtSetupUi::messageBox(const MessageBox& box) {
    QMessageBox mb(QApplication::activeWindow());
    mb.setObjectName("messagebox");
    mb.setWindowTitle(qs(box.caption));
    mb.setText(qs(box.text));
    switch (box.icon) {
        case MsgIcon::Exclamation: mb.setIcon(QMessageBox::Warning); break;
        case MsgIcon::Question: mb.setIcon(QMessageBox::Question); break;
        case MsgIcon::Information: mb.setIcon(QMessageBox::Information); break;
        case MsgIcon::Stop: mb.setIcon(QMessageBox::Critical); break;
        case MsgIcon::None: break;
    }
    // A system-modal box blocks all windows of the program, any other box only its parent window
    // and that window's ancestors.
    mb.setWindowModality(box.systemModal ? Qt::ApplicationModal : Qt::WindowModal);
    switch (box.buttons) {
        case MsgButtons::Ok: mb.setStandardButtons(QMessageBox::Ok); break;
        case MsgButtons::OkCancel: mb.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MsgButtons::YesNo:
            mb.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            // The setup's one question is whether to leave: staying is the default.
            mb.setDefaultButton(QMessageBox::No);
            break;
        case MsgButtons::YesNoCancel:
            mb.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case MsgButtons::RetryCancel: mb.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
    }
    // The box is placed only now because its button widgets exist only once the standard buttons
    // are set, and their texts are to be translated as well.
    UI_PlaceDialog(&mb, &owner_.state().script, owner_.screen());
    // Any result without a case of its own, Cancel included, is answered as Cancel.
    switch (mb.exec()) {
        case QMessageBox::Yes: return MsgAnswer::Yes;
        case QMessageBox::No: return MsgAnswer::No;
        case QMessageBox::Retry: return MsgAnswer::Retry;
        case QMessageBox::Ok: return MsgAnswer::Ok;
        default: return MsgAnswer::Cancel;
    }
}

// Qt keeps override cursors on a stack, so each call with true needs one with false to bring the
// old cursor back.
void QtSetupUi::waitCursor(bool on) {
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
}

// Builds the disk dialog or, for any other id, the one-line destination dialog, and runs it
// modally. Cancel and Escape give no value, whereas OK on an empty field gives an empty string.
std::optional<std::string> QtSetupUi::askText(const TextQuestion& q) {
    QDialog* d = nullptr;
    QLineEdit* edit = nullptr;
    if (q.dialog == kDlgDisk) {
        d = newDialog(kDlgDisk, qs(q.caption), 200, 80);
        label(d, 10, qs(q.prompt), 6, 6, 188, 10);
        label(d, kIdDiskLabel, qs(q.detail), 6, 18, 188, 10);
        edit = new QLineEdit(d);
        edit->setObjectName(QString::number(kIdDiskPath));
        edit->setGeometry(DLG_X(6), DLG_Y(34), DLG_X(188), DLG_Y(12));
        QApplication::beep();
    } else {
        // A question without a dialog id or prompt gets the destination dialog's id and "Copy
        // to:".
        d = newDialog(q.dialog ? q.dialog : kDlgDestination, qs(q.caption), 200, 70);
        label(d, 0, qs(q.prompt.empty() ? "Copy to:" : q.prompt), 6, 8, 40, 10);
        edit = new QLineEdit(d);
        edit->setObjectName(QString::number(kIdDestinationEdit));
        edit->setGeometry(DLG_X(48), DLG_Y(6), DLG_X(146), DLG_Y(12));
    }
    // The pixel height is turned back into units to keep the buttons 22 units above the bottom
    // edge: 120 pixels are 80 units, so y is 58; 105 pixels are 70 units, so y is 48.
    QPushButton* ok = button(d, 1, "OK", 50, d->height() * 8 / kBaseY - 22);
    QPushButton* cancel = button(d, 2, "Cancel", 110, d->height() * 8 / kBaseY - 22);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    UI_PlaceDialog(d, &owner_.state().script, owner_.screen());
    edit->setText(qs(q.text));
    edit->setCursorPosition(int(edit->text().size()));
    edit->setFocus();
    std::optional<std::string> out;
    // The text has to be read before the dialog is deleted, since the edit field goes with it.
    if (d->exec() == QDialog::Accepted) out = edit->text().toStdString();
    delete d;
    return out;
}

// Returns the index of the pressed button within q.buttons, not its control id, or -1 when the
// dialog is closed without a press.
int QtSetupUi::askChoice(const ChoiceQuestion& q) {
    QDialog* d = newDialog(q.dialog ? q.dialog : kDlgCopyError, qs(q.caption), 200, 80);
    label(d, kIdErrorText, qs(q.text), 6, 6, 188, 44);
    // Dialog 19 numbers its buttons 5, 6 and 4 (Retry, Ignore, Exit).
    static const int ids[] = {5, 6, 4};
    int chosen = -1;
    for (std::size_t i = 0; i < q.buttons.size(); ++i) {
        // The first three buttons take their ids from the table and later ones count from 103. The
        // second button, for instance, is control 6 at x = 76 units.
        int id = i < 3 ? ids[i] : int(100 + i);
        QPushButton* b = button(d, id, qs(q.buttons[i]), 20 + 56 * int(i), 58);
        if (int(i) == q.defaultButton) b->setDefault(true);
        // chosen is captured by reference, which holds because the dialog is run and deleted
        // before this function returns.
        QObject::connect(b, &QPushButton::clicked, d, [d, &chosen, i] {
            chosen = int(i);
            d->accept();
        });
    }
    UI_PlaceDialog(d, &owner_.state().script, owner_.screen());
    d->exec();
    delete d;
    return chosen;
}

// --- the windows of a run ----------------------------------------------

SetupWindows::SetupWindows(SetupState& state) : state_(state), main_(new AppWindow(*this)), ui_(*this) {
    // The service that was set before is kept so that the destructor can put it back.
    prevUi_ = UI_SetService(&ui_);
    UI_ProgressSetView(this);
    // Lets waiting clicks, keys and queued commands through, then tells the caller whether to go
    // on: false once the state's quit flag is set.
    state_.servicePending = [this] {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return !state_.quit;
    };
}

// Everything that points to this object is detached before the windows are deleted, so no progress
// call or question can reach a deleted widget. The state outlives this object and must not keep
// the lambda, which holds this.
SetupWindows::~SetupWindows() {
    state_.servicePending = nullptr;
    UI_ProgressSetView(nullptr);
    UI_SetService(prevUi_);
    delete progress_;
    delete main_;
}

void SetupWindows::postExitRequest() {
    // The queued call runs from event processing after the key or click handler has returned, not
    // inside that handler.
    QMetaObject::invokeMethod(main_, "command", Qt::QueuedConnection, Q_ARG(int, kCmdExitRequest));
}

void SetupWindows::exitRequest() {
    if (SETUP_ExitRequest(state_)) main_->hide();
}

// An existing dialog is used again, but its place and texts are brought up to date from the state
// and script each time.
void SetupWindows::progressShown() {
    if (!progress_) progress_ = new ProgressDialog(*this);
    UI_PlaceDialog(progress_, &state_.script, screen());
    progress_->show();
}

void SetupWindows::progressClosed() {
    if (!progress_) return;
    progress_->hide();
    // deleteLater keeps the object alive until the event loop can delete it, in case one of its
    // own handlers is still running. Clearing the pointer at once makes later updates do nothing
    // and the next progressShown build a new dialog.
    progress_->deleteLater();
    progress_ = nullptr;
}

// Updates that come without a dialog or with an unknown line id are dropped.
void SetupWindows::statusChanged(int line, const std::string& text) {
    if (progress_)
        if (StatusText* s = progress_->line(line)) s->setText(qs(text));
}

void SetupWindows::barChanged(long range, long pos) {
    if (!progress_) return;
    // Each setter repaints at once, so unchanged values are skipped to avoid needless drawing.
    if (progress_->bar()->range() != range) progress_->bar()->setRange(range);
    if (progress_->bar()->pos() != pos) progress_->bar()->setPos(pos);
}

int SETUP_RunWindows(SetupState& state, const std::string& currentDir, const std::string& programDir) {
    int w = 0, h = 0, bits = 24;
    if (!SETUP_DisplayOverride(w, h, bits)) {
        // Without an override the primary screen decides; with no screen at all, 640 x 480 at 24
        // bits is assumed.
        QScreen* s = QGuiApplication::primaryScreen();
        QRect g = s ? s->geometry() : QRect(0, 0, 640, 480);
        w = g.width();
        h = g.height();
        bits = s ? s->depth() : 24;
    }
    state.screenWidth = w;
    state.screenHeight = h;
    state.monochrome = bits == 1;
    // The state must be filled in before this, as the windows read screen size and monochrome from
    // it. The object lives until SETUP_Run has returned and then detaches itself.
    SetupWindows windows(state);
    return SETUP_Run(state, currentDir, programDir);
}

}  // namespace hm
