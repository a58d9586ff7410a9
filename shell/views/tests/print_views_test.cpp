// Printing and System Info as a user meets them: the dialogs, an open image
// printed to "PDF File" and "PostScript File" and the pages rendered back
// with Ghostscript, Cancel Print, and the report file.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <cstdlib>
#include <sys/stat.h>

#include "platform/errors.h"
#include "shell/views/image_view.h"
#include "shell/views/print_views.h"
#include "shell/views/sysinfo_dialog.h"
#include "shell/views/tests/gui_support.h"
#include "tests/support/test_support.h"

namespace hm::test {
namespace {

const std::string kGradient = sourcePath("samples/gradient.bmp");  // 96 x 64, 24 bits
const std::string kPalette = sourcePath("samples/palette.bmp");    // 160 x 120, 8 bits

// Print record, settings and hooks are reached through functions that hand out shared objects,
// which outlive a test. SetUp therefore puts the record and settings back to their defaults, and
// TearDown does the same for both sets of hooks.
class PrintView : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        PRINT_Record() = PrintRecord{};
        PRINT_Settings() = PrintSettings{};
    }
    void TearDown() override {
        // The hooks are dropped here because some of them refer to locals of the test body, as
        // onProgress and runInfo do, and those locals are already gone when TearDown runs.
        PRINT_Hooks() = PrintHooks{};
        SYS_Hooks() = SysInfoHooks{};
        GuiTest::TearDown();
    }
    // Runs Print with the dialog answered by `fill` and the output file `out`.
    void printWith(FrameWindow& f, const QString& printer, const QString& out,
                   std::function<void(PrintDialog&)> fill = nullptr) {
        PRINT_Record().printer = printer;
        // The hook takes the place of the modal dialog: `fill` edits the controls, accept() stores
        // them and true lets the job go on. Without a `fill` the dialog is accepted as it opens.
        // Both lambdas capture by value because the hooks stay installed after this method has
        // returned.
        PRINT_Hooks().runPrint = [fill](PrintDialog& d) {
            if (fill) fill(d);
            d.accept();
            return true;
        };
        PRINT_Hooks().outputFile = [out](const QString&) { return out; };
        f.command(kCmdPrint);
        settle();
    }
};

bool haveGs() { return std::system("gs --version >/dev/null 2>&1") == 0; }

std::optional<RgbImage> render(const QString& doc, const QString& png, int dpi) {
    const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r" + std::to_string(dpi) +
                            " -sOutputFile='" + png.toStdString() + "' '" + doc.toStdString() + "' >/dev/null 2>&1";
    // A failing Ghostscript run gives an empty optional, so the caller must test the result before
    // it touches the page.
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return readPng(png.toStdString());
}

// The rendered page holds the image's pixels in (left, top, w, h) of the
// page's pixels: the middle of every image pixel is compared, and the
// border just outside must be paper.
void expectImageAt(const RgbImage& page, const RgbImage& img, double left, double top, double w, double h,
                   int tolerance) {
    // Rows are packed, three bytes to a pixel with no padding. Nothing checks x and y, so the
    // image must lie at least two pixels inside the page for the border probes below.
    auto at = [&](int x, int y) {
        const std::size_t i = (std::size_t(y) * page.width + x) * 3;
        return std::array<int, 3>{page.rgb[i], page.rgb[i + 1], page.rgb[i + 2]};
    };
    int worst = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // Half a pixel is added to hit the middle. With the gradient at left 470 and 300 page
            // pixels wide, each image pixel covers 3.125 of them: column 0 is read at int(471.56)
            // = 471 and column 1 at int(474.69) = 474, clear of the blended edges.
            const int px = int(left + (x + 0.5) * w / img.width), py = int(top + (y + 0.5) * h / img.height);
            const auto got = at(px, py);
            const std::size_t i = (std::size_t(y) * img.width + x) * 3;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - int(img.rgb[i + c])));
        }
    EXPECT_LE(worst, tolerance);
    const std::array<int, 3> white{255, 255, 255};
    // One probe lies two pixels beyond the middle of each side, which catches an image drawn too
    // large or shifted. For the gradient at 470 with width 300 the left and right probes are at x
    // = 468 and x = 772.
    EXPECT_EQ(at(int(left) - 2, int(top + h / 2)), white);
    EXPECT_EQ(at(int(left + w) + 2, int(top + h / 2)), white);
    EXPECT_EQ(at(int(left + w / 2), int(top) - 2), white);
    EXPECT_EQ(at(int(left + w / 2), int(top + h) + 2), white);
}

