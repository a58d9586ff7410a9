/*
 * Runs the color conversions on a window and checks its pixels, table and class afterwards. The
 * tests put an image into the fixture's window with open, call a depth, menu or save conversion,
 * and read the result back through the short accessors. Where old pixels are needed for
 * comparison, they are copied before the image is moved into the window. Expected values come from
 * the copies or from fixed numbers, and user messages are counted through the fixture.
 */
#include <gtest/gtest.h>

#include <set>

#include "color/convert.h"
#include "color/dither.h"
#include "color/flat.h"
#include "image/color_tables.h"
#include "platform/settings.h"
#include "shell/colors_commands.h"
#include "tasks/window_colors.h"
#include "tests/color/color_reference.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

// The class depth is stored apart from the bits of the DIB: classes 16, 24 and 32 are all held as
// 24-bit pixels. Tests therefore check depth() and bitCount() separately.
class ConvertTest : public ::testing::Test {
protected:
    // A window holding `dib` as class `depth`, Color or Gray.
    void open(Dib dib, int depth, bool color = true) {
        IMG_SetDib(w, std::move(dib));
        IMG_SetField(w, kFieldBitDepth, depth);
        IMG_SetFlag(w, kImgColor, color);
    }
    const Dib& dib() { return *IMG_GetDib(w); }
    int depth() { return IMG_GetField(w, kFieldBitDepth); }
    bool color() { return IMG_TestFlag(w, kImgColor) != 0; }

    test::Fixture fx;
    ImageWindow w;
};

TEST_F(ConvertTest, GrayOfATableKeepsTheDepth) {
    Dib src = test::randomDib(7, 3, 4, 9);
    src.setColor(0, Rgb{255, 0, 0});
    const auto pixelsBefore = std::vector<std::uint8_t>(src.bits(), src.bits() + 3 * src.rowBytes());
    open(std::move(src), 4);
    ASSERT_TRUE(CMD_ToGray(w));
    EXPECT_EQ(dib().bitCount(), 4);
    EXPECT_EQ(depth(), 4);
    EXPECT_FALSE(color());
    // The table entry for pure red becomes its luminance, 77. Graying rewrites the table alone, so
    // the pixel indexes must match the bytes saved above.
    EXPECT_EQ(dib().color(0), (Rgb{77, 77, 77}));
    EXPECT_TRUE(DIB_IsGrayTable(dib()));
    EXPECT_TRUE(std::equal(pixelsBefore.begin(), pixelsBefore.end(), dib().bits()));
}

TEST_F(ConvertTest, GrayOf24BitsIsEightBitGrays) {
    Dib src = test::randomDib(5, 4, 24, 2);
    Dib copy = src.clone();
    open(std::move(src), 32);
    ASSERT_TRUE(CMD_ToGray(w));
    EXPECT_EQ(dib().bitCount(), 8);
    EXPECT_EQ(dib().header().biClrUsed, 256u);
    // Five one-byte pixels are padded to 8 bytes, as DIB rows end on a multiple of 4, and there
    // are 4 rows.
    EXPECT_EQ(dib().header().biSizeImage, 4u * 8u);
    EXPECT_EQ(depth(), 8);
    for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(dib().color(i), (Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)}));
    for (std::uint32_t y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            std::span<const std::uint8_t> s = copy.row(y).subspan(3 * x);
            // Entry i of the table is gray i, so the pixel byte is the luminance itself. The
            // source bytes run blue, green, red, hence s[2] first.
            EXPECT_EQ(dib().row(y)[x], LUM_Of(s[2], s[1], s[0]));
        }
}

TEST_F(ConvertTest, ClassChangesWithoutPixels) {
    // The pixels are cut to 16-bit colors first, so they fit each class used below. Moving from 16
    // to 24 to 32 and back to 24 changes the class field alone and leaves nothing to undo.
    Dib src = test::orNull(FLAT_ReduceDither(test::randomDib(6, 6, 24, 1), 16, false));
    const std::vector<std::uint8_t> before = src.bytes();
    open(std::move(src), 16);
    ASSERT_TRUE(DEPTH_Increase(w, 24));
    EXPECT_EQ(depth(), 24);
    EXPECT_EQ(dib().bytes(), before);
    ASSERT_TRUE(DEPTH_Increase(w, 32));
    ASSERT_TRUE(CMD_DecreaseTo24(w));
    EXPECT_EQ(depth(), 24);
    EXPECT_EQ(dib().bytes(), before);
    EXPECT_FALSE(IMG_HasUndo(w));
}

