/*
 * Runs the huemason command's convert, info, formats and thumbnail commands as child processes and
 * checks exit status, messages and output files. Inputs are the sample bitmap, corpus files or
 * small images built in the test process. A test that saves such an image creates a test::Fixture
 * first and picks the format with FMT_SetSaveFormat before calling FMT_Save, which returns 1 on
 * success. Outputs are read back by the library or by looking at header bytes at fixed offsets. As
 * with batch, status 2 stands for a wrong command line and 1 for a file that could not be handled.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <cstring>
#include <filesystem>

#include "codecs/bmp.h"
#include "formats/registry.h"
#include "hm_version.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

const std::string kSample = std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp";

// The result of the read is not reported here, so a caller checks that the returned Dib holds an
// image before using it.
Dib loadBmp(const std::string& path) {
    Dib d;
    test::load(BMP_Read, path.c_str(), &d);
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
    // Ensures that the compression field, bytes 30 to 33 of the file, is there before it is read.
    ASSERT_GT(coded.size(), 34u);
    EXPECT_EQ(coded[30], 1);  // RLE8
    auto r2 = test::runCli({"convert", tmp.file("b.rle"), tmp.file("c.bmp")});
    ASSERT_EQ(r2.status, 0) << r2.err;
    Dib back = loadBmp(tmp.file("c.bmp"));
    ASSERT_TRUE(back);
    // Compared as RGB, not as stored bytes, so a palette or row layout that changed on the way
    // would not matter as long as the colors are the same.
    EXPECT_EQ(test::dibToRgb(back), test::dibToRgb(src));
}

TEST(Cli, ACompressionChoiceTheFormatCannotFollowIsWarnedAbout) {
    test::Fixture fx;
    test::TempDir tmp;
    FMT_SetSaveFormat(kFmtBmp);
    ASSERT_EQ(FMT_Save(tmp.file("a.bmp"), test::patternDib(37, 21, 8), 4, 0, 8), 1);
    // The .bmp and .rle rows differ only in compression, so the extension settles it. A choice
    // that contradicts the extension is warned about; one that agrees, or no choice, is not.
    struct Case {
        std::vector<std::string> args;
        bool warned;
    } cases[] = {
        {{"convert", tmp.file("a.bmp"), tmp.file("b.bmp"), "--compress", "rle"}, true},
        {{"convert", tmp.file("a.bmp"), tmp.file("b.rle"), "--no-compress"}, true},
        {{"convert", tmp.file("a.bmp"), tmp.file("b.rle"), "--compress", "rle"}, false},
        {{"convert", tmp.file("a.bmp"), tmp.file("b.bmp")}, false},
    };
    for (const Case& c : cases) {
        auto r = test::runCli(c.args);
        // The last case has no fourth argument, hence the size check.
        SCOPED_TRACE(c.args[2] + " " + (c.args.size() > 3 ? c.args[3] : ""));
        EXPECT_EQ(r.status, 0) << r.err;
        // Compares presence with expectation, so a warning too many fails just as a missing one
        // does. args[2] is the output path, which the warning must name.
        EXPECT_EQ(r.err.find("warning: " + c.args[2]) != std::string::npos, c.warned) << r.err;
    }
}

// The TIFF compression tag of a little-endian file's first directory.
int tiffCompression(const std::vector<std::uint8_t>& f) {
    // The header of a TIFF takes 8 bytes. A shorter file, a directory outside the file or a
    // missing tag gives -1, which equals none of the expected tags.
    if (f.size() < 8) return -1;
    // Returns -1 past the end instead of reading there. As an entry count, -1 also keeps the loop
    // below from running.
    auto u16 = [&](std::size_t at) { return at + 2 <= f.size() ? f[at] | f[at + 1] << 8 : -1; };
    const std::size_t ifd = std::size_t(f[4] | f[5] << 8 | f[6] << 16 | f[7] << 24);
    const int n = u16(ifd);
    // A directory is a 2-byte count followed by 12-byte entries, each with its tag at offset 0 and
    // its value at offset 8. With the directory at 8, the second entry's tag is at 22 and its
    // value at 30. Tag 259 is Compression.
    for (int i = 0; i < n; ++i)
        if (u16(ifd + 2 + 12 * std::size_t(i)) == 259) return u16(ifd + 2 + 12 * std::size_t(i) + 8);
    return -1;
}

TEST(Cli, FaxCompressionOfADeeperTiffSaysItWritesLzw) {
    test::Fixture fx;
    test::TempDir tmp;
    FMT_SetSaveFormat(kFmtBmp);
    ASSERT_EQ(FMT_Save(tmp.file("a.bmp"), test::patternDib(37, 21, 8), 4, 0, 8), 1);
    // The fax methods code one bit per pixel. At a greater depth the command still succeeds and
    // writes LZW, so the tag in the file and the warning are checked together.
    struct Case {
        const char* method;
        const char* colors;
        int tag;  // the compression written: 5 LZW, 2 fax RLE, 4 group 4
        bool warned;
    } cases[] = {
        {"g4", "256", 5, true}, {"g3", "24", 5, true}, {"rle", "16", 5, true},
        {"g4", "mono", 4, false}, {"rle", "mono", 2, false}, {"lzw", "256", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.colors);
        // The cases share one output name, so each run writes over the file of the one before.
        const std::string out = tmp.file("b.tif");
        auto r = test::runCli({"convert", tmp.file("a.bmp"), out, "--colors", c.colors, "--compress", c.method},
                              {"HUEMASON_PROFILE=" + tmp.file("win.ini")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tiffCompression(test::readFile(out)), c.tag);
        EXPECT_EQ(r.err.find("warning: " + out + ": " + c.method + " codes monochrome") != std::string::npos, c.warned)
            << r.err;
        if (c.warned) {
            EXPECT_NE(r.err.find("written with LZW"), std::string::npos) << r.err;
        }
    }
}

TEST(Cli, InfoReportsTheLoadInformation) {
    auto r = test::runCli({"info", "--json", kSample});
    ASSERT_EQ(r.status, 0) << r.err;
    // Whole "key": value pairs are searched for, which ties each number to its field but also to
    // the spacing of the JSON output.
    for (const char* want : {"\"row\": 2", "\"width\": 96", "\"height\": 64", "\"bitsPerPixel\": 24", "\"planes\": 1",
                             "\"colors\": 0", "\"gray\": false", "\"compressed\": false", "\"version\": 3",
                             "\"creator\": \"IBMPC\"", "\"depthClass\": 24"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    auto text = test::runCli({"info", kSample});
    EXPECT_NE(text.out.find("BMP - Windows 3.x Bitmap (row 2)"), std::string::npos) << text.out;
}

TEST(Cli, InfoGivesTheSizeAMetafileIsDrawnAt) {
    HM_REQUIRE_CORPUS();
    test::Fixture fx;
    test::TempDir tmp;
    // The plain metafile as a clipboard file's metafile picture (one inch
    // square in hundredths of a millimetre).
    const std::vector<std::uint8_t> mf = test::readFile(test::corpusDir() + "/wmf/lwmf_p0000001.wmf");
    std::vector<std::uint8_t> clp = {0x50, 0xC3, 1, 0, 3, 0};
    // Appends a 32-bit value with its low byte first.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) clp.push_back(std::uint8_t(v >> (8 * i)));
    };
    // The length of what follows the header: four 16-bit values, 8 bytes, and then the metafile.
    u32(std::uint32_t(mf.size() + 8));
    // The offset at which that data starts. 6 bytes come before the two 32-bit values, those take
    // 8, and the padding below adds 79: 93, which is 4 + 89. A change to one of these parts has to
    // change this sum.
    u32(4 + 89);
    clp.resize(clp.size() + 79, 0);
    for (int v : {8, 2540, 2540, 0}) clp.insert(clp.end(), {std::uint8_t(v & 0xFF), std::uint8_t(v >> 8)});
    clp.insert(clp.end(), mf.begin(), mf.end());
    test::writeFile(tmp.file("picture.clp"), clp);
    for (const std::string& path : {test::corpusDir() + "/wmf/lwmf_sample.wmf",
                                    test::corpusDir() + "/wmf/lwmf_p0000001.wmf", tmp.file("picture.clp")}) {
        // The expected size comes from the same reader called in this process, so the test checks
        // that info reports the drawn size without fixing numbers for it.
        Result<Loaded> loaded = FMT_ReadFile(kFmtAll, path, nullptr);
        ASSERT_TRUE(loaded && loaded->dib) << path;
        // Text drawing leaves fontconfig's caches behind, which a sanitizer
        // build would count as a leak of the command.
        auto r = test::runCli({"info", "--json", path}, {"LSAN_OPTIONS=detect_leaks=0"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& want : {"\"width\": " + std::to_string(loaded->dib.width()),
                                       "\"height\": " + std::to_string(loaded->dib.height())})
            EXPECT_NE(r.out.find(want), std::string::npos) << path << " " << want << "\n" << r.out;
    }
}

TEST(Cli, FormatsListsEveryRow) {
    // HM_VERSION is a string literal joined to its neighbors at compile time, so the whole output
    // must match, with nothing before or after.
    EXPECT_EQ(test::runCli({"--version"}).out, "huemason " HM_VERSION "\n");
    auto r = test::runCli({"formats"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("* - List all files"), std::string::npos);
    EXPECT_NE(r.out.find("WPG - WordPerfect Graphics Format"), std::string::npos);
    auto j = test::runCli({"formats", "--json"});
    EXPECT_NE(j.out.find("\"extension\": \"RLE\""), std::string::npos);
    // Depends on the order of the keys: "mono" has to come first within saveOptions.
    EXPECT_NE(j.out.find("\"saveOptions\": {\"mono\": 11"), std::string::npos);
}

TEST(Cli, ThumbnailFitsTheSizeWithTheMeanOfEachArea) {
    test::Fixture fx;
    test::TempDir tmp;
    // Wrong command lines: no size, a size of 0, a size of 4097, a size with a letter after the
    // digits, and no output file.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"thumbnail", kSample, tmp.file("t.png")},
             {"thumbnail", "-s", "0", kSample, tmp.file("t.png")},
             {"thumbnail", "-s", "4097", kSample, tmp.file("t.png")},
             {"thumbnail", "-s", "12x", kSample, tmp.file("t.png")},
             {"thumbnail", "-s", "48", kSample}}) {
        EXPECT_EQ(test::runCli(args).status, 2) << args.size();
    }
    const int png = FMT_FindByExtension("PNG");
    // Without a PNG writer the command must fail with status 1 and leave no file behind. That is
    // checked before the rest of the test is skipped.
    if (png < 0 || !FMT_CanSave(png)) {
        auto r = test::runCli({"thumbnail", "-s", "48", kSample, tmp.file("t.png")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot write PNG files"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(tmp.file("t.png")));
        GTEST_SKIP() << "PNG output is missing: the registry has no PNG row to write thumbnails with";
    }
    // Four gray columns, 0, 100, 200 and 250, two rows high: halved, each
    // pixel is the mean of two columns.
    Dib d = DIB_Create(4, 2, 24, 0).take();
    const std::uint8_t level[4] = {0, 100, 200, 250};
    // The three bytes of a pixel get the same level, so the result does not depend on the order of
    // the color channels.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) std::memset(d.row(y).data() + 3 * x, level[x], 3);
    FMT_SetSaveFormat(kFmtBmp);
    ASSERT_EQ(FMT_Save(tmp.file("cols.bmp"), d, 4, 0, 24), 1);
    // Size 2 halves the 4 by 2 image to 2 by 1. Size 48 leaves it at 4 by 2, since small images
    // are not enlarged. The sample, 96 by 64, becomes 48 by 32 and keeps its proportions.
    struct Case {
        std::string in;
        const char* size;
        int width, height;
    } cases[] = {{tmp.file("cols.bmp"), "2", 2, 1}, {tmp.file("cols.bmp"), "48", 4, 2}, {kSample, "48", 48, 32}};
    for (const Case& c : cases) {
        const std::string out = tmp.file("t.png");
        auto r = test::runCli({"thumbnail", "-s", c.size, c.in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        auto img = test::readPng(out);
        ASSERT_TRUE(img) << c.in;
        EXPECT_EQ(img->width, c.width) << c.in << " " << c.size;
        EXPECT_EQ(img->height, c.height) << c.in << " " << c.size;
        if (c.width == 2) {
            // The means are (0 + 100) / 2 = 50 and (200 + 250) / 2 = 225. Picking single pixels
            // instead would give values out of the four levels.
            EXPECT_EQ(img->rgb, (std::vector<std::uint8_t>{50, 50, 50, 225, 225, 225}));
        }
    }
}

// An image of more pixels than the limit is refused by every reader with the
// limit's own message, before its pixels are allocated; the limit is the
// max_megapixels setting, or --max-pixels for one run.
TEST(Cli, PixelLimitRefusesLargeImagesInEveryReader) {
    test::Fixture fx;
    test::TempDir tmp;
    // Just over one million, so that a limit of 1M refuses it and a limit of exactly 1100000 does
    // not.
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
        // The limit equals the pixel count, 1100 times 1000, and the image loads: only more pixels
        // than the limit are refused.
        r = test::runCli({"info", "--max-pixels", "1100000", path}, {env});
        EXPECT_EQ(r.status, 0) << r.err;
        test::writeFile(profile, {});
        std::FILE* f = std::fopen(profile.c_str(), "w");
        std::fputs("[Tintor]\nmax_megapixels=1\n", f);
        std::fclose(f);
        // No --max-pixels here, so the refusal can only come from the setting in the profile, and
        // convert is shown to obey it as info does.
        r = test::runCli({"convert", path, tmp.file("out.bmp")}, {env});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("more pixels than the pixel limit"), std::string::npos) << r.err;
        // Removed so that the next format's info runs start without the setting again.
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
    // Little-endian TIFF files begin with "II", so the long extension did choose the TIF writer.
    EXPECT_EQ(tiff[0], 'I');
    r = test::runCli({"info", "--", tmp.file("-out.tiff")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("width:          96"), std::string::npos) << r.out;
    const std::string out = tmp.file("outdir");
    std::filesystem::create_directory(out);
    r = test::runCli({"batch", "--to", "gif", "--out", out, "--", dash});
    EXPECT_EQ(r.status, 0) << r.err;
    // The leading dash is kept in the output name; only the extension changes.
    EXPECT_TRUE(std::filesystem::exists(out + "/-in.gif"));
}

TEST(Cli, ErrorsNameTheFileAndUseTheProgramsMessages) {
    test::TempDir tmp;
    // Starts like a bitmap but ends after five bytes, so it is refused for its contents and not
    // for its extension.
    test::writeFile(tmp.file("bad.bmp"), {'B', 'M', 1, 2, 3});
    auto bad = test::runCli({"convert", tmp.file("bad.bmp"), tmp.file("out.bmp")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(tmp.file("bad.bmp") + ": Error, not a Legitimate DIB File!"), std::string::npos) << bad.err;
    // A failed load must not leave an empty or partial output behind.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("out.bmp")));

    // The file does not exist either, yet the message is about its type: the extension is judged
    // first.
    auto unknown = test::runCli({"convert", tmp.file("x.qqq"), tmp.file("out.bmp")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("Unsupported file type for image:"), std::string::npos) << unknown.err;

    // An unknown extension on the output is a usage error with status 2, while on the input, as
    // above, it is a failure with status 1. The last case ends in an option that lacks its value.
    struct Usage {
        std::vector<std::string> args;
    } usage[] = {{{}}, {{"frobnicate"}}, {{"convert", kSample}}, {{"convert", kSample, "x.bmp", "--bogus"}},
                 {{"convert", kSample, tmp.file("x.zzz")}}, {{"info"}}, {{"convert", kSample, "x.bmp", "--format"}}};
    for (const Usage& u : usage) EXPECT_EQ(test::runCli(u.args).status, 2) << (u.args.empty() ? "" : u.args[0]);
    // Asking for help is no error, even though convert is given no files.
    EXPECT_EQ(test::runCli({"convert", "--help"}).status, 0);
    EXPECT_NE(test::runCli({"--help"}).out.find("Usage: huemason"), std::string::npos);
}

}  // namespace
}  // namespace hm
