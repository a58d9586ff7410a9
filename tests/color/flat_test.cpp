#include <gtest/gtest.h>

#include <set>

#include "color/dither.h"
#include "color/flat.h"
#include "image/color_tables.h"
#include "platform/errors.h"
#include "platform/progress.h"
#include "platform/settings.h"
#include "tests/color/color_reference.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

Dib solid24(int w, int h, Rgb c) {
    Dib d = DIB_Create(w, h, 24, 0).take();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::span<std::uint8_t> p = d.row(std::uint32_t(y)).subspan(3 * x);
            p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
    return d;
}

unsigned pixel(const Dib& d, int x, int y) {
    std::span<const std::uint8_t> row = d.row(std::uint32_t(y));
    switch (d.bitCount()) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
        case 4: return x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
        default: return row[x];
    }
}

bool sameImage(const Dib& a, const Dib& b) { return a.bytes() == b.bytes(); }

// A color whose quartered channel differences square-sum to exactly `sum`,
// and that FLAT16_Map does not send to the gray its red gives.
Rgb colorWithGraySum(int sum) {
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const int a = (g - r) >> 2, c = (g - b) >> 2, d = (b - r) >> 2;
                if (a * a + c * c + d * d != sum) continue;
                if (FLAT16_Map[(r >> 6) * 16 + (g >> 6) * 4 + (b >> 6)] == FLAT_GrayIndex(r)) continue;
                return Rgb{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
            }
    ADD_FAILURE() << "no color for " << sum;
    return {};
}

class FlatTest : public ::testing::Test {
protected:
    test::Fixture fx;
};

TEST_F(FlatTest, SinglePixelValues) {
    struct Case {
        Rgb c;
        int target;
        bool gray;
        unsigned want;
    };
    const Case cases[] = {
        {{127, 127, 127}, 1, false, 0},  // luminance 127
        {{128, 128, 128}, 1, false, 1},  // luminance 128
        {{200, 40, 40}, 4, false, 9},
        {{200, 40, 40}, 4, true, 7},  // only red is looked at
        {{30, 200, 30}, 4, true, 0},
        {{100, 0, 0}, 4, true, 8},
        {{250, 0, 0}, 4, true, 15},
        {{255, 255, 255}, 8, false, 255},
        {{0x20, 0x40, 0x40}, 8, false, 1 + 2 * 8 + 1 * 64},
        {{0x1F, 0x3F, 0x3F}, 8, false, 0 + 1 * 8 + 0 * 64},
    };
    for (const Case& k : cases) {
        Dib out = test::orNull(FLAT_Reduce(solid24(1, 1, k.c), k.target, k.gray));
        ASSERT_TRUE(out);
        EXPECT_EQ(pixel(out, 0, 0), k.want) << int(k.c.r) << "," << int(k.c.g) << "," << int(k.c.b) << " t=" << k.target;
    }
}

TEST_F(FlatTest, GrayTestBoundaries) {
    // Without dither the limit is 50, under error diffusion 200. A single
    // pixel carries no diffused error, so its channels are its own. The three
    // differences nearly add up (g - r = (g - b) + (b - r)), so no color
    // sums to 196..199: 195 is the largest sum below 200.
    SET_Set(kSetDitherType, kDitherFloydSteinberg);
    for (auto [sum, limit, dither] : {std::tuple{49, 50, false}, {50, 50, false}, {195, 200, true}, {200, 200, true}}) {
        const Rgb c = colorWithGraySum(sum);
        Dib src = solid24(1, 1, c);
        Dib out = dither ? test::orNull(FLAT_ReduceDither(src, 4, false)) : test::orNull(FLAT_Reduce(src, 4, false));
        const unsigned want = sum < limit ? FLAT_GrayIndex(c.r) : FLAT16_Map[(c.r >> 6) * 16 + (c.g >> 6) * 4 + (c.b >> 6)];
        EXPECT_EQ(pixel(out, 0, 0), want) << "sum " << sum;
    }
}

