// Printing: page sizes, the dialog's settings, the PostScript program byte
// for byte, failure messages, and what Ghostscript makes of our documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "image/dib.h"
#include "platform/errors.h"
#include "tasks/print.h"
#include "tasks/print_ps.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using test::TempDir;

// A printer context that records what the job sends.
class RecordingDevice : public PrintDevice {
public:
    PrinterCaps c;
    std::vector<std::string> passed;
    // Holds every call except passThrough, in order, so tests can compare the sequence of a whole
    // job. Raw blocks go to `passed` instead.
    std::vector<std::string> log;
    // Counted from 0 by the blocks accepted so far. A refused block is not recorded, so once the
    // failing index is reached, later calls fail as well.
    int failPassAt = -1;  // the call that fails, with `failWith`
    int failWith = kSpError;
    int drawResult = 1;

    const PrinterCaps& caps() const override { return c; }
    void setBounds(const PrintRect& r) override {
        // Logs the right and bottom edges instead of width and height: left 275 and width 2000 are
        // written as 275 and 2275.
        log.push_back("bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                      std::to_string(r.left + r.width) + " " + std::to_string(r.top + r.height));
    }
    void setCopies(unsigned n) override { log.push_back("copies " + std::to_string(n)); }
    int startDoc(const std::string& title, PrintMonitor*) override {
        log.push_back("start " + title);
        return 1;
    }
    int passThrough(std::span<const std::uint8_t> b) override {
        if (int(passed.size()) == failPassAt) return failWith;
        passed.emplace_back(b.begin(), b.end());
        // Success is the number of bytes taken, which is positive for any block with content,
        // while failures return `failWith`.
        return int(b.size());
    }
    int drawDib(const Dib&, int x, int y, int w, int h) override {
        log.push_back("draw " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                      std::to_string(h));
        // Zero or an error code here stands for a failed paint.
        return drawResult;
    }
    int textHeight() override { return 10; }
    int drawText(int x, int y, const std::string& t) override {
        log.push_back("text " + std::to_string(x) + " " + std::to_string(y) + " " + t);
        return 1;
    }
    int newFrame() override {
        log.push_back("page");
        return 1;
    }
    int endDoc() override {
        log.push_back("end");
        return 1;
    }
    void abortDoc() override { log.push_back("abort"); }
};

class CountingMonitor : public PrintMonitor {
public:
    std::vector<int> steps;
    int abortAfter = -1;  // keepGoing calls before the user cancels
    int calls = 0;
    void progress(int p) override { steps.push_back(p); }
    // With abortAfter at 3 the first three calls return true and the fourth false. At -1 the test
    // stops before the counter, so `calls` stays 0.
    bool keepGoing() override { return abortAfter < 0 || calls++ < abortAfter; }
};

// A page of 8.5 x 11 inches at 300 dpi. The PostScript driver name sends 24-bit pictures down the
// pass-through path, while 8-bit ones are painted.
PrinterCaps printer300() {
    PrinterCaps c;
    c.horzRes = 2550;
    c.vertRes = 3300;
    c.dpiX = c.dpiY = 300;
    c.driver = "PostScript";
    c.device = "Office";
    return c;
}

TEST(PrintSize, NaturalSizePercentageAndAspectAreCentred) {
    struct Case {
        unsigned h, v;
        PrintRect want;
    } cases[] = {
        {100, 100, {275, 900, 2000, 1500}},   // full size: 640 x 300 / 96, 480 x 300 / 96
        {50, 50, {775, 1275, 1000, 750}},     // percentage 50 halves both
        {100, 50, {275, 1275, 2000, 750}},    // aspect 100 / 50 keeps the width
        {200, 300, {-725, -600, 4000, 4500}}, // larger than the page: still centred
    };
    // The rectangle is centred by halving the space left over: (2550 - 2000) / 2 = 275 and (3300 -
    // 1500) / 2 = 900. For a picture larger than the page the same sum goes negative: (2550 -
    // 4000) / 2 = -725.
    for (const Case& k : cases) {
        PrintSettings s;
        s.hPercent = k.h;
        s.vPercent = k.v;
        EXPECT_EQ(PRINT_ImageRect(640, 480, printer300(), 96, 96, s), k.want) << k.h << "/" << k.v;
    }
    // Truncation at each step: 333 x 300 / 96 = 1040.6 -> 1040, then 33 % -> 343.
    PrintSettings s{33, 33, 1};
    const PrintRect r = PRINT_ImageRect(333, 97, printer300(), 96, 96, s);
    EXPECT_EQ(r.width, 343);
    // The height shows why the order of truncation matters: 303 x 33 / 100 is 99.99 and gives 99,
    // while a single division, 97 x 300 x 33 / 9600, would give 100.
    EXPECT_EQ(r.height, 99);  // 97 x 300 / 96 = 303.1 -> 303, then 33 % -> 99
}

TEST(PrintDialogModel, SizeButtonsEnableTheirEditsAndOkSetsPercentages) {
    // The map goes from control id to whether it is enabled. Full size turns all five off,
    // percentage turns on 1155 alone, and aspect turns on the other four.
    EXPECT_EQ(PRI_ControlStates(kPrtFullSize),
              (std::map<int, bool>{{1089, false}, {1090, false}, {1155, false}, {1156, false}, {1157, false}}));
    EXPECT_EQ(PRI_ControlStates(kPrtPercentage),
              (std::map<int, bool>{{1089, false}, {1090, false}, {1155, true}, {1156, false}, {1157, false}}));
    EXPECT_EQ(PRI_ControlStates(kPrtAspect),
              (std::map<int, bool>{{1089, true}, {1090, true}, {1155, false}, {1156, true}, {1157, true}}));

    // The texts are copies, percentage, then the two aspect values. Only those belonging to the
    // chosen size count: full size ignores 50, 10 and 20 and gives 100 by 100.
    EXPECT_EQ(PRI_SettingsOnOk(kPrtFullSize, "2", "50", "10", "20"), (PrintSettings{100, 100, 2}));
    EXPECT_EQ(PRI_SettingsOnOk(kPrtPercentage, "1", "50", "10", "20"), (PrintSettings{50, 50, 1}));
    EXPECT_EQ(PRI_SettingsOnOk(kPrtAspect, "3", "50", "100", "50"), (PrintSettings{100, 50, 3}));

    // Surrounding blanks and a plus sign are accepted. Anything else that is not a whole number
    // from 0 to 65535 reads as 0, so 0 may mean either a typed zero or bad input.
    for (auto [text, want] : std::vector<std::pair<const char*, unsigned>>{
             {"42", 42}, {" 7 ", 7}, {"+5", 5}, {"", 0}, {"-3", 0}, {"12x", 0}, {"65535", 65535}, {"65536", 0}})
        EXPECT_EQ(PRI_ReadUnsigned(text), want) << "'" << text << "'";
}

TEST(PrintPostScript, ColorPostScriptPrintersOnly) {
    struct Case {
        const char* driver;
        const char* device;
        int planes, bits, colors;
        bool want;
    } cases[] = {
        {"HP LaserJet PostScript", "lj", 1, 24, -1, true},
        {"generic", "PSCRIPT-office", 1, 24, -1, true},
        {"pscript", "", 3, 4, 16, true},          // 12 bits per pixel
        {"PostScript", "mono", 1, 1, 2, false},   // monochrome never takes the program
        {"PCL 5", "laser", 1, 24, -1, false},
        {"", "", 1, 24, -1, false},               // no names
    };
    // Either name is enough and case does not matter, but the device must also have more than one
    // bit per pixel, counted as planes times bits: 3 x 4 = 12 passes, 1 x 1 does not.
    for (const Case& k : cases) {
        PrinterCaps c;
        c.driver = k.driver;
        c.device = k.device;
        c.planes = k.planes;
        c.bitsPixel = k.bits;
        c.numColors = k.colors;
        EXPECT_EQ(PRINT_IsPostScript(c), k.want) << k.driver << "/" << k.device;
    }
}

// The smallest picture that shows both row order and channel order. A row has 9 bytes of pixels
// but is padded to 12 in the DIB, so a writer that sent whole stored rows would send too much.
Dib image3x2() {
    Dib d = DIB_Create(3, 2, 24, 0).take();
    // Stored bottom row first; pixels are B, G, R.
    const std::uint8_t bottom[] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00};
    const std::uint8_t top[] = {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(bottom), std::end(bottom), d.row(0).begin());
    std::copy(std::begin(top), std::end(top), d.row(1).begin());
    return d;
}

