// convert converts for the output format as batch and Save As do: a gray-only
// cell takes the image as gray, a missing depth goes up to the next class the
// format stores, and losing colors is said.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "codecs/bmp.h"
#include "formats/image_type.h"
#include "formats/registry.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

class SaveConversionCli : public ::testing::Test {
protected:
    // A BMP of `bits` bits with colored (not gray) table entries.
    std::string colorBmp(const std::string& name, int bits) {
        test::Fixture fx;
        Dib d = test::patternDib(23, 9, bits);
        if (bits == 1) {
            d.setColor(0, Rgb{200, 20, 20});
            d.setColor(1, Rgb{20, 20, 200});
        }
        const std::string path = tmp.file(name);
        EXPECT_EQ(test::save(BMP_Write, path, d, 1, 0, bits), 1);
        return path;
    }
    test::CliResult run(std::vector<std::string> args) { return test::runCli(args, {profile}); }
    // What batch makes of `in` for extension `ext`.
    std::vector<std::uint8_t> batched(const std::string& in, const std::string& ext) {
        const std::string dir = tmp.file("batch-" + ext);
        std::filesystem::create_directory(dir);
        test::CliResult r = run({"batch", "--to", ext, "--jobs", "1", "--out", dir, in});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string stem = std::filesystem::path(in).stem().string();
        return test::readFile(dir + "/" + stem + "." + ext);
    }
    test::TempDir tmp;
    std::string profile = "HUEMASON_PROFILE=" + tmp.file("win.ini");
};

// The three cases, each also through batch: the same bytes.
TEST_F(SaveConversionCli, ConvertMakesWhatBatchMakes) {
    struct Case {
        const char* name;
        int bits;
        const char* ext;
        int row;
        int wantBits;
        bool wantGray, warns;
    };
    const Case cases[] = {
        {"color256.bmp", 8, "rgb", kFmtRgb, 8, true, true},  // SGI's 256-color cell is gray only
        {"colormono.bmp", 1, "pcx", kFmtPcx, 1, true, true},  // so is PCX's monochrome cell
        {"color16.bmp", 4, "ras", kFmtRas, 8, false, false},  // no 16-color cell: up to 256 colors
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = colorBmp(c.name, c.bits);
        const std::string out = tmp.file(std::string("out.") + c.ext);
        test::CliResult r = run({"convert", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("warning") != std::string::npos, c.warns) << r.err;
        EXPECT_EQ(test::readFile(out), batched(in, c.ext));

        test::Fixture fx;
        Result<Loaded> back = FMT_ReadFile(c.row, out);
        ASSERT_TRUE(back) << fx.ui.lastText();
        const ImageType t = FMT_LoadedType(back->record, back->dib);
        EXPECT_EQ(t.depth, c.wantBits);
        EXPECT_EQ(!t.color, c.wantGray);
    }
}

// The color image's luminance, not one channel of it, in the gray-only cell.
TEST_F(SaveConversionCli, GrayCellHoldsTheLuminance) {
    const std::string in = colorBmp("c.bmp", 8);
    const std::string out = tmp.file("c.rgb");
    ASSERT_EQ(run({"convert", in, out}).status, 0);
    test::Fixture fx;
    Result<Loaded> src = FMT_ReadFile(kFmtBmp, in), back = FMT_ReadFile(kFmtRgb, out);
    ASSERT_TRUE(src && back);
    const test::RgbImage a = test::dibToRgb(src->dib), b = test::dibToRgb(back->dib);
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
        const int luma = (30 * a.rgb[i] + 59 * a.rgb[i + 1] + 11 * a.rgb[i + 2]) / 100;
        EXPECT_NEAR(b.rgb[i], luma, 2) << i / 3;
        EXPECT_EQ(b.rgb[i], b.rgb[i + 1]);
    }
}

// An 8-bit gray JPEG (its reader sets no planes or depth): 256 grays.
TEST_F(SaveConversionCli, GrayJpegIsA256ColorImage) {
    if (run({"formats"}).out.find(" JPG ") == std::string::npos) GTEST_SKIP() << "no JPEG plugin in this build";
    const std::string jpg = tmp.file("g.jpg");
    if (std::system(("convert -size 32x16 gradient: -colorspace Gray -type Grayscale " + jpg + " 2>/dev/null").c_str()) !=
        0)
        GTEST_SKIP() << "ImageMagick cannot make the gray JPEG";
    test::CliResult info = run({"info", jpg, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"depthClass\": 8"), std::string::npos) << info.out;
    EXPECT_EQ(run({"convert", jpg, tmp.file("g.bmp"), "--colors", "256"}).status, 0);
    test::CliResult tga = run({"convert", jpg, tmp.file("g.tga")});
    EXPECT_EQ(tga.status, 0) << tga.err;
}

}  // namespace
}  // namespace hm

namespace hm {
namespace {

// Inputs that cannot be read and outputs the system refuses say why, naming the file.
TEST(CliFailuresSayWhy, MissingDirectoryAndRefusedFiles) {
    test::TempDir tmp;
    const std::string profile = "HUEMASON_PROFILE=" + tmp.file("win.ini");
    const std::string sample = std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp";
    std::filesystem::create_directory(tmp.file("d.bmp"));
    test::writeFile(tmp.file("x.eps"), {'%', '!', 'P', 'S'});
    struct Case {
        std::vector<std::string> args;
        std::string file, text;
    };
    std::vector<Case> cases = {
        {{"convert", tmp.file("none.bmp"), tmp.file("o.gif")}, tmp.file("none.bmp"), "Cannot load, file does not exist"},
        {{"convert", tmp.file("d.bmp"), tmp.file("o.gif")}, tmp.file("d.bmp"), "Cannot read d.bmp: Is a directory"},
        {{"info", tmp.file("none.bmp")}, tmp.file("none.bmp"), "Cannot load, file does not exist"},
        {{"info", tmp.file("d.bmp")}, tmp.file("d.bmp"), "Is a directory"},
        {{"batch", "--to", "gif", "--out", tmp.path().string(), tmp.file("none.bmp")}, tmp.file("none.bmp"),
         "Cannot load, file does not exist"},
        {{"batch", "--to", "gif", "--out", tmp.path().string(), tmp.file("d.bmp")}, tmp.file("d.bmp"),
         "Is a directory"},
        {{"convert", tmp.file("x.eps"), tmp.file("o.bmp")}, tmp.file("x.eps"), "could not draw this EPS file"},
    };
    // /sys refuses new files even to root: the system's reason, not "check disk space".
    if (::access("/sys", W_OK) != 0 || std::system("touch /sys/hm-probe 2>/dev/null") != 0) {
        cases.push_back({{"convert", sample, "/sys/hm.bmp"}, "/sys/hm.bmp", "Cannot write hm.bmp: Permission denied"});
        // The EXE row comes from its plugin, when this build has it.
        if (test::runCli({"formats"}, {profile}).out.find(" EXE ") != std::string::npos)
            cases.push_back(
                {{"convert", sample, "/sys/hm.exe"}, "/sys/hm.exe", "Cannot write hm.exe: Permission denied"});
    }
    for (const Case& c : cases) {
        test::CliResult r = test::runCli(c.args, {profile});
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.file;
        EXPECT_NE(r.err.find("huemason: " + c.file + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace hm
