/*
 * Checks screen capture without a screen: file naming, rectangle arithmetic, stored settings, the
 * rules of the options dialog, pixel conversion, saving, and loading the capture plug-in. Many
 * calls read or change the one CaptureState behind CAP_State(), so a test sets fields there, calls
 * a CAP_ function and reads the fields back. That state and the settings outlive a test, which is
 * why the fixture resets both before and after each one. Pixels are made in memory, turned into a
 * Dib, saved through the format writers and loaded again for comparison.
 */
#include "tasks/capture.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "formats/registry.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace hm::test {
namespace {

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        SET_ResetDefaults();
        CAP_State() = CaptureState{};
    }
    void TearDown() override {
        // Also runs after tests that loaded nothing, so unloading has to accept that case. A
        // plug-in left loaded would carry over into the next test.
        CAP_UnloadLibrary();
        SET_ResetDefaults();
        CAP_State() = CaptureState{};
    }
    Fixture fx;
};

// A numbered name has its base cut so that base and digits fit eight characters: "screendump" with
// 0 keeps six letters and becomes SCREEN00. The number has at least two digits and grows when
// needed, as in SHOT123. The format's extension is used only when the name has no dot.
TEST_F(Capture, FileNamesNumberedAndPlain) {
    struct Case {
        const char* name;
        bool increment;
        unsigned number;
        const char* ext;
        const char* expected;
    };
    const Case cases[] = {
        {"shot.pcx", true, 7, "PCX", "SHOT07.PCX"},
        {"shot.pcx", true, 123, "PCX", "SHOT123.PCX"},
        {"screendump", true, 0, "BMP", "SCREEN00.BMP"},
        {"a.b.c", true, 9, "GIF", "A09.B.C"},      // the extension starts at the first dot
        {"Größenänderung", true, 1, "TIF", "GRößEN01.TIF"},  // only a..z are upper-cased, cut by characters
        {"picture", false, 0, "GIF", "picture.GIF"},
        {"longfilename", false, 0, "GIF", "longfile.GIF"},
        {"my.long.name.tga", false, 0, "BMP", "my.long.name.tga"},
    };
    for (const Case& c : cases) {
        CaptureState s;
        s.name = c.name;
        s.increment = c.increment;
        s.nextNumber = std::uint16_t(c.number);
        EXPECT_EQ(CAP_NextFileName(s, c.ext), c.expected) << c.name;
        // The call itself moves the counter on, and only for numbered names; a plain name leaves
        // it alone.
        EXPECT_EQ(s.nextNumber, c.increment ? c.number + 1 : c.number) << c.name;
    }
    CaptureState s;
    s.name = "shot.pcx";
    s.increment = true;
    s.nextNumber = 7;
    s.directory = "/tmp/caps";
    // Each call uses up a number, so two calls in a row give SHOT07 and SHOT08. Ask for the path
    // once per capture.
    EXPECT_EQ(CAP_NextFilePath(s, "PCX"), "/tmp/caps/SHOT07.PCX");
    EXPECT_EQ(CAP_NextFilePath(s, "PCX"), "/tmp/caps/SHOT08.PCX");
}

// The preview gets the number as an argument, so showing a name uses up none. Folders are dropped,
// and a path ending in a slash leaves an empty base: "dir/" with 3 becomes 03.GIF.
TEST_F(Capture, PreviewKeepsCaseAndShowsWhatIsSaved) {
    EXPECT_EQ(CAP_PreviewName("/home/me/shot.pcx", "BMP", true, 7), "shot07.pcx");
    EXPECT_EQ(CAP_PreviewName("screendump", "BMP", true, 12), "screen12.BMP");
    EXPECT_EQ(CAP_PreviewName("dir/longfilename", "GIF", false, 0), "longfile.GIF");
    // An unnumbered name with a dot is saved whole, so the preview shows it whole.
    EXPECT_EQ(CAP_PreviewName("longfilename.pcx", "GIF", false, 0), "longfilename.pcx");
    EXPECT_EQ(CAP_PreviewName("dir/", "GIF", true, 3), "03.GIF");
}

