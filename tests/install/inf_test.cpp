/*
 * Checks how a setup script is packed into one compact byte image and how sections, lines, fields
 * and values are then read back from it. Most tests parse a small text and query the result
 * through line handles: a section search gives its first line, and each further line is reached
 * from the one before. Absent things come back as an empty handle or nullopt, not as an error. The
 * replacement of dialog texts rests on the same lookups.
 */
#include <gtest/gtest.h>

#include <string>

#include "install/inf.h"

namespace hm {
namespace {

// Passes the text on by its length, so a zero byte inside it would not end it.
InfScript parse(const std::string& text) {
    return INF_Parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

const char* kScript =
    "; a comment line\n"
    "  [Disks]   \n"
    "1 = ., \"Disk One\" ; the label keeps its blank\n"
    "\t2 = .\\two, \"Two; still a comment\"\n"
    "\n"
    "[data]\n"
    "defdir = \"C:\\TINTOR\"  \n"
    "list = a, b\n"
    "pair = x = y\n"
    "[empty]\n"
    "[files]\n"
    "1:A.EXE, \"Viewer, main\"\n"
    "1:B.DLL\n";

TEST(InfParse, CompactsLinesAndEndsSections) {
    InfScript inf = parse("[a]\n  k = \"x y\" ; c\n\n[b]\nz\n");
    // The length is given because the literal holds zero bytes: 1+3+1+7+1+1+3+1+1+3+1 = 23. Blanks
    // outside quotes and the comment are gone, the blank inside the quotes stays, and byte 26
    // closes the image.
    const std::string expected = std::string("\0[a]\0k=\"x y\"\0\0[b]\0z\0\0\0\x1a", 23);
    EXPECT_EQ(std::string(inf.image.begin(), inf.image.end()), expected);
}

TEST(InfParse, WindowsLineEndsGiveTheSameLookups) {
    std::string lf = kScript, crlf;
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    InfScript a = parse(lf), b = parse(crlf);
    // The images are equal byte for byte, so no lookup can depend on the kind of line end.
    EXPECT_EQ(a.image, b.image);
    EXPECT_EQ(INF_GetValue(b, "data", "defdir"), "C:\\TINTOR");
}

TEST(InfLookup, SectionsKeysAndFields) {
    InfScript inf = parse(kScript);
    // A header written in capitals is found by its name in any case.
    InfLine disks = INF_FindSection(inf, "disks");
    ASSERT_TRUE(disks);
    EXPECT_EQ(INF_LineCount(inf, disks), 2u);
    EXPECT_EQ(INF_GetField(inf, disks, 0), "1");
    EXPECT_EQ(INF_GetField(inf, disks, 1), ".");
    EXPECT_EQ(INF_GetField(inf, disks, 2), "Disk One");
    EXPECT_EQ(INF_GetField(inf, disks, 3), std::nullopt);
    InfLine two = INF_NextLine(inf, disks);
    EXPECT_EQ(INF_GetField(inf, two, 1), ".\\two");
    // The comment starts inside the quotes too.
    EXPECT_EQ(INF_GetField(inf, two, 2), "Two");
    EXPECT_FALSE(INF_NextLine(inf, two));

    // A header with no lines under it is reported just like a section that does not exist.
    EXPECT_FALSE(INF_FindSection(inf, "empty"));
    EXPECT_FALSE(INF_FindSection(inf, "missing"));

    InfLine files = INF_FindSection(inf, "files");
    EXPECT_EQ(INF_GetField(inf, files, 0), std::nullopt);  // no "key =" part
    EXPECT_EQ(INF_GetField(inf, files, 1), "1:A.EXE");
    // A quoted comma belongs to its field.
    EXPECT_EQ(INF_GetField(inf, files, 2), "Viewer, main");
    EXPECT_EQ(INF_GetField(inf, INF_NextLine(inf, files), 2), std::nullopt);
}

TEST(InfLookup, ValuesAsTheyStandOrTrimmed) {
    InfScript inf = parse(kScript);
    EXPECT_EQ(INF_GetValue(inf, "DATA", "DefDir"), "C:\\TINTOR");
    // A value holding an unquoted "," or "=" is returned as it stands.
    EXPECT_EQ(INF_GetValue(inf, "data", "list"), "a,b");
    EXPECT_EQ(INF_GetValue(inf, "data", "pair"), "x=y");
    EXPECT_EQ(INF_GetValue(inf, "data", "missing"), std::nullopt);
    EXPECT_EQ(INF_GetValue(inf, "nosuch", "defdir"), std::nullopt);
    EXPECT_EQ(INF_Lookup(inf, "data.defdir"), "C:\\TINTOR");
    EXPECT_EQ(INF_Lookup(inf, "nodot"), std::nullopt);
}

TEST(InfLookup, DialogTextsAreReplacedOnlyWhenTheScriptHasThem) {
    InfScript with = parse("[dialog]\ncaption = \"Huemason Setup\"\n");
    InfScript without = parse("[other]\nx=1\n");
    EXPECT_EQ(INF_Translate(&with, "dialog.caption"), "Huemason Setup");
    EXPECT_EQ(INF_Translate(&without, "dialog.caption"), "dialog.caption");
    // The full stop makes this look like a section and key, but the script has no such section, so
    // the text comes back unchanged.
    EXPECT_EQ(INF_Translate(&with, "Press F3 to exit Install."), "Press F3 to exit Install.");
    EXPECT_EQ(INF_Translate(&with, "Cancel"), "Cancel");
}

TEST(InfParse, HostileBytesStayInsideTheImage) {
    std::string text = "[a]\nk=\"unterminated\n\0\0[b\n;only comment\n\x1a\xff\n";
    text += std::string(5000, '"');
    InfScript inf = parse(text);
    EXPECT_EQ(inf.image.size() >= 3, true);
    EXPECT_EQ(inf.image[inf.image.size() - 1], 26);
    // An open quote ends with its line, and the value comes back without the quote mark.
    EXPECT_EQ(INF_GetValue(inf, "a", "k"), "unterminated");
    EXPECT_FALSE(INF_FindSection(inf, "b"));
}

}  // namespace
}  // namespace hm
