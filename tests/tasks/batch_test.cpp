/*
 * Tests batch conversion from names and file lists up to whole runs, and the conversion of a
 * single image window. The run tests write small BMP files into a temporary folder, pass BAT_Run()
 * a job of input and output names, then check the result, the files left behind and the messages
 * recorded by the fixture's UI. KeyHost scripts the Escape key, and fx.ui.answers scripts the
 * replies to error questions. The window tests call BAT_ConvertImage() directly and compare pixels
 * with a reference. Load and save formats are global settings, so the fixture sets them before
 * each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "color/convert.h"
#include "formats/registry.h"
#include "platform/errors.h"
#include "tasks/batch.h"
#include "tasks/batch_state.h"
#include "tasks/window_colors.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

// The members are built before SetUp() runs, so the formats are chosen after the Fixture has
// rebuilt the registry and reset the settings.
class BatchRun : public ::testing::Test {
protected:
    void SetUp() override {
        FMT_SetLoadFormat(kFmtBmp);
        FMT_SetSaveFormat(kFmtGif);
    }
    // A BMP file of the pattern at `bits`.
    void writeBmp(const std::string& name, int bits, int w = 24, int h = 16) {
        // The save format is global: it is switched to BMP for this one file and then set back to
        // the GIF output that the tests expect.
        FMT_SetSaveFormat(kFmtBmp);
        ASSERT_TRUE(FMT_Save(tmp.file(name), test::patternDib(w, h, bits), 4, 0, bits));
        FMT_SetSaveFormat(kFmtGif);
    }
    test::Fixture fx;
    test::TempDir tmp;
};

// A host that answers Escape on the n-th drain (0: never) and counts pauses.
struct KeyHost : HeadlessBatchHost {
    int escapeAt = 0, drains = 0, pauses = 0;
    bool escapeInPause = false;
    // The count rises before the comparison, so the first call is drain 1 and an escapeAt of 0
    // never matches.
    bool escapePressed() override { return ++drains == escapeAt; }
    // Returning true stands for Escape typed during the pause, which ends the run.
    bool pauseAfterFailure() override {
        ++pauses;
        return escapeInPause;
    }
};

TEST(BatchNames, OutputNamesAndUpperCase) {
    EXPECT_EQ(BAT_OutputName("photo.gif", "BMP"), "photo.BMP");
    EXPECT_EQ(BAT_OutputName("my.photo.gif", "BMP"), "my.BMP");  // up to the first "."
    EXPECT_EQ(BAT_OutputName("README", "GIF"), "README.GIF");
    EXPECT_EQ(BAT_UpperCase("photo.gif"), "PHOTO.GIF");
    EXPECT_EQ(BAT_UpperCase("caf\xc3\xa9-1.bmp"), "CAF\xc3\xa9-1.BMP");  // only a..z change
}

TEST_F(BatchRun, ListsMatchingFilesSortedAndEverythingForListAll) {
    EXPECT_TRUE(BAT_ListFiles(tmp.path().string(), kFmtBmp).empty());
    // The contents are no valid image of any kind, so the listing has to go by name alone. The
    // mixed case checks that "A.BMP" matches as well.
    for (const char* n : {"b.bmp", "A.BMP", "c.gif", "noext"}) test::writeFile(tmp.file(n), {1, 2, 3});
    // A folder with a matching extension must stay out of both lists.
    std::filesystem::create_directory(tmp.file("sub.bmp"));
    EXPECT_EQ(BAT_ListFiles(tmp.path().string(), kFmtBmp), (std::vector<std::string>{"A.BMP", "b.bmp"}));
    EXPECT_EQ(BAT_ListFiles(tmp.path().string(), kFmtAll),
              (std::vector<std::string>{"A.BMP", "b.bmp", "c.gif", "noext"}));
    // A file without an extension gets "." and the output extension.
    EXPECT_EQ(BAT_OutputName("noext", FMT_GetExtension(kFmtGif)), "noext.GIF");
}

TEST_F(BatchRun, ColorsListFollowsTheOutputFormat) {
    for (const BatchColorEntry& e : BAT_ColorEntries(kFmtGif)) {
        EXPECT_NE(FMT_SaveOptions(kFmtGif, e.colorClass), 0);
        // The string number follows from the class: class 2 would give 16647 here. CEG output uses
        // its own range, starting at 16641 for class 0.
        EXPECT_EQ(e.stringId, 16645 + e.colorClass);
    }
    const std::vector<BatchColorEntry> ceg = BAT_ColorEntries(kFmtCeg);
    ASSERT_FALSE(ceg.empty());
    for (const BatchColorEntry& e : ceg) EXPECT_EQ(e.stringId, 16641 + e.colorClass);
}

TEST_F(BatchRun, ConvertsEveryEntryThroughUpperCasedNames) {
    writeBmp("one.bmp", 8);
    writeBmp("two.bmp", 24);
    BatchOptions o;
    o.colorClass = 2;  // 256 colors
    // The files on disk have lower-case names while the job holds upper-case ones, so the run must
    // find "one.bmp" when given "ONE.BMP".
    BatchJob job = {{BAT_UpperCase("one.bmp"), BAT_UpperCase(BAT_OutputName("one.bmp", "GIF"))},
                    {BAT_UpperCase("two.bmp"), BAT_UpperCase(BAT_OutputName("two.bmp", "GIF"))}};
    const int runs = BAT_GetRunsCount();
    HeadlessBatchHost host;
    const BatchResult r = BAT_Run(job, o, host, tmp.path().string());
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.converted, 2);
    // The counter goes up once per run, not once per file.
    EXPECT_EQ(BAT_GetRunsCount(), runs + 1);
    EXPECT_FALSE(BAT_IsRunning());
    for (const char* out : {"ONE.GIF", "TWO.GIF"}) {
        FMT_SetLoadFormat(kFmtGif);
        Dib d;
        ASSERT_TRUE(test::loadFile(tmp.file(out), &d)) << out;
        EXPECT_EQ(d.width(), 24);
        // The 24-bit input must come out with 8 bits too, because class 2 asks for 256 colors.
        EXPECT_EQ(d.bitCount(), 8);
    }
    // A run without failures shows no message itself; the closing one comes from BAT_ReportEnd().
    EXPECT_TRUE(fx.ui.shown.empty());
    BAT_ReportEnd(r.complete);
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].caption, "BATCH");
    EXPECT_EQ(fx.ui.shown[0].text, "Batch Processing Complete");
}

TEST_F(BatchRun, EscapeStopsBetweenFilesButNotAfterTheLast) {
    for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) writeBmp(n, 8);
    BatchOptions o;
    o.colorClass = 2;
    BatchJob job = {{"A.BMP", "A.GIF"}, {"B.BMP", "B.GIF"}, {"C.BMP", "C.GIF"}};
    {
        KeyHost host;
        host.escapeAt = 1;  // the check before the second file
        const BatchResult r = BAT_Run(job, o, host, tmp.path().string());
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(r.converted, 1);
        EXPECT_TRUE(std::filesystem::exists(tmp.file("A.GIF")));
        EXPECT_FALSE(std::filesystem::exists(tmp.file("B.GIF")));
    }
    {
        KeyHost host;
        // Three files have only two gaps between them, so a third drain can't fall before a file.
        // The outputs of the first run are still there, and A.GIF must be converted again for the
        // count to reach 3.
        host.escapeAt = 3;  // typed after the last file
        const BatchResult r = BAT_Run(job, o, host, tmp.path().string());
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.converted, 3);
    }
    {
        // Deselected every row: nothing opened, and the run is complete.
        KeyHost host;
        const BatchResult r = BAT_Run({}, o, host, tmp.path().string());
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.converted + r.failed, 0);
    }
}

TEST_F(BatchRun, FailedLoadPausesAndEscapeInThePauseAborts) {
    writeBmp("a.bmp", 8);
    // The "BM" signature is right, but five bytes are too few for a BMP header, so the load fails.
    test::writeFile(tmp.file("bad.bmp"), {'B', 'M', 9, 9, 9});
    writeBmp("c.bmp", 8);
    BatchOptions o;
    o.colorClass = 2;
    BatchJob job = {{"A.BMP", "A.GIF"}, {"BAD.BMP", "BAD.GIF"}, {"C.BMP", "C.GIF"}};
    KeyHost host;
    // "No" declines to cancel, so the run goes on to the pause and then to C.BMP.
    fx.ui.answers = {MsgAnswer::No};
    BatchResult r = BAT_Run(job, o, host, tmp.path().string());
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.converted, 2);
    EXPECT_EQ(host.pauses, 1);
    // Failed inputs are listed under the name used in the job, not the one on disk.
    ASSERT_EQ(r.failedInputs, std::vector<std::string>{"BAD.BMP"});
    // While running, the loader's error asks whether to cancel.
    ASSERT_FALSE(fx.ui.shown.empty());
    EXPECT_NE(fx.ui.shown[0].text.find("\n\nCancel Batch?"), std::string::npos);
    EXPECT_EQ(fx.ui.shown[0].buttons, MsgButtons::YesNo);

    // The first run left this file; without removing it, the last check could not tell whether the
    // second run had stopped in time.
    std::filesystem::remove(tmp.file("C.GIF"));
    KeyHost escaping;
    escaping.escapeInPause = true;
    fx.ui.answers = {MsgAnswer::No};
    r = BAT_Run(job, o, escaping, tmp.path().string());
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("C.GIF")));
}

TEST_F(BatchRun, CancelBatchYesStopsBeforeConvertingTheFile) {
    writeBmp("a.bmp", 8);
    test::writeFile(tmp.file("bad.bmp"), {'B', 'M', 9, 9, 9});
    writeBmp("c.bmp", 8);
    BatchOptions o;
    o.colorClass = 2;
    BatchJob job = {{"A.BMP", "A.GIF"}, {"BAD.BMP", "BAD.GIF"}, {"C.BMP", "C.GIF"}};
    KeyHost host;
    // "Yes" cancels at the error question itself, so neither the pause nor C.BMP is reached. A.BMP
    // was already converted and still counts.
    fx.ui.answers = {MsgAnswer::Yes};
    const BatchResult r = BAT_Run(job, o, host, tmp.path().string());
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.converted, 1);
    EXPECT_EQ(host.pauses, 0);  // stopped right after the load
    EXPECT_FALSE(std::filesystem::exists(tmp.file("C.GIF")));
    // The cancel request must not outlast the run, or it could affect a later one.
    EXPECT_EQ(ERR_GetBatchCancel(), 0);
    BAT_ReportEnd(r.complete);
    EXPECT_EQ(fx.ui.lastText(), "Batch Processing Aborted");
}

// An image window holding `dib` as depth class `depth`.
void load(ImageWindow& w, Dib dib, int depth) {
    IMG_SetDib(w, std::move(dib));
    IMG_SetFlag(w, kImgColor, true);
    // The depth class is stored apart from the DIB, so the two may differ: the next test marks a
    // 24-bit DIB as 32.
    IMG_SetField(w, kFieldBitDepth, depth);
}

TEST_F(BatchRun, ThirtyTwoToTwentyFourChangesOnlyTheClass) {
    ImageWindow w;
    load(w, test::patternDib(20, 10, 24), 32);
    // The conversion works on the window itself, so the reference pixels are copied first.
    const Dib before = IMG_CopyDib(w);
    BatchOptions o;
    o.colorClass = 4;
    ASSERT_TRUE(BAT_ConvertImage(w, o, kFmtTga, kFmtTga));
    EXPECT_EQ(IMG_GetField(w, kFieldBitDepth), 24);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(before), test::dibToRgb(*IMG_GetDib(w))), 0);
    EXPECT_EQ(IMG_GetField(w, kFieldFormatIndex), kFmtTga);
}

TEST_F(BatchRun, MonochromeAndSixteenBitAlwaysUseTheFlatCut) {
    for (int cls : {0, 3}) {
        const int target = BAT_ClassDepth(cls);
        ImageWindow batch, flat;
        load(batch, test::patternDib(33, 17, 24), 24);
        // patternDib() is deterministic, so both windows start with equal pixels and any later
        // difference comes from the conversion.
        load(flat, test::patternDib(33, 17, 24), 24);
        BatchOptions o;
        o.colorClass = cls;
        o.flatCut = 0;  // "Optimized Cut" chosen
        ASSERT_TRUE(BAT_ConvertImage(batch, o, kFmtBmp, kFmtTif));
        ASSERT_TRUE(CMD_FlatCut(flat, target));
        EXPECT_EQ(IMG_GetField(batch, kFieldBitDepth), target);
        // Exactly 0 is required: it means equal pixels, while -1 would mean unequal sizes.
        EXPECT_EQ(test::maxDifference(test::dibToRgb(*IMG_GetDib(flat)), test::dibToRgb(*IMG_GetDib(batch))), 0)
            << "class " << cls;
    }
    // 256 colors with "Optimized Cut" is the median cut, not the flat palette.
    ImageWindow batch, flat;
    load(batch, test::patternDib(33, 17, 24), 24);
    load(flat, test::patternDib(33, 17, 24), 24);
    BatchOptions o;
    o.colorClass = 2;
    o.flatCut = 0;
    ASSERT_TRUE(BAT_ConvertImage(batch, o, kFmtBmp, kFmtTif));
    // Depth 8 matches class 2, so the two results differ in how the palette was chosen, not in the
    // number of bits.
    ASSERT_TRUE(CMD_FlatCut(flat, 8));
    EXPECT_NE(test::maxDifference(test::dibToRgb(*IMG_GetDib(flat)), test::dibToRgb(*IMG_GetDib(batch))), 0);
}

TEST_F(BatchRun, GrayComesBeforeTheCegConversion) {
    ImageWindow w;
    load(w, test::patternDib(16, 8, 24), 24);
    BatchOptions o;
    o.color = 0;
    // The meaning of a class depends on the output format: 0 is 700 colors for CEG, but monochrome
    // in the flat cut test above.
    o.colorClass = 0;  // 700 colors
    ASSERT_TRUE(BAT_ConvertImage(w, o, kFmtBmp, kFmtCeg));
    EXPECT_FALSE(IMG_TestFlag(w, kImgColor));
    ASSERT_TRUE(w.current->cegDib);
    const test::RgbImage shown = test::dibToRgb(*IMG_GetDib(w));
    // What the display shows of a gray image stays near gray.
    int spread = 0;
    // Takes the largest gap between red and green or green and blue over the whole image: a pixel
    // of 100, 110, 130 gives 20. Writing the bound as i + 2 keeps each triple inside the buffer
    // and avoids unsigned wraparound when it is empty.
    for (std::size_t i = 0; i + 2 < shown.rgb.size(); i += 3)
        spread = std::max({spread, std::abs(int(shown.rgb[i]) - int(shown.rgb[i + 1])),
                           std::abs(int(shown.rgb[i + 1]) - int(shown.rgb[i + 2]))});
    EXPECT_LT(spread, 48);
}

}  // namespace
}  // namespace hm
