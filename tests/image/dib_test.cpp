#include <gtest/gtest.h>

#include "image/dib.h"

namespace hm {
namespace {

TEST(Dib, NumColorsByDepth) {
    DibHeader h;
    for (auto [bits, used, want] : std::initializer_list<std::tuple<int, unsigned, unsigned>>{
             {1, 0, 2}, {4, 0, 16}, {8, 0, 256}, {16, 0, 0}, {24, 0, 0}, {32, 0, 0}, {8, 17, 17}}) {
        h.biBitCount = std::uint16_t(bits);
        h.biClrUsed = used;
        EXPECT_EQ(DIB_NumColors(h), want) << bits << " bits";
    }
    DibHeader core;
    core.biSize = 12;
    core.biBitCount = 8;
    EXPECT_EQ(DIB_NumColors(core), 256u);
    EXPECT_EQ(DIB_PaletteSize(core), 768u);
}

}  // namespace
}  // namespace hm

namespace hm {
namespace {

TEST(Dib, Palette332EndsAreBlackRedAndWhite) {
    EXPECT_EQ(DIB_Palette332(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(DIB_Palette332(7), (Rgb{255, 0, 0}));
    EXPECT_EQ(DIB_Palette332(255), (Rgb{255, 255, 255}));
    Dib d = DIB_Create(2, 2, 24, 0).take();
    auto pal = DIB_CreatePalette(d);
    ASSERT_EQ(pal.size(), 256u);
    EXPECT_EQ(pal[0x38], (Rgb{0, 255, 0}));
}

TEST(Dib, ValidateRefusesWhatCannotBeHeld) {
    Dib good = DIB_Create(5, 3, 8, 256).take();
    EXPECT_TRUE(DIB_Validate(good.span()));
    struct Case {
        const char* name;
        void (*patch)(DibHeader&);
    } cases[] = {
        {"header size", [](DibHeader& h) { h.biSize = 12; }},
        {"planes", [](DibHeader& h) { h.biPlanes = 2; }},
        {"bit count", [](DibHeader& h) { h.biBitCount = 16; }},
        {"zero width", [](DibHeader& h) { h.biWidth = 0; }},
        {"negative height", [](DibHeader& h) { h.biHeight = -3; }},
        {"table larger than the depth allows", [](DibHeader& h) { h.biClrUsed = 257; }},
        {"compressed", [](DibHeader& h) { h.biCompression = 1; }},
        {"more rows than the block holds", [](DibHeader& h) { h.biHeight = 4; }},
    };
    for (const Case& c : cases) {
        Dib d = good.clone();
        DibHeader h = d.header();
        c.patch(h);
        d.setHeader(h);
        EXPECT_FALSE(DIB_Validate(d.span())) << c.name;
    }
    EXPECT_FALSE(DIB_Validate(std::span<const std::uint8_t>(good.data(), 39)));
}

TEST(Dib, CreateChecksSizesBeforeAllocating) {
    EXPECT_FALSE(DIB_Create(0, 1, 8, 0));
    EXPECT_FALSE(DIB_Create(1, 1, 16, 0));
    EXPECT_FALSE(DIB_Create(70000, 70000, 24, 0));  // beyond the size bound: no allocation tried
    EXPECT_FALSE(DIB_Create(4, 4, 4, 17));
    Dib d = DIB_Create(3, 2, 1, 2).take();
    EXPECT_EQ(d.rowBytes(), 4u);
    EXPECT_EQ(d.size(), 40u + 8 + 8);
    EXPECT_EQ(d.color(5), (Rgb{}));  // past the table: black, no read beyond it
}

}  // namespace
}  // namespace hm