TEST(PrintPostScript, ThreeByTwoImageIsSentExactly) {
    test::Fixture fx;
    RecordingDevice dc;
    dc.c = printer300();
    CountingMonitor m;
    const Dib d = image3x2();
    // Only the size, 300 by 200, reaches the program; the origin 10, 20 appears in none of the
    // blocks below.
    ASSERT_GT(PRINT_Page(d, dc, PrintRect{10, 20, 300, 200}, m), 0);
    // Seven blocks come before the data, then each row as one block of hex digits and one newline,
    // then the trailer. The matrix [3 0 0 -2 0 2] puts the first row sent at y = 1, the lower edge
    // where y grows downward, which is why the bottom row can go first. Bytes are turned from B,
    // G, R to R, G, B: 12 34 56 is sent as 563412.
    const std::vector<std::string> want = {
        "/rgbstr 3 3 mul string def\n",
        "/read24 {currentfile rgbstr readhexstring pop}bd\n",
        "gs 300 200 0 0 CB\n",
        "save 0 0 translate 300 200 scale\n",
        "3 2 8 [3 0 0 -2 0 2]\n",
        "%%BeginData: 2 ASCII Lines\n",
        "{read24} false 3 colorimage\n",
        "FF000000FF000000FF", "\n",  // the bottom row first: red, green, blue
        "563412EFCDABFFFFFF", "\n",
        "%%EndData\nrestore\ngr\n",
    };
    EXPECT_EQ(dc.passed, want);
    EXPECT_TRUE(dc.log.empty()) << "nothing is painted beside the program";
    EXPECT_TRUE(fx.ui.shown.empty());
    EXPECT_EQ(m.steps, std::vector<int>{50});  // before the last row
}