TEST_F(PrintView, AnOpenImagePrintsToPdfAndPostScriptFilesUprightCentredAndSized) {
    if (!haveGs()) GTEST_SKIP() << "gs missing";
    struct Case {
        const char* printer;
        const std::string* image;
        const char* file;
    } cases[] = {{"PDF File", &kGradient, "page.pdf"},
                 {"PostScript File", &kGradient, "page.ps"},   // the image program
                 {"PostScript File", &kPalette, "page8.ps"},   // painted by the context
                 {"PDF File", &kPalette, "page8.pdf"}};
    FrameWindow& f = makeFrame();
    QTemporaryDir tmp;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        ImageView* v = f.openPath(QString::fromStdString(*k.image), kFmtBmp);
        ASSERT_TRUE(v);
        settle();
        // The reference is taken from the DIB the window holds, so the page is compared with what
        // the viewer would show and not with a second reading of the file.
        const RgbImage img = dibToRgb(*IMG_GetDib(v->model()));
        const QString out = tmp.filePath(k.file);
        printWith(f, k.printer, out, [](PrintDialog& d) {
            d.checkSize(kPrtPercentage);
            qobject_cast<QLineEdit*>(d.control(kPrtPercentEdit))->setText("200");
        });
        EXPECT_TRUE(ui.shown.empty()) << (ui.shown.empty() ? "" : ui.shown[0].text);
        ASSERT_TRUE(QFileInfo(out).isFile());
        // A4 at 300 dpi is 2480 x 3508 device pixels; 200 % of the natural
        // size (300 / 96 per pixel) is centred. Rendered at 150 dpi.
        const double w = img.width * 300 / 96 * 2, h = img.height * 300 / 96 * 2;
        // For the 96 x 64 gradient w is 600 and h is 400, so left is 940 and top is 1554. For the
        // 160 x 120 palette image they are 1000, 750, 740 and 1379.
        const double left = (2480 - w) / 2, top = (3508 - h) / 2;
        const QString png = tmp.filePath(QString(k.file) + ".png");
        auto page = render(out, png, 150);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->width, 1240);
        EXPECT_EQ(page->height, 1754);
        // Positions are cut to whole device pixels before halving, since the page is rendered at
        // half the printer's 300 dpi. That gives the palette image a top of 689.5. Each channel
        // may differ by up to 12 of 255.
        expectImageAt(*page, img, int(left) / 2.0, int(top) / 2.0, int(w) / 2.0, int(h) / 2.0, 12);
        if (std::string(k.file) == "page.pdf") {
            // Kept for a person to look at.
            const std::string keep = (QCoreApplication::applicationDirPath() + "/print_page.png").toStdString();
            // QFile::copy refuses to overwrite, so the page kept by an earlier run has to go
            // first.
            QFile::remove(QString::fromStdString(keep));
            QFile::copy(png, QString::fromStdString(keep));
            std::printf("rendered page: %s\n", keep.c_str());
        }
        v->subWindow()->close();
        settle();
    }
}

TEST_F(PrintView, CopiesReachBothFilePrinters) {
    if (!haveGs()) GTEST_SKIP() << "gs missing";
    FrameWindow& f = makeFrame();
    ASSERT_TRUE(f.openPath(QString::fromStdString(kGradient), kFmtBmp));
    settle();
    QTemporaryDir tmp;
    for (const char* printer : {"PDF File", "PostScript File"}) {
        SCOPED_TRACE(printer);
        const QString out = tmp.filePath(printer);
        printWith(f, printer, out, [](PrintDialog& d) {
            qobject_cast<QLineEdit*>(d.control(kPrtCopies))->setText("3");
        });
        // The %d makes Ghostscript write one numbered PNG per page, starting at 1, so copies are
        // counted as pages. copy3 present and copy4 absent together mean exactly three. The 10 dpi
        // only keeps the files small.
        const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r10 -sOutputFile='" +
                                tmp.filePath("copy%d.png").toStdString() + "' '" + out.toStdString() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_TRUE(QFileInfo(tmp.filePath("copy3.png")).isFile());
        EXPECT_FALSE(QFileInfo(tmp.filePath("copy4.png")).isFile());
        // The pages are removed because the second printer writes to the same names, and leftovers
        // would count for it.
        for (int i = 1; i <= 4; ++i) QFile::remove(tmp.filePath(QString("copy%1.png").arg(i)));
    }
}

