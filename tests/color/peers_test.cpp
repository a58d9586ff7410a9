// Our reductions beside netpbm where both follow the same rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "color/convert.h"
#include "color/flat.h"
#include "formats/registry.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

// The shell's command -v exits with 0 only when it finds the tool.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A binary PNM (P5 or P6, maxval 255) as bytes, top row first.
std::vector<std::uint8_t> readPnm(const std::string& path, int& w, int& h, int& channels) {
    std::vector<std::uint8_t> b = test::readFile(path);
    std::size_t i = 0;
    // Skips whitespace and # comments up to the end of their line, then takes bytes up to the next
    // whitespace. At the end of the data it returns an empty string, which atoi turns into 0.
    auto token = [&] {
        while (i < b.size() && (std::isspace(b[i]) || b[i] == '#')) {
            if (b[i] == '#')
                while (i < b.size() && b[i] != '\n') ++i;
            else
                ++i;
        }
        std::string t;
        while (i < b.size() && !std::isspace(b[i])) t += char(b[i++]);
        return t;
    };
    const std::string magic = token();
    channels = magic == "P6" ? 3 : 1;
    w = std::atoi(token().c_str());
    h = std::atoi(token().c_str());
    // The maxval is read only to move past it. Exactly one whitespace byte then separates the
    // header from the pixels; skipping more would swallow leading samples whose values happen to
    // be whitespace, such as 10 or 32.
    token();
    ++i;
    // The min keeps the start within the buffer when the header runs to the end of the file,
    // giving an empty result.
    return std::vector<std::uint8_t>(b.begin() + std::ptrdiff_t(std::min(i, b.size())), b.end());
}

class PeerTest : public ::testing::Test {
protected:
    test::Fixture fx;
    test::TempDir tmp;
    const std::string sample = std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp";
};

TEST_F(PeerTest, SixteenBitClassIsAMaskOfFiveBits) {
    if (!have("bmptopnm") || !have("pamfunc")) GTEST_SKIP() << "netpbm missing";
    const std::string ref = tmp.file("ref.ppm");
    // The mask 0xf8 clears the low three bits, so 0xCF becomes 0xC8. The status tested is that of
    // pamfunc, the last command in the pipeline.
    ASSERT_EQ(std::system(("bmptopnm " + sample + " 2>/dev/null | pamfunc -andmask=0xf8 > " + ref + " 2>/dev/null").c_str()), 0);
    Dib src;
    ASSERT_TRUE(test::loadFile(sample, &src));
    Dib out = test::orNull(FLAT_Reduce(src, 16, false));
    int w, h, ch;
    const std::vector<std::uint8_t> want = readPnm(ref, w, h, ch);
    ASSERT_EQ(w, int(out.width()));
    ASSERT_EQ(h, int(out.height()));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::span<const std::uint8_t> p = out.topRow(std::uint32_t(y)).subspan(3 * x);
            // PNM rows have no padding, so pixel (1, 2) of a 10-wide image starts at byte 3 * 21 =
            // 63. PNM stores red first and the bitmap blue first, hence the crossed indexes below.
            const std::uint8_t* q = want.data() + 3 * (std::size_t(y) * std::size_t(w) + std::size_t(x));
            ASSERT_EQ(p[2], q[0]);
            ASSERT_EQ(p[1], q[1]);
            ASSERT_EQ(p[0], q[2]);
        }
}

// Our luminance weighs 0.30, 0.59, 0.11 (each part rounded up from .49);
// ppmtopgm weighs .299, .587, .114: the grays differ by a level or two.
TEST_F(PeerTest, GrayIsCloseToPpmtopgm) {
    if (!have("bmptopnm") || !have("ppmtopgm")) GTEST_SKIP() << "netpbm missing";
    const std::string ref = tmp.file("ref.pgm");
    ASSERT_EQ(std::system(("bmptopnm " + sample + " 2>/dev/null | ppmtopgm > " + ref).c_str()), 0);
    Dib src;
    ASSERT_TRUE(test::loadFile(sample, &src));
    Dib gray = test::orNull(GRAY_Convert(src));
    int w, h, ch;
    const std::vector<std::uint8_t> want = readPnm(ref, w, h, ch);
    // The loop below steps one byte per pixel, which holds only for a single-channel file.
    ASSERT_EQ(ch, 1);
    // Keeps the largest difference over the image, so a single pixel 3 levels off fails the test.
    // The bitmap's bytes are compared directly as gray levels, without going through its color
    // table.
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            worst = std::max(worst, std::abs(int(gray.topRow(std::uint32_t(y))[x]) - int(want[std::size_t(y * w + x)])));
    EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace hm