TEST(PrintPostScript, RowsWiderThanOnePassThroughAreSplitWithTheSameBytes) {
    test::Fixture fx;
    RecordingDevice dc;
    dc.c = printer300();
    CountingMonitor m;
    const int width = 11000;  // 66000 hex digits a row
    Dib d = DIB_Create(width, 1, 24, 0).take();
    // Only red changes, following x modulo 256, so a digit lost or repeated at the split shifts
    // the text and is noticed.
    for (int x = 0; x < width; ++x) d.row(0)[x * 3 + 2] = std::uint8_t(x);
    ASSERT_GT(PRINT_PostScriptImage(d, 100, 1, dc, m), 0);
    // Seven blocks of setup, the row in two pieces plus its newline, and one trailer. The row
    // therefore starts at index 7.
    ASSERT_EQ(dc.passed.size(), 7u + 3u + 1u);
    EXPECT_EQ(dc.passed[7].size(), kPassThroughMax);
    EXPECT_EQ(dc.passed[8].size(), 66000u - kPassThroughMax);
    EXPECT_EQ(dc.passed[9], "\n");
    std::string want;
    for (int x = 0; x < width; ++x) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X0000", x & 0xFF);
        want += buf;
    }
    EXPECT_EQ(dc.passed[7] + dc.passed[8], want);
}

// The 24-bit cases fail at a chosen block: 0 to 3 lie in the setup, and 8 is the newline after the
// first row. The 8-bit cases are painted, so drawDib fails instead. A paint result of 0 carries no
// code of its own and gets the general message 8214.
TEST(PrintErrors, FailedOperationsShowTheirMessageAndDropTheJob) {
    struct Case {
        int bits;
        int passFails;  // -1: the paint fails instead
        int code;
        MessageId message;
    } cases[] = {
        {24, 0, kSpError, 8211}, {24, 8, kSpOutOfDisk, 8212}, {24, 3, kSpUserAbort, 8213},
        {24, 2, kSpOutOfMemory, 8210}, {24, 1, kSpAppAbort, 8214}, {8, -1, kSpOutOfMemory, 8210},
        {8, -1, 0, 8214},
    };
    for (const Case& k : cases) {
        test::Fixture fx;
        RecordingDevice dc;
        dc.c = printer300();
        if (k.passFails >= 0) {
            dc.failPassAt = k.passFails;
            dc.failWith = k.code;
        } else {
            dc.drawResult = k.code;
        }
        CountingMonitor m;
        EXPECT_EQ(PRINT_ImageJob(test::patternDib(4, 3, k.bits), "t", dc, 96, 96, PrintSettings{}, m), 0);
        // Exactly one message per failure: neither the layer that fails nor the one that drops the
        // job may add a second.
        ASSERT_EQ(fx.ui.shown.size(), 1u) << k.code;
        EXPECT_EQ(fx.ui.shown[0].text, ERR_MessageText(k.message));
        // The job has to end with abort; an "end" here would mean that a broken document was sent
        // off.
        EXPECT_EQ(dc.log.back(), "abort");
    }
}