TEST_F(PrintView, PrintFilesGetTheModeOfEveryFileWeWrite) {
    // 0666 less the umask, as a saved image; a file printed over keeps its mode.
    FrameWindow& f = makeFrame();
    ASSERT_TRUE(f.openPath(QString::fromStdString(kGradient), kFmtBmp));
    settle();
    QTemporaryDir tmp;
    // With umask 027 a new file gets 0666 & ~027 = 0640. The umask belongs to the whole process,
    // so the old one is put back at the end.
    const mode_t old = ::umask(027);
    for (const char* printer : {"PDF File", "PostScript File"}) {
        SCOPED_TRACE(printer);
        const QString out = tmp.filePath(printer), kept = tmp.filePath(QString(printer) + " kept");
        // The file is created empty and given 0604, a mode that 0666 less this umask cannot
        // produce. Finding 0604 afterwards shows that printing kept the mode and did not set it
        // anew.
        QFile(kept).open(QIODevice::WriteOnly);
        ::chmod(QFile::encodeName(kept).constData(), 0604);
        for (const QString& path : {out, kept}) printWith(f, printer, path, [](PrintDialog&) {});
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
    }
    ::umask(old);
}

TEST_F(PrintView, CancellingTheDialogOrTheFileOrTheJobPrintsNothing) {
    FrameWindow& f = makeFrame();
    ASSERT_TRUE(f.openPath(QString::fromStdString(kPalette), kFmtBmp));
    settle();
    QTemporaryDir tmp;
    const QString out = tmp.filePath("x.ps");

    PRINT_Record().printer = "PostScript File";
    // First way out: the dialog itself is refused. The output file hook is set all the same, so a
    // job that went on regardless would leave x.ps behind for the check at the end.
    PRINT_Hooks().runPrint = [](PrintDialog&) { return false; };
    PRINT_Hooks().outputFile = [out](const QString&) { return out; };
    f.command(kCmdPrint);
    EXPECT_TRUE(ui.shown.empty());

    printWith(f, "PostScript File", QString());  // the file dialog cancelled
    EXPECT_TRUE(ui.shown.empty());

    int steps = 0;
    PRINT_Hooks().onProgress = [&](PrintProgressDialog& d) {
        ++steps;
        // The cancel button is clicked once the bar has moved, so the job is stopped while under
        // way and not before it began. `steps` proves that the hook ran at all.
        if (d.barRight() > 0) d.findChild<QPushButton*>("2")->click();
    };
    printWith(f, "PostScript File", out);
    EXPECT_GT(steps, 0);
    // The first two ways out are silent; the stopped job alone reports, with one message. The
    // folder must then be empty, so the partly written file is gone too, and the frame must accept
    // input again.
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, ERR_MessageText(8213));
    EXPECT_TRUE(QDir(tmp.path()).isEmpty());
    EXPECT_TRUE(f.isEnabled());
}

TEST_F(PrintView, DialogSizeButtonsAndOk) {
    // The second argument decides whether the size controls exist: with true they are there, with
    // false control() returns null for them, as the later dialog shows.
    PrintDialog d(nullptr, true);
    for (int id : {1093, 1088, 1072, 1056, 1057, 1058, 1155, 1089, 1156, 1090, 1157, 1091, 1136, 1092, 1154, 1040,
                   1041, 1, 2, 1024, 1038})
        EXPECT_TRUE(d.control(id)) << id;
    EXPECT_TRUE(qobject_cast<QRadioButton*>(d.control(kPrtFullSize))->isChecked());
    for (int id : {1155, 1156, 1157}) {
        EXPECT_FALSE(d.control(id)->isEnabled());
        EXPECT_EQ(qobject_cast<QLineEdit*>(d.control(id))->text(), "100");
    }
    qobject_cast<QRadioButton*>(d.control(kPrtAspect))->click();
    // Choosing the aspect button enables its own edit field, while the field of another choice
    // stays disabled.
    EXPECT_TRUE(d.control(1156)->isEnabled());
    EXPECT_FALSE(d.control(1155)->isEnabled());
    qobject_cast<QLineEdit*>(d.control(1157))->setText("50");
    qobject_cast<QLineEdit*>(d.control(kPrtCopies))->setText("3");
    d.accept();
    // accept() alone stores the fields: the 50 typed into 1157 and the 3 copies show up in the
    // settings though no job was run.
    EXPECT_EQ(PRINT_Settings(), (PrintSettings{100, 50, 3}));
    EXPECT_EQ(PRINT_DialogCopies(), 3u);
    // The file printers always print to a file.
    PrintDialog again(nullptr, false);
    EXPECT_FALSE(again.control(kPrtFullSize));
    auto* printers = again.findChild<QComboBox*>("1088");
    printers->setCurrentText("PostScript File");
    EXPECT_TRUE(qobject_cast<QCheckBox*>(again.control(kPrtToFile))->isChecked());
    EXPECT_FALSE(again.control(kPrtToFile)->isEnabled());
    // Comparing just the last two names keeps the test independent of the printers installed on
    // the machine, which may come before them.
    EXPECT_EQ(PRINT_PrinterNames().mid(PRINT_PrinterNames().size() - 2), (QStringList{"PDF File", "PostScript File"}));
}

