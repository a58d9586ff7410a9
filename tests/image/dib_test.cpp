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