TEST(PrintJob, EightBitImageOnPostScriptIsPaintedWithBoundsAndCopies) {
    test::Fixture fx;
    RecordingDevice dc;
    dc.c = printer300();
    CountingMonitor m;
    PrintSettings s{100, 100, 2};
    ASSERT_EQ(PRINT_ImageJob(test::patternDib(640, 480, 8, 256), "Photo", dc, 96, 96, s, m), 1);
    // Bounds and copies must be set before the document starts. The bounds are the corners of the
    // picture: 275 + 2000 = 2275 and 900 + 1500 = 2400.
    EXPECT_EQ(dc.log, (std::vector<std::string>{"bounds 275 900 2275 2400", "copies 2", "start Photo",
                                                "draw 275 900 2000 1500", "page", "end"}));
    // An 8-bit picture is left to drawDib even on a PostScript printer, so no raw block may be
    // sent.
    EXPECT_TRUE(dc.passed.empty());
    EXPECT_EQ(m.steps, (std::vector<int>{0, 50, 100}));
}

TEST(PrintJob, TitleIsTheCaptionCutAt128BytesOnACharacterBoundary) {
    EXPECT_EQ(PRINT_JobTitle("gradient.bmp"), "gradient.bmp");
    EXPECT_EQ(PRINT_JobTitle(std::string(200, 'a')), std::string(128, 'a'));
    // "é" is two bytes; the 128th byte would split one.
    const std::string caption = std::string(127, 'a') + "\xC3\xA9" + "b";
    // The two bytes of the accent are numbers 128 and 129. Keeping 128 bytes would leave half a
    // character, so the cut moves back to 127.
    EXPECT_EQ(PRINT_JobTitle(caption), std::string(127, 'a'));
}

// --- Our PostScript context and Ghostscript ------------------------------

bool haveGs() { return std::system("gs --version >/dev/null 2>&1") == 0; }

// Returns nothing when gs exits with an error. One alpha bit turns smoothing off, so the colors
// read back are exact, and at 72 dpi one pixel of the PNG is one point of the page.
std::optional<test::RgbImage> renderWithGs(const std::string& doc, const std::string& png, int dpi) {
    const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -dTextAlphaBits=1 -dGraphicsAlphaBits=1 "
                            "-r" + std::to_string(dpi) + " -sOutputFile='" + png + "' '" + doc + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return test::readPng(png);
}

std::array<std::uint8_t, 3> pixelAt(const test::RgbImage& img, int x, int y) {
    // Rows lie one after another without padding, three bytes a pixel, the top row first.
    const std::size_t at = (std::size_t(y) * img.width + x) * 3;
    return {img.rgb[at], img.rgb[at + 1], img.rgb[at + 2]};
}

