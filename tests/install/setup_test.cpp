/*
 * Runs the setup without windows: a recording interface hands out prepared answers and keeps every
 * question, so a test can compare the whole conversation, the installed files, the Program Manager
 * commands and the menu entries. Each test first builds a Distribution, which also clears the
 * shared command log and progress, and then either runs SETUP_Run through SetupRunner or calls the
 * group builder directly on a loaded script. Answers are used up in order, so their sequence must
 * follow the prompts of the run. The last tests check the helpers for names, commands and the bar
 * by plain values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "install/progman.h"
#include "install/progress.h"
#include "install/setup.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "platform/ui.h"
#include "tests/install/setup_fixture.h"

namespace hm {
namespace {

using test::slurp;
using test::spill;

// Every file below `dir` with its contents, `skip` left out.
std::map<std::string, std::string> tree(const std::string& dir, const std::vector<std::string>& skip) {
    // Gives a snapshot that can be compared as a whole, so an unexpected extra file shows up as
    // well as a missing or changed one.
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator(); ++it) {
        std::string p = it->path().string();
        bool skipped = false;
        // A path is skipped when it begins with one of the given strings, which covers a folder
        // and what lies below it.
        for (const std::string& s : skip) skipped = skipped || p.rfind(s, 0) == 0;
        if (skipped) {
            // Without this the walk would still go down into the skipped folder.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        // A link to a regular file is listed with the contents of its target, a link to a folder
        // as "<link>". The walk does not go into linked folders.
        std::string text = it->is_regular_file() ? slurp(p) : std::string("<") + (it->is_symlink() ? "link" : "dir") + ">";
        // Long contents are reduced to their size to keep failure messages readable. Expected
        // values must be shortened in the same way.
        out[p] = text.size() > 200 ? "<" + std::to_string(text.size()) + " bytes>" : text;
    }
    return out;
}

struct SetupRunner {
    RecordingUi ui;
    SetupState state;
    // Neither 0 nor 1, so a run that never took place cannot pass for a finished or a cancelled
    // one.
    int result = -1;
    void go(const test::Distribution& d) {
        // The recording interface is in place only while this call lasts; afterwards its records
        // are read from ui.
        ScopedUi scope(ui);
        // The screen size also decides the window numbers written to progman.ini.
        state.screenWidth = 640;
        state.screenHeight = 480;
        // The second folder does not exist, so the script has to come from the distribution
        // folder.
        result = SETUP_Run(state, d.dist, d.root + "/no-program-dir");
    }
};

TEST(SetupRun, InstallsFromTwoDisksAndBuildsTheGroups) {
    test::Distribution d;
    SetupRunner run;
    run.ui.textAnswers = {d.dest, d.disk2};  // the destination, then where disk 2 is
    run.go(d);
    ASSERT_EQ(run.result, 0);

    // The questions: the destination with the script's default and caption,
    // then disk 2, looked for beside the script first.
    ASSERT_EQ(run.ui.textsAsked.size(), 2u);
    EXPECT_EQ(run.ui.textsAsked[0].dialog, kDlgDestination);
    EXPECT_EQ(run.ui.textsAsked[0].caption, "Huemason Setup");
    EXPECT_EQ(run.ui.textsAsked[0].text, "/opt/huemason");
    EXPECT_EQ(run.ui.textsAsked[1].dialog, kDlgDisk);
    EXPECT_EQ(run.ui.textsAsked[1].detail, "Huemason Disk 2");
    EXPECT_EQ(run.ui.textsAsked[1].text, d.dist + "/disk2");
    // A choice is asked only when a copy fails, so none may appear here.
    EXPECT_TRUE(run.ui.choicesAsked.empty());
    ASSERT_EQ(run.ui.shown.size(), 1u);
    EXPECT_EQ(run.ui.shown[0].caption, "Setup Application");
    EXPECT_EQ(run.ui.shown[0].text, "Huemason installation complete.");

    // The files: the "*" line copies nothing, HM.SY$ arrives as HM.SYS.
    struct Want {
        const char* path;
        mode_t mode;
        std::string text;
    } want[] = {
        {"TINTOR", 0755, "viewer program\n"},
        {"HUEMASON", 0644, "converter program\n"},
        {"EXEFMT.SO", 0755, std::string(100000, 'x')},
        {"DOC/README.TXT", 0644, "read me\n"},
        {"SYSTEM/HM.SYS", 0644, "driver\n"},
    };
    std::map<std::string, std::string> expectedTree;
    for (const Want& w : want) {
        std::string p = d.dest + "/" + w.path;
        struct stat st;
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Modes are not simply taken over: the setuid bit of TINTOR (04755) and the wide write
        // permission of HUEMASON (0666) must both be gone.
        EXPECT_EQ(st.st_mode & 07777, w.mode) << p;
        EXPECT_EQ(st.st_mtime, test::kDiskTime) << p;
        expectedTree[p] = w.text.size() > 200 ? "<" + std::to_string(w.text.size()) + " bytes>" : w.text;
    }
    expectedTree[d.dest + "/DOC"] = "<dir>";
    expectedTree[d.dest + "/SYSTEM"] = "<dir>";
    // The comparison of the whole folder also proves that OLD.BAK, which lies on disk 1, was not
    // installed.
    EXPECT_EQ(tree(d.dest, {}), expectedTree);

    // The conversation, as Program Manager would have been told.
    const std::string D = d.dest;
    // An item with no icon field leaves an empty place between the commas. The group given a show
    // value is followed by a showgroup command; the other one is not.
    EXPECT_EQ(PM_CommandLog(), (std::vector<std::string>{
                                   "[deletegroup(G1)]",
                                   "[creategroup(G1)]",
                                   "[additem(" + D + "/TINTOR,\"Huemason Viewer\",,2)]",
                                   "[additem(" + D + "/HUEMASON,\"Converter\",TINTOR.ICO,0)]",
                                   "[deletegroup(G2)]",
                                   "[creategroup(G2)]",
                                   "[additem(" + D + "/README.TXT,\"Read me\",,0)]",
                                   "[showgroup(G2,2)]",
                                   "[creategroup(G1)]",
                                   "[exitprogman(1)]",
                               }));

    // ... and the menu it became.
    const std::string apps = d.menus.dataHome + "/applications";
    // The whole entry is compared, so an Icon line for an item without an icon would be noticed.
    // The index 2 from the script is kept in a key of its own.
    EXPECT_EQ(slurp(apps + "/huemason-g1/huemason-viewer.desktop"),
              "[Desktop Entry]\nType=Application\nName=Huemason Viewer\nExec=" + D + "/TINTOR\nPath=" + D +
                  "\nX-Huemason-IconIndex=2\nCategories=X-Huemason-g1;\n");
    // The script names the icon without a folder, and the entry points to it inside the
    // destination.
    EXPECT_NE(slurp(apps + "/huemason-g1/converter.desktop").find("\nIcon=" + D + "/TINTOR.ICO\n"), std::string::npos);
    EXPECT_NE(slurp(apps + "/huemason-g2/read-me.desktop").find("\nExec=" + D + "/README.TXT\n"), std::string::npos);
    EXPECT_EQ(slurp(d.menus.dataHome + "/desktop-directories/huemason-g1.directory"),
              "[Desktop Entry]\nType=Directory\nName=G1\n");
    EXPECT_TRUE(std::filesystem::exists(d.menus.dataHome + "/desktop-directories/huemason-g2.directory"));
    // The menu file ties the parts together: it names the directory file that holds the title and
    // the category that the group's entries carry.
    std::string menu = slurp(d.menus.configHome + "/menus/applications-merged/huemason-g2.menu");
    EXPECT_NE(menu.find("<Name>G2</Name>"), std::string::npos);
    EXPECT_NE(menu.find("<Directory>huemason-g2.directory</Directory>"), std::string::npos);
    EXPECT_NE(menu.find("<Category>X-Huemason-g2</Category>"), std::string::npos);

    Profile ini(d.configDir + "/progman.ini");
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.get("Settings", "Window"), "64 48 576 384 1");

    // The progress the dialog showed, step by step.
    EXPECT_EQ(UI_Progress().log, (std::vector<std::string>{
                                     "open", "range 100", "pos 0",
                                     "4001 Setup is copying files...", "range 6",
                                     "4002 Copying Huemason viewer", "pos 1",
                                     "4002 Copying Huemason converter", "pos 2",
                                     "4002 Copying EXE-JPEG plugin", "pos 3",
                                     "4002 Copying README.TXT", "pos 4",
                                     "4002 Copying Display driver", "pos 5",
                                     "range 100", "pos 0",
                                     "4001 Building Program Manager Group...", "range 2",
                                     "4002 G1", "4003 Huemason Viewer", "4003 Converter", "pos 1",
                                     "4002 G2", "4003 Read me", "pos 2",
                                     "close",
                                 }));
    EXPECT_FALSE(UI_ProgressIsOpen());

    // Installing again replaces the groups instead of doubling their items.
    SetupRunner again;
    again.ui.textAnswers = {d.dest, d.disk2};
    again.go(d);
    ASSERT_EQ(again.result, 0);
    // Still two entries, the viewer and the converter; items added to the old group would have
    // given more or renamed ones.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(apps + "/huemason-g1"), {}), 2);
}

TEST(SetupRun, WithoutAScriptSaysSo) {
    test::Distribution d;
    // Removed after the fixture has written it, so the folder is complete except for the script.
    std::filesystem::remove(d.dist + "/TINTOR.INF");
    SetupRunner run;
    run.go(d);
    EXPECT_EQ(run.result, 1);
    ASSERT_EQ(run.ui.shown.size(), 1u);
    EXPECT_EQ(run.ui.shown[0].caption, "Setup Application");
    EXPECT_EQ(run.ui.shown[0].text, STR_Load(372));
    EXPECT_EQ(run.ui.shown[0].icon, MsgIcon::Exclamation);
    // The run ends before the first question, since without a script there is no default
    // destination to offer.
    EXPECT_TRUE(run.ui.textsAsked.empty());
}

TEST(SetupRun, TheScriptIsFoundInAnyCaseAndBesideTheProgram) {
    test::Distribution d;
    std::filesystem::rename(d.dist + "/TINTOR.INF", d.dist + "/Tintor.Inf");
    // The two folders are given in both orders, so either position must lead to the script. The
    // returned path has the spelling found on the disk, not the one searched for.
    EXPECT_EQ(SETUP_FindScript(d.root, d.dist), d.dist + "/Tintor.Inf");
    EXPECT_EQ(SETUP_FindScript(d.dist, d.root), d.dist + "/Tintor.Inf");
    EXPECT_EQ(SETUP_FindScript(d.root, d.root), std::nullopt);
}

TEST(SetupRun, TooLittleSpaceOrARelativeDestinationAsksAgain) {
    // The first number does not fit in 64 bits, so it must count as too much and must not wrap
    // round to a small need. The second is small enough for the real destination, so there only
    // the relative path can be the cause.
    for (const char* minspace : {"99999999999999999999999", "4096"}) {
        std::string script = "[needed.space]\nminspace=" + std::string(minspace) + "\n[app.copy.appstuff]\n1:README.TXT,0:\n";
        test::Distribution d(script);
        SetupRunner run;
        bool tooBig = std::string(minspace) != "4096";
        // Too big a need fails on the real destination; a relative one cannot be measured.
        run.ui.textAnswers = {tooBig ? d.dest : "relative/folder", std::nullopt};
        // Ok closes the space message. The destination is then asked again and cancelled, and Yes
        // confirms the exit.
        run.ui.answers = {MsgAnswer::Ok, MsgAnswer::Yes};
        run.go(d);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.ui.textsAsked.size(), 2u);
        ASSERT_EQ(run.ui.shown.size(), 2u);
        EXPECT_EQ(run.ui.shown[0].caption, "Install Error");
        EXPECT_EQ(run.ui.shown[0].text, "Insufficent disk space on\nspecified destination drive.");
        EXPECT_TRUE(run.ui.shown[0].systemModal);
        EXPECT_EQ(run.ui.shown[1].text, STR_Load(432));
        EXPECT_EQ(run.ui.shown[1].buttons, MsgButtons::YesNo);
        // The space is checked before anything is created, so a refused destination leaves no
        // folder behind.
        EXPECT_FALSE(std::filesystem::exists(d.dest));
    }
}

TEST(SetupRun, CancelAtTheDestinationAsksAndNoStays) {
    test::Distribution d("[app.copy.appstuff]\n1:README.TXT,0:\n[disks]\n1=.\n");
    SetupRunner run;
    // The first prompt is cancelled. After No to the exit question the prompt comes back and takes
    // the second answer.
    run.ui.textAnswers = {std::nullopt, d.dest};
    run.ui.answers = {MsgAnswer::No};
    run.go(d);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(slurp(d.dest + "/README.TXT"), "read me\n");
}

TEST(SetupRun, HostileScriptsWriteNothingOutsideTheDestination) {
    // Each line tries another way out: a destination that climbs up, an absolute one, a source
    // above the disk, an absolute source, a source that is a link, a destination folder that is a
    // link, and a link standing where the new file goes.
    const char* lines[] = {
        "1:README.TXT, 0:../../evil",
        "1:README.TXT, /tmp/hm-evil-absolute",
        "1:..\\..\\outside.txt, 0:",
        "/etc/hostname, 0:",
        "1:LEAK.TXT, 0:",
        "1:README.TXT, 0:LINKDIR",
        "1:VICTIM.TXT, 0:",
    };
    for (const char* line : lines) {
        // A new distribution for each line keeps one case from leaving files or links that would
        // affect the next.
        test::Distribution d(std::string("[disks]\n1=.\n[app.copy.appstuff]\n") + line + "\n");
        spill(d.root + "/outside.txt", "outside\n");
        spill(d.root + "/victim.txt", "victim\n");
        spill(d.dist + "/VICTIM.TXT", "new\n");
        ::symlink((d.root + "/outside.txt").c_str(), (d.dist + "/LEAK.TXT").c_str());
        std::filesystem::create_directories(d.dest);
        std::filesystem::create_directories(d.root + "/elsewhere");
        ::symlink((d.root + "/elsewhere").c_str(), (d.dest + "/LINKDIR").c_str());
        ::symlink((d.root + "/victim.txt").c_str(), (d.dest + "/VICTIM.TXT").c_str());
        // Taken only after the bait files and links are in place. The destination and the menu
        // folders are left out because a run may change them; the rest of the root must stay
        // exactly as it is.
        auto before = tree(d.root, {d.dest, d.menus.configHome, d.menus.dataHome});
        SetupRunner run;
        run.ui.textAnswers = {d.dest};
        // More answers than one line should need, so a case that asks repeatedly still gets
        // through.
        run.ui.choiceAnswers = std::deque<int>(8, 1);  // Ignore
        run.go(d);
        EXPECT_EQ(tree(d.root, {d.dest, d.menus.configHome, d.menus.dataHome}), before) << line;
        EXPECT_FALSE(std::filesystem::exists("/tmp/hm-evil-absolute")) << line;
        // This case succeeds: the link in the destination is replaced by a real file. The snapshot
        // above shows that the file it pointed to still holds its old text.
        if (std::string(line) == "1:VICTIM.TXT, 0:") {
            EXPECT_EQ(run.result, 0);
            EXPECT_EQ(slurp(d.dest + "/VICTIM.TXT"), "new\n");
        } else {
            ASSERT_FALSE(run.ui.choicesAsked.empty()) << line;
            EXPECT_EQ(run.ui.choicesAsked[0].dialog, kDlgCopyError);
            EXPECT_EQ(run.ui.choicesAsked[0].caption, "File Copy Error");
            // The refusal comes through the ordinary copy error dialog, where the user can ignore
            // the line and go on.
            EXPECT_NE(run.ui.choicesAsked[0].text.find(STR_Load(20087)), std::string::npos) << line;
        }
    }
}

TEST(SetupRun, CopyErrorsRetryIgnoreAndExit) {
    // The missing file comes first, so whether README.TXT arrives shows if the copy went on after
    // the error. The group shows if the run reached the menus.
    std::string script = "[disks]\n1=.\n[app.copy.appstuff]\n1:MISSING.TXT,0:\n1:README.TXT,0:\n[progman.groups]\nG\n[G]\nA,README.TXT\n";
    struct Case {
        std::deque<int> choices;
        int result;
        bool copied;
    } cases[] = {
        {{0, 1}, 0, true},  // Retry (still missing), then Ignore: the rest is copied
        {{2}, 1, false},    // Exit: nothing more, no groups
    };
    for (const Case& c : cases) {
        test::Distribution d(script);
        SetupRunner run;
        // The disk prompts for the missing file are cancelled.
        run.ui.textAnswers = {d.dest, std::nullopt, std::nullopt};
        // The numbers are positions in the button list: 0 is Retry, 1 Ignore, 2 Exit.
        run.ui.choiceAnswers = c.choices;
        run.go(d);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(std::filesystem::exists(d.dest + "/README.TXT"), c.copied);
        // The groups are built only when the run gets past the copy, so the log is empty exactly
        // when the file is missing.
        EXPECT_EQ(PM_CommandLog().empty(), !c.copied);
        ASSERT_FALSE(run.ui.choicesAsked.empty());
        EXPECT_EQ(run.ui.choicesAsked[0].buttons, (std::vector<std::string>{"&Retry", "&Ignore", "&Exit"}));
        // The message ends with the full source path, so the user can see which file was looked
        // for and where.
        EXPECT_EQ(run.ui.choicesAsked[0].text, STR_Load(20002) + "\n" + d.dist + "/MISSING.TXT");
    }
}

TEST(SetupRun, F3AsksAndNoGoesOnYesEndsWithoutGroups) {
    for (MsgAnswer answer : {MsgAnswer::No, MsgAnswer::Yes}) {
        test::Distribution d;
        SetupRunner run;
        run.ui.textAnswers = {d.dest, d.disk2};
        run.ui.answers = {answer};
        int calls = 0;
        // The copy calls this between its steps and stops when it returns false. The exit request
        // sets quit only when the question is answered with Yes, so after No the copy goes on.
        run.state.servicePending = [&] {
            // F3 is pressed while the first file finishes.
            if (++calls == 2) SETUP_ExitRequest(run.state);
            return !run.state.quit;
        };
        run.go(d);
        // at() throws when no question was shown, which fails the test without reading past the
        // end.
        EXPECT_EQ(run.ui.shown.at(0).text, STR_Load(432));
        EXPECT_FALSE(UI_ProgressIsOpen());
        if (answer == MsgAnswer::No) {
            EXPECT_EQ(run.result, 0);
            EXPECT_TRUE(std::filesystem::exists(d.dest + "/SYSTEM/HM.SYS"));
        } else {
            EXPECT_EQ(run.result, 1);
            EXPECT_TRUE(PM_CommandLog().empty());
            EXPECT_TRUE(std::filesystem::exists(d.dest + "/TINTOR"));  // the first file was done
            // The request takes effect before the next file starts: the first one is whole and the
            // second was not begun.
            EXPECT_FALSE(std::filesystem::exists(d.dest + "/HUEMASON"));
        }
    }
}

TEST(ProgmanGroups, ItemsFollowTheScriptFields) {
    test::Distribution d("[progman.groups]\nApps,front\n[Apps]\nView,BIN\\VIEW.EXE,,2\nOdd,X.EXE,ICONS\\A.ICO\n");
    Result<InfScript> inf = INF_Load(d.dist + "/TINTOR.INF");
    ASSERT_TRUE(inf);
    GroupBuild b{&*inf, "/app", 1024, 768, d.root + "/pm.ini"};
    PM_BuildGroups(b);
    // Only the last part of the program's path is used: BIN\VIEW.EXE becomes /app/VIEW.EXE. The
    // icon stays in the command as the script has it, while the menu entry checked below drops its
    // folder too.
    EXPECT_EQ(PM_CommandLog(), (std::vector<std::string>{"[deletegroup(Apps)]", "[creategroup(Apps)]",
                                                         "[additem(/app/VIEW.EXE,\"View\",,2)]",
                                                         "[additem(/app/X.EXE,\"Odd\",ICONS\\A.ICO,0)]",
                                                         "[creategroup(Apps)]", "[exitprogman(1)]"}));
    EXPECT_NE(slurp(d.menus.dataHome + "/applications/huemason-apps/odd.desktop").find("\nIcon=/app/A.ICO\n"),
              std::string::npos);
    Profile ini(d.root + "/pm.ini");
    ini.load();
    // The numbers fit a margin of a tenth of the screen, rounded down: 1024 / 10 = 102 and 768 /
    // 10 = 76, then 1024 - 102 = 922 and 768 - 2 * 76 = 616.
    EXPECT_EQ(ini.get("Settings", "Window"), "102 76 922 616 1");
}

// A script of thousands of groups, or of one huge group, makes at most
// kPmMaxGroups groups of kPmMaxItems items in the menus (and is read in
// time linear in its size: each group's section is found by its name).
TEST(ProgmanGroups, GroupsAndItemsAreBounded) {
    std::string script = "[progman.groups]\n";
    for (int i = 0; i < 5000; ++i) script += "G" + std::to_string(i) + "\n";
    for (int i = 0; i < 5000; ++i) script += "[G" + std::to_string(i) + "]\nView,VIEW.EXE\n";
    // A second section with a name already used; the lookup at the end must still give the line of
    // the first one.
    script += "[G0]\nnot,this\n";
    test::Distribution d(script);
    Result<InfScript> inf = INF_Load(d.dist + "/TINTOR.INF");
    ASSERT_TRUE(inf);
    PM_BuildGroups(GroupBuild{&*inf, "/app", 640, 480, d.root + "/pm.ini"});
    std::size_t created = 0;
    // Counts the deletegroup commands, one for each group. A count of creategroup would be one too
    // high, because the first group is named again at the end.
    for (const std::string& c : PM_CommandLog()) created += c.rfind("[deletegroup(", 0) == 0;
    EXPECT_EQ(created, kPmMaxGroups);
    // Each group has a folder of its own, so the limit must hold for what is on the disk and not
    // only for the log.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.menus.dataHome + "/applications"), {}),
              std::ptrdiff_t(kPmMaxGroups));
    // The first header of a name is its section, as before.
    EXPECT_EQ(INF_GetField(*inf, INF_FindSection(*inf, "g0"), 1), "View");

    std::string big = "[progman.groups]\nApps\n[Apps]\n";
    for (int i = 0; i < 1000; ++i) big += "V" + std::to_string(i) + ",VIEW.EXE\n";
    // Takes over the menu paths and empties the command log while the first distribution still
    // exists, so the items counted below belong to this script alone.
    test::Distribution one(big);
    Result<InfScript> inf2 = INF_Load(one.dist + "/TINTOR.INF");
    ASSERT_TRUE(inf2);
    PM_BuildGroups(GroupBuild{&*inf2, "/app", 640, 480, one.root + "/pm.ini"});
    std::size_t items = 0;
    for (const std::string& c : PM_CommandLog()) items += c.rfind("[additem(", 0) == 0;
    EXPECT_EQ(items, kPmMaxItems);
}

TEST(ProgmanGroups, AnUnreachableMenuSkipsTheGroupsQuietly) {
    test::Distribution d("[progman.groups]\nApps\n[Apps]\nView,VIEW.EXE\n");
    // A plain file where a folder is needed makes creating the menus fail whatever rights the test
    // runs with.
    spill(d.root + "/blocker", "a file where the menu folder would go");
    // Has to follow the fixture, whose constructor sets the menu paths itself.
    PM_SetMenuPaths({d.root + "/blocker/data", d.root + "/blocker/config"});
    Result<InfScript> inf = INF_Load(d.dist + "/TINTOR.INF");
    ASSERT_TRUE(inf);
    RecordingUi ui;
    ScopedUi scope(ui);
    PM_BuildGroups(GroupBuild{&*inf, "/app", 640, 480, d.root + "/pm.ini"});
    // Not even the first command is logged, no message is shown and the progress display is closed
    // again: the run can go on without a menu.
    EXPECT_TRUE(PM_CommandLog().empty());
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_FALSE(UI_ProgressIsOpen());
}

TEST(ProgmanGroups, NamesBecomeSafeFileNamesAndQuotedCommands) {
    EXPECT_EQ(PM_Slug("Huemason Viewer"), "huemason-viewer");
    // A run of other characters becomes a single hyphen, and none is left at the start, so a name
    // cannot lead to another folder.
    EXPECT_EQ(PM_Slug("../../etc/passwd"), "etc-passwd");
    // A name with nothing usable in it still needs a file name, so a fixed word takes its place.
    EXPECT_EQ(PM_Slug("  "), "entry");
    // The two letters outside ASCII stand side by side and together give one hyphen; the blank
    // gives the other.
    EXPECT_EQ(PM_Slug("Grüße 2"), "gr-e-2");
    // The limit keeps a long title from making a file name that the file system would refuse.
    EXPECT_EQ(PM_Slug(std::string(300, 'a')).size(), 48u);

    EXPECT_EQ(PM_ExecValue("/opt/hm/tintor"), "/opt/hm/tintor");
    EXPECT_EQ(PM_ExecValue("/opt/my apps/tintor"), "\"/opt/my apps/tintor\"");
    // Escaped twice, once for the quoted argument and once for the string value of the desktop
    // file: a quote gets two backslashes before it, and a single backslash becomes four.
    EXPECT_EQ(PM_ExecValue("/opt/a\"b$c`d\\e"), "\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\"");
    // A percent sign starts a field code in an Exec line, so it is doubled. It does not call for
    // quotes.
    EXPECT_EQ(PM_ExecValue("/opt/100%/x"), "/opt/100%%/x");
    // The line break becomes a backslash and an n, so the value stays on one line and cannot add a
    // key of its own to the entry.
    EXPECT_EQ(PM_ExecValue("/opt/a\nb"), "\"/opt/a\\nb\"");
}

TEST(ProgressBar, PaintingArithmetic) {
    struct Case {
        long width, range, pos, filled;
        const char* text;
    } cases[] = {
        {178, 100, 0, 1, "  0%"},
        {178, 100, 50, 90, " 50%"},
        {178, 3, 1, 60, " 33%"},
        {178, 6, 9, 179, "100%"},          // the position is limited to the range
        {178, 0, 0, 1, "  0%"},            // a range of 0 counts as 1
        {178, 2000000000, 1000000000, 90, " 50%"},
    };
    for (const Case& c : cases) {
        // The widths fit width * pos / range + 1, rounded down before the 1 is added: 178 * 1 / 3
        // = 59, so 60. Position 0 still gives 1, and a position of 9 in a range of 6 counts as 6
        // and gives 179. In the last case the product is 178,000,000,000, which does not fit in 32
        // bits.
        EXPECT_EQ(BAR_FilledWidth(c.width, c.range, c.pos), c.filled) << c.range << " " << c.pos;
        // The percentage is rounded down, 1 of 3 giving 33, and padded to three places so that the
        // text keeps its length while the bar moves.
        EXPECT_EQ(BAR_Text(c.range, c.pos), c.text);
    }
}

}  // namespace
}  // namespace hm