TEST_F(Capture, RectangleMaths) {
    EXPECT_EQ(CAP_RectFromPoints({50, 80}, {10, 20}), (CapRect{10, 20, 50, 80}));
    EXPECT_TRUE(CAP_RectFromPoints({10, 20}, {10, 90}).empty());  // a click or a line takes nothing
    // Shift: the larger extent in the direction of the drag.
    EXPECT_EQ(CAP_SquareEnd({100, 100}, {130, 110}), (CapPoint{130, 130}));
    // The drag is 10 left and 40 up, so both sides become 40 and keep their signs: 100 - 40 gives
    // 60, 60.
    EXPECT_EQ(CAP_SquareEnd({100, 100}, {90, 60}), (CapPoint{60, 60}));
    EXPECT_EQ(CAP_SquareEnd({100, 100}, {120, 40}), (CapPoint{160, 40}));
    // With no sideways movement there is no direction to follow, and the square opens to the
    // right: 100 + 25.
    EXPECT_EQ(CAP_SquareEnd({100, 100}, {100, 125}), (CapPoint{125, 125}));
    EXPECT_EQ(CAP_SizeLabel({100, 100}, {60, 130}), "40x30");
    // A window partly off the left edge gives only its visible part.
    EXPECT_EQ(CAP_ClipToScreen({-50, 10, 100, 60}, 640, 480), (CapRect{0, 10, 100, 60}));
    EXPECT_EQ(CAP_ClipToScreen({600, 400, 700, 520}, 640, 480), (CapRect{600, 400, 640, 480}));
    EXPECT_TRUE(CAP_ClipToScreen({-90, -90, -10, -10}, 640, 480).empty());
    EXPECT_TRUE(CAP_ClipToScreen({700, 10, 800, 60}, 640, 480).empty());
}

// The mode's high byte is the destination (1 file, 2 clipboard) and its low byte the area.
// Choosing an area while the destination is a file gives 0x0108 for the session but stores 0x0208,
// so the next start goes back to the clipboard.
TEST_F(Capture, AreaCommandsStoreTheAreaWithTheClipboard) {
    CAP_Startup();
    EXPECT_EQ(CAP_State().mode, 0x0202);
    EXPECT_EQ(CAP_CheckedCommand(), 769);
    CAP_SetDestination(kCapToFile);
    CAP_AreaCommand(771);
    EXPECT_EQ(CAP_State().mode, 0x0108);
    EXPECT_EQ(SET_Get(kSetCaptureMode), 0x0208);
    EXPECT_TRUE(SET_IsChanged(kSetCaptureMode));
    EXPECT_EQ(CAP_CheckedCommand(), 771);
    // A stored mode the program does not know starts as the default.
    SET_Set(kSetCaptureMode, 0x0203);
    // 200 is no accepted hot key, so startup falls back to 122, just as the unknown area 3 falls
    // back to 2.
    SET_Set(kSetCaptureKey, 200);
    CAP_Startup();
    EXPECT_EQ(CAP_State().mode, 0x0202);
    EXPECT_EQ(CAP_State().hotKey, 122);
    SET_Set(kSetCaptureMode, 0x0410);
    SET_Set(kSetCaptureKey, 112);
    SET_Set(kSetCaptureKeyCtrl, 1);
    CAP_Startup();
    EXPECT_EQ(CAP_CheckedCommand(), 772);
    EXPECT_EQ(CAP_State().hotKey, 112);
    EXPECT_TRUE(CAP_State().hotKeyCtrl);
}

// Turning the driver on moves an ordinary format to kFmtCeb but leaves a CEG format as it is.
// Turning it off moves a CEG format to kFmtDib and leaves an ordinary one alone.
TEST_F(Capture, CegDriverSteersTheFileFormat) {
    CAP_State().format = kFmtGif;
    CAP_CegDriverChanged(1);
    EXPECT_EQ(CAP_State().format, kFmtCeb);
    CAP_State().format = kFmtCeg;
    CAP_CegDriverChanged(1);
    EXPECT_EQ(CAP_State().format, kFmtCeg);
    CAP_CegDriverChanged(0);
    EXPECT_EQ(CAP_State().format, kFmtDib);
    CAP_State().format = kFmtGif;
    CAP_CegDriverChanged(0);
    EXPECT_EQ(CAP_State().format, kFmtGif);

    auto has = [](const std::vector<int>& v, int row) { return std::find(v.begin(), v.end(), row) != v.end(); };
    // The first argument is the depth, the second whether the CEG driver is on. At 24 bits the
    // formats that need a palette or grays drop out; with the driver on, only its two formats
    // remain.
    const std::vector<int> deep = CAP_OptionFormats(24, false);
    EXPECT_TRUE(has(deep, kFmtBmp) && has(deep, kFmtTif) && has(deep, kFmtPcx));
    EXPECT_FALSE(has(deep, kFmtGif) || has(deep, kFmtCeb) || has(deep, kFmtPcc) || has(deep, kFmtImgIris));
    const std::vector<int> palette = CAP_OptionFormats(8, false);
    EXPECT_TRUE(has(palette, kFmtGif) && has(palette, kFmtImgIris));
    EXPECT_EQ(CAP_OptionFormats(24, true), (std::vector<int>{kFmtCeb, kFmtCeg}));
}