TEST_F(FlatTest, OutputTables) {
    Dib src = test::randomDib(5, 3, 24, 1);
    Dib mono = test::orNull(FLAT_Reduce(src, 1, false));
    EXPECT_EQ(mono.numColors(), 2u);
    EXPECT_EQ(mono.color(1), (Rgb{255, 255, 255}));
    Dib c16 = test::orNull(FLAT_Reduce(src, 4, false));
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(c16.color(i), DEFAULT16_Palette[i]);
    Dib c256 = test::orNull(FLAT_Reduce(src, 8, false));
    const int levels[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    for (unsigned i = 0; i < 256; ++i) {
        EXPECT_EQ(c256.color(i), (Rgb{std::uint8_t(levels[i & 7]), std::uint8_t(levels[(i >> 3) & 7]),
                                      std::uint8_t((i >> 6) * 85)}))
            << i;
        EXPECT_EQ(c256.colorTable()[4 * i + 3], 0);
    }
    EXPECT_EQ(test::orNull(FLAT_Reduce(src, 16, false)).numColors(), 0u);
}

TEST_F(FlatTest, GrayImageUsesOnlyTheFourGrays) {
    Dib src = test::randomDib(33, 17, 24, 7);
    for (int type : {-1, 0, 1, 2, 7}) {
        if (type >= 0) SET_Set(kSetDitherType, std::int16_t(type));
        Dib out = type < 0 ? test::orNull(FLAT_Reduce(src, 4, true)) : test::orNull(FLAT_ReduceDither(src, 4, true));
        std::set<unsigned> seen;
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 33; ++x) seen.insert(pixel(out, x, y));
        for (unsigned v : seen) EXPECT_TRUE(v == 0 || v == 8 || v == 7 || v == 15) << v << " type " << type;
    }
}

TEST_F(FlatTest, OddWidthLeavesLastLowNibbleZero) {
    Dib src = solid24(3, 2, Rgb{255, 255, 255});
    for (bool dither : {false, true}) {
        Dib out = dither ? test::orNull(FLAT_ReduceDither(src, 4, false)) : test::orNull(FLAT_Reduce(src, 4, false));
        for (std::uint32_t y = 0; y < 2; ++y) {
            EXPECT_EQ(out.row(y)[0], 0xFF);
            EXPECT_EQ(out.row(y)[1], 0xF0);
        }
    }
}

TEST_F(FlatTest, HalftoneSixteenBitIsTruncation) {
    SET_Set(kSetDitherType, kDitherHalftone);
    Dib src = test::randomDib(9, 7, 24, 3);
    Dib out = test::orNull(FLAT_ReduceDither(src, 16, false));
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::size_t i = 0; i < 27; ++i) EXPECT_EQ(out.row(y)[i], src.row(y)[i] & 0xF8);
}

TEST_F(FlatTest, SerpentineRows) {
    // Gray 100 in a 3 x 2 image with Floyd-Steinberg to monochrome. Row 0
    // (left to right) gives 0 1 0 and leaves 10, -20, 8 for columns 0, 1, 2 of
    // row 1, which runs right to left: column 2 gets 108 (0), column 1 gets
    // 127 with the error passed back (0), column 0 gets 165 (1).
    SET_Set(kSetDitherType, kDitherFloydSteinberg);
    Dib out = test::orNull(FLAT_ReduceDither(solid24(3, 2, Rgb{100, 100, 100}), 1, false));
    EXPECT_EQ(out.row(0)[0], 0x40);
    EXPECT_EQ(out.row(1)[0], 0x80);
}

