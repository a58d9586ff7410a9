// The bare-message-number check: the tree passes it; a message named by its
// number in any of the usual call shapes fails it, naming the line; ordinary
// numbers beside a message pass.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace hm {
namespace {

using CheckRun = test::CommandRun;

// Runs the script from the source tree over the tree at root, which may be the project itself or a
// planted temporary directory. Status 0 is a pass, 1 means a bare number was found, and the output
// names the place.
CheckRun checkMessageIds(const std::string& root) {
    return test::runCommand("python3 " + std::string(HM_SOURCE_DIR) + "/scripts/check-message-ids " + root);
}

// Makes the parent folders first: a path such as codecs/planted.cpp lies in a folder that a new
// temporary directory does not have yet.
void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(MessageIds, TheTreeNamesEveryMessage) {
    const CheckRun r = checkMessageIds(HM_SOURCE_DIR);
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(MessageIds, ABareNumberFailsInEveryCallShape) {
    // The number may stand in one arm of a conditional, in hexadecimal, inside a conversion, in a
    // second declarator or on the line below the opening parenthesis, so a match on a call name
    // followed by digits would miss some entries.
    const char* const kCases[] = {
        "return fail(8234);",
        "return fail(9477, {name});",
        "return fail(bad ? 8193 : kMsgFmtDamaged);",
        "ERR_Report(kErrError, 8231);",
        "ERR_Report(2, 9496, name, why);",
        "ERR_ReportArgs(kErrWarning, 8227, args);",
        "FMT_ReportError(9478, row);",
        "ctx.warn(8244);",
        "ctx->error(8244);",
        "return out.failure(9473);",
        "HM_ReportMessage(2, 9489, kExt);",
        "const std::string s = STR_Load(19988);",
        "if (STR_Find(1351)) {}",
        "text = ERR_MessageText(0x2005);",
        "return fail(LDI_CreateFailure(got, 8202));",
        "for (int i = 0; i < 4; ++i) names.push_back(STR_Load(MessageId(1282 + i)));",
        "ctx.ask(LoadQuestion{1296});",
        "ctx.ask(LoadQuestion{kMsgPcxOverrunQuestion, 18177, true});",
        "notes.push_back(Message{Message::Kind::Warning, 8227, {}, {}, false});",
        "constexpr MessageId kMsgMine = 8240;",
        "constexpr MessageId kMsgOne = kMsgFmtDamaged, kMsgTwo = 8241;",
        "enum : MessageId {\n    kOne = 6145,\n};",
        "return fail(\n    8234);",
    };
    for (const char* code : kCases) {
        // A directory of its own for each entry keeps an earlier planted file from supplying the
        // failure.
        test::TempDir tmp;
        writeText(tmp.file("codecs/planted.cpp"), std::string("#include <vector>\n\nvoid f() {\n") + code + "\n}\n");
        const CheckRun r = checkMessageIds(tmp.path().string());
        EXPECT_EQ(r.status, 1) << code << "\n" << r.out;
        EXPECT_NE(r.out.find("codecs/planted.cpp:"), std::string::npos) << code << "\n" << r.out;
    }
    // The line of the number is named.
    test::TempDir tmp;
    // The 2 earlier in the same call must not be taken for the message.
    writeText(tmp.file("shell/planted.cpp"), "void f() {\n    int a = 1;\n    ERR_Report(2, 8234);\n}\n");
    const CheckRun r = checkMessageIds(tmp.path().string());
    EXPECT_NE(r.out.find("shell/planted.cpp:3: message 8234"), std::string::npos) << r.out;
}

TEST(MessageIds, OrdinaryNumbersPass) {
    test::TempDir tmp;
    // These lines share one file, so a false hit on any of them makes the status nonzero and fails
    // the test.
    writeText(tmp.file("codecs/ok.cpp"),
              "// fail(8234) in a comment, and \"STR_Load(19988)\" in a string\n"
              "return fail(kMsgFmtBadHeader, {width, 1024});\n"
              "ERR_Report(2, kMsgCannotWriteBecause, name, 4096);\n"
              "return fail(0);\n"
              "STR_Load(MessageId(kMsgCaptureKeyF1 + 11));\n"
              "ctx.ask(LoadQuestion{kMsgContinueLoading});\n"
              "notes.push_back(Message{Message::Kind::Note, id, {}, {}, false});\n"
              "error.resize(65536);\n"
              "const int failures = tally(1000);\n"
              "std::string s = text(\"%d\", 1024);\n"
              "constexpr int kBlock = 8192;\n"
              "constexpr MessageId kLocalAlias = kMsgFmtDamaged;\n");
    // Tests may name messages by number.
    writeText(tmp.file("tests/codecs/any_test.cpp"), "EXPECT_EQ(r.error(), 9477);\nERR_Report(2, 8234);\n");
    const CheckRun r = checkMessageIds(tmp.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
}  // namespace hm
