#include <gtest/gtest.h>

#include <vector>

#include "color/median_cut.h"
#include "platform/progress.h"
#include "platform/settings.h"
#include "tests/color/color_reference.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

// A 24-bit image of the given colors, color i repeated counts[i] times along
// the rows.
Dib imageOf(const std::vector<Rgb>& colors, const std::vector<int>& counts, int width = 0) {
    std::vector<Rgb> px;
    for (std::size_t i = 0; i < colors.size(); ++i) px.insert(px.end(), std::size_t(counts[i]), colors[i]);
    if (width == 0) width = int(px.size());
    const int height = int((px.size() + std::size_t(width) - 1) / std::size_t(width));
    Dib d = DIB_Create(width, height, 24, 0).take();
    for (std::size_t i = 0; i < px.size(); ++i) {
        std::span<std::uint8_t> p = d.row(std::uint32_t(i / std::size_t(width))).subspan(3 * (i % std::size_t(width)));
        p[0] = px[i].b, p[1] = px[i].g, p[2] = px[i].r;
    }
    return d;
}

// Components given at 5 bits.
Rgb c5(int r, int g, int b) { return Rgb{std::uint8_t(r << 3), std::uint8_t(g << 3), std::uint8_t(b << 3)}; }

class MedianCutTest : public ::testing::Test {
protected:
    test::Fixture fx;
};

TEST_F(MedianCutTest, FewColorsGetOneEntryEach) {
    const std::vector<Rgb> colors = {{255, 255, 255}, {10, 200, 30}, {0, 0, 0}, {128, 64, 250}, {7, 7, 7}};
    for (int target : {16, 256}) {
        Dib out = test::orNull(MEDIAN_Reduce(imageOf(colors, {3, 5, 2, 7, 1}), target));
        ASSERT_TRUE(out);
        EXPECT_EQ(out.bitCount(), target == 16 ? 4 : 8);
        EXPECT_EQ(out.header().biClrUsed, unsigned(target));
        std::vector<Rgb> table;
        for (int i = 0; i < target; ++i) table.push_back(out.color(std::uint32_t(i)));
        // (0,0,0) and (7,7,7) share the 5-bit cell 0: four colors.
        for (Rgb c : colors) {
            const Rgb want{std::uint8_t(c.r & 0xF8), std::uint8_t(c.g & 0xF8), std::uint8_t(c.b & 0xF8)};
            EXPECT_NE(std::find(table.begin(), table.begin() + 4, want), table.begin() + 4);
        }
        for (int i = 4; i < target; ++i) EXPECT_EQ(table[std::size_t(i)], Rgb{}) << i;
        EXPECT_EQ(std::find(table.begin(), table.begin() + 4, (Rgb{248, 248, 248})) - table.begin() < 4, true);
    }
}

TEST_F(MedianCutTest, SingleColor) {
    Dib out = test::orNull(MEDIAN_Reduce(imageOf({{90, 90, 200}}, {12}, 4), 256));
    EXPECT_EQ(out.color(0), (Rgb{88, 88, 200}));
    EXPECT_EQ(out.color(1), Rgb{});
    for (std::uint32_t y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out.row(y)[x], 0);
}

TEST_F(MedianCutTest, SmallColorIsNotSwallowed) {
    // 1001 pixels, 77 x 13. Both boxes end with extent 0; the new one (white)
    // goes first.
    Dib out = test::orNull(MEDIAN_Reduce(imageOf({c5(0, 0, 0), c5(31, 31, 31)}, {1, 1000}, 77), 16));
    EXPECT_EQ(out.color(0), c5(31, 31, 31));
    EXPECT_EQ(out.color(1), c5(0, 0, 0));
    EXPECT_EQ(out.row(0)[0] >> 4, 1);
    EXPECT_EQ(out.row(0)[0] & 15, 0);
}

// Four colors, one pixel each, and one split (target 2): the first two in the
// sorted order form one box and the last two the other, so the palette shows
// which axis the box was sorted on.
TEST_F(MedianCutTest, AxisTies) {
    // All three extents 31: blue. Sorted by blue (each bucket reversed):
    // (31,31,0) (0,0,0) | (31,0,31) (0,31,31); the new box goes first.
    Dib all = test::orNull(MEDIAN_Reduce(imageOf({c5(0, 0, 0), c5(0, 31, 31), c5(31, 0, 31), c5(31, 31, 0)}, {1, 1, 1, 1}), 2));
    EXPECT_EQ(all.color(0), c5(15, 15, 31));
    EXPECT_EQ(all.color(1), c5(15, 15, 0));
    // Red and green tie above blue: green. Sorted by green:
    // (31,0,1) (0,0,0) | (31,31,0) (0,31,1).
    Dib rg = test::orNull(MEDIAN_Reduce(imageOf({c5(0, 0, 0), c5(0, 31, 1), c5(31, 0, 1), c5(31, 31, 0)}, {1, 1, 1, 1}), 2));
    EXPECT_EQ(rg.color(0), c5(15, 31, 0));
    EXPECT_EQ(rg.color(1), c5(15, 0, 0));
}

