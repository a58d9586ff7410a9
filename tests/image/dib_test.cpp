#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

namespace hm {
namespace {

// Every step fills the whole block with a marker, then resizes: the bytes
// kept must still hold the marker and every byte added must read as zero,
// whether the block is on the heap or a mapping of its own, shrunk inside
// its last page or across pages, moved from the heap to a mapping, or freed
// and made again.
TEST(Dib, ResizedBlocksKeepTheirBytesAndGrowZeros) {
    constexpr std::size_t kK = 1024, kM = 1024 * 1024;
    const std::vector<std::vector<std::size_t>> walks = {
        {40, 100, 7, 4000},                       // heap only
        {kM / 2, 9 * kM},                         // heap to a mapping
        {9 * kM, 9 * kM - 100, 9 * kM + 5000},    // a shrink inside the last page, then growth
        {9 * kM, 10 * kK, 9 * kM},                // a mapping shrunk across pages and grown back
        {20 * kM, 9 * kM + 1, 33 * kM},           // remapped in place or moved
        {9 * kM, 0, 9 * kM},                      // freed and made again
    };
    for (std::size_t w = 0; w < walks.size(); ++w) {
        Dib d = Dib::allocate(walks[w][0]);
        ASSERT_TRUE(d) << "walk " << w;
        std::size_t size = walks[w][0];
        for (std::size_t s = 0; s < walks[w].size(); ++s) {
            const std::uint8_t marker = std::uint8_t(0xA0 + s);
            if (s > 0) {
                ASSERT_TRUE(d.resize(walks[w][s])) << "walk " << w << " step " << s;
                const std::size_t was = size;
                size = walks[w][s];
                ASSERT_EQ(d.size(), size);
                const std::uint8_t before = std::uint8_t(0xA0 + s - 1);
                const std::size_t kept = std::min(was, size);
                for (std::size_t i = 0; i < size; ++i)
                    if (d.data()[i] != (i < kept ? before : 0)) {
                        ADD_FAILURE() << "walk " << w << " step " << s << ": byte " << i << " is "
                                      << int(d.data()[i]);
                        break;
                    }
            } else {
                const std::uint8_t* p = d.data();
                EXPECT_TRUE(std::all_of(p, p + size, [](std::uint8_t b) { return b == 0; })) << "walk " << w;
            }
            if (size) std::memset(d.data(), marker, size);
        }
    }
}

TEST(Dib, CopiesAndMovesOwnTheirBytes) {
    for (std::size_t n : {std::size_t(64), std::size_t(9) << 20}) {
        Dib a = Dib::allocate(n);
        ASSERT_TRUE(a);
        a.data()[0] = 1;
        a.data()[n - 1] = 2;
        Dib b = a.clone();
        b.data()[0] = 3;
        EXPECT_EQ(a.data()[0], 1);
        EXPECT_EQ(b.data()[n - 1], 2);
        Dib c = std::move(a);
        EXPECT_TRUE(a.isNull());
        EXPECT_EQ(c.data()[n - 1], 2);
        c = std::move(b);
        EXPECT_EQ(c.data()[0], 3);
        const std::vector<std::uint8_t> copy = c.bytes();
        EXPECT_EQ(copy.size(), n);
        EXPECT_EQ(c.bytes(), copy);
        c.data()[1] ^= 1;
        EXPECT_NE(c.bytes(), copy);
    }
    EXPECT_TRUE(Dib::allocate(0).isNull());
    EXPECT_TRUE(Dib::allocate(kMaxDibBytes + 1).isNull());

    // A coder's vector taken over keeps its bytes, moves with the DIB and
    // grows zeros like any block, after a shrink too.
    std::vector<std::uint8_t> coded(3000, 7);
    const std::uint8_t* at = coded.data();
    Dib taken = Dib::fromBytes(std::move(coded));
    EXPECT_EQ(taken.data(), at);
    Dib moved = std::move(taken);
    EXPECT_EQ(moved.data(), at);
    ASSERT_TRUE(moved.resize(1000));
    ASSERT_TRUE(moved.resize(5000));
    for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ(moved.data()[i], i < 1000 ? 7 : 0) << i;
    EXPECT_TRUE(Dib::fromBytes(std::vector<std::uint8_t>()).isNull());
}

}  // namespace
}  // namespace hm
