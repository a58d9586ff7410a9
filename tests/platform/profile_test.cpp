/*
 * Exercises the ini-style profile by itself, then through the settings that are loaded from it and
 * written back to it. The fixture points HUEMASON_PROFILE at a path in a temporary directory and
 * resets the profile, settings and formats before each test. Those live in shared state, not in
 * objects of the test, so a test that wants to see what reached the file resets them and loads
 * again.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "formats/registry.h"
#include "platform/profile.h"
#include "platform/settings.h"
#include "shell/settings.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

std::string text(const std::string& path) {
    auto b = test::readFile(path);
    return std::string(b.begin(), b.end());
}

TEST(Profile, MatchesWithoutCaseAndKeepsOtherLines) {
    test::TempDir dir;
    std::string path = dir.file("win.ini");
    test::writeFile(path, {'a'});
    {
        std::string s = "; a comment\n[Windows]\nload=\n[TINTOR]\nKeep_Undo=0\nodd line\n";
        test::writeFile(path, std::vector<std::uint8_t>(s.begin(), s.end()));
    }
    Profile p(path);
    ASSERT_TRUE(p.load());
    // The stored 0 differs from the fallback 1, so a lookup that missed because of case would
    // show.
    EXPECT_EQ(p.getInt("Tintor", "keep_undo", 1), 0);
    EXPECT_EQ(p.getInt("tintor", "missing", 42), 42);
    p.set("tintor", "dither_type", "3");
    p.set("New Section", "k", "v");
    ASSERT_TRUE(p.save());
    // The new key goes to the end of its section, behind the line without an equals sign, and a
    // new section is set off by a blank line.
    EXPECT_EQ(text(path),
              "; a comment\n[Windows]\nload=\n[TINTOR]\nKeep_Undo=0\nodd line\ndither_type=3\n\n[New Section]\nk=v\n");
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This names the file without creating it, so a test that writes none starts with no
        // profile at all.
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
    test::TempDir dir_;
    std::string path_;
};

TEST_F(SettingsTest, EmptyProfileGivesDefaultsAndWritesNothing) {
    SET_Load();
    EXPECT_EQ(SET_Get(kSetKeepUndo), 1);
    EXPECT_EQ(SET_Get(kSetDitherType), 2);
    EXPECT_EQ(SET_Get(kSetCaptureMode), 514);
    EXPECT_EQ(SET_Get(kSetLoadProc), -1);
    EXPECT_EQ(SET_Get(kSetCegSaveFileid), kFmtCeg);
    EXPECT_TRUE(SET_SaveChanged());
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SettingsTest, OnlyChangedValuesAreWrittenAsSignedDecimals) {
    SET_Load();
    SET_Set(kSetDitherType, 5);
    SET_MarkChanged(kSetDitherType, true);
    SET_Set(kSetLoadProc, -1);
    // Setting a value and marking it changed are separate steps. The mark decides what is written:
    // -1 is also the default of load_proc, yet it reaches the file.
    SET_MarkChanged(kSetLoadProc, true);
    ASSERT_TRUE(SET_SaveChanged());
    EXPECT_EQ(text(path_), "[Tintor]\nload_proc=-1\ndither_type=5\n");
    EXPECT_FALSE(SET_IsChanged(kSetDitherType));
    // With the memory state back at defaults, the 5 read below has to come from the file.
    PRO_Reset();
    SET_ResetDefaults();
    SET_Load();
    EXPECT_EQ(SET_Get(kSetDitherType), 5);
}

TEST_F(SettingsTest, CegDriverFollowsTheTestAndStartFormatsAreChecked) {
    std::string s = "[Tintor]\nceg_driver=1\npal_fastmatch=0\nload_proc=23\nsave_proc=99\n";
    test::writeFile(path_, std::vector<std::uint8_t>(s.begin(), s.end()));
    SET_Load(false);
    EXPECT_EQ(SET_Get(kSetCegDriver), 0);
    EXPECT_EQ(SET_Get(kSetPalFastmatch), 0);
    SET_ApplyStartFormats();
    EXPECT_EQ(FMT_GetLoadFormat(), kFmtPcx);
    EXPECT_EQ(FMT_GetSaveFormat(), kFmtDib);
    // The argument outweighs the file for these two settings: ceg_driver=1 gave 0 with false, and
    // pal_fastmatch=0 gives 1 with true.
    SET_Load(true);
    EXPECT_EQ(SET_Get(kSetCegDriver), 1);
    EXPECT_EQ(SET_Get(kSetPalFastmatch), 1);
    EXPECT_FALSE(SET_IsChanged(kSetCegDriver));
}

TEST_F(SettingsTest, ExtensionsAreRegisteredOnceAndNeverReplaced) {
    std::string s = "[extensions]\nbmp=other ^.bmp\n";
    test::writeFile(path_, std::vector<std::uint8_t>(s.begin(), s.end()));
    SET_Load();
    SET_RegisterExtensions();
    PRO_Reset();
    Profile& p = PRO_User();
    EXPECT_EQ(p.getString("extensions", "bmp", ""), "other ^.bmp");
    std::string dib = p.getString("extensions", "dib", "");
    const ProgramLocation& loc = SET_ProgramLocation();
    // With an empty directory the file name stands alone, without a leading slash.
    std::string expect = (loc.directory.empty() ? "" : loc.directory + "/") + loc.fileName + " ^.dib";
    EXPECT_EQ(dib, expect);
    EXPECT_FALSE(p.get("extensions", "*").has_value());
    // EPS files load since they are drawn by Ghostscript.
    EXPECT_EQ(p.getString("extensions", "eps", ""), (loc.directory.empty() ? "" : loc.directory + "/") + loc.fileName + " ^.eps");
}

}  // namespace
}  // namespace hm