TEST_F(ConvertTest, IncreaseTo256KeepsTheTwoColors) {
    Dib src = test::randomDib(10, 3, 1, 4);
    src.setColor(0, Rgb{10, 20, 30});
    src.setColor(1, Rgb{200, 100, 50});
    Dib copy = src.clone();
    open(std::move(src), 1);
    ASSERT_TRUE(DEPTH_Increase(w, 8));
    EXPECT_EQ(depth(), 8);
    EXPECT_EQ(dib().color(0), (Rgb{10, 20, 30}));
    EXPECT_EQ(dib().color(1), (Rgb{200, 100, 50}));
    // The old indexes 0 and 1 stay valid, so the added entries are unused and remain black.
    for (unsigned i = 2; i < 256; ++i) EXPECT_EQ(dib().color(i), Rgb{});
    for (std::uint32_t y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(dib().row(y)[x], (copy.row(y)[x / 8] >> (7 - x % 8)) & 1);
}

TEST_F(ConvertTest, IncreaseTo16BitClearsTheLowBits) {
    Dib src = test::randomDib(5, 2, 4, 8);
    Dib copy = src.clone();
    open(std::move(src), 4);
    ASSERT_TRUE(DEPTH_Increase(w, 16));
    EXPECT_EQ(dib().bitCount(), 24);
    EXPECT_EQ(depth(), 16);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) {
            const Rgb c = copy.color(x % 2 ? copy.row(y)[x / 2] & 15 : copy.row(y)[x / 2] >> 4);
            std::span<const std::uint8_t> p = dib().row(y).subspan(3 * x);
            // The low three bits of each channel are cleared: a blue of 207 becomes 200, and 200
            // stays as it is.
            EXPECT_EQ(p[0], c.b & 0xF8);
            EXPECT_EQ(p[1], c.g & 0xF8);
            EXPECT_EQ(p[2], c.r & 0xF8);
        }
}

TEST_F(ConvertTest, IncreaseReadsPastAShortTableAsBlack) {
    Dib src = test::randomDib(4, 1, 8, 3);
    DibHeader h = src.header();
    // The header now declares two entries, so the pixel value 200 set below points past the end of
    // the table and must come out black.
    h.biClrUsed = 2;
    src.setHeader(h);
    src.row(0)[0] = 200;
    open(std::move(src), 8);
    ASSERT_TRUE(DEPTH_Increase(w, 24));
    EXPECT_EQ(dib().row(0)[0], 0);
    EXPECT_EQ(dib().row(0)[1], 0);
    EXPECT_EQ(dib().row(0)[2], 0);
}

TEST_F(ConvertTest, CegEncodedIncreaseDropsTheEncoding) {
    open(test::randomDib(4, 4, 24, 1), 8);
    IMG_SetField(w, kFieldCegEncoded, 1);
    EXPECT_TRUE(CMD_ColorsEnabled(w, kCmdInc24));
    ASSERT_TRUE(DEPTH_Increase(w, 24));
    // On an encoded window the call succeeds by clearing the encoding flag. The class stays 8
    // although 24 was asked for, so the raise itself does not happen in this call.
    EXPECT_EQ(IMG_GetField(w, kFieldCegEncoded), 0);
    EXPECT_EQ(depth(), 8);
}

TEST_F(ConvertTest, FlatCuts) {
    open(test::randomDib(9, 9, 24, 6), 24);
    ASSERT_TRUE(CMD_FlatCut(w, 1));
    EXPECT_FALSE(color());
    EXPECT_EQ(depth(), 1);

    open(test::randomDib(9, 9, 24, 6), 24, false);
    // The window was opened as Gray, so the cut may use just the four gray entries of the 16-color
    // table: 0, 7, 8 and 15. The loop gathers the indexes from both nibbles.
    ASSERT_TRUE(CMD_FlatCutDither(w, 4));
    std::set<unsigned> seen;
    for (std::uint32_t y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) seen.insert(x % 2 ? dib().row(y)[x / 2] & 15 : dib().row(y)[x / 2] >> 4);
    for (unsigned v : seen) EXPECT_TRUE(v == 0 || v == 7 || v == 8 || v == 15) << v;
}

