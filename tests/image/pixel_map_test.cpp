/*
 * Converts one list of six 0xRRGGBB pixels to DIBs of 24, 8, 4 and 1 bits and checks chosen bytes
 * of the result. The rows are read from the top, in the order of the input pixels.
 */
#include <gtest/gtest.h>

#include <set>

#include "image/color_tables.h"
#include "image/pixel_map.h"

namespace hm {
namespace {

TEST(PixelMap, DibFromPixelsAtEachDepth) {
    const std::vector<std::uint32_t> px = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080};
    auto d24 = PIX_DibFromPixels(3, 2, px, 24, {});
    ASSERT_TRUE(d24);
    EXPECT_EQ(d24->topRow(0)[2], 255);  // red, stored blue-green-red
    EXPECT_EQ(d24->topRow(1)[3 * 2 + 1], 0x80);
    auto d8 = PIX_DibFromPixels(3, 2, px, 8, PIX_Palette332());
    ASSERT_TRUE(d8);
    EXPECT_EQ(d8->topRow(0)[0], 7);
    EXPECT_EQ(d8->topRow(1)[0], 255);
    EXPECT_EQ(d8->topRow(1)[1], 0);
    // Any other palette: the nearest entry.
    const std::vector<Rgb> two = {Rgb{250, 0, 0}, Rgb{0, 0, 0}};
    auto dn = PIX_DibFromPixels(3, 2, px, 8, two);
    ASSERT_TRUE(dn);
    EXPECT_EQ(dn->topRow(0)[0], 0);
    // Blue is 255 away from black in one channel, but differs from entry 0 by 250 in red as well,
    // so black wins.
    EXPECT_EQ(dn->topRow(0)[2], 1);
    EXPECT_EQ(dn->numColors(), 2u);
    auto d4 = PIX_DibFromPixels(3, 2, px, 4, {});
    ASSERT_TRUE(d4);
    // The leftmost pixel is in the high nibble; pure red reads cube cell 3 * 16 = 48.
    EXPECT_EQ(d4->topRow(0)[0] >> 4, FLAT16_HalftoneMap[3 * 16]);
    EXPECT_EQ(d4->color(15), (Rgb{255, 255, 255}));
    auto d1 = PIX_DibFromPixels(3, 2, px, 1, {});
    ASSERT_TRUE(d1);
    EXPECT_EQ(d1->topRow(1)[0], 0xA0);  // white, black, and a gray at half brightness: white
}

}  // namespace
}  // namespace hm