TEST_F(PrintView, SystemInfoShowsFactsWritesTheReportAndPrintsIt) {
    FrameWindow& f = makeFrame();
    QTemporaryDir tmp;
    const QString old = QDir::currentPath();
    // The report is written under a bare file name, so it lands in the current directory. That is
    // moved to the temporary folder and set back before the first assertion after the command, so
    // a failure there cannot leave it changed.
    QDir::setCurrent(tmp.path());
    // The expectations on the dialog sit inside the hook and would pass unnoticed if it were never
    // called; `ran` rules that out.
    bool ran = false;
    SYS_Hooks().runList = [&](SysListDialog& l) {
        EXPECT_EQ(l.windowTitle(), "List of Format DLL's");
        EXPECT_EQ(l.list()->count(), 0);  // no plugins in the test registry
    };
    SYS_Hooks().runInfo = [&](SysInfoDialog& d) {
        ran = true;
        EXPECT_EQ(d.fieldText(13), "Enhanced");
        EXPECT_EQ(d.fieldText(83), "640 x 480");
        EXPECT_EQ(d.fieldText(80), "Screen");
        EXPECT_FALSE(d.fieldText(10).isEmpty());
        EXPECT_GT(d.fieldText(31).toInt(), 3);
        EXPECT_FALSE(d.control(kSysShowScreen)->isEnabled());
        // The file button is clicked first, so its message is ui.shown[0] later on.
        qobject_cast<QPushButton*>(d.control(kSysFile))->click();
        qobject_cast<QPushButton*>(d.control(kSysListFormats))->click();
        if (haveGs()) {
            PRINT_Record().printer = "PostScript File";
            // printWith() does not fit here because it starts the job through the Print command,
            // while this one starts from the dialog's own button. The hooks are therefore set by
            // hand before the click.
            PRINT_Hooks().runPrint = [](PrintDialog& p) {
                p.accept();
                return true;
            };
            PRINT_Hooks().outputFile = [&](const QString&) { return tmp.filePath("report.ps"); };
            qobject_cast<QPushButton*>(d.control(kSysPrint))->click();
        }
    };
    f.command(kCmdSystemInfo);
    QDir::setCurrent(old);
    ASSERT_TRUE(ran);
    ASSERT_GE(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "System information written to file 'sysinfo.txt'");
    const std::vector<std::uint8_t> b = readFile(tmp.filePath("sysinfo.txt").toStdString());
    const std::string report(b.begin(), b.end());
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // report.
    EXPECT_EQ(report.rfind("Windows Info\n\tWindows Version: ", 0), 0u);
    EXPECT_NE(report.find("\tResolution: 640 x 480\n"), std::string::npos);
    if (haveGs()) {
        // Still one message: printing the report adds none to the one from the file button.
        EXPECT_EQ(ui.shown.size(), 1u);
        auto page = render(tmp.filePath("report.ps"), tmp.filePath("report.png"), 50);
        ASSERT_TRUE(page);
        int dark = 0;
        // Only the red byte of each pixel is looked at, which is enough for dark text on white
        // paper. Each comparison adds 0 or 1 to the count.
        for (std::size_t i = 0; i < page->rgb.size(); i += 3) dark += page->rgb[i] < 128;
        EXPECT_GT(dark, 200) << "the report's text is on the page";
    }
}

}  // namespace
}  // namespace hm::test