// A 4 x 2 picture of distinct colors, printed four times its natural size
// on a 200 x 100 point page at 72 dpi: each pixel becomes a 20 x 20 block
// and the picture sits at (60, 30).
void expectPictureOnPage(const test::RgbImage& page, const Dib& dib) {
    // A page of another size ends this helper here, before pixels are read at fixed positions.
    ASSERT_EQ(page.width, 200);
    ASSERT_EQ(page.height, 100);
    const test::RgbImage want = test::dibToRgb(dib);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::size_t at = (std::size_t(y) * 4 + x) * 3;
            const std::array<std::uint8_t, 3> w = {want.rgb[at], want.rgb[at + 1], want.rgb[at + 2]};
            // Samples the middle of each block, 10 pixels in from its corner, so rounding at the
            // edges cannot matter. The first block covers x from 60 to 79 and is read at 70.
            EXPECT_EQ(pixelAt(page, 60 + x * 20 + 10, 30 + y * 20 + 10), w) << x << "," << y;
        }
    // The picture covers x 60 to 139 and y 30 to 69. These four points lie just outside it and
    // must be blank paper, which catches a picture that is too large or off centre.
    EXPECT_EQ(pixelAt(page, 59, 50), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(pixelAt(page, 141, 50), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(pixelAt(page, 100, 29), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(pixelAt(page, 100, 71), (std::array<std::uint8_t, 3>{255, 255, 255}));
}

TEST(PrintGhostscript, OurPostScriptRendersUprightCentredAndSized) {
    if (!haveGs()) GTEST_SKIP() << "gs missing";
    // 24 bits tests the pass-through program, the smaller depths the painting done by drawDib;
    // both must give the same page.
    for (int bits : {24, 8, 4, 1}) {
        test::Fixture fx;
        TempDir tmp;
        const std::string doc = tmp.file("page.ps");
        PostScriptDevice dc(doc, PaperSize{200, 100}, 72);
        CountingMonitor m;
        const Dib d = test::patternDib(4, 2, bits, bits == 24 ? 0 : 1u << bits);
        // 2000 percent makes the 4 x 2 picture 80 x 40 points, which centres at (60, 30). The line
        // break in the title would start a line of the program if it were written as it stands.
        ASSERT_EQ(PRINT_ImageJob(d, "Picture\nshowpage (1)", dc, 72, 72, PrintSettings{2000, 2000, 1}, m), 1);
        EXPECT_TRUE(fx.ui.shown.empty());
        const std::vector<std::uint8_t> bytes = test::readFile(doc);
        const std::string text(bytes.begin(), bytes.end());
        // A title is a comment's text and never a line of the program.
        EXPECT_NE(text.find("\n%%Title: Picture?showpage (1)\n"), std::string::npos);
        auto page = renderWithGs(doc, tmp.file("page.png"), 72);
        ASSERT_TRUE(page) << "gs failed on " << doc;
        // Adds the depth to failures reported inside the helper, which does not know it.
        SCOPED_TRACE(bits);
        expectPictureOnPage(*page, d);
    }
}

TEST(PrintGhostscript, PicturesWiderThanAPostScriptStringArePaintedWhole) {
    if (!haveGs()) GTEST_SKIP() << "gs missing";
    test::Fixture fx;
    TempDir tmp;
    // 21846 pixels of 3 bytes pass the 65535 bytes a string holds.
    const int width = 21846;
    // One pixel fewer, 21845, would fill a string exactly, so this is the narrowest picture that
    // passes the limit.
    Dib d = DIB_Create(width, 2, 24, 0).take();
    for (int x = 0; x < width; ++x) {
        std::span<std::uint8_t> bottom = d.row(0).subspan(x * 3);
        (x < width / 2 ? bottom[2] : bottom[0]) = 255;  // red, then blue
        d.row(1)[x * 3 + 1] = 255;                        // the top row green
    }
    const std::string doc = tmp.file("wide.ps");
    // The uneven resolutions used for the job squeeze the picture onto the page: 21846 x 72 / 8640
    // is 182 points wide, and 2 x 72 / 1 = 144, halved by the 50 percent, is 72 high. Each row is
    // thus 36 points tall.
    PostScriptDevice dc(doc, PaperSize{200, 100}, 72);
    CountingMonitor m;
    // 182 x 72 on the page, at (9, 14).
    ASSERT_EQ(PRINT_ImageJob(d, "wide", dc, 8640, 1, PrintSettings{100, 50, 1}, m), 1);
    auto page = renderWithGs(doc, tmp.file("wide.png"), 72);
    ASSERT_TRUE(page);
    // A quarter of the way along the bottom row, then three quarters, then the top row. Blue on
    // the right shows that the part of a row beyond the string limit is printed as well.
    EXPECT_EQ(pixelAt(*page, 9 + 45, 14 + 54), (std::array<std::uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(pixelAt(*page, 9 + 137, 14 + 54), (std::array<std::uint8_t, 3>{0, 0, 255}));
    EXPECT_EQ(pixelAt(*page, 100, 14 + 18), (std::array<std::uint8_t, 3>{0, 255, 0}));
}

TEST(PrintGhostscript, CancelledOrFailedJobsLeaveNoDocument) {
    test::Fixture fx;
    TempDir tmp;
    const std::string doc = tmp.file("page.ps");
    {
        // The device lives in its own block so that its destructor has run before the folder is
        // checked.
        PostScriptDevice dc(doc, PaperSize{200, 100}, 72);
        CountingMonitor m;
        // Forty rows are more than enough for the fourth keepGoing call to come before the job is
        // finished.
        m.abortAfter = 3;  // the user presses Cancel Print during the rows
        EXPECT_EQ(PRINT_ImageJob(test::patternDib(4, 40, 24), "x", dc, 72, 72, PrintSettings{}, m), 0);
    }
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, ERR_MessageText(8213));
    EXPECT_FALSE(std::filesystem::exists(doc));
    // Checks the whole folder, so a temporary file left under another name would be noticed too.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

    fx.ui.clear();
    // The folder does not exist, so the document cannot be created, and the job reports the
    // general message 8214.
    PostScriptDevice nowhere(tmp.file("missing/page.ps"), PaperSize{}, 300);
    CountingMonitor m;
    EXPECT_EQ(PRINT_ImageJob(test::patternDib(4, 4, 24), "x", nowhere, 96, 96, PrintSettings{}, m), 0);
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, ERR_MessageText(8214));
}

TEST(PrintRawQueue, DocumentIsSubmittedWithAnArgumentListAndRemoved) {
    test::Fixture fx;
    TempDir tmp;
    // A stand-in for lp that keeps its arguments and the document.
    const std::string fake = tmp.file("fake lp");
    {
        std::ofstream f(fake);
        // Writes each argument on its own line and copies the fifth, the document's path. The copy
        // is needed because the device removes its own file. The space in the script's name also
        // tests that the command is not split at blanks.
        f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << tmp.file("args") << "'\ncp \"$5\" '"
          << tmp.file("job.ps") << "'\n";
    }
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    std::string submitted;
    {
        // A queue name with a semicolon and blanks must arrive as one argument. If the command
        // went through a shell, it would be cut at the semicolon.
        RawQueueDevice dc("office; rm -rf /", "HP Color LaserJet PostScript", PaperSize{200, 100}, 72, fake);
        // Kept now, because the path is needed after the device is gone.
        submitted = dc.path();
        CountingMonitor m;
        ASSERT_EQ(PRINT_ImageJob(image3x2(), "x", dc, 72, 72, PrintSettings{}, m), 1);
    }
    EXPECT_TRUE(fx.ui.shown.empty());
    std::ifstream in(tmp.file("args"));
    std::stringstream args;
    args << in.rdbuf();
    // One line for each argument: -d, the queue name unchanged, -o, raw and the document's path.
    EXPECT_EQ(args.str(), "-d\noffice; rm -rf /\n-o\nraw\n" + submitted + "\n");
    EXPECT_FALSE(std::filesystem::exists(submitted));
    const std::vector<std::uint8_t> job = test::readFile(tmp.file("job.ps"));
    const std::string text(job.begin(), job.end());
    // The last row followed by the trailer shows that the document was complete when the queue
    // command ran.
    EXPECT_NE(text.find("563412EFCDABFFFFFF\n%%EndData\nrestore\ngr\n"), std::string::npos);

    // A queue that refuses the job is reported.
    {
        // /bin/false ignores its arguments and exits with a failure, which must give the same
        // message, 8211, as kSpError from a device.
        RawQueueDevice dc("office", "PostScript", PaperSize{200, 100}, 72, "/bin/false");
        CountingMonitor m;
        EXPECT_EQ(PRINT_ImageJob(image3x2(), "x", dc, 72, 72, PrintSettings{}, m), 0);
    }
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, ERR_MessageText(8211));
}

}  // namespace
}  // namespace hm
