/*
 * Pins single entries and whole columns of the color lookup tables, so a change to a rounding rule
 * or a table order shows up as a failed number.
 */
#include <gtest/gtest.h>

#include "image/color_tables.h"

namespace hm {
namespace {

TEST(ColorTables, LuminanceTablesHoldTheFixedValues) {
    // The three weights add up to full scale: 77 + 150 + 28 = 255, which is why white comes back
    // as 255 below.
    EXPECT_EQ(LUM_Red[255], 77);
    EXPECT_EQ(LUM_Green[255], 150);
    EXPECT_EQ(LUM_Blue[255], 28);
    EXPECT_EQ(LUM_Red[0] + LUM_Green[0] + LUM_Blue[0], 0);
    EXPECT_EQ(LUM_Of(128, 128, 128), 128u);
    EXPECT_EQ(LUM_Of(127, 127, 127), 127u);
    EXPECT_EQ(LUM_Of(255, 255, 255), 255u);
    // Entries on an integer boundary take the value IEEE double gives.
    EXPECT_EQ(LUM_Green[11], 6);
    EXPECT_EQ(LUM_Green[111], 66);
    EXPECT_EQ(LUM_Green[211], 125);
    // The cast truncates, so 0.51 does the rounding: red at 255 is 76.5 + 0.51 = 77.01, giving 77.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(LUM_Red[i], int(0.30 * i + 0.51)) << i;
        EXPECT_EQ(LUM_Blue[i], int(0.11 * i + 0.51)) << i;
    }
}

TEST(ColorTables, ConstantTables) {
    EXPECT_EQ(DEFAULT16_Palette[7], (Rgb{192, 192, 192}));
    EXPECT_EQ(DEFAULT16_Palette[8], (Rgb{128, 128, 128}));
    // The extremes of the matrix: 15 - 7 = 8 and 0 - 7 = -7.
    EXPECT_EQ(HALFTONE_Matrix[3][0], 8);
    EXPECT_EQ(HALFTONE_Matrix[0][0], -7);
    int sum = 0;
    for (auto& row : HALFTONE_Matrix)
        for (int v : row) sum += v;
    EXPECT_EQ(sum, 120 - 16 * 7);  // Bayer 0..15 less 7 each
    EXPECT_EQ(FLAT16_HalftoneMap[0], 0);
    EXPECT_EQ(FLAT16_HalftoneMap[63], 15);
    // The index packs three levels of 0 to 3 in base 4, so 2, 2, 2 is 42 and 3, 3, 3 is 63.
    EXPECT_EQ(FLAT16_HalftoneMap[2 * 16 + 2 * 4 + 2], 7);
}

}  // namespace
}  // namespace hm
