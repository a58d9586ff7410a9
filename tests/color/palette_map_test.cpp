/*
 * Checks the search for the nearest palette entry and the mapping of an image onto a destination's
 * color table. The mapping tests pair a source with a destination, and PAL_MapImage overwrites the
 * destination's pixels with indexes into the table it already holds. Dither and cache mode come
 * from global settings, so a test has to set them before the call. Results are compared with
 * indexes worked out by hand or with the bytes of a reference mapping.
 */
#include <gtest/gtest.h>

#include "color/dither.h"
#include "color/palette_map.h"
#include "platform/settings.h"
#include "tests/color/color_reference.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

class PaletteMapTest : public ::testing::Test {
protected:
    test::Fixture fx;
};

// The table's length becomes the image's color count, so a 4-bit image can carry 4 entries instead
// of 16.
Dib withTable(int w, int h, int bits, const std::vector<Rgb>& table) {
    Dib d = DIB_Create(w, h, std::uint16_t(bits), std::uint32_t(table.size())).take();
    for (std::size_t i = 0; i < table.size(); ++i) d.setColor(std::uint32_t(i), table[i]);
    return d;
}

Dib pixels24(const std::vector<Rgb>& px) {
    Dib d = DIB_Create(int(px.size()), 1, 24, 0).take();
    for (std::size_t i = 0; i < px.size(); ++i) {
        d.row(0)[3 * i] = px[i].b, d.row(0)[3 * i + 1] = px[i].g, d.row(0)[3 * i + 2] = px[i].r;
    }
    return d;
}

TEST_F(PaletteMapTest, NearestTiesGoToTheLowerIndex) {
    const Rgb pal[] = {{0, 0, 0}, {20, 0, 0}, {10, 10, 0}, {10, 0, 0}};
    EXPECT_EQ(PAL_Nearest(pal, 4, 10, 0, 0), 3u);
    EXPECT_EQ(PAL_Nearest(pal, 3, 10, 0, 0), 0u);  // 10 from 0 and from 1
    // Entry 2 differs by 5 in green alone, while entries 0 and 1 are also 10 away in red.
    EXPECT_EQ(PAL_Nearest(pal, 3, 10, 5, 0), 2u);
    // A count of zero still yields index 0, so a caller cannot tell it from a match.
    EXPECT_EQ(PAL_Nearest(pal, 0, 10, 5, 0), 0u);
}

TEST_F(PaletteMapTest, FastDitherAnswersPerCell) {
    // (8,8,8) and (15,15,15) share a 15-bit cell. Halftone at 8 bits moves
    // nothing for luminance below 64, so the only difference is the cache.
    SET_Set(kSetDitherType, kDitherHalftone);
    Dib src = pixels24({{8, 8, 8}, {15, 15, 15}});
    for (bool fast : {true, false}) {
        SET_Set(kSetFastDither, fast);
        Dib dst = withTable(2, 1, 8, {{8, 8, 8}, {15, 15, 15}});
        ASSERT_TRUE(PAL_MapImage(src, dst));
        EXPECT_EQ(dst.row(0)[0], 0);
        // Both colors give 1 in every channel after a shift by 3. With the cache the cell answers
        // entry 0 for the second pixel too, although entry 1 matches it exactly.
        EXPECT_EQ(dst.row(0)[1], fast ? 0 : 1);
    }
}

// The Stevenson kernel spreads errors over four rows, but the image has only two, so the row
// buffer is deeper than the source.
TEST_F(PaletteMapTest, ShortImagesLoadOnlyTheirRows) {
    SET_Set(kSetDitherType, kDitherStevenson);
    Dib src = test::randomDib(9, 2, 24, 4);
    Dib dst = withTable(9, 2, 4, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}});
    ASSERT_TRUE(PAL_MapImage(src, dst));
    // The reference gets a fresh destination because dst has already been overwritten. This test
    // leaves kSetFastDither alone, so the true passed here has to agree with the setting's initial
    // value.
    EXPECT_EQ(dst.bytes(), test::refMapImage(src, withTable(9, 2, 4, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}}),
                                             kDitherStevenson, true)
                               .bytes());
}

TEST_F(PaletteMapTest, RefusesMismatchedImages) {
    Dib src = test::randomDib(9, 2, 24, 4);
    Dib small = withTable(8, 2, 8, {{0, 0, 0}});
    EXPECT_EQ(PAL_MapImage(src, small).error(), kMsgIllegalImage);
    Dib deep = test::randomDib(9, 2, 24, 5);
    EXPECT_EQ(PAL_MapImage(src, deep).error(), kMsgIllegalImage);
    // Wide images are mapped with every dither (once refused past 5461).
    for (int type : {kDitherHalftone, kDitherFloydSteinberg, kDitherStevenson}) {
        SET_Set(kSetDitherType, std::int16_t(type));
        Dib wide = test::randomDib(6000, 2, 24, 5);
        Dib wideDst = withTable(6000, 2, 8, {{0, 0, 0}, {255, 255, 255}});
        EXPECT_TRUE(PAL_MapImage(wide, wideDst).ok()) << type;
    }
    EXPECT_TRUE(fx.ui.shown.empty()) << "the caller reports";
}

// The templated loops and the answer caches give exactly what a full scan per
// pixel gives, for every dither, both destination depths and both cache modes.
TEST_F(PaletteMapTest, MatchesPlainImplementation) {
    std::uint32_t seed = 100;
    for (int srcBits : {1, 4, 8, 24})
        for (int dstBits : {4, 8})
            for (int type = 0; type < 8; ++type)
                for (bool fast : {true, false}) {
                    ++seed;
                    Dib src = test::randomDib(int(5 + seed % 29), int(2 + seed % 13), srcBits, seed);
                    Dib dst = test::randomDib(int(src.width()), int(src.height()), dstBits, seed * 7);
                    // A table shorter than the depth allows.
                    DibHeader h = dst.header();
                    // The table still holds random colors past entry 10 or 199, so a search that
                    // ignored the count could pick one and differ from the reference.
                    h.biClrUsed = dstBits == 4 ? 11 : 200;
                    dst.setHeader(h);
                    SET_Set(kSetDitherType, std::int16_t(type));
                    SET_Set(kSetFastDither, fast);
                    // The reference has to run first, while dst is still as it was before
                    // PAL_MapImage writes to it.
                    Dib want = test::refMapImage(src, dst, type, fast);
                    ASSERT_TRUE(PAL_MapImage(src, dst));
                    EXPECT_EQ(dst.bytes(), want.bytes()) << srcBits << " to " << dstBits << " bits, dither " << type
                                                         << (fast ? ", fast" : "");
                }
}

}  // namespace
}  // namespace hm
