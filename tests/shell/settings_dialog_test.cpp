/*
 * Follows settings from the profile file through the dialog's state and back to the file. SET_Load
 * reads the profile, SETDLG_Open turns the values into list positions and texts, SETDLG_Apply
 * stores what differs and marks it, and SET_SaveChanged writes the marked keys. The tests compare
 * the resulting file text, so a key written without need is noticed. Each test has its own profile
 * in a temporary folder, and PRO_Reset drops the copy in memory whenever the file has to be read
 * afresh.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "formats/registry.h"
#include "platform/profile.h"
#include "platform/settings.h"
#include "shell/settings.h"
#include "shell/settings_dialog.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

class SettingsDialog : public ::testing::Test {
protected:
    // The variable has to name the new file before PRO_Reset, so that the next access reads from
    // there. Settings and the format table are shared by the whole process and are put back to
    // their start state. Nothing is loaded yet: each test calls SET_Load once its profile is in
    // place.
    void SetUp() override {
        path_ = dir_.file("win.ini");
        ::setenv("HUEMASON_PROFILE", path_.c_str(), 1);
        PRO_Reset();
        SET_ResetDefaults();
        FMT_Free();
        FMT_Init();
    }
    void TearDown() override {
        ::unsetenv("HUEMASON_PROFILE");
        PRO_Reset();
        SET_ResetDefaults();
    }
    std::string profileText() {
        // A missing file and an empty one both give an empty string.
        if (!std::filesystem::exists(path_)) return std::string();
        auto b = test::readFile(path_);
        return std::string(b.begin(), b.end());
    }
    void writeProfile(const std::string& s) {
        test::writeFile(path_, std::vector<std::uint8_t>(s.begin(), s.end()));
        // Without this a profile already held in memory would hide the text just written.
        PRO_Reset();
    }
    test::TempDir dir_;
    std::string path_;
};

TEST_F(SettingsDialog, OpensWithTheSettingsAndOkWithoutChangesWritesNothing) {
    SET_Load();
    SettingsDialogState s = SETDLG_Open();
    EXPECT_EQ(s.cegFileType, 1);  // no ceg_save_fileid: "CEG"
    EXPECT_EQ(SETDLG_ListEntries(kSdCegFileType)[std::size_t(s.cegFileType)], "CEG");
    EXPECT_EQ(s.tiff[0], 2);      // LZW is the third entry of the monochrome list
    EXPECT_EQ(s.tiff[1], 0);
    EXPECT_EQ(s.ditherType, 2);
    EXPECT_EQ(SETDLG_ListEntries(kSdDitherType)[2], "Floyd-Steinberg");
    EXPECT_EQ(s.metafileSize, "100");
    EXPECT_EQ(s.statusBars, 3);
    EXPECT_TRUE(s.warnColorLoss && s.keepUndo && !s.optimizedCut);
    SETDLG_Apply(s);
    // Having nothing to write counts as success.
    ASSERT_TRUE(SET_SaveChanged());
    EXPECT_EQ(profileText(), "");
}

TEST_F(SettingsDialog, ChangingOnlyDitherWritesOneKey) {
    SET_Load();
    SettingsDialogState s = SETDLG_Open();
    s.ditherType = 5;
    const SettingsApplied a = SETDLG_Apply(s);
    // These two flags report just the color match and status bar settings, so a new dither type
    // raises neither.
    EXPECT_FALSE(a.colorMatchChanged || a.statusChanged);
    ASSERT_TRUE(SET_SaveChanged());
    EXPECT_EQ(profileText(), "[Tintor]\ndither_type=5\n");
}

// palette_method: best unless the profile says classic (0); the list shows
// it and writes it back only when changed.
TEST_F(SettingsDialog, PaletteMethod) {
    SET_Load();
    SettingsDialogState s = SETDLG_Open();
    EXPECT_EQ(s.paletteMethod, 1);
    EXPECT_EQ(SETDLG_ListEntries(kSdPaletteMethod), (std::vector<std::string>{"Classic", "Best"}));
    s.paletteMethod = 0;
    SETDLG_Apply(s);
    ASSERT_TRUE(SET_SaveChanged());
    EXPECT_EQ(profileText(), "[Tintor]\npalette_method=0\n");
    // Forces the next load to go to the file, which proves that the 0 was really stored.
    PRO_Reset();
    SET_Load();
    EXPECT_EQ(SETDLG_Open().paletteMethod, 0);
}

TEST_F(SettingsDialog, ReadBackRules) {
    writeProfile("[Tintor]\ntif_4_bit_compression=3\nmetafile_size=250\nceg_save_fileid=5\n");
    SET_Load();
    SettingsDialogState s = SETDLG_Open();
    EXPECT_EQ(s.tiff[1], -1);  // Group3 is not offered for 16 colors: nothing selected
    EXPECT_EQ(s.cegFileType, 0);
    // Accepted sizes run from 1 to 32767. Refused are the numbers just outside, a negative one,
    // trailing letters, an empty field and a number too long for an integer. Each leaves the
    // stored 250 alone and unmarked.
    for (const char* bad : {"0", "32768", "-5", "12x", "", "99999999999999999999"}) {
        s.metafileSize = bad;
        SETDLG_Apply(s);
        EXPECT_EQ(SET_Get(kSetMetafileSize), 250) << bad;
        EXPECT_FALSE(SET_IsChanged(kSetMetafileSize)) << bad;
    }
    // The position -1 for nothing selected was applied six times above and never replaced the
    // stored value.
    EXPECT_EQ(SET_Get(kSetTif4BitCompression), 3);  // left as stored
    s.metafileSize = "32767";
    // List positions are not the stored numbers: position 0 of the monochrome list stores 3, while
    // position 1 of the 16-color list stores 1.
    s.tiff[0] = 0;       // "Group3"
    s.tiff[1] = 1;       // "PackBits"
    s.cegFileType = 1;
    s.optimizedCut = true;
    s.statusBars = 0;
    s.colorMatch = 0;
    const SettingsApplied a = SETDLG_Apply(s);
    EXPECT_TRUE(a.statusChanged);
    EXPECT_TRUE(a.colorMatchChanged);
    EXPECT_EQ(SET_Get(kSetMetafileSize), 32767);
    EXPECT_EQ(SET_Get(kSetTif1BitCompression), 3);
    EXPECT_EQ(SET_Get(kSetTif4BitCompression), 1);
    EXPECT_EQ(SET_Get(kSetCegSaveFileid), kFmtCeg);
    EXPECT_EQ(SET_Get(kSetSaveColorcut), 1);
    ASSERT_TRUE(SET_SaveChanged());
    const std::string t = profileText();
    for (const char* line : {"metafile_size=32767", "tif_1_bit_compression=3", "tif_4_bit_compression=1",
                             "ceg_save_fileid=6", "save_colorcut=1", "status_wnd=0", "color_match=0"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
    // The dither type was in the dialog too but not altered, so it has no line in the file.
    EXPECT_EQ(t.find("dither_type"), std::string::npos);
}

// The program is registered by file name alone only when its directory is a
// whole PATH entry (a trailing slash aside); a longer or shorter directory
// that contains it as text does not count.
TEST_F(SettingsDialog, ExtensionsFollowWholePathEntries) {
    // The running test binary plays the program here; /proc/self/exe is a link to it, resolved to
    // the real path.
    const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
    const std::string dir = exe.substr(0, exe.rfind('/'));
    const std::string file = exe.substr(exe.rfind('/') + 1);
    const char* old = std::getenv("PATH");
    // Copied at once, because the pointer from getenv may no longer be good after setenv changes
    // the variable.
    const std::string saved = old ? old : "";
    // For a program in /opt/app, the entries /opt/app and /opt/app/ count, while /opt/appx and
    // /opt/ap do not.
    const struct {
        std::string path;
        bool byName;
    } cases[] = {
        {"/usr/bin:" + dir + ":/bin", true},
        {dir, true},
        {"/usr/bin:" + dir + "x:/bin", false},
        {"/usr/bin:" + dir.substr(0, dir.size() - 1) + ":/bin", false},
        {"/usr/bin:" + dir + "/:/bin", true},
    };
    for (const auto& c : cases) {
        ::setenv("PATH", c.path.c_str(), 1);
        // Removes what the previous case registered, so an old entry cannot satisfy this one.
        std::filesystem::remove(path_);
        PRO_Reset();
        SET_Load();
        SET_RegisterExtensions();
        PRO_Reset();
        const std::string gif = PRO_User().getString("extensions", "gif", "");
        // The entry is the command, a space and "^.gif"; the command is the bare file name or the
        // full path, depending on PATH.
        EXPECT_EQ(gif, (c.byName ? file : dir + "/" + file) + " ^.gif") << c.path;
    }
    ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace hm
