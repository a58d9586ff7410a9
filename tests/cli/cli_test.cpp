#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "codecs/bmp.h"
#include "formats/registry.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

const std::string kSample = std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp";

Dib loadBmp(const std::string& path) {
    Dib d;
    BMP_Load(path.c_str(), &d);
    return d;
}

TEST(Cli, ConvertToRleAndBackKeepsThePixels) {
    test::Fixture fx;
    test::TempDir tmp;
    // Through an 8-bit image, which the RLE row can hold.
    Dib src = test::patternDib(37, 21, 8);
    FMT_SetSaveFormat(kFmtBmp);
    ASSERT_EQ(FMT_Save(tmp.file("a.bmp"), src, 4, 0, 8), 1);
    auto r1 = test::runCli({"convert", tmp.file("a.bmp"), tmp.file("b.rle")});
    ASSERT_EQ(r1.status, 0) << r1.err;
    auto coded = test::readFile(tmp.file("b.rle"));
    ASSERT_GT(coded.size(), 34u);
    EXPECT_EQ(coded[30], 1);  // RLE8
    auto r2 = test::runCli({"convert", tmp.file("b.rle"), tmp.file("c.bmp")});
    ASSERT_EQ(r2.status, 0) << r2.err;
    Dib back = loadBmp(tmp.file("c.bmp"));
    ASSERT_TRUE(back);
    EXPECT_EQ(test::dibToRgb(back), test::dibToRgb(src));
}

TEST(Cli, InfoReportsTheLoadInformation) {
    auto r = test::runCli({"info", "--json", kSample});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* want : {"\"row\": 2", "\"width\": 96", "\"height\": 64", "\"bitsPerPixel\": 24", "\"planes\": 1",
                             "\"colors\": 0", "\"gray\": false", "\"compressed\": false", "\"version\": 3",
                             "\"creator\": \"IBMPC\"", "\"depthClass\": 24"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    auto text = test::runCli({"info", kSample});
    EXPECT_NE(text.out.find("BMP - Windows 3.x Bitmap (row 2)"), std::string::npos) << text.out;
}

TEST(Cli, FormatsListsEveryRow) {
    auto r = test::runCli({"formats"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("* - List all files"), std::string::npos);
    EXPECT_NE(r.out.find("WPG - WordPerfect Graphics Format"), std::string::npos);
    auto j = test::runCli({"formats", "--json"});
    EXPECT_NE(j.out.find("\"extension\": \"RLE\""), std::string::npos);
    EXPECT_NE(j.out.find("\"saveOptions\": {\"mono\": 11"), std::string::npos);
}

// An image of more pixels than the limit is refused by every reader with the
// limit's own message, before its pixels are allocated; the limit is the
// max_megapixels setting, or --max-pixels for one run.
TEST(Cli, PixelLimitRefusesLargeImagesInEveryReader) {
    test::Fixture fx;
    test::TempDir tmp;
    const Dib big = test::patternDib(1100, 1000, 8, 256);  // 1.1 million pixels
    struct Case {
        const char* name;
        int row;
        int depth;
        int compressed;
    };
    const Case cases[] = {{"a.bmp", kFmtBmp, 8, 0}, {"a.rle", kFmtRle, 8, 1}, {"a.gif", kFmtGif, 8, 1},
                          {"a.tif", kFmtTif, 8, 1}, {"a.pcx", kFmtPcx, 8, 1}, {"a.tga", kFmtTga, 8, 0}};
    const std::string profile = tmp.file("win.ini");
    const std::string env = "HUEMASON_PROFILE=" + profile;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(c.name);
        FMT_SetSaveFormat(c.row);
        ASSERT_EQ(FMT_Save(path, big, 4, c.compressed, c.depth), 1);
        test::CliResult r = test::runCli({"info", "--max-pixels", "1M", path}, {env});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Image has more pixels than the pixel limit allows, cannot load"), std::string::npos)
            << r.err;
        r = test::runCli({"info", "--max-pixels", "1100000", path}, {env});
        EXPECT_EQ(r.status, 0) << r.err;
        test::writeFile(profile, {});
        std::FILE* f = std::fopen(profile.c_str(), "w");
        std::fputs("[Tintor]\nmax_megapixels=1\n", f);
        std::fclose(f);
        r = test::runCli({"convert", path, tmp.file("out.bmp")}, {env});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("more pixels than the pixel limit"), std::string::npos) << r.err;
        std::remove(profile.c_str());
    }
    EXPECT_EQ(test::runCli({"info", "--max-pixels", "lots", kSample}).status, 2);
}

// "--" ends the options, so files whose names begin with '-' can be named;
// .tiff names the TIF writer as .tif does.
TEST(Cli, EndOfOptionsAndLongTiffExtension) {
    test::TempDir tmp;
    const std::string dash = tmp.file("-in.bmp");
    std::filesystem::copy_file(kSample, dash);
    test::CliResult r = test::runCli({"convert", "--", dash, tmp.file("-out.tiff")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto tiff = test::readFile(tmp.file("-out.tiff"));
    ASSERT_GT(tiff.size(), 4u);
    EXPECT_EQ(tiff[0], 'I');
    r = test::runCli({"info", "--", tmp.file("-out.tiff")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("width:          96"), std::string::npos) << r.out;
    const std::string out = tmp.file("outdir");
    std::filesystem::create_directory(out);
    r = test::runCli({"batch", "--to", "gif", "--out", out, "--", dash});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(out + "/-in.gif"));
}

TEST(Cli, ErrorsNameTheFileAndUseTheProgramsMessages) {
    test::TempDir tmp;
    test::writeFile(tmp.file("bad.bmp"), {'B', 'M', 1, 2, 3});
    auto bad = test::runCli({"convert", tmp.file("bad.bmp"), tmp.file("out.bmp")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(tmp.file("bad.bmp") + ": Error, not a Legitimate DIB File!"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(tmp.file("out.bmp")));

    auto unknown = test::runCli({"convert", tmp.file("x.qqq"), tmp.file("out.bmp")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("Unsupported file type for image:"), std::string::npos) << unknown.err;

    struct Usage {
        std::vector<std::string> args;
    } usage[] = {{{}}, {{"frobnicate"}}, {{"convert", kSample}}, {{"convert", kSample, "x.bmp", "--bogus"}},
                 {{"convert", kSample, tmp.file("x.zzz")}}, {{"info"}}, {{"convert", kSample, "x.bmp", "--format"}}};
    for (const Usage& u : usage) EXPECT_EQ(test::runCli(u.args).status, 2) << (u.args.empty() ? "" : u.args[0]);
    EXPECT_EQ(test::runCli({"convert", "--help"}).status, 0);
    EXPECT_NE(test::runCli({"--help"}).out.find("Usage: huemason"), std::string::npos);
}

}  // namespace
}  // namespace hm
