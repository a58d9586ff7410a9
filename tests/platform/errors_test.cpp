/*
 * Checks the wording and the dialog choices of reported messages, and how message text is
 * formatted and flattened. The report calls go through a test fixture whose `ui` records each box
 * shown, so the tests read back its text, caption, buttons and icon. The batch test also scripts
 * the answers and follows them into the cancel flag. Template and one-line checks compare returned
 * strings directly and need no fixture.
 */
#include <gtest/gtest.h>

#include "formats/registry.h"
#include "platform/text.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

TEST(Errors, FormatMessagesNameTheUpperCaseExtension) {
    test::Fixture fx;
    FMT_ReportError(kMsgFmtNoMemory, kFmtPcx);
    // Stops the test here if nothing was shown, since the lines below index `shown[0]`.
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, "Not enough memory to load PCX image");
    EXPECT_EQ(fx.ui.shown[0].caption, "");
    EXPECT_EQ(fx.ui.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(fx.ui.shown[0].icon, MsgIcon::Exclamation);
}

TEST(Errors, MissingTextShowsItsNumber) {
    test::Fixture fx;
    ERR_Report(kErrError, 65001);
    EXPECT_EQ(fx.ui.lastText(), "Internal error (id = 65001)");
}

TEST(Errors, UserTextIsNeverATemplate) {
    // Inserted text is not scanned again, so the specifiers inside the argument come out
    // literally.
    EXPECT_EQ(ERR_FormatTemplate("Damaged %s file", {MsgArg("%s%n%d")}), "Damaged %s%n%d file");
    EXPECT_EQ(ERR_FormatTemplate("%d of %u, %ld%%", {MsgArg(-3), MsgArg(7u), MsgArg(9L)}), "-3 of 7, 9%");
    // A specifier with no argument left yields nothing.
    EXPECT_EQ(ERR_FormatTemplate("%s and %s", {MsgArg("one")}), "one and ");
    EXPECT_EQ(ERR_FormatTemplate("%03d|%-4s|", {MsgArg(5), MsgArg("ab")}), "005|ab  |");
}

TEST(Errors, DuringABatchErrorsAskToCancelAndWarningsDoNot) {
    test::Fixture fx;
    ERR_SetBatchRunning(true);
    ERR_ClearBatchCancel();
    // Two answers suffice: each error asks once, and the warning gets a plain Ok box.
    fx.ui.answers = {MsgAnswer::No, MsgAnswer::Yes};
    ERR_Report(kErrError, kMsgNoMemory);
    EXPECT_EQ(fx.ui.lastText(), "Not enough memory to perform operation\n\nCancel Batch?");
    EXPECT_EQ(fx.ui.shown.back().buttons, MsgButtons::YesNo);
    EXPECT_EQ(fx.ui.shown.back().icon, MsgIcon::Question);
    EXPECT_EQ(ERR_GetBatchCancel(), 0);
    ERR_Report(kErrError, kMsgNoMemory);
    EXPECT_EQ(ERR_GetBatchCancel(), 1);
    ERR_Report(kErrWarning, kMsgFixingAlignment);
    EXPECT_EQ(fx.ui.shown.back().text, "Correcting bad DIB alignment");
    EXPECT_EQ(fx.ui.shown.back().caption, "Warning");
    EXPECT_EQ(fx.ui.shown.back().buttons, MsgButtons::Ok);
    // The batch state is set through free functions, not the fixture, so it is put back for later
    // tests.
    ERR_SetBatchRunning(false);
    ERR_ClearBatchCancel();
}

}  // namespace
}  // namespace hm

namespace hm {
namespace {

// Where a message gets one line (the command line, a log), its line breaks
// become separators, never nothing.
TEST(MessageText, LineBreaksBecomeSeparatorsOnOneLine) {
    // The break after "image:" becomes only a space, as a colon is already there; the one after
    // "x.qqq" becomes ": ".
    EXPECT_EQ(TXT_OneLine("Unsupported file type for image:\n/tmp/x.qqq\ncannot load."),
              "Unsupported file type for image: /tmp/x.qqq: cannot load.");
    EXPECT_EQ(TXT_OneLine("Metafile dimensions too large to create bitmap\nTry a smaller size."),
              "Metafile dimensions too large to create bitmap: Try a smaller size.");
    EXPECT_EQ(TXT_OneLine("One line."), "One line.");
}

}  // namespace
}  // namespace hm