TEST_F(FlatTest, KernelTerms) {
    // A 1-pixel-wide row keeps only the offset-0 terms of rows 1 to 3; with
    // Floyd-Steinberg the last pixel gives nothing to row 0 and nothing to
    // offset +1 of row 1. Errors are negative to pin the rounding of shifts
    // (toward minus infinity) and of divisions (toward zero).
    struct Case {
        int table;  // row of the kernel table
        int width, p, err;
        std::vector<std::vector<int>> want;  // red of each row's entries
    };
    const std::vector<Case> cases = {
        {0, 5, 2, -100, {{0, 0, 0, -44, 0}, {0, -19, -32, -7, 0}}},
        {0, 3, 2, -100, {{0, 0, 0}, {0, -19, -32}}},
        {0, 1, 0, 100, {{0}, {31}}},
        {1, 5, 2, -100, {{0, 0, 0, -19, -9}, {-4, -9, -19, -9, -4}, {-2, -4, -9, -4, -2}}},
        {1, 1, 0, -100, {{0}, {-19}, {-9}}},
        {2, 5, 2, -100, {{0, 0, 0, -25, -13}, {-7, -13, -25, -13, -7}}},
        {3, 5, 2, -100, {{0, 0, 0, -16, -10}, {-7, -13, -16, -13, -7}, {0, -7, -10, -7, 0}}},
        {4, 5, 2, -100, {{0, 0, 0, -14, -10}, {-6, -10, -14, -10, -6}, {-2, -6, -10, -6, -2}}},
        {5, 7, 3, -100, {{0, 0, 0, 0, 0, -16, 0}, {-6, 0, -13, 0, -15, 0, -8}, {0, -6, 0, -13, 0, -6, 0},
                         {-2, 0, -6, 0, -6, 0, -2}}},
        {5, 1, 0, 200, {{0}, {0}, {26}, {0}}},
        {6, 3, 1, -100, {{0, 0, -50}, {0, -25, -25}}},
    };
    for (const Case& k : cases) {
        const DitherKernelRow row = DITHER_KernelTable[k.table];
        ASSERT_EQ(int(k.want.size()), row.rows);
        std::unique_ptr<ErrorRows> rows = DITHER_AllocRows(row.rows, k.width);
        ASSERT_TRUE(rows);
        row.kernel(*rows, k.p, 0, k.width, 10, k.err, 0, k.err);
        for (int r = 0; r < row.rows; ++r)
            for (int x = 0; x < k.width; ++x) {
                EXPECT_EQ((*rows)[r][x].r, k.want[std::size_t(r)][std::size_t(x)])
                    << "kernel " << k.table << " row " << r << " entry " << x;
                EXPECT_EQ((*rows)[r][x].b, (*rows)[r][x].r);
                EXPECT_EQ((*rows)[r][x].g, 0);
            }
    }
    EXPECT_EQ(DITHER_KernelTable[7].kernel, nullptr);
}

TEST_F(FlatTest, KernelSelection) {
    // 2 to 7 select their own row, 0 and 1 the QRV Fast row; anything else is
    // read as the default 2.
    const int want[] = {6, 6, 0, 1, 2, 3, 4, 5};
    for (int t = 0; t < 8; ++t) {
        SET_Set(kSetDitherType, std::int16_t(t));
        EXPECT_EQ(DITHER_SelectKernel().kernel, DITHER_KernelTable[want[t]].kernel) << t;
    }
    for (int t : {-1, 8, 300}) {
        SET_Set(kSetDitherType, std::int16_t(t));
        EXPECT_EQ(DITHER_Type(), kDitherFloydSteinberg);
        EXPECT_EQ(DITHER_SelectKernel().kernel, DITHER_KernelTable[0].kernel);
    }
}

TEST_F(FlatTest, RotateRows) {
    std::unique_ptr<ErrorRows> rows = DITHER_AllocRows(3, 2);
    for (int i = 0; i < 3; ++i) (*rows)[i][0].r = std::int16_t(i + 1);
    DITHER_RotateRows(*rows, 3);
    EXPECT_EQ((*rows)[0][0].r, 2);
    EXPECT_EQ((*rows)[1][0].r, 3);
    EXPECT_EQ((*rows)[2][0].r, 1);
}

