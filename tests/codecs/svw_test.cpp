/*
 * Checks the SVW decoder at two levels: groups of words given straight to SVW_DecodeGroup, and
 * whole files read by SVW_Read. Small builders pack luminance and chroma into words and put a
 * header before them, so a test states pixel values instead of raw bytes. The file tests write
 * those bytes to a temporary directory, load them, and check the pixels, the load record or the
 * message shown. The row test takes its expected bytes from the group decoder, so it relies on the
 * table test for the color arithmetic.
 */
#include <gtest/gtest.h>

#include "codecs/svw.h"
#include "formats/loadinfo.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using test::Fixture;
using test::TempDir;

// The word of one pixel: luminance code `y`, two bits each of U and V.
std::uint16_t word(int y, int u2, int v2) { return std::uint16_t(y << 1 | u2 << 12 | v2 << 14); }

// The four words of a group with chroma bytes U and V and four luminance codes.
std::array<std::uint16_t, 4> group(std::uint8_t u, std::uint8_t v, std::array<int, 4> y) {
    std::array<std::uint16_t, 4> w{};
    // Each word carries two bits of each chroma byte, highest pair first: U = 0x40 gives the pairs
    // 1, 0, 0, 0.
    for (int i = 0; i < 4; ++i) w[i] = word(y[i], (u >> (6 - 2 * i)) & 3, (v >> (6 - 2 * i)) & 3);
    return w;
}

// The header takes 20 bytes: four of signature, four 16-bit fields and eight zeros. The number of
// words is not checked against w and h, so a test can supply fewer than the header claims.
std::vector<std::uint8_t> svwFile(int w, int h, const std::vector<std::uint16_t>& words, int version = 1) {
    ByteWriter b;
    b.text("SVW ");
    b.u16le(0);
    b.u16le(std::uint16_t(version));
    b.u16le(std::uint16_t(w));
    b.u16le(std::uint16_t(h));
    b.fill(0, 8);
    for (auto v : words) b.u16le(v);
    return b.buffer();
}

TEST(SvwGroup, DecodeTable) {
    struct Case {
        const char* what;
        std::array<std::uint16_t, 4> words;
        // Blue, green, red for each pixel. Green is the luminance minus G', so a negative G'
        // raises it: in the last case 0 - (-12) = 12, while blue, 0 - 70, stops at 0.
        std::array<std::uint8_t, 12> bgr;
    };
    const Case cases[] = {
        {"no chroma is gray at the luminance levels", group(0, 0, {0, 8, 10, 127}),
         {0, 0, 0, 2, 2, 2, 8, 8, 8, 254, 254, 254}},
        {"codes 7 and 115 bound the scale", group(0, 0, {7, 115, 60, 61}),
         {0, 0, 0, 254, 254, 254, 124, 124, 124, 128, 128, 128}},
        // U = -1, V = 0: R' = -1, G' = 0, B' = 0; code 50 is level 102.
        {"U of -1", group(0xFF, 0, {50, 50, 50, 50}), {102, 102, 101, 102, 102, 101, 102, 102, 101, 102, 102, 101}},
        // U = 45: R' = 101, G' = 51; V = 0.
        {"red clamps at 255", group(45, 0, {127, 127, 127, 127}), {254, 203, 255, 254, 203, 255, 254, 203, 255, 254, 203, 255}},
        // V = -40: B' = -70, G' = -12 (divisions truncate toward zero).
        {"blue clamps at 0", group(0, std::uint8_t(-40), {0, 0, 0, 0}), {0, 12, 0, 0, 12, 0, 0, 12, 0, 0, 12, 0}},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 12> out{};
        SVW_DecodeGroup(c.words.data(), 4, out.data());
        EXPECT_EQ(out, c.bgr) << c.what;
    }
}

class SvwFile : public ::testing::Test, public Fixture {
protected:
    Dib load(const std::vector<std::uint8_t>& bytes) {
        const std::string path = tmp.file("t.svw");
        test::writeFile(path, bytes);
        Dib dib;
        int ok = test::load(SVW_Read, path.c_str(), &dib);
        // The return code and the image must agree, so a success without an image or a failure
        // that leaves one behind fails the calling test.
        EXPECT_EQ(ok != 0, bool(dib));
        return dib;
    }
    TempDir tmp;
};

TEST_F(SvwFile, RowsTopFirstAndShortLastGroup) {
    // 6 pixels wide, 2 rows: a full group and a group of two words, whose
    // missing words count as 0 in the chroma.
    auto g = group(0, 0, {10, 20, 30, 40});
    auto top = group(0x40, 0, {60, 60, 0, 0});  // U = 64 from the first word
    std::vector<std::uint16_t> words = {g[0], g[1], g[2], g[3], top[0], top[1],
                                        g[3], g[2], g[1], g[0], g[0], g[0]};
    Dib dib = load(svwFile(6, 2, words));
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib.bitCount(), 24);
    std::span<const std::uint8_t> row0 = dib.topRow(0);
    std::uint8_t want[12];
    SVW_DecodeGroup(g.data(), 4, want);
    EXPECT_TRUE(std::equal(want, want + 12, row0.begin()));
    std::uint8_t part[6];
    SVW_DecodeGroup(top.data(), 2, part);
    EXPECT_TRUE(std::equal(part, part + 6, row0.begin() + 12));
    EXPECT_EQ(part[2], 255);  // red: Y 124 + R' 144, clamped
    // Byte 9 is the blue of pixel 3, decoded from g[3], which also opens the second row. With zero
    // chroma a word gives the same gray at any place in its group.
    EXPECT_EQ(dib.topRow(1)[0], row0[9]);
    const LoadInfo& li = test::lastRecord();
    EXPECT_EQ(li.version, 1);
    EXPECT_EQ(li.compressed, 1);
    EXPECT_EQ(li.creator, "IBMPC");
}

TEST_F(SvwFile, DamagedFilesFailWithTheirMessage) {
    auto good = svwFile(4, 2, std::vector<std::uint16_t>(8, 0));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        MessageId id;
    };
    std::vector<Case> cases = {
        {"short header", std::vector<std::uint8_t>(good.begin(), good.begin() + 19), 9478},
        {"wrong signature", good, 9479},
        {"version 2", svwFile(4, 2, std::vector<std::uint16_t>(8, 0), 2), 9487},
        {"zero width", svwFile(0, 2, {}), 9478},
        {"pixels end before the last row", std::vector<std::uint8_t>(good.begin(), good.end() - 1), 9477},
    };
    cases[1].bytes[3] = '!';
    for (const Case& c : cases) {
        // The loop shares one fixture, so a message left by an earlier case could otherwise pass
        // for this one's.
        ui.clear();
        EXPECT_FALSE(load(c.bytes)) << c.what;
        EXPECT_EQ(ui.lastText(), ERR_MessageText(c.id, {"SVW"})) << c.what;
    }
}

}  // namespace
}  // namespace hm