TEST_F(Capture, OptionsCheckTheFileName) {
    CAP_Startup();
    CaptureOptions o = CAP_OptionsOpen();
    EXPECT_EQ(o.fileText, "untitled");
    // The index counts from key 112, so 10 is the default key 122, and index 2 below is stored as
    // 114.
    EXPECT_EQ(o.keyIndex, 10);
    o.destination = kCapToFile;
    // These names have no base: they end in a slash, are empty, or start with a dot. Each must
    // give exactly one message, and the destination must stay the clipboard, so the name is
    // checked before anything is applied.
    for (const char* bad : {"/tmp/caps/", "", "/tmp/.hidden", ".pcx"}) {
        o.fileText = bad;
        fx.ui.clear();
        EXPECT_FALSE(CAP_OptionsApply(o)) << bad;
        ASSERT_EQ(fx.ui.shown.size(), 1u) << bad;
        EXPECT_EQ(fx.ui.lastText(), "Illegal output file name");
        EXPECT_EQ(CAP_Destination(), kCapToClipboard);
    }
    // Numbered names may leave the base empty.
    o.fileText = "/tmp/caps/";
    o.increment = true;
    o.numberText = "41";
    o.keyIndex = 2;
    o.alt = true;
    o.format = kFmtPcx;
    EXPECT_TRUE(CAP_OptionsApply(o));
    EXPECT_EQ(CAP_State().directory, "/tmp/caps");
    EXPECT_EQ(CAP_State().name, "");
    EXPECT_EQ(CAP_State().nextNumber, 41);
    EXPECT_EQ(CAP_State().mode, 0x0102);
    EXPECT_EQ(CAP_State().format, kFmtPcx);
    EXPECT_EQ(SET_Get(kSetCaptureKey), 114);
    EXPECT_EQ(SET_Get(kSetCaptureKeyAlt), 1);
    EXPECT_TRUE(SET_IsChanged(kSetCaptureKey) && SET_IsChanged(kSetCaptureKeyAlt) && SET_IsChanged(kSetCaptureKeyCtrl));
    // Another destination keeps the name; a number that is none counts as 0.
    o.destination = kCapToWindow;
    o.fileText = "";
    o.numberText = "7x";
    EXPECT_TRUE(CAP_OptionsApply(o));
    EXPECT_EQ(CAP_State().directory, "/tmp/caps");
    EXPECT_EQ(CAP_State().nextNumber, 0);
    EXPECT_EQ(CAP_Destination(), kCapToWindow);
    // 70000 does not fit the 16-bit counter and counts as 0; plain wrapping would have given 4464.
    o.numberText = "70000";
    EXPECT_TRUE(CAP_OptionsApply(o));
    EXPECT_EQ(CAP_State().nextNumber, 0);
    EXPECT_EQ(CAP_OptionsOpen().fileText, "/tmp/caps/untitled");  // an empty name is offered as untitled
}

