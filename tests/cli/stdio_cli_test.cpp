/*
 * Checks convert and info when "-" stands for standard input and a "format:-" argument sends the
 * result to standard output. Input is piped from a file whose path is the third argument of
 * runCli, and the captured output is compared with a run on named files or decoded again. Refused
 * commands must give their exit status and message and leave standard output empty.
 */
#include <gtest/gtest.h>

#include "codecs/png.h"
#include "codecs/pnm.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

const std::string kSample = std::string(HM_SOURCE_DIR) + "/samples/palette.bmp";

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Each format with a signature comes through standard input, found by
// content, to the same pixels as the file read by name.
TEST(CliStdio, StandardInputIsReadByContent) {
    test::TempDir tmp;
    for (const char* ext : {"png", "gif", "pcx", "tif", "ppm", "pgm", "pam", "bmp"}) {
        const std::string file = tmp.file(std::string("in.") + ext);
        // The sample is first written in the format under test. Any loss here, such as color in
        // pgm, does not matter, since both later runs start from this same file.
        auto made = test::runCli({"convert", kSample, file});
        ASSERT_EQ(made.status, 0) << ext << made.err;
        auto byName = test::runCli({"convert", file, "ppm:-"});
        auto piped = test::runCli({"convert", "-", "ppm:-"}, {}, file);
        ASSERT_EQ(piped.status, 0) << ext << ": " << piped.err;
        ASSERT_EQ(byName.status, 0) << ext << ": " << byName.err;
        EXPECT_EQ(piped.out, byName.out) << ext;
        // Two empty outputs would also be equal; the P6 mark of a binary color PPM rules that out.
        EXPECT_EQ(piped.out.substr(0, 2), "P6") << ext;
    }
}

TEST(CliStdio, InfoReadsStandardInput) {
    auto r = test::runCli({"info", "-"}, {}, kSample);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("BMP - Windows 3.x Bitmap (row 2)"), std::string::npos) << r.out;
}

TEST(CliStdio, StandardOutputGetsTheNamedFormat) {
    test::TempDir tmp;
    auto r = test::runCli({"convert", kSample, "png:-", "--compress", "9"});
    ASSERT_EQ(r.status, 0) << r.err;
    Result<Dib> png = PNG_Decode(bytesOf(r.out));
    ASSERT_TRUE(png);
    auto back = test::runCli({"convert", "-", "--format", "pgm", "pgm:-"}, {}, kSample);
    ASSERT_EQ(back.status, 0) << back.err;
    // P5 marks a binary graymap, so the color sample came out as gray.
    EXPECT_EQ(back.out.substr(0, 2), "P5");
    // A row number names the format too; the bytes equal a file written by name.
    test::writeFile(tmp.file("in.png"), bytesOf(r.out));
    // Row 33 is the one that the .pnm extension selects in the next run.
    auto byNumber = test::runCli({"convert", tmp.file("in.png"), "33:-"});
    auto byName = test::runCli({"convert", tmp.file("in.png"), tmp.file("out.pnm")});
    ASSERT_EQ(byNumber.status, 0) << byNumber.err;
    ASSERT_EQ(byName.status, 0) << byName.err;
    EXPECT_EQ(bytesOf(byNumber.out), test::readFile(tmp.file("out.pnm")));
    EXPECT_EQ(test::dibToRgb(*png), test::dibToRgb(*PNM_Decode(bytesOf(byNumber.out))));
}

TEST(CliStdio, MistakesAreRefusedAndWriteNothing) {
    test::TempDir tmp;
    test::writeFile(tmp.file("text"), bytesOf("just some words\n"));
    test::writeFile(tmp.file("empty"), {});
    // The length 16 is needed because the text holds zero bytes, where a plain C string would end.
    // It covers the 8-byte signature, a chunk length of 13 and the name IHDR, with none of the 13
    // bytes following, so the content is recognised as PNG but cannot be loaded.
    test::writeFile(tmp.file("cut.png"), bytesOf(std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16)));
    // Status 1 goes with input that cannot be read, status 2 with an output argument that cannot
    // be used.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        const char* says;
    } cases[] = {
        {{"convert", "-", "out.gif"}, tmp.file("text"), 1, "standard input: format not recognised"},
        {{"convert", "-", "out.gif"}, tmp.file("empty"), 1, "standard input is empty"},
        {{"convert", "-", "png:-"}, tmp.file("cut.png"), 1, "huemason: -: Incomplete PNG file, cannot load"},
        {{"convert", kSample, "-"}, "", 2, "standard output needs a format"},
        {{"convert", kSample, "nosuch:-"}, "", 2, "no format named 'nosuch:-'"},
        {{"convert", kSample, "wmf:-"}, "", 2, "cannot write WMF files"},
    };
    for (const Case& c : cases) {
        auto r = test::runCli(c.args, {}, c.input);
        EXPECT_EQ(r.status, c.status) << c.says << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Messages belong on standard error only; anything here would reach the next program in a
        // pipe as image data.
        EXPECT_TRUE(r.out.empty()) << c.says;
    }
}

}  // namespace
}  // namespace hm