// Every Colors command, each on an image of a class the menu offers it for.
TEST_F(ConvertTest, EveryColorsCommand) {
    struct Case {
        // `fromDepth` and `wantDepth` are window classes, while `bits` and `wantBits` are the
        // DIB's own depth. They differ for 16 and 32, which are held in 24 bits.
        int cmd, fromDepth, bits, wantDepth, wantBits;
    };
    const Case cases[] = {
        {kCmdColor, 8, 8, 8, 8},
        {kCmdGray, 24, 24, 8, 8},
        {kCmdMonoFlat, 8, 8, 1, 1},
        {kCmdMonoFlatDither, 24, 24, 1, 1},
        {kCmdInc16, 1, 1, 4, 4},
        {kCmd16Flat, 24, 24, 4, 4},
        {kCmd16Opt, 8, 8, 4, 4},
        {kCmd16FlatDither, 8, 8, 4, 4},
        {kCmd16OptDither, 24, 24, 4, 4},
        {kCmdInc256, 4, 4, 8, 8},
        {kCmd256Flat, 24, 24, 8, 8},
        {kCmd256Opt, 16, 24, 8, 8},
        {kCmd256FlatDither, 24, 24, 8, 8},
        {kCmd256OptDither, 32, 24, 8, 8},
        {kCmdInc16Bit, 8, 8, 16, 24},
        {kCmd16BitFlat, 24, 24, 16, 24},
        {kCmd16BitFlatDither, 32, 24, 16, 24},
        {kCmdDec24, 32, 24, 24, 24},
        {kCmdInc24, 16, 24, 24, 24},
        {kCmdInc32, 4, 4, 32, 24},
    };
    for (const Case& k : cases) {
        open(test::randomDib(11, 5, k.bits, std::uint32_t(k.cmd)), k.fromDepth);
        EXPECT_TRUE(CMD_ColorsEnabled(w, k.cmd)) << k.cmd;
        // Messages from the case before are removed, so the check below speaks for this command
        // alone.
        fx.ui.clear();
        ASSERT_TRUE(CMD_RunColors(w, k.cmd)) << k.cmd;
        EXPECT_EQ(depth(), k.wantDepth) << k.cmd;
        EXPECT_EQ(dib().bitCount(), k.wantBits) << k.cmd;
        EXPECT_TRUE(fx.ui.shown.empty()) << k.cmd;
    }
    EXPECT_FALSE(CMD_RunColors(w, 1300));
}

TEST_F(ConvertTest, MenuOffersByClass) {
    open(test::randomDib(2, 2, 8, 1), 8);
    EXPECT_TRUE(CMD_ColorsEnabled(w, kCmd16Opt));
    EXPECT_FALSE(CMD_ColorsEnabled(w, kCmd256Opt));
    EXPECT_FALSE(CMD_ColorsEnabled(w, kCmdInc256));
    EXPECT_TRUE(CMD_ColorsEnabled(w, kCmdInc16Bit));
    EXPECT_FALSE(CMD_ColorsEnabled(w, kCmdDec24));
    // Only the class field changes here and the DIB keeps its 8 bits, which shows that the menu
    // goes by the class.
    IMG_SetField(w, kFieldBitDepth, 32);
    EXPECT_TRUE(CMD_ColorsEnabled(w, kCmdDec24));
    EXPECT_FALSE(CMD_ColorsEnabled(w, kCmdInc32));
}

TEST_F(ConvertTest, FailureLeavesTheWindow) {
    Dib src = test::randomDib(9, 3, 24, 1);
    DibHeader h = src.header();
    h.biCompression = 1;  // run-length coded: no reduction takes it
    src.setHeader(h);
    const std::vector<std::uint8_t> before = src.bytes();
    open(std::move(src), 24);
    // A type other than 0 selects error diffusion. The cut must then fail on the compressed image,
    // keep class and bytes, and show exactly one message.
    SET_Set(kSetDitherType, 2);
    EXPECT_FALSE(CMD_FlatCutDither(w, 8));
    EXPECT_EQ(depth(), 24);
    EXPECT_EQ(dib().bytes(), before);
    EXPECT_EQ(fx.ui.shown.size(), 1u);
}

TEST_F(ConvertTest, SaveAsConversions) {
    // A Color 24-bit image saved as 256 colors: optimized cut with colorcut.
    open(test::randomDib(8, 8, 24, 1), 24);
    // Asked before the conversion, because the answer depends on what the window holds now: 24
    // bits down to 8 loses color.
    EXPECT_TRUE(CNV_LosesColor(w, true, 8));
    ASSERT_TRUE(CNV_ConvertType(w, true, 8, true, false));
    EXPECT_EQ(depth(), 8);
    EXPECT_EQ(dib().header().biClrUsed, 256u);
    // 32 to 24 neither warns nor touches the pixels.
    open(test::randomDib(8, 8, 24, 1), 32);
    const std::vector<std::uint8_t> before = dib().bytes();
    EXPECT_FALSE(CNV_LosesColor(w, true, 24));
    ASSERT_TRUE(CNV_ConvertType(w, true, 24, true, true));
    EXPECT_EQ(depth(), 24);
    EXPECT_EQ(dib().bytes(), before);
    // Color to Gray goes through gray first; monochrome is always a flat cut.
    open(test::randomDib(8, 8, 24, 1), 24);
    // Going from Color to Gray counts as a loss even though the depth asked for is the same 24.
    EXPECT_TRUE(CNV_LosesColor(w, false, 24));
    ASSERT_TRUE(CNV_ConvertType(w, false, 1, true, true));
    EXPECT_EQ(depth(), 1);
    EXPECT_FALSE(color());
    // Raising the depth.
    open(test::randomDib(8, 8, 4, 1), 4);
    // Four bits to 24 has room for each table color, so no loss is reported.
    EXPECT_FALSE(CNV_LosesColor(w, true, 24));
    ASSERT_TRUE(CNV_ConvertType(w, true, 24, false, false));
    EXPECT_EQ(dib().bitCount(), 24);
}

}  // namespace
}  // namespace hm