// Stripes three pixels wide that move on by one color per row. At width 13 the first row already
// holds all five colors, the last pixel being black. Pixels are 0xAARRGGBB.
std::vector<std::uint32_t> stripes(int w, int h) {
    std::vector<std::uint32_t> px(std::size_t(w * h));
    const std::uint32_t colors[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[std::size_t(y * w + x)] = colors[(x / 3 + y) % 5];
    return px;
}

TEST_F(Capture, PixelsBecomeADibOfTheDisplaysDepth) {
    const int w = 13, h = 5;
    const std::vector<std::uint32_t> px = stripes(w, h);
    for (int bits : {1, 4, 8, 24, 32}) {
        Result<Dib> d = CAP_MakeDib(px.data(), w, h, std::size_t(w), bits, false);
        ASSERT_TRUE(d) << bits;
        // A 32-bit display still gives a 24-bit DIB; depths up to 8 are kept.
        EXPECT_EQ(d->bitCount(), bits > 8 ? 24 : bits);
        EXPECT_EQ(int(d->width()), w);
        EXPECT_EQ(int(d->height()), h);
        const RgbImage rgb = dibToRgb(*d);
        // Pure red, green, blue, white and black are on every display but
        // the monochrome one.
        if (bits >= 4) {
            for (int i = 0; i < w * h; ++i) {
                // The RGB image has red first and blue third, while the source keeps red in bits
                // 16 to 23 and blue in the lowest byte, so swapped channels show up here.
                const std::uint32_t p = px[std::size_t(i)];
                ASSERT_EQ(rgb.rgb[std::size_t(i) * 3], (p >> 16) & 0xFF) << bits << " at " << i;
                ASSERT_EQ(rgb.rgb[std::size_t(i) * 3 + 2], p & 0xFF) << bits << " at " << i;
            }
        }
    }
    // With the CEG flag set, a 24-bit request gives an 8-bit palette image instead.
    Result<Dib> ceg = CAP_MakeDib(px.data(), w, h, std::size_t(w), 24, true);
    ASSERT_TRUE(ceg);
    EXPECT_EQ(ceg->bitCount(), 8);
    EXPECT_EQ(ceg->header().biClrImportant, 253u);
    // A width of zero must give a failed Result, not an empty Dib.
    EXPECT_FALSE(CAP_MakeDib(px.data(), 0, h, std::size_t(w), 24, false));
}

TEST_F(Capture, SavesUnderTheNextNameAndGrayWhereColorCannotBeStored) {
    TempDir dir;
    // A reference, not a copy: CAP_SaveToFile gets only the picture and takes folder, name, number
    // and format from the shared state.
    CaptureState& s = CAP_State();
    s.directory = dir.path().string();
    s.name = "shot";
    s.increment = true;
    s.nextNumber = 9;
    s.format = kFmtBmp;
    const Dib dib = patternDib(21, 7, 24);
    ASSERT_EQ(CAP_SaveToFile(dib), 1);
    EXPECT_EQ(FMT_GetSaveFormat(), kFmtBmp);
    Dib back;
    // The load format has to be chosen before loadFile, because saving set only the save format.
    FMT_SetLoadFormat(kFmtBmp);
    ASSERT_EQ(test::loadFile(dir.file("SHOT09.BMP"), &back), 1);
    EXPECT_EQ(maxDifference(dibToRgb(back), dibToRgb(dib)), 0);
    EXPECT_EQ(s.nextNumber, 10);

    // DT-IRIS IMG files hold 8-bit grays only: the 24-bit capture is saved gray.
    s.format = kFmtImgIris;
    s.increment = false;
    // An unnumbered name keeps its case, so the file is gray.IMG, not GRAY.IMG.
    s.name = "gray";
    ASSERT_EQ(CAP_SaveToFile(dib), 1);
    FMT_SetLoadFormat(kFmtImgIris);
    Dib gray;
    ASSERT_EQ(test::loadFile(dir.file("gray.IMG"), &gray), 1);
    EXPECT_EQ(gray.bitCount(), 8);
    const RgbImage g = dibToRgb(gray);
    for (std::size_t i = 0; i < g.rgb.size(); i += 3) {
        ASSERT_EQ(g.rgb[i], g.rgb[i + 1]);
        ASSERT_EQ(g.rgb[i], g.rgb[i + 2]);
    }
    EXPECT_TRUE(fx.ui.shown.empty());
    // A folder that is not there: the writer says so and nothing is left.
    s.directory = dir.file("missing");
    s.format = kFmtBmp;
    EXPECT_EQ(CAP_SaveToFile(dib), 0);
    EXPECT_EQ(fx.ui.shown.size(), 1u);
}

TEST_F(Capture, PluginLoadsWithoutAnXServer) {
    const std::string path = MOD_PluginDir() + "/capture.so";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "capture.so not built at " << path;
    const char* display = std::getenv("DISPLAY");
    // Copied before unsetenv, since the pointer from getenv need not stay valid once the
    // environment changes.
    const std::string saved = display ? display : "";
    ::unsetenv("DISPLAY");
    // Static, so that the callback can count without capturing anything.
    static int posts = 0;
    EXPECT_TRUE(CAP_LoadLibrary(1, [](std::uintptr_t, unsigned) { ++posts; }));
    EXPECT_TRUE(CAP_LibraryLoaded());
    CAP_State().hotKey = 115;
    // Setting the hot key with no display must neither fail nor post a message.
    CAP_UpdateHotKey();
    CAP_UnloadLibrary();
    EXPECT_FALSE(CAP_LibraryLoaded());
    EXPECT_EQ(posts, 0);
    EXPECT_FALSE(CAP_LoadLibrary(1, nullptr, "/nonexistent/capture.so"));
    if (display) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace hm::test
