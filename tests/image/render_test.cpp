/*
 * Renders small DIBs into 32-bit pixel buffers for displays of 4, 8 and 24 bits and compares the
 * result with the palettes, the dither arithmetic or the source pixels. Most tests go through the
 * paint helper, which renders a whole picture by either of two routes, and compare its output with
 * colors packed by argb. The index and offset functions are also called directly, so that a wrong
 * pixel can be traced to the arithmetic or to the painting. The last test goes the other way, from
 * display pixels back to DIBs.
 */
#include <gtest/gtest.h>

#include <set>

#include "image/color_tables.h"
#include "image/render.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

Dib solid24(int w, int h, Rgb c) {
    Dib d = DIB_Create(w, h, 24, 0).take();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels are stored blue, green, red, three bytes each. Row order does not matter here
            // because each row gets the same color.
            std::span<std::uint8_t> p = d.row(std::uint32_t(y)).subspan(3 * x);
            p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
    return d;
}

// The buffer is exactly as wide as the picture, so pixel (x, y) is at y * width + x. The bitmap
// flag picks the route; both take the same arguments and must keep to the display's colors.
std::vector<std::uint32_t> paint(const Dib& d, const RenderOptions& o, bool bitmap = false) {
    std::vector<std::uint32_t> out(std::size_t(d.width()) * d.height());
    const PixelRect r{0, 0, int(d.width()), int(d.height())};
    if (bitmap) RND_BitmapRect(d, o, r, out.data(), d.width());
    else RND_PaintRect(d, o, r, out.data(), d.width());
    return out;
}

// The alpha byte is set to 0xFF because rendered pixels are compared as whole 32-bit values.
std::uint32_t argb(Rgb c) { return 0xFF000000u | (c.r << 16) | (c.g << 8) | c.b; }

TEST(Render, Index332OnPaletteDisplayWithoutDither) {
    const RenderOptions o{8, true, false};
    // The index holds red in bits 0 to 2, green in bits 3 to 5 and blue in the top two. White is 7
    // + (7 << 3) + (3 << 6) = 255, and full blue alone is 3 << 6 = 0xC0.
    EXPECT_EQ(RND_Index332(255, 255, 255), 255);
    EXPECT_EQ(RND_Index332(255, 0, 0), 7);
    EXPECT_EQ(RND_Index332(0, 255, 0), 7 << 3);
    EXPECT_EQ(RND_Index332(0, 0, 255), 0xC0);
    // What the window shows is the palette entry of that index.
    EXPECT_EQ(paint(solid24(2, 2, {255, 0, 0}), o)[0], argb(DIB_Palette332(7)));
    EXPECT_EQ(paint(solid24(2, 2, {255, 255, 255}), o)[3], argb(DIB_Palette332(255)));
}

TEST(Render, OrderedDitherShowsTheFourByFourPatternAndLeavesBlack) {
    const RenderOptions o{8, true, true};
    const Dib gray = solid24(8, 8, {128, 128, 128});
    const auto px = paint(gray, o);
    std::set<std::uint32_t> colors(px.begin(), px.end());
    EXPECT_GT(colors.size(), 2u) << "a mid-gray area is dithered";
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The buffer is 8 pixels wide, so this compares each pixel of the first 4 by 4 cell
            // with the one a whole cell further right and down.
            EXPECT_EQ(px[std::size_t(y * 8 + x)], px[std::size_t((y + 4) * 8 + x + 4)]) << "period 4";
            // brightness 128: offset = matrix x ((128 >> 5) & 31) = matrix x 4
            const int off = HALFTONE_Matrix[y][x] * 4;
            const std::uint8_t c = std::uint8_t(128 + off);
            EXPECT_EQ(RND_Dither332(128, 128, 128, x, y, 8, true), RND_Index332(c, c, c));
        }
    // The offset is the matrix value times a brightness step, and for brightness 0 that step is 0,
    // so black stays index 0 at each position.
    const auto black = paint(solid24(4, 4, {0, 0, 0}), o);
    for (std::uint32_t p : black) EXPECT_EQ(p, argb(DIB_Palette332(0)));
}