TEST_F(MedianCutTest, ListOrderAndAverages) {
    // Three colors along red with counts 2, 1, 1 at target 3. First split of
    // (0) (10) (31) at half 2: s reaches 2 at the second entry, which is where
    // the new box starts: {0} and {10, 31}. The new box (extent 21) goes
    // before the old (extent 0) and is split next into {10} and {31}. {10}
    // goes before {0} (a list of one box is passed by an equal extent), then
    // {31} before {10} (equal extent, no more pixels than the new box).
    Dib out = test::orNull(MEDIAN_Reduce(imageOf({c5(0, 4, 4), c5(10, 4, 4), c5(31, 4, 4)}, {2, 1, 1}), 3));
    EXPECT_EQ(out.color(0), c5(31, 4, 4));
    EXPECT_EQ(out.color(1), c5(10, 4, 4));
    EXPECT_EQ(out.color(2), c5(0, 4, 4));
    EXPECT_EQ(out.color(3), Rgb{});
    EXPECT_EQ(out.header().biClrUsed, 3u);
    // Pixels A A B C at 4 bits.
    EXPECT_EQ(out.row(0)[0], 0x22);
    EXPECT_EQ(out.row(0)[1], 0x10);
    // Count-weighted, truncated average: 3 x 0 and 1 x 31 at target 1.
    Dib avg = test::orNull(MEDIAN_Reduce(imageOf({c5(0, 0, 0), c5(31, 31, 31)}, {3, 1}), 1));
    EXPECT_EQ(avg.color(0), c5(7, 7, 7));
}

TEST_F(MedianCutTest, DitherKeepsThePalette) {
    Dib src = test::randomDib(61, 29, 24, 11);
    Dib plain = test::orNull(MEDIAN_Reduce(src, 16));
    SET_Set(kSetDitherType, 2);
    Dib dithered = test::orNull(MEDIAN_Reduce(src, 16, true));
    ASSERT_TRUE(plain && dithered);
    EXPECT_TRUE(std::equal(plain.colorTable(), plain.colorTable() + 64, dithered.colorTable()));
    EXPECT_NE(plain.bytes(), dithered.bytes());
}

TEST_F(MedianCutTest, ProgressFlag) {
    struct Sink : ProgressSink {
        int calls = 0;
        long high = 0, last = 0;
        void open(const std::string&) override { ++calls; }
        void setRange(long, long h) override { ++calls, high = h; }
        void setPos(long v) override { ++calls, last = v; }
        void close() override { ++calls; }
    } sink;
    ProgressSink* prev = THERMO_SetSink(&sink);
    Dib src = test::randomDib(8, 20, 24, 3);
    (void)test::orNull(MEDIAN_Reduce(src, 16, false, false));
    EXPECT_EQ(sink.calls, 0);
    (void)test::orNull(MEDIAN_Reduce(src, 16, true, true));
    EXPECT_GT(sink.calls, 0);
    EXPECT_EQ(sink.high, 60);
    EXPECT_EQ(sink.last, 60);
    THERMO_SetSink(prev);
}

TEST_F(MedianCutTest, AnySourceDepth) {
    // An 8-bit source counts its colors through the table; 4- and 1-bit
    // sources, which the menu never passes, are read the same way.
    for (int bits : {1, 4, 8}) {
        Dib src = test::randomDib(13, 9, bits, 5);
        Dib out = test::orNull(MEDIAN_Reduce(src, 256));
        ASSERT_TRUE(out) << bits;
        for (std::uint32_t y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x) {
                std::span<const std::uint8_t> s = src.row(y);
                const unsigned v = bits == 8 ? s[x] : bits == 4 ? (x % 2 ? s[x / 2] & 15 : s[x / 2] >> 4)
                                                                : (s[x / 8] >> (7 - x % 8)) & 1;
                const Rgb c = src.color(v), got = out.color(out.row(y)[x]);
                EXPECT_EQ(got, (Rgb{std::uint8_t(c.r & 0xF8), std::uint8_t(c.g & 0xF8), std::uint8_t(c.b & 0xF8)}));
            }
    }
}

TEST_F(MedianCutTest, RefusesWhatItCannotDo) {
    const Dib src = test::randomDib(3, 3, 24, 1);
    for (int colors : {16, 0, 257}) {
        Result<Dib> r = colors == 16 ? MEDIAN_Reduce(Dib(), colors) : MEDIAN_Reduce(src, colors);
        ASSERT_FALSE(r) << colors;
        EXPECT_EQ(r.error(), kMsgIllegalImage);
    }
    EXPECT_TRUE(fx.ui.shown.empty()) << "the caller reports";
}

}  // namespace
}  // namespace hm
