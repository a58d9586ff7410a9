#include <gtest/gtest.h>

#include <set>

#include "color/tables.h"
#include "image/pixel_map.h"

namespace hm {
namespace {

TEST(PixelMap, Index332) {
    EXPECT_EQ(PIX_Index332(255, 255, 255), 255);
    EXPECT_EQ(PIX_Index332(255, 0, 0), 7);
    EXPECT_EQ(PIX_Index332(0, 255, 0), 7 << 3);
    EXPECT_EQ(PIX_Index332(0, 0, 255), 0xC0);
    EXPECT_EQ(PIX_Index332(0x3F, 0x3F, 0x3F), 1 | 1 << 3);
    // Every index names a palette entry that maps back to it.
    for (std::uint32_t i = 0; i < 256; ++i) {
        const Rgb c = DIB_Palette332(i);
        EXPECT_EQ(PIX_Index332(c.r, c.g, c.b), i);
    }
}

TEST(PixelMap, OrderedDitherFollowsBrightness) {
    // Pure black has brightness 0 and so no offset, wherever it is.
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(PIX_Dither332(0, 0, 0, x, y, true, 8), 0);
            EXPECT_EQ(PIX_Offset332(0, 0, 0, x, y, 4), 0);
        }
    // A mid gray shows the 4 x 4 pattern: the offsets are the matrix times
    // (brightness >> 5) & 31, repeating every 4 pixels.
    const unsigned lum = LUM_Of(128, 128, 128);
    std::set<int> seen;
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const int o = PIX_Offset332(128, 128, 128, x, y, 8);
            EXPECT_EQ(o, HALFTONE_Matrix[y & 3][x & 3] * int((lum >> 5) & 31));
            EXPECT_EQ(o, PIX_Offset332(128, 128, 128, x + 4, y + 4, 8));
            EXPECT_EQ(PIX_Dither332(128, 128, 128, x, y, true, 8),
                      PIX_Index332(PIX_Clamp(128 + o), PIX_Clamp(128 + o), PIX_Clamp(128 + o)));
            seen.insert(PIX_Dither332(128, 128, 128, x, y, true, 8));
        }
    EXPECT_GT(seen.size(), 1u);
    EXPECT_EQ(PIX_Offset332(128, 128, 128, 1, 0, 4), HALFTONE_Matrix[0][1] * 2 * int((lum >> 4) & 63));
    EXPECT_EQ(PIX_Dither332(255, 0, 0, 3, 3, false, 8), 7);
}

TEST(PixelMap, SixteenColors) {
    EXPECT_EQ(PIX_Index16(0, 0, 0, 0), FLAT16_HalftoneMap[0]);
    EXPECT_EQ(PIX_Index16(255, 255, 255, 0), FLAT16_HalftoneMap[63]);
    EXPECT_EQ(PIX_Index16(200, 10, 10, 100), FLAT16_HalftoneMap[3 * 16 + 1 * 4 + 1]);
    EXPECT_EQ(PIX_Index16(250, 250, 250, 100), FLAT16_HalftoneMap[63]);  // clamped
    EXPECT_EQ(PIX_Offset16(128, 128, 128, 2, 1),
              HALFTONE_Matrix[1][2] * int((LUM_Of(128, 128, 128) & 0xFFF7) >> 3));
    for (auto [level, want] : std::initializer_list<std::pair<int, int>>{
             {0, 0}, {63, 0}, {64, 8}, {159, 8}, {160, 7}, {222, 7}, {223, 15}, {255, 15}, {300, 15}})
        EXPECT_EQ(PIX_Gray16(level, 0), want) << level;
    EXPECT_EQ(PIX_Gray16(60, 10), 8);  // the offset is not clamped away
}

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
    EXPECT_EQ(dn->topRow(0)[2], 1);
    EXPECT_EQ(dn->numColors(), 2u);
    auto d4 = PIX_DibFromPixels(3, 2, px, 4, {});
    ASSERT_TRUE(d4);
    EXPECT_EQ(d4->topRow(0)[0] >> 4, FLAT16_HalftoneMap[3 * 16]);
    EXPECT_EQ(d4->color(15), (Rgb{255, 255, 255}));
    auto d1 = PIX_DibFromPixels(3, 2, px, 1, {});
    ASSERT_TRUE(d1);
    EXPECT_EQ(d1->topRow(1)[0], 0xA0);  // white, black, and a gray at half brightness: white
}

}  // namespace
}  // namespace hm