TEST(Render, FourBitDisplayDoublesTheBandOffset) {
    // brightness 128: 4-bit offset = matrix x 2 x ((128 >> 4) & 63) = matrix x 16
    EXPECT_EQ(RND_Offset332(128, 128, 128, 0, 0, 4), -7 * 16);
    // On 8 bits the same cell gives -7 x (128 >> 5) = -28, a quarter of the -112 found for 4 bits:
    // a factor of two from the doubling and another from the shorter shift.
    EXPECT_EQ(RND_Offset332(128, 128, 128, 0, 0, 8), -7 * 4);
    // The offset at (2, 1) pushes 250 upward. The sum has to stop at 255, since wrapping round
    // would land on a dark index.
    EXPECT_EQ(RND_Dither332(250, 250, 250, 2, 1, 4, true), RND_Index332(255, 255, 255)) << "clamped";
}

TEST(Render, GrayTableOnSixteenColorsUsesThresholds) {
    // brightness of (128,128,128) is 128: offset = matrix x (128 >> 3) = matrix x 16
    struct Case { int x, y, want; };
    // At (0, 0) the matrix value -7 gives 128 - 112 = 16, which falls to entry 0. One gray level
    // thus spreads over entries 0, 7, 8 and 15 depending on position.
    for (Case c : {Case{0, 0, 0}, {1, 0, 8}, {3, 0, 7}, {0, 1, 7}, {2, 1, 15}})
        EXPECT_EQ(RND_MapGray16(128, c.x, c.y), c.want) << c.x << "," << c.y;
    Dib d = DIB_Create(4, 2, 8, 256).take();
    for (std::uint32_t i = 0; i < 256; ++i) d.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    // The table maps each index to the gray of the same value, so index 128 shows as the (128,
    // 128, 128) worked out above.
    for (std::uint32_t y = 0; y < 2; ++y) std::fill_n(d.row(y).begin(), 4, 128);
    EXPECT_TRUE(RND_AllGrayTable(d));
    EXPECT_EQ(RND_PaintPath(d, RenderOptions{4, true, true}), PaintPath::Rows16);
    const auto px = paint(d, RenderOptions{4, true, true});
    EXPECT_EQ(px[0], argb(DEFAULT16_Palette[0]));
    EXPECT_EQ(px[1], argb(DEFAULT16_Palette[8]));
    // Row 1, column 2 of a buffer 4 wide, the same position as the {2, 1, 15} case.
    EXPECT_EQ(px[4 + 2], argb(DEFAULT16_Palette[15]));
}

TEST(Render, ColorTableOnSixteenColorsGoesThroughTheCube) {
    Dib d = DIB_Create(2, 1, 8, 2).take();
    d.setColor(0, {200, 30, 30});
    d.setColor(1, {0, 0, 0});
    d.row(0)[0] = 0;
    d.row(0)[1] = 1;
    EXPECT_FALSE(RND_AllGrayTable(d));
    const auto px = paint(d, RenderOptions{4, true, true});
    EXPECT_EQ(px[0], argb(DEFAULT16_Palette[RND_Map16({200, 30, 30}, 0, 0)]));
    // Black is at x 1 but still reads cube cell 0, so the dither has not moved it.
    EXPECT_EQ(px[1], argb(DEFAULT16_Palette[FLAT16_HalftoneMap[0]]));
}