// Error diffusion works at any width a camera gives (the rows once stopped at
// 5461 pixels), with every kernel; no width below 1 gets rows.
TEST_F(FlatTest, WideImagesDither) {
    for (int type = kDitherQrvFast; type <= kDitherStevenson; ++type) {
        SET_Set(kSetDitherType, std::int16_t(type));
        Dib out = test::orNull(FLAT_ReduceDither(solid24(8000, 2, Rgb{1, 2, 3}), 8, false));
        ASSERT_TRUE(out) << type;
        EXPECT_EQ(out.width(), 8000u);
    }
    EXPECT_TRUE(fx.ui.shown.empty());
    EXPECT_FALSE(DITHER_AllocRows(2, 0));
    EXPECT_TRUE(fx.ui.shown.empty()) << "the caller reports";
}

// The 256-color dither keeps the mean: a flat field between two table levels
// comes out, on average, as the color it was (it once came out 11 to 19
// levels brighter, its error measured against the truncated levels). The
// kernels' shifts round down, which leaves up to about 2 levels.
TEST_F(FlatTest, Dither256KeepsTheMeanColor) {
    SET_Set(kSetDitherType, kDitherFloydSteinberg);
    for (Rgb c : {Rgb{100, 150, 200}, Rgb{30, 230, 120}, Rgb{250, 5, 90}}) {
        Dib out = test::orNull(FLAT_ReduceDither(solid24(64, 64, c), 8, false));
        ASSERT_TRUE(out);
        double sum[3] = {0, 0, 0};
        for (std::uint32_t y = 0; y < 64; ++y)
            for (std::uint32_t x = 0; x < 64; ++x) {
                const Rgb p = FLAT_Color256(out.row(y)[x]);
                sum[0] += p.r;
                sum[1] += p.g;
                sum[2] += p.b;
            }
        EXPECT_NEAR(sum[0] / 4096, c.r, 3.0);
        EXPECT_NEAR(sum[1] / 4096, c.g, 3.0);
        EXPECT_NEAR(sum[2] / 4096, c.b, 3.0);
    }
}

TEST_F(FlatTest, BadSourceOrTargetFails) {
    for (int target : {8, 2}) {
        Result<Dib> r = FLAT_Reduce(target == 8 ? Dib() : solid24(2, 2, Rgb{}), target, false);
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(r.error(), kMsgIllegalImage);
    }
    EXPECT_TRUE(fx.ui.shown.empty()) << "the caller reports";
}

// The templated loops give exactly what the plain reading of the rules gives,
// for every source depth, target, dither and gray state.
TEST_F(FlatTest, MatchesPlainImplementation) {
    std::uint32_t seed = 1;
    for (int bits : {1, 4, 8, 24})
        for (int target : {1, 4, 8, 16, 24})
            for (int type = 0; type < 8; ++type)
                for (bool gray : {false, true}) {
                    if (gray && target != 4) continue;
                    Dib src = test::randomDib(int(7 + seed % 23), int(3 + seed % 11), bits, seed);
                    ++seed;
                    SET_Set(kSetDitherType, std::int16_t(type));
                    Dib got = test::orNull(FLAT_ReduceDither(src, target, gray));
                    Dib want = test::refFlatDither(src, target, gray, type);
                    EXPECT_TRUE(sameImage(got, want)) << bits << " bits to " << target << ", dither " << type
                                                      << (gray ? ", gray" : "");
                }
}

TEST_F(FlatTest, ProgressEvery16RowsAndLast) {
    struct Sink : ProgressSink {
        std::vector<long> pos;
        std::vector<std::string> texts;
        void open(const std::string& t) override { texts.push_back(t); }
        void setPos(long v) override { pos.push_back(v); }
        void setText(const std::string& t) override { texts.push_back(t); }
    } sink;
    ProgressSink* prev = THERMO_SetSink(&sink);
    (void)test::orNull(FLAT_Reduce(solid24(2, 20, Rgb{}), 8, false));
    THERMO_SetSink(prev);
    EXPECT_EQ(sink.pos, (std::vector<long>{1, 17, 20}));
    EXPECT_EQ(sink.texts, (std::vector<std::string>{"Performing a Flat Color Reduction", "Finished"}));
}

}  // namespace
}  // namespace hm
