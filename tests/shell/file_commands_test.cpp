/*
 * Runs Save and Save As on windows in memory and checks the files, the questions asked and the
 * state left in the window. A scripted runner takes the place of the file dialog and works the
 * real dialog model, while queued answers serve the message boxes. A save goes from the dialog
 * through the name check and the overwrite or color-loss question to the writer of the chosen
 * format. When it is refused or fails, the tests expect the title, image and existing file as they
 * were.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "color/ceg.h"
#include "shell/file_dialog.h"
#include "formats/registry.h"
#include "image/image_record.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "shell/file_commands.h"
#include "shell/file_dialog.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

// Answers each run of the file dialog from a script: the name to type, the
// format row to pick (or -1) and the depth button to click (or 0).
struct DialogScript {
    struct Step {
        std::string name;
        int row = -1;
        std::uint16_t depth = 0;
        bool cancel = false;
    };
    std::vector<Step> steps;
    int runs = 0;
    std::vector<std::uint16_t> offeredTypes;
    FileDialogRunner prev;

    // The runner keeps a pointer to this object, so the script has to stay in place while
    // installed. The destructor puts the former runner back, which lets scripts nest as long as
    // they end in reverse order.
    DialogScript() {
        prev = FILE_SetDialogRunner([this](FileDialogModel& m) {
            // Recorded before any click, so this is the type that the command itself offered.
            offeredTypes.push_back(m.checked());
            // A script that has run out acts as Cancel, which also ends a command that keeps
            // asking again.
            if (runs >= int(steps.size())) return false;
            const Step& s = steps[std::size_t(runs++)];
            if (s.cancel) return false;
            // The model selects by position in its list, not by format row, so the row is looked
            // up first. The format comes before the depth and the name because selecting one can
            // move the depth check and change the extension.
            if (s.row >= 0)
                for (std::size_t k = 0; k < m.formatRows().size(); ++k)
                    if (m.formatRows()[k] == s.row) m.selectFormat(int(k));
            if (s.depth) m.clickType(s.depth);
            m.setEditText(s.name);
            // If OK beeps or stays in the dialog, the run counts as cancelled.
            return m.ok() == FileDialogModel::Ok::Close;
        });
    }
    ~DialogScript() { FILE_SetDialogRunner(prev); }
};

// The depth is set after the DIB because it may differ from the DIB's own, as for a 24-bit DIB
// recorded as 32 bits.
ImageWindow& windowWith(ImageWindow& w, Dib dib, int depth, bool color, const std::string& title) {
    IMG_ReplaceDib(w, std::move(dib));
    w.current->bitDepth = std::int16_t(depth);
    IMG_SetFlag(w, kImgColor, color);
    w.title = title;
    return w;
}

TEST(SaveCommands, NameChecks) {
    // A result of 0 accepts the name. Twelve letters before the dot pass and 13 do not, an
    // extension of four is too long, and dots or long names in the folders do not count.
    const struct {
        const char* name;
        int message;
    } cases[] = {
        {"ABCDEFGHIJK.TIFF", 8238}, {"ABCDEFGHIJKLM.TIF", 8237}, {"ABCDEFGHIJ.TIF", 0},
        {"/a.very.long/dir/ABCDEFGHIJKL.T", 0}, {"ABCDEFGHIJKLM", 8237},
    };
    for (const auto& c : cases) EXPECT_EQ(CMD_CheckName(c.name), c.message) << c.name;
}

TEST(SaveCommands, SaveWithoutFormatRunsSaveAsAndSavingClearsModified) {
    test::Fixture fx;
    test::TempDir t;
    DialogScript script;
    script.steps.push_back({t.file("first.bmp"), kFmtBmp, 0});
    ImageWindow w;
    windowWith(w, test::patternDib(8, 8, 8), 8, true, t.file("Image1"));
    IMG_ReplaceDib(w, test::patternDib(8, 8, 8));  // an undo state
    ASSERT_TRUE(IMG_HasUndo(w));
    // An index of -1 means that no format is known yet, which sends Save to the dialog.
    ASSERT_EQ(w.current->formatIndex, -1);
    EXPECT_EQ(CMD_Save(w), 1);
    EXPECT_EQ(script.runs, 1);
    EXPECT_EQ(w.title, t.file("first.bmp"));
    EXPECT_EQ(w.current->formatIndex, kFmtBmp);
    EXPECT_FALSE(IMG_TestFlag(w, kImgModified));
    EXPECT_FALSE(IMG_HasUndo(w));
    EXPECT_TRUE(std::filesystem::exists(t.file("first.bmp")));
    // Now Save writes in place without asking.
    IMG_SetFlag(w, kImgModified, true);
    // The script has no step left, so a dialog would now be cancelled. The result 1 shows that
    // none was needed.
    EXPECT_EQ(CMD_Save(w), 1);
    EXPECT_EQ(script.runs, 1);
}

TEST(SaveCommands, ColorLossQuestion) {
    test::Fixture fx;
    test::TempDir t;
    ImageWindow w;
    windowWith(w, test::patternDib(16, 16, 24), 24, true, t.file("photo.tga"));
    w.current->formatIndex = kFmtTga;
    const std::vector<std::uint8_t> before = w.current->dib.bytes();
    {
        DialogScript script;
        // Going from 24 bits to 16 colors is what raises the question.
        script.steps.push_back({t.file("photo.gif"), kFmtGif, kType16});
        fx.ui.answers.push_back(MsgAnswer::No);
        EXPECT_EQ(CMD_SaveAs(w), 0);
        ASSERT_EQ(fx.ui.shown.size(), 1u);
        EXPECT_EQ(fx.ui.shown[0].text, "About to destroy color information, continue?");
        EXPECT_EQ(fx.ui.shown[0].caption, "Warning");
        // Offered: the image's own type.
        EXPECT_EQ(script.offeredTypes[0], kTypeColor | kType24Bit);
    }
    EXPECT_EQ(w.title, t.file("photo.tga"));
    EXPECT_EQ(w.current->formatIndex, kFmtTga);
    EXPECT_EQ(w.current->bitDepth, 24);
    EXPECT_EQ(w.current->dib.bytes(), before);
    EXPECT_FALSE(std::filesystem::exists(t.file("photo.gif")));

    fx.ui.clear();
    {
        DialogScript script;
        script.steps.push_back({t.file("photo.gif"), kFmtGif, kType16});
        fx.ui.answers.push_back(MsgAnswer::Yes);
        EXPECT_EQ(CMD_SaveAs(w), 1);
    }
    // The reduction applies to the image in the window, not just to the file.
    EXPECT_EQ(w.current->bitDepth, 4);
    EXPECT_EQ(w.current->dib.bitCount(), 4);
    EXPECT_EQ(w.current->formatIndex, kFmtGif);
    EXPECT_TRUE(IMG_HasUndo(w) == 0);  // a successful save drops it
    FMT_SetLoadFormat(kFmtAll);
    Dib back;
    ASSERT_EQ(test::loadFile(t.file("photo.gif"), &back), 1);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(back), test::dibToRgb(w.current->dib)), 0);

    // With the warning off nothing is asked.
    SET_Set(kSetSaveWarnColorloss, 0);
    fx.ui.clear();
    ImageWindow v;
    windowWith(v, test::patternDib(16, 16, 24), 24, true, t.file("quiet.tga"));
    DialogScript script;
    script.steps.push_back({t.file("quiet.bmp"), kFmtBmp, kTypeMono});
    // Turning the warning off skips the question, not the reduction: the image still ends up with
    // 1 bit.
    EXPECT_EQ(CMD_SaveAs(v), 1);
    EXPECT_TRUE(fx.ui.shown.empty());
    EXPECT_EQ(v.current->bitDepth, 1);
}

TEST(SaveCommands, From32To24NeitherWarnsNorConverts) {
    test::Fixture fx;
    test::TempDir t;
    ImageWindow w;
    // The DIB has 24 bits while the record says 32. Saving as 24 bits therefore changes the
    // recorded depth and leaves the pixels alone.
    windowWith(w, test::patternDib(9, 7, 24), 32, true, t.file("deep.tga"));
    const std::vector<std::uint8_t> before = w.current->dib.bytes();
    DialogScript script;
    script.steps.push_back({t.file("deep.bmp"), kFmtBmp, kType24Bit});
    EXPECT_EQ(CMD_SaveAs(w), 1);
    EXPECT_TRUE(fx.ui.shown.empty());
    EXPECT_EQ(w.current->bitDepth, 24);
    EXPECT_EQ(w.current->dib.bytes(), before);
}

TEST(SaveCommands, BadNamesAskAgain) {
    test::Fixture fx;
    test::TempDir t;
    ImageWindow w;
    windowWith(w, test::patternDib(8, 8, 8), 8, true, t.file("x.bmp"));
    DialogScript script;
    script.steps.push_back({t.file("ABCDEFGHIJK.TIFF"), kFmtTif, 0});
    script.steps.push_back({t.file("ABCDEFGHIJKLM.TIF"), kFmtTif, 0});
    script.steps.push_back({t.file("ABCDEFGHIJ.TIF"), kFmtTif, 0});
    // One call goes through all three names. Each refused name gives a message and opens the
    // dialog again, and the ten-letter name ends the loop.
    EXPECT_EQ(CMD_SaveAs(w), 1);
    EXPECT_EQ(script.runs, 3);
    ASSERT_EQ(fx.ui.shown.size(), 2u);
    EXPECT_EQ(fx.ui.shown[0].text, "Illegal DOS extension -- extension too long");
    EXPECT_EQ(fx.ui.shown[1].text, "Illegal DOS file name -- name too long");
    // The name is kept as typed.
    EXPECT_TRUE(std::filesystem::exists(t.file("ABCDEFGHIJ.TIF")));
}

// Counts the calls, so the test can tell a failed write from a save that never got as far as the
// writer.
int g_failingSaves = 0;
// A writer that gets half way and then fails, as a full disk would make it.
int failingSave(const char* path, const Dib&, int, int, int) {
    ++g_failingSaves;
    OutputFile out;
    if (!out.open(path)) return 0;
    out.write("partial", 7);
    return 0;
}

TEST(SaveCommands, OverwriteQuestionAnswers) {
    test::Fixture fx;
    test::TempDir t;
    const std::string target = t.file("old.bmp");
    test::writeFile(target, {'o', 'l', 'd'});
    ImageWindow w;
    windowWith(w, test::patternDib(8, 8, 8), 8, true, t.file("pic.bmp"));

    {  // Cancel: nothing more is asked, nothing written.
        DialogScript script;
        script.steps.push_back({target, kFmtBmp, 0});
        fx.ui.answers.push_back(MsgAnswer::Cancel);
        EXPECT_EQ(CMD_SaveAs(w), 0);
        EXPECT_EQ(script.runs, 1);
        ASSERT_EQ(fx.ui.shown.size(), 1u);
        EXPECT_EQ(fx.ui.shown[0].text, target + " already exists, overwrite it?");
        EXPECT_EQ(fx.ui.shown[0].buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(test::readFile(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
    {  // No: the dialog again.
        DialogScript script;
        script.steps.push_back({target, kFmtBmp, 0});
        // The refused overwrite leads back to the dialog, and this cancel ends the command.
        // Cancelled steps count as runs, hence 2.
        script.steps.push_back({"", -1, 0, true});
        fx.ui.answers.push_back(MsgAnswer::No);
        EXPECT_EQ(CMD_SaveAs(w), 0);
        EXPECT_EQ(script.runs, 2);
        EXPECT_EQ(test::readFile(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
    {  // Yes, and the writer fails: the old file is still there, whole.
        const std::uint8_t opts[6] = {1, 1, 1, 0, 1, 0};
        const int row = FMT_Register(kKindRaster, "BMP", "failing", FMT_NoLoad, failingSave, FMT_AlwaysValid,
                                     opts, nullptr, 0);
        ASSERT_GT(row, 0);
        DialogScript script;
        script.steps.push_back({target, row, 0});
        fx.ui.answers.push_back(MsgAnswer::Yes);
        // The typed .BMP would pick the first BMP row: select ours after typing.
        FILE_SetDialogRunner([&](FileDialogModel& m) {
            ++script.runs;
            m.setEditText(target);
            if (m.ok() != FileDialogModel::Ok::Close) return false;
            FMT_SetSaveFormat(row);
            return true;
        });
        EXPECT_EQ(CMD_SaveAs(w), 0);
        EXPECT_EQ(g_failingSaves, 1);
        EXPECT_EQ(test::readFile(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(w.title, t.file("pic.bmp"));  // the title is restored
        std::size_t entries = 0;
        // Each regular file adds 1. The window's pic.bmp is just a title and was never written, so
        // old.bmp is the one file expected.
        for (auto& e : std::filesystem::directory_iterator(t.path())) entries += e.is_regular_file();
        EXPECT_EQ(entries, 1u);  // no temporary left behind
    }
    {  // Yes: replaced.
        DialogScript script;
        script.steps.push_back({target, kFmtBmp, 0});
        fx.ui.answers.push_back(MsgAnswer::Yes);
        EXPECT_EQ(CMD_SaveAs(w), 1);
        EXPECT_GT(test::readFile(target).size(), 3u);
    }
}

TEST(SaveCommands, CegRowsSaveTheEncoding) {
    test::Fixture fx;
    test::TempDir t;
    ImageWindow w;
    windowWith(w, test::patternDib(16, 8, 24), 24, true, t.file("c.bmp"));
    // The CEG Colors commands' dither setting does not reach Save As, and
    // Save As leaves the row CEG images are kept in as the user set it.
    SET_Set(kSetCegSaveDither, 1);
    const int keptRow = SET_Get(kSetCegSaveFileid);
    const Dib undithered = test::orNull(CEG_Encode(w.current->dib, 5, 0));
    // Makes sure that dithering changes this picture. Otherwise the later comparison with the
    // undithered encoding could not show which one was used.
    ASSERT_NE(undithered.bytes(), test::orNull(CEG_Encode(w.current->dib, 5, 1)).bytes());
    DialogScript script;
    script.steps.push_back({t.file("c.ceb"), kFmtCeb, kType16});
    EXPECT_EQ(CMD_SaveAs(w), 1);
    EXPECT_EQ(w.current->cegEncoded, 1);
    EXPECT_EQ(w.current->cegMode, 5);
    EXPECT_EQ(w.current->formatIndex, kFmtCeb);
    EXPECT_EQ(SET_Get(kSetCegSaveFileid), keptRow);
    ASSERT_TRUE(w.current->cegDib);
    // Equal bytes mean that the encoding was made with mode 5 and no dither, although the setting
    // is on.
    EXPECT_EQ(w.current->cegDib.bytes(), undithered.bytes());
    FMT_SetLoadFormat(kFmtCeb);
    Dib back;
    ASSERT_EQ(test::loadFile(t.file("c.ceb"), &back), 1);
    // Save As of a CEG image offers its mode's button and the CEG row.
    DialogScript again;
    // The type is recorded before the cancel, so the offer can be checked without saving again.
    again.steps.push_back({"", -1, 0, true});
    EXPECT_EQ(CMD_SaveAs(w), 0);
    EXPECT_EQ(again.offeredTypes[0], kTypeColor | kType16);
}

}  // namespace
}  // namespace hm
