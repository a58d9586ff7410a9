// Every dialog and small window of the viewer, drawn with the dialog font
// as a 96 and a 144 dpi screen gives it: no text may be wider than its box.
// With HM_TEXTFIT_SHOTS set to a folder, each is also saved there as a PNG.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include "codecs/codec.h"
#include "shell/file_dialog.h"
#include "formats/loadinfo.h"
#include "platform/strings.h"
#include "shell/views/about_box.h"
#include "shell/views/batch_dialog.h"
#include "shell/views/capture_view.h"
#include "shell/views/controls_widgets.h"
#include "shell/views/loadinfo_window.h"
#include "shell/views/print_views.h"
#include "shell/views/sysinfo_dialog.h"
#include "shell/views/tests/gui_support.h"

namespace hm::test {
namespace {

// Collects every text that is too wide in fails_ and leaves the verdict to the end of the test, so
// one run names all the offenders at both sizes.
class TextFit : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        savedFont_ = QApplication::font();
        setDisplay(1024, 768, 24);
    }
    void TearDown() override {
        GUI_LogTexts(false);
        // The font is put back first and the dialog units are worked out again last, once the
        // frame is gone. Units left over from the 144 dpi font would change the size of dialogs in
        // later tests.
        QApplication::setFont(savedFont_);
        GuiTest::TearDown();
        GUI_InitDialogUnits();
    }
    // The stock widgets of `w`, then the texts its own painting drew.
    void check(QWidget* w, const std::string& name) {
        w->show();
        settle();
        // Logging starts after the window has settled, so the painting caused by show() is left
        // out and the grab supplies the texts.
        GUI_LogTexts(true);
        const QImage shot = w->grab().toImage();
        for (QWidget* c : w->findChildren<QWidget*>()) {
            // isVisibleTo asks whether the child would show along with `w`; controls the dialog
            // has hidden are not measured. A text exactly as wide as its box passes.
            if (!c->isVisibleTo(w)) continue;
            int box = 0;
            const int need = GUI_TextNeed(c, &box);
            if (need > box)
                fails_.push_back(name + " at " + std::to_string(dpi_) + " dpi: \"" + c->property("text").toString().toStdString() +
                                 "\" needs " + std::to_string(need) + " pixels, has " + std::to_string(box));
        }
        for (const DrawnText& t : GUI_TakeTextLog())
            if (t.needed > t.width)
                fails_.push_back(name + " at " + std::to_string(dpi_) + " dpi: \"" + t.text.toStdString() + "\" needs " +
                                 std::to_string(t.needed) + " pixels, has " + std::to_string(t.width));
        GUI_LogTexts(false);
        const QString dir = qEnvironmentVariable("HM_TEXTFIT_SHOTS");
        if (!dir.isEmpty()) shot.save(QStringLiteral("%1/%2-%3.png").arg(dir, QString::fromStdString(name)).arg(dpi_));
        w->hide();
    }
    void atDpi(int dpi) {
        dpi_ = dpi;
        QFont f = savedFont_;
        // The size is always taken from the saved font, so the steps do not multiply: 9 points
        // become 13.5 at 144 dpi. A font set in pixels reports a point size of -1, and 9 is used
        // instead.
        f.setPointSizeF((savedFont_.pointSizeF() > 0 ? savedFont_.pointSizeF() : 9) * dpi / 96.0);
        QApplication::setFont(f);
        // makeFrame() is not used because it resizes to 600 x 440, and the local bar is to be
        // measured at the size the frame gives itself.
        frame = std::make_unique<FrameWindow>();  // sets the dialog units from the font
        UI_SetService(&ui);
        frame->show();
        settle();
    }

    std::vector<std::string> fails_;
    QFont savedFont_;
    int dpi_ = 96;
};

TEST_F(TextFit, EveryDialogAt96And144Dpi) {
    QTemporaryDir empty;
    for (int dpi : {96, 144}) {
        atDpi(dpi);
        FrameWindow& f = *frame;
        {
            BatchDialog d(&f, QString::fromStdString(sourcePath("samples")));
            check(&d, "batch");
            BatchDialog none(&f, empty.path());
            check(&none, "batch-no-files");
        }
        {
            SettingsDialogWidget d(&f);
            check(&d, "settings");
        }
        {
            SysInfoDialog d(&f, SYS_ViewerFacts(&f));
            check(&d, "sysinfo");
        }
        {
            CaptureOptionsDialog d(&f);
            check(&d, "capture-options");
        }
        {
            PrintDialog d(&f, true);
            check(&d, "print");
            PrinterSetupDialog s(&f);
            check(&s, "printer-setup");
            PrintProgressDialog p(&f, QStringLiteral("Printing..."));
            check(&p, "print-progress");
        }
        for (int flags : {0, int(kFdSave)}) {
            FileDialogModel m("Select a file", flags, "*.BMP", sourcePath("samples/gradient.bmp"), 0x0104,
                              sourcePath("samples"));
            FileDialogWidget d(m, &f);
            check(&d, flags ? "file-save" : "file-open");
        }
        {
            LoadInfoWindow* w = f.loadInfoWindow();
            // The small sample only provides the record. Its figures are then raised to 8000 x
            // 6000 at 24 bits, which needs 8000 * 6000 * 3 = 144000000 bytes, so that long numbers
            // have to fit.
            LoadContext ctx(sourcePath("samples/gradient.bmp"), w);
            w->opened(ctx.record);
            ctx.record.width = 8000;
            ctx.record.height = 6000;
            ctx.record.bitsPerPixel = 24;
            ctx.record.palette = 0;
            ctx.record.memory = 144000000;
            ctx.ready();
            check(w, "loading");
            w->closed(ctx.record);
        }
        {
            ThermoWindow* t = f.thermometer();
            t->open(STR_Load(1304));
            check(t, "thermometer");
            t->close();
        }
        {
            // The local bar at the frame's own first size, on a 1024 x 768 screen.
            ASSERT_NE(f.openPath(QString::fromStdString(sourcePath("samples/gradient.bmp")), kFmtBmp), nullptr);
            settle();
            // The bar is grabbed directly because check() would hide it when done, and it has to
            // stay part of the live frame.
            GUI_LogTexts(true);
            f.localBar()->grab();
            for (const DrawnText& t : GUI_TakeTextLog())
                if (t.needed > t.width)
                    fails_.push_back("local bar at " + std::to_string(dpi) + " dpi: \"" + t.text.toStdString() + "\"");
            GUI_LogTexts(false);
        }
        {
            LOGO_Show(&f);
            ASSERT_NE(LOGO_Window(), nullptr);
            check(LOGO_Window(), "about");
            // The query installed by SetUp reads this flag, so the box believes Shift is held when
            // it is drawn again. The flag is cleared before the box closes, so the next round
            // starts without it.
            shift = true;
            check(LOGO_Window(), "about-credits");
            shift = false;
            LOGO_Close();
        }
        // The frame goes before the font changes, and the next round builds a new one with fresh
        // dialog units.
        frame.reset();
    }
    std::string all;
    for (const std::string& s : fails_) all += s + "\n";
    EXPECT_TRUE(fails_.empty()) << all;
}

}  // namespace
}  // namespace hm::test