TEST(Render, EveryPathShowsOnlyColorsTheDisplayHas) {
    // 33 by 17 is no multiple of 4, so the dither pattern ends in partial cells, and the 24-bit
    // rows need padding: 99 bytes of pixels become 100.
    const Dib rgb = test::patternDib(33, 17, 24);
    const Dib idx = test::patternDib(33, 17, 8, 256);
    std::set<std::uint32_t> sixteen, palette332;
    for (const Rgb& c : DEFAULT16_Palette) sixteen.insert(argb(c));
    for (std::uint32_t i = 0; i < 256; ++i) palette332.insert(argb(DIB_Palette332(i)));
    for (bool dither : {false, true}) {
        for (bool bitmap : {false, true}) {
            for (std::uint32_t p : paint(rgb, RenderOptions{4, true, dither}, bitmap)) ASSERT_TRUE(sixteen.count(p));
            for (std::uint32_t p : paint(idx, RenderOptions{4, true, dither}, bitmap)) ASSERT_TRUE(sixteen.count(p));
            for (std::uint32_t p : paint(rgb, RenderOptions{8, true, dither}, bitmap)) ASSERT_TRUE(palette332.count(p));
        }
    }
}

TEST(Render, TrueColorIsExactAndOnlyTheRectIsFilled) {
    const Dib d = test::patternDib(40, 30, 24);
    const test::RgbImage want = test::dibToRgb(d);
    std::vector<std::uint32_t> out(10 * 5, 0);
    RND_PaintRect(d, RenderOptions{24, true, true}, PixelRect{7, 20, 10, 5}, out.data(), 10);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) {
            // The reference is packed RGB over the full 40-pixel width, while the output is packed
            // to the rectangle's 10. Output pixel (0, 0) is thus compared with source pixel (7,
            // 20), at byte (20 * 40 + 7) * 3 = 2421.
            const std::size_t at = (std::size_t(20 + y) * 40 + 7 + x) * 3;
            EXPECT_EQ(out[std::size_t(y * 10 + x)], argb({want.rgb[at], want.rgb[at + 1], want.rgb[at + 2]}));
        }
    // A rectangle partly outside is clipped to the picture.
    const PixelRect c = RND_Clip(d, PixelRect{35, -4, 20, 10});
    // Columns 35 to 54 are cut at the picture's width of 40, leaving 5. Rows -4 to 5 lose the four
    // above the top, leaving 6 from row 0.
    EXPECT_EQ(c.x, 35);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.width, 5);
    EXPECT_EQ(c.height, 6);
}

TEST(Render, DisplayPixelsBackIntoDibs) {
    const Dib src = test::patternDib(13, 7, 8, 256);
    std::vector<std::uint32_t> px(13 * 7);
    RND_PaintRect(src, RenderOptions{24, true, true}, PixelRect{0, 0, 13, 7}, px.data(), 13);
    std::vector<Rgb> table(256);
    for (std::uint32_t i = 0; i < 256; ++i) table[i] = src.color(i);
    Dib back = DIB_FromPixels(px.data(), 13, 7, 13, 8, table).take();
    const DibHeader h = back.header();
    EXPECT_EQ(h.biClrUsed, 256u);
    EXPECT_EQ(h.biClrImportant, 256u);
    // Rows of 13 one-byte pixels are padded to a multiple of 4, giving 16 bytes for each of the 7
    // rows.
    EXPECT_EQ(h.biSizeImage, 7u * 16u);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(back), test::dibToRgb(src)), 0);
    // A request for 16 bits yields a 24-bit DIB without a color table.
    Dib deep = DIB_FromPixels(px.data(), 13, 7, 13, 16, {}).take();
    EXPECT_EQ(deep.bitCount(), 24);
    EXPECT_EQ(deep.header().biClrUsed, 0u);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(deep), test::dibToRgb(src)), 0);
    // Colors not in the palette take the nearest entry.
    const std::uint32_t gray[2] = {0xFF101010u, 0xFFF0F0F0u};
    Dib mono = DIB_FromPixels(gray, 2, 1, 2, 1, {{0, 0, 0}, {255, 255, 255}}).take();
    // The dark pixel becomes 0 and the light one 1, filled from the high bit down: 01 followed by
    // zeros is 0x40.
    EXPECT_EQ(mono.row(0)[0], 0x40);
}

}  // namespace
}  // namespace hm
