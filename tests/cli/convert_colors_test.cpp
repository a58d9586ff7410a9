/*
 * Runs the convert command with color, dither and palette options and judges it by exit status,
 * error text and the bytes of the BMP or RLE file it writes. The fixture puts each test's outputs
 * and profile in its own temporary folder, so a setting written by one test cannot reach another.
 * Depth checks read the file header directly instead of using the program's own BMP reader.
 */
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace hm {
namespace {

const std::string kSample = std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp";

// Bits per pixel and compression of a BMP file.
std::pair<int, int> bmpDepth(const std::string& path) {
    // Offsets 28 and 30 are the bit count (two bytes, low one first) and the low byte of the
    // compression field, which ends at offset 34. A missing or cut file thus gives {0, 0}, which
    // matches no expected depth.
    const std::vector<std::uint8_t> b = test::readFile(path);
    if (b.size() < 34) return {0, 0};
    return {b[28] | b[29] << 8, b[30]};
}

class ConvertColorsCli : public ::testing::Test {
protected:
    test::CliResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "convert");
        return test::runCli(args, {profile});
    }
    test::TempDir tmp;
    // Must stay declared after tmp: members are initialized in order of declaration, and this one
    // calls tmp.file().
    std::string profile = "HUEMASON_PROFILE=" + tmp.file("win.ini");
};

TEST_F(ConvertColorsCli, ColorsOptions) {
    struct Case {
        std::vector<std::string> opts;
        int bits;
    };
    // "mono" and "2" both mean 1 bit, and 32 is stored as 24. The rows also cover --dither with no
    // value, with a separate value and with "=".
    const Case cases[] = {
        {{"--colors", "mono"}, 1},
        {{"--colors", "2", "--dither", "fs"}, 1},
        {{"--colors", "16"}, 4},
        {{"--colors", "16", "--optimized", "--dither"}, 4},
        {{"--colors", "16", "--flat", "--dither", "stevenson"}, 4},
        {{"--colors", "256", "--optimized"}, 8},
        {{"--colors", "256", "--flat", "--dither=halftone"}, 8},
        {{"--gray"}, 8},
        {{"--colors", "24"}, 24},
        {{"--colors", "32"}, 24},
    };
    int n = 0;
    for (const Case& k : cases) {
        // A new name for each case keeps a failed run from being measured by the file of the case
        // before.
        const std::string out = tmp.file("out" + std::to_string(n++) + ".bmp");
        std::vector<std::string> args = {kSample, out};
        args.insert(args.end(), k.opts.begin(), k.opts.end());
        test::CliResult r = run(args);
        EXPECT_EQ(r.status, 0) << k.opts[0] << " " << r.err;
        EXPECT_EQ(bmpDepth(out).first, k.bits) << k.opts[0];
    }
}

TEST_F(ConvertColorsCli, UnstorableDepthIsConvertedWithAWarning) {
    // RLE files hold 1, 4 and 8 bits: a 24-bit image goes to 256 colors.
    const std::string out = tmp.file("g.rle");
    test::CliResult r = run({kSample, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot store 24-bit images"), std::string::npos) << r.err;
    // Compression 1 is 8-bit run-length coding, so the pair proves both the reduced depth and the
    // packing.
    EXPECT_EQ(bmpDepth(out), (std::pair<int, int>{8, 1}));
    // BMP has no 16-bit class, but its 24 bits hold one without a loss.
    const std::string out16 = tmp.file("g16.bmp");
    r = run({kSample, out16, "--colors", "16bit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(bmpDepth(out16).first, 24);
    const std::vector<std::uint8_t> px = test::readFile(out16);
    // Pixels start at 54, after the 14-byte file header and 40-byte info header. Five bits per
    // channel leave the low three clear: 248 passes, 255 would give 7.
    for (std::size_t i = 54; i < px.size(); ++i) ASSERT_EQ(px[i] & 7, 0) << i;
}

// --palette picks the method of --optimized over the profile's
// palette_method; classic and best make different palettes, and the profile
// alone decides without the option.
TEST_F(ConvertColorsCli, PaletteMethod) {
    // A 24-bit picture to reduce (the sample itself already has 256 colors).
    const std::string deep = tmp.file("deep.bmp");
    ASSERT_EQ(run({kSample, deep, "--colors", "24"}).status, 0);
    auto palette = [&](std::vector<std::string> extra, const std::string& name) {
        const std::string out = tmp.file(name);
        std::vector<std::string> args = {deep, out, "--colors", "256", "--optimized"};
        args.insert(args.end(), extra.begin(), extra.end());
        test::CliResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::uint8_t> b = test::readFile(out);
        // The color table follows the headers: 256 entries of 4 bytes are 1024 bytes, fewer if the
        // file ends sooner.
        return std::vector<std::uint8_t>(b.begin() + 54, b.begin() + std::min<std::size_t>(b.size(), 54 + 1024));
    };
    const auto classic = palette({"--palette", "classic"}, "c.bmp");
    const auto best = palette({"--palette=best"}, "b.bmp");
    EXPECT_NE(classic, best);
    EXPECT_EQ(palette({}, "d.bmp"), best);
    const std::string ini = "[Tintor]\npalette_method=0\n";
    // Written only now, because the run before it has to show the default without this setting.
    test::writeFile(tmp.file("win.ini"), std::vector<std::uint8_t>(ini.begin(), ini.end()));
    EXPECT_EQ(palette({}, "p.bmp"), classic);
    EXPECT_EQ(palette({"--palette", "best"}, "q.bmp"), best);
}

TEST_F(ConvertColorsCli, WrongOptions) {
    // The first entry spells out its type so that the bare braces after it can convert to it. The
    // last two leave an option at the end of the command line without its value.
    for (std::vector<std::string> opts : {std::vector<std::string>{"--colors", "7"},
                                          {"--colors", "mono", "--optimized"},
                                          {"--colors", "16bit", "--optimized"},
                                          {"--dither=bogus"},
                                          {"--palette", "octree"},
                                          {"--palette"},
                                          {"--colors"}}) {
        std::vector<std::string> args = {kSample, tmp.file("x.bmp")};
        args.insert(args.end(), opts.begin(), opts.end());
        EXPECT_EQ(run(args).status, 2) << opts[0];
    }
}

}  // namespace
}  // namespace hm
