/*
 * Tests the parts of the shell that can be worked out without a screen: status bar texts and
 * layout, the command line, startup and shutdown, scroll bars and window fitting, custom controls,
 * and the display override. Most calls take plain numbers or records and return a result that is
 * compared with values worked out by hand. Clocks, views and message boxes are replaced by
 * lambdas, a counting class or the test fixture. Some modules keep state for the whole process,
 * such as the status view, the bound load and the environment, so the tests that change it put it
 * back at the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/registry.h"
#include "image/image_record.h"
#include "platform/profile.h"
#include "platform/settings.h"
#include "shell/controls.h"
#include "shell/frame_menu.h"
#include "shell/startup.h"
#include "shell/status_bar.h"
#include "shell/window_rules.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

// Joins the pieces so that a test can compare the whole line without regard to how it is split
// into labels and values.
std::string joined(const std::vector<StatusRun>& runs) {
    std::string s;
    for (const StatusRun& r : runs) s += r.text;
    return s;
}

TEST(StatusBar, LocalTexts) {
    test::Fixture fx;
    EXPECT_EQ(joined(STB_LocalRuns(nullptr)), "<< No Active Image >>");
    ImageWindow w;
    EXPECT_EQ(joined(STB_LocalRuns(&w)), "<< Empty Window >>");
    EXPECT_TRUE(STB_LocalIsNotice(&w));
    IMG_ReplaceDib(w, test::patternDib(320, 200, 8, 256));
    // 8 bits mean 2 to the power 8 = 256 colors, the "256-Color" in the text below.
    w.current->bitDepth = 8;
    // A window filled without a file (formatIndex -1) names the DIB format.
    ASSERT_EQ(w.current->formatIndex, -1);
    EXPECT_EQ(joined(STB_LocalRuns(&w)),
              "Type: 256-Color, Size: 320 x 200, Format: " + FMT_GetDescription(kFmtDib) +
                  ", Flags: Uncompressed; Gray; Modified");
    // A plain assignment, so other flag bits are lost: "Modified" disappears from the text along
    // with "Gray".
    w.current->flags = kImgColor;
    w.current->compressed = 1;
    w.current->formatIndex = kFmtBmp;
    const auto runs = STB_LocalRuns(&w);
    EXPECT_EQ(joined(runs), "Type: 256-Color, Size: 320 x 200, Format: " + FMT_GetDescription(kFmtBmp) +
                                ", Flags: Compressed; Color");
    // Type, Size, Format and Flags each give a label and a value, 4 x 2 = 8 runs, with the label
    // first.
    ASSERT_EQ(runs.size(), 8u);
    EXPECT_FALSE(runs[0].value);
    EXPECT_TRUE(runs[1].value) << "values are drawn blue";
}

TEST(StatusBar, SystemTextAndLayout) {
    // A percentage above 100 is printed as it comes and not cut to 100.
    EXPECT_EQ(STB_SystemText(87, 120, 2048),
              "Free System Resources: 87%  Free Local Resources: 120%  Free Memory: 2048k");
    const int bar = STB_BarHeightFor(480);
    EXPECT_EQ(bar, 19);
    const StatusLayout both = STB_LayoutFor(kStatusBoth, 400, bar);
    EXPECT_EQ(both.height, 38);
    // The local bar lies above the system bar: with a client height of 400 it starts at 362 and
    // the system bar at 381, each 19 high.
    EXPECT_EQ(both.localTop, 400 - 38);
    EXPECT_EQ(both.systemTop, 400 - 19);
    EXPECT_EQ(STB_LayoutFor(kStatusNone, 400, bar).height, 0);
    const StatusLayout local = STB_LayoutFor(kStatusLocal, 400, bar);
    EXPECT_TRUE(local.localShown);
    EXPECT_FALSE(local.systemShown);
}

// Takes the place of the real status bars: it counts redraws and keeps help lines, and ignores
// mode changes because there is nothing to lay out.
class CountingView : public StatusView {
public:
    void redraw(bool) override { ++redraws; }
    void showHelp(const std::string& t) override { help.push_back(t); }
    void applyMode(int) override {}
    int redraws = 0;
    std::vector<std::string> help;
};

TEST(StatusBar, HoldTurnsABurstIntoOneRedrawAndHelpNeedsTheSystemBar) {
    CountingView v;
    STB_SetView(&v);
    STB_SetMode(kStatusBoth);
    // Cleared after setting the mode, so that a redraw caused by the setup is not counted.
    v.redraws = 0;
    STB_Hold();
    for (int i = 0; i < 10; ++i) STB_Refresh(false);
    EXPECT_EQ(v.redraws, 0);
    // The ten requests made while held collapse into the one redraw that release performs.
    STB_Release();
    EXPECT_EQ(v.redraws, 1);
    STB_MenuSelect(257, false);
    STB_MenuSelect(2321, false);
    STB_MenuSelect(2329, false);
    STB_MenuSelect(kPopupColors, true);
    STB_MenuSelect(9999, false);  // unknown: the bar stays
    // The three commands and the popup each gave one line; the unknown id gave none, not even an
    // empty one that would clear the bar.
    ASSERT_EQ(v.help.size(), 4u);
    EXPECT_EQ(v.help[1], "Switch to the window containing this image");
    EXPECT_EQ(v.help[2], "Show full list of windows which can be selected");
    STB_SetMode(kStatusLocal);
    STB_MenuSelect(260, false);
    EXPECT_EQ(v.help.size(), 4u) << "no help line without the system bar";
    STB_SetMode(kStatusBoth);
    STB_MenuSelect(260, false);
    EXPECT_EQ(v.help.back(), "Run batch facility to convert multiple images at one time ");
    // The view lives on the stack, so the status bar must let go of its address before the test
    // returns.
    STB_SetView(nullptr);
}

TEST(CommandLine, Table) {
    struct Case {
        std::vector<std::string> args;
        CommandLine want;
    };
    // Options match in any mix of letter case but only as whole words, so /LOADER is taken for a
    // file name, and so is a path that begins with a slash. Of two file names the first is kept.
    // Options may stand before or after the file.
    const Case cases[] = {
        {{}, {}},
        {{"/nologo", "pic.bmp"}, {CommandLine::None, true, "pic.bmp"}},
        {{"/Load", "/BATCH"}, {CommandLine::Load, false, ""}},
        {{"/batch"}, {CommandLine::Batch, false, ""}},
        {{"/home/me/pic.bmp", "/NOLOGO"}, {CommandLine::None, true, "/home/me/pic.bmp"}},
        {{"my picture.bmp"}, {CommandLine::None, false, "my picture.bmp"}},
        {{"/LOADER"}, {CommandLine::None, false, "/LOADER"}},
        {{"a.bmp", "b.bmp"}, {CommandLine::None, false, "a.bmp"}},
    };
    // An empty argument list has no first element to print, hence the check before args[0].
    for (const Case& c : cases) EXPECT_EQ(CMD_Parse(c.args), c.want) << (c.args.empty() ? "" : c.args[0]);
    // The second argument is the stored preference: 1 starts with 257, 2 with 260 and 0 with
    // nothing. An option on the command line wins over it, which is why /LOAD gives 257 here
    // despite the 2.
    EXPECT_EQ(CMD_StartCommand(CMD_Parse({"/LOAD", "/BATCH"}), 2), 257);
    EXPECT_EQ(CMD_StartCommand(CMD_Parse({"/BATCH"}), 1), 260);
    EXPECT_EQ(CMD_StartCommand(CommandLine{}, 1), 257);
    EXPECT_EQ(CMD_StartCommand(CommandLine{}, 2), 260);
    EXPECT_EQ(CMD_StartCommand(CommandLine{}, 0), 0);
}

TEST(Startup, LogoWaitEndsAfterTenSecondsOrAtAPress) {
    // The clock is this variable, moved 250 forward by each poll, so the test does not really
    // wait. From 1000 it takes 10000 / 250 = 40 polls to reach 11000.
    long long now = 1000;
    int polls = 0;
    EXPECT_FALSE(LOGO_Wait(1000, [&] { return now; }, [&] { now += 250; ++polls; return false; }));
    EXPECT_EQ(now, 11000);
    EXPECT_EQ(polls, 40);
    now = 0;
    polls = 0;
    // The third poll reports a press, at 3 x 250 = 750. True means the wait was cut short, false
    // that the time ran out.
    EXPECT_TRUE(LOGO_Wait(0, [&] { return now; }, [&] { now += 250; return ++polls == 3; }));
    EXPECT_EQ(now, 750);
}

TEST(Startup, HandOverRequestsAreExistingFilesByAbsolutePath) {
    test::TempDir tmp;
    const std::string f = tmp.file("a.bmp");
    test::writeFile(f, {1, 2, 3});
    EXPECT_EQ(SI_RequestPath(f), f);
    EXPECT_EQ(SI_CheckRequest(f), f);
    EXPECT_FALSE(SI_RequestPath(tmp.file("missing.bmp")));
    EXPECT_FALSE(SI_RequestPath(tmp.path().string())) << "a folder is not a file";
    EXPECT_FALSE(SI_CheckRequest("a.bmp")) << "relative";
    // Starts with a valid absolute path, yet the text is judged as a whole and refused.
    EXPECT_FALSE(SI_CheckRequest(f + "\n" + f));
    // One character longer than the longest request accepted.
    EXPECT_FALSE(SI_CheckRequest(std::string(kSiMaxRequest + 1, '/')));
}

// The socket's fallback folder under /tmp: another local user may have made
// it first, or planted a link there.
TEST(Startup, HandOverFolderIsRefusedUnlessItIsOurOwnPrivateFolder) {
    test::TempDir tmp;
    const std::string fresh = tmp.file("fresh");
    EXPECT_TRUE(SI_PrivateFolder(fresh));
    struct stat st {};
    // lstat looks at the entry itself, so a link in its place would not pass for a folder.
    ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string loose = tmp.file("loose");
    ASSERT_EQ(::mkdir(loose.c_str(), 0777), 0);
    // mkdir lets the umask remove permission bits, so 0777 may arrive as 0755. chmod is not
    // affected by it and sets the mode the test needs.
    ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
    EXPECT_TRUE(SI_PrivateFolder(loose)) << "our own folder is made private";
    ASSERT_EQ(::lstat(loose.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link to a folder anyone may enter: refused, and its target untouched.
    const std::string target = tmp.file("target"), link = tmp.file("link");
    ASSERT_EQ(::mkdir(target.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(SI_PrivateFolder(link));
    // stat follows links and reads the target. A mode that is still 0777 shows that the refusal
    // came before any permission was changed through the link.
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);

    const std::string file = tmp.file("file");
    test::writeFile(file, {1});
    EXPECT_FALSE(SI_PrivateFolder(file));

    // Giving a folder to another user normally needs root, so this case is skipped for everyone
    // else.
    if (::getuid() == 0) {
        const std::string theirs = tmp.file("theirs");
        ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(SI_PrivateFolder(theirs)) << "a folder another user made first";
    }
}

// Requests that arrive while one is being opened (its error box up) wait,
// instead of opening boxes inside boxes; repeats and a flood are dropped.
TEST(Startup, HandOverRequestsAreOpenedOneAtATime) {
    std::vector<std::string> opened;
    // depth counts the handlers running at this moment and deepest keeps the highest count. A
    // handler started from inside another would raise it to 2.
    int depth = 0, deepest = 0;
    // The handler has to send requests to the very queue it is passed to, so it reaches it through
    // this pointer, which must be set before the first request.
    SI_RequestQueue* self = nullptr;
    SI_RequestQueue q([&](const std::string& p) {
        ++depth;
        deepest = std::max(deepest, depth);
        opened.push_back(p);
        // While the first box is up, 1000 more requests come in.
        if (opened.size() == 1)
            for (int i = 0; i < 1000; ++i) self->request("/x/" + std::to_string(i % 20));
        --depth;
    });
    self = &q;
    q.request("/x/first");
    EXPECT_EQ(deepest, 1);
    // The outer request returns only when the waiting ones have been opened as well: the first,
    // plus as many as the queue can hold.
    ASSERT_EQ(opened.size(), 1 + kSiMaxQueued);
    EXPECT_EQ(opened[1], "/x/0");
    // The 1000 requests are 20 names repeated 50 times. Names already waiting are repeats and are
    // not counted; the 20 - kSiMaxQueued that found no room are counted in each of the 50 rounds.
    // With a limit of 8, say, that is 12 x 50 = 600.
    EXPECT_EQ(q.dropped(), (20 - kSiMaxQueued) * 50);
    q.request("/x/later");
    EXPECT_EQ(opened.back(), "/x/later") << "the queue takes requests again once idle";
}

TEST(Startup, ShutdownWritesTheFormatsAndChangedSettings) {
    test::Fixture fx;
    test::TempDir tmp;
    const std::string ini = tmp.file("tintor.ini");
    ::setenv("HUEMASON_PROFILE", ini.c_str(), 1);
    FMT_SetLoadFormat(kFmtPcx);
    FMT_SetSaveFormat(kFmtBmp);
    SET_Set(kSetStatusWnd, 2);
    // The mark decides what shutdown writes; keep_undo has none and so must not show up in the
    // file.
    SET_MarkChanged(kSetStatusWnd, true);
    EXPECT_TRUE(APP_Shutdown());
    ::unsetenv("HUEMASON_PROFILE");
    std::ifstream in(ini);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("load_proc=" + std::to_string(kFmtPcx)), std::string::npos) << text;
    EXPECT_NE(text.find("save_proc=" + std::to_string(kFmtBmp)), std::string::npos) << text;
    EXPECT_NE(text.find("status_wnd=2"), std::string::npos) << text;
    EXPECT_EQ(text.find("keep_undo"), std::string::npos) << "unchanged settings are not written";
    // The format table is shared with the other tests, and the load and save choices made above
    // would stay in force.
    FMT_Init();
}

TEST(WindowRules, ScrollSteps) {
    EXPECT_EQ(WIN_ScrollStep(ScrollCode::LineDown, 0, 100, 50), 10);
    // One line up from 5 would go below 0, so the position stops there.
    EXPECT_EQ(WIN_ScrollStep(ScrollCode::LineUp, 5, 100, 50), 0);
    EXPECT_EQ(WIN_ScrollStep(ScrollCode::PageDown, 10, 100, 50), 60);
    // A page moves by the page size: 10 + 50 = 60, while 60 + 50 = 110 is cut to the maximum of
    // 100.
    EXPECT_EQ(WIN_ScrollStep(ScrollCode::PageDown, 60, 100, 50), 100);
    // Dragging the thumb takes the position from the last argument. The End code below leaves the
    // position where it is, at 33.
    EXPECT_EQ(WIN_ScrollStep(ScrollCode::Thumb, 0, 100, 50, 77), 77);
    EXPECT_EQ(WIN_ScrollStep(ScrollCode::End, 33, 100, 50), 33);
}

TEST(WindowRules, BarsFollowTheImageAndTheEndStaysReachable) {
    // 300 x 200 image in a 200 x 150 client with 16-pixel bars: both needed.
    ScrollBars b = WIN_UpdateBars({}, 300, 200, 200, 150, 16, 16);
    EXPECT_TRUE(b.x.shown);
    EXPECT_TRUE(b.y.shown);
    // The vertical bar takes 16 of the 200 pixels, leaving 184 visible, so the range is 300 - 184
    // = 116. The height works alike: 150 - 16 = 134 visible and a range of 66.
    EXPECT_EQ(b.x.max, 300 - 184);
    EXPECT_EQ(b.y.max, 200 - 134);
    // Scrolled to the far end, the client grows: the position moves back with the range.
    b.x.pos = b.x.max;
    b.y.pos = b.y.max;
    ScrollBars bigger = WIN_UpdateBars(b, 300, 200, 250, 150, 16, 16);
    EXPECT_EQ(bigger.x.max, 300 - 234);
    // The position was 116 and the range is now 300 - 234 = 66, so it is pulled back to 66;
    // otherwise the view would show space beyond the image.
    EXPECT_EQ(bigger.x.pos, bigger.x.max);
    // Large enough: both bars go and the position returns to 0.
    ScrollBars all = WIN_UpdateBars(bigger, 300, 200, 300, 200, 16, 16);
    // An image exactly as large as the client counts as fitting.
    EXPECT_FALSE(all.x.shown);
    EXPECT_FALSE(all.y.shown);
    EXPECT_EQ(all.x.pos, 0);
    EXPECT_EQ(all.y.pos, 0);
    // A width that fits only without the other bar still needs both.
    ScrollBars one = WIN_UpdateBars({}, 195, 300, 200, 150, 16, 16);
    // The width of 195 fits in 200, but the height of 300 needs a vertical bar, which leaves 200 -
    // 16 = 184, too little for 195. Deciding each bar by itself would miss this.
    EXPECT_TRUE(one.x.shown);
    EXPECT_TRUE(one.y.shown);
}

TEST(WindowRules, FitIsLimitedToTheFrameWithRoomForBars) {
    FitInput in;
    in.availWidth = 600;
    in.availHeight = 400;
    in.left = 10;
    in.top = 20;
    in.borderWidth = 8;
    in.borderHeight = 30;
    in.imageWidth = 200;
    in.imageHeight = 100;
    FitSize s = WIN_FitSize(in);
    // The image plus the borders: 200 + 8 = 208 wide and 100 + 30 = 130 high.
    EXPECT_EQ(s.width, 208);
    EXPECT_EQ(s.height, 130);
    in.imageWidth = 1000;  // wider than the frame: clipped, with a horizontal bar
    s = WIN_FitSize(in);
    // The window may reach the frame's right edge from where it stands, 600 - 10 = 590. The height
    // grows by 15 so that the horizontal bar does not cover the image.
    EXPECT_EQ(s.width, 590);
    EXPECT_EQ(s.height, 130 + 15);
    in.imageHeight = 1000;
    s = WIN_FitSize(in);
    EXPECT_EQ(s.width, 590);
    // Now the height is limited as well, to 400 - 20 = 380, and the extra room for a bar no longer
    // adds to it.
    EXPECT_EQ(s.height, 380);
}

TEST(Controls, ThermometerFillAndSteps) {
    ThermoState s;
    s.low = 0;
    s.high = 200;
    EXPECT_EQ(THERMO_FillWidth(s, 262), 0);
    EXPECT_TRUE(THERMO_Step(s, 50));
    // Integer division rounds down: 13100 / 200 gives 65.
    EXPECT_EQ(THERMO_FillWidth(s, 262), 262 * 50 / 200);
    EXPECT_FALSE(THERMO_Step(s, 50)) << "the same position draws nothing";
    // The differences are unsigned 16-bit: a range across 32767 still fills.
    ThermoState w;
    w.low = 65000;
    w.high = 100;  // wrapped: span 636
    w.pos = 65318;
    // In 16 bits, 100 - 65000 wraps to 636 and 65318 - 65000 is 318, half of the span, so half of
    // the 636 pixels are filled.
    EXPECT_EQ(THERMO_FillWidth(w, 636), 318);
    ThermoState same;
    same.low = same.high = 5;
    same.pos = 9;
    // Equal limits make the span 0, which must give an empty bar instead of a division by zero.
    EXPECT_EQ(THERMO_FillWidth(same, 100), 0);
}

TEST(Controls, LoadInformationTexts) {
    test::Fixture fx;
    LoadContext ctx("x.wmf");
    // A reference to the record inside ctx, so the values set later through the bound load are
    // seen here without fetching it again.
    const LoadInfo& i = ctx.record;
    EXPECT_EQ(LDI_ValueText(i, 10, kFmtBmp), "Unknown");
    EXPECT_EQ(LDI_ValueText(i, 12, kFmtBmp), "Unknown");
    EXPECT_EQ(LDI_ValueText(i, 16, kFmtBmp), "Unknown");
    EXPECT_EQ(LDI_ValueText(i, 21, kFmtBmp), "Unknown");
    EXPECT_EQ(LDI_ValueText(i, 19, kFmtWmf), "Meta-File") << "type never set, metafile row";
    EXPECT_EQ(LDI_ValueText(i, 19, kFmtBmp), "Raster");
    // Set as the add-on messages set them, through the bound load.
    LoadContext* prev = LDI_Bind(&ctx);
    LDI_SetWord(kLdiWidth, 640);
    LDI_SetWord(kLdiGray, 0);
    LDI_SetWord(kLdiCompressed, 1);
    LDI_SetLong(kLdiMemory, 307200);
    LDI_SetText(kLdiCreator, std::string("Paint"));
    EXPECT_EQ(LDI_ValueText(i, 10, kFmtBmp), "640");
    // A value set to 0 reads "False", whereas one never set reads "Unknown", so zero and unset are
    // kept apart.
    EXPECT_EQ(LDI_ValueText(i, 15, kFmtBmp), "False");
    EXPECT_EQ(LDI_ValueText(i, 17, kFmtBmp), "True");
    EXPECT_EQ(LDI_ValueText(i, 16, kFmtBmp), "307200");
    EXPECT_EQ(LDI_ValueText(i, 21, kFmtBmp), "Paint");
    EXPECT_EQ(LDI_ValueText(i, 8, kFmtBmp), "x.wmf");
    LDI_SetSteps(0, 10);
    EXPECT_EQ(LDI_BarFill(i, 198), 0);
    LDI_Progress(4);
    // Step 4 of 10 fills 792 / 10 = 79 of the 198 pixels, rounded down.
    EXPECT_EQ(LDI_BarFill(i, 198), 4 * 198 / 10);
    LDI_SetSteps(3, 3);
    LDI_Progress(5);
    EXPECT_EQ(LDI_BarFill(i, 198), 0) << "first = last: the bar stays empty";
    LDI_Bind(prev);
}

TEST(Controls, ButtonSliderAndLogo) {
    ButtonPress b;
    BTN_Down(b);
    EXPECT_TRUE(b.pressedShown);
    EXPECT_TRUE(BTN_Move(b, false));
    // A click counts only if the pointer is inside at the release; leaving and coming back in
    // between does no harm, as the second press shows.
    EXPECT_FALSE(BTN_Up(b)) << "dragged off and released: nothing";
    BTN_Down(b);
    BTN_Move(b, false);
    BTN_Move(b, true);
    EXPECT_TRUE(BTN_Up(b)) << "back inside before the release: a click";

    const SliderGeometry g = SLD_Geometry(150, 18);
    EXPECT_EQ(g.trackLeft, 6);
    // The track runs from 6 to 144, which leaves 6 pixels free at either end of the 150.
    EXPECT_EQ(g.trackWidth, 138);
    EXPECT_EQ(SLD_PositionAt(g, 100, 0), 0) << "range 0 reports 0";
    EXPECT_EQ(SLD_PositionAt(g, 0, 100), 0);
    // Points beyond the track are held to its ends, so 500 gives the full range and 0 gives 0.
    EXPECT_EQ(SLD_PositionAt(g, 500, 100), 100);
    // 69 of 138 pixels is the middle of the track, hence 50 of 100.
    EXPECT_EQ(SLD_PositionAt(g, 6 + 69, 100), 50);

    // The box is centered across the screen, (640 - 320) / 2 = 160, but not down it. The last
    // argument changes the top: with 4 it is a third of the height, 480 / 3 = 160 and 768 / 3 =
    // 256, and with 8 it is 90 here.
    EXPECT_EQ(LOGO_Placement(640, 480, 8), (PixelBox{160, 90, 320, 200}));
    EXPECT_EQ(LOGO_Placement(640, 480, 4), (PixelBox{160, 160, 320, 200}));
    EXPECT_EQ(LOGO_Placement(1024, 768, 4), (PixelBox{256, 256, 512, 296}));
    EXPECT_EQ(DLG_ToPixels(56, 20, 194, 115), (PixelBox{112, 40, 388, 230}));
}

}  // namespace
}  // namespace hm

#include "platform/display.h"

namespace hm {
namespace {

TEST(Display, OverrideFromTheEnvironment) {
    const auto c = DISP_Parse("640x480x8");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->width, 640);
    EXPECT_EQ(c->height, 480);
    EXPECT_EQ(c->depth(), 8);
    // Refused are an empty text, a missing depth, a depth of 7, a screen that is too small,
    // anything after the depth, and letters in place of numbers.
    for (const char* bad : {"", "640x480", "640x480x7", "10x10x8", "640x480x8x", "axbxc"}) EXPECT_FALSE(DISP_Parse(bad)) << bad;
    DisplayCaps screen;
    screen.dpiX = 120;
    ::setenv("HUEMASON_DISPLAY", "800x600x4", 1);
    EXPECT_TRUE(DISP_InitFromScreen(screen));
    EXPECT_EQ(DISP_Caps().depth(), 4);
    // The override replaces size and depth but not the resolution, which still comes from the
    // screen passed in.
    EXPECT_EQ(DISP_Caps().dpiX, 120);
    ::unsetenv("HUEMASON_DISPLAY");
    // False means that no override was found. The screen's own values are then in force, which
    // also clears the 4-bit depth set above.
    EXPECT_FALSE(DISP_InitFromScreen(screen));
    EXPECT_EQ(DISP_Caps().depth(), 24);
}

}  // namespace
}  // namespace hm
