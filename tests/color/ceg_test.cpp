/*
 * Checks the CEG row decoders, the encoder and the window conversion. Decoder tests pass a row of
 * codes through decodeRow and compare the pixels with colors computed by shown and mix31. Encoder
 * tests build an image with rowImage or photo, then inspect the codes, table and mode mark in
 * biClrImportant, or decode the result and measure the loss with meanError. The last test converts
 * an image held by a window and then repeats the conversion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "color/ceg.h"
#include "codecs/bmp.h"
#include "color/ceg_tables.h"
#include "image/image_record.h"
#include "platform/settings.h"
#include "tasks/window_colors.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The palette is taken by reference, so an entry loaded by the row's own codes can be read by the
// caller afterwards. The decoder writes blue, green, red bytes, which the loop turns into Rgb.
std::vector<Rgb> decodeRow(int mode, CegPalette& p, const Bytes& codes) {
    std::vector<std::uint8_t> bgr(codes.size() * 3);
    CEG_ModeRow(mode).decodeRow(p, codes, bgr);
    std::vector<Rgb> out;
    for (std::size_t x = 0; x < codes.size(); ++x) out.push_back(Rgb{bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]});
    return out;
}

// Gamma comes last: expected colors are mixed from linear palette values and then passed through
// here. A linear 218 is shown as 238.
Rgb shown(Rgb linear) { return Rgb{CEG_GAMMA[linear.r], CEG_GAMMA[linear.g], CEG_GAMMA[linear.b]}; }
Rgb mix31(Rgb a, int wa, Rgb b, int wb) {
    return Rgb{std::uint8_t((a.r * wa + b.r * wb) / 31), std::uint8_t((a.g * wa + b.g * wb) / 31),
               std::uint8_t((a.b * wa + b.b * wb) / 31)};
}

TEST(CegDecode, TwoRegisterCodesMixTheRegisters) {
    CegPalette p{};
    p[1] = Rgb{255, 255, 255};
    p[2] = Rgb{255, 0, 0};
    // The low four bits name a color, bit 4 picks the register it enters and the top three bits
    // set the mix. 0x12 puts red in the second register with mix 0, so white still shows; 0x32 has
    // mix 1, giving red one part in seven.
    auto px = decodeRow(kCegMode700, p, {0x01, 0x12, 0x32});
    EXPECT_EQ(px[0], (Rgb{255, 255, 255}));
    EXPECT_EQ(px[1], (Rgb{255, 255, 255}));
    EXPECT_EQ(px[2], (Rgb{255, 238, 238}));  // green and blue 6 x 255 / 7 = 218, shown as 238
    EXPECT_EQ(CEG_GAMMA[218], 238);
}

TEST(CegDecode, LookAheadRuleByPattern) {
    CegPalette p{};
    for (int i = 0; i < 256; ++i) p[std::size_t(i)] = Rgb{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)};
    // base 1, base 2, mix level 16, base 3: pixel 1 mixes P1 and P2, pixel 2 mixes P2 and P3.
    auto px = decodeRow(kCegMode7000, p, {1, 2, 208, 3, 4, 5, 6});
    EXPECT_EQ(px[0], shown(p[1]));
    // Code 208 is level 208 - 192 = 16. That weight goes to the older color and the remaining 15
    // to the newer one. For red, entries 2 and 1 give (2 x 15 + 1 x 16) / 31 = 1.
    EXPECT_EQ(px[1], shown(mix31(p[2], 15, p[1], 16)));
    EXPECT_EQ(px[2], shown(mix31(p[3], 15, p[2], 16)));
    EXPECT_EQ(px[3], shown(p[3]));
    EXPECT_EQ(px[4], shown(p[4]));
    EXPECT_EQ(px[5], (Rgb{0, 0, 0}));  // the last two pixels of a row stay black
    EXPECT_EQ(px[6], (Rgb{0, 0, 0}));

    // The cases put position 2 among different neighbors. Code 200 is level 8, which leaves 23 for
    // the other color, and 196 is level 4, which leaves 27.
    struct Case {
        Bytes codes;
        Rgb pixel2;  // what position 2 shows
    } cases[] = {
        // pattern 12 (base, base, mix, mix): the previous base color
        {{1, 2, 3, 200, 201, 4, 5}, shown(p[2])},
        // pattern 4 (mix, base, mix): mixes with the older register
        {{1, 210, 3, 200, 4, 5, 6}, shown(mix31(p[3], 31 - 8, p[1], 8))},
        // pattern 10 (base, mix, base, mix): the registers, weighted the other way
        {{1, 2, 196, 3, 200, 5, 6}, shown(mix31(p[2], 4, p[1], 27))},
        // patterns 0-3: a mix beside a mix mixes the registers
        {{1, 2, 200, 201, 4, 5, 6}, shown(mix31(p[2], 31 - 8, p[1], 8))},
    };
    for (const Case& c : cases) {
        CegPalette q = p;
        EXPECT_EQ(decodeRow(kCegMode7000, q, c.codes)[2], c.pixel2) << int(c.codes[2]);
    }
}

TEST(CegDecode, PaletteLoadsShowThePixelBeforeAndLast) {
    CegPalette p{};
    p[1] = Rgb{10, 20, 30};
    p[2] = Rgb{200, 100, 50};
    // Code 191 starts a load: red, green and blue follow, then the entry number, here 7. These
    // five columns go on showing entry 1, and the 7 at position 7 shows the newly loaded color.
    Bytes codes = {1, 191, 100, 110, 120, 7, 2, 7, 1, 1};
    auto px = decodeRow(kCegMode700000, p, codes);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(px[std::size_t(i)], shown(p[1])) << i;
    EXPECT_EQ(px[6], shown(p[2]));
    EXPECT_EQ(p[7], (Rgb{100, 110, 120}));
    EXPECT_EQ(px[7], shown(Rgb{100, 110, 120}));
    // Short rows and a load that runs off the row stay in bounds.
    for (std::size_t n = 0; n < 8; ++n) {
        // Lengths 2 to 5 end inside the load that starts at position 1, and length 0 is an empty
        // row. No pixels are compared here.
        Bytes cut(codes.begin(), codes.begin() + std::ptrdiff_t(n));
        CegPalette q{};
        decodeRow(kCegMode700000, q, cut);
        decodeRow(kCegMode7000, q, cut);
    }
}

Dib rowImage(int width, int height, Rgb c) {
    Dib d = DIB_Create(width, height, 24, 0).take();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            d.row(std::uint32_t(y))[3 * x] = c.b;
            d.row(std::uint32_t(y))[3 * x + 1] = c.g;
            d.row(std::uint32_t(y))[3 * x + 2] = c.r;
        }
    return d;
}

TEST(CegEncode, RegisterBitsFollowTheModesPattern) {
    test::Fixture fx;
    Dib src = rowImage(12, 2, Rgb{90, 140, 200});
    Dib e253 = test::orNull(CEG_Encode(src, kCegMode700, 0));
    Dib e5 = test::orNull(CEG_Encode(src, kCegMode2048, 0));
    ASSERT_TRUE(e253 && e5);
    EXPECT_EQ(e253.header().biClrImportant, 253u);
    EXPECT_EQ(e5.header().biClrImportant, 5u);
    for (int x = 0; x < 12; ++x) {
        // Bit 4 is the register bit. It alternates by column in mode 700, and in the 2048-color
        // mode it is set at columns 0, 3, 6 and 9.
        EXPECT_EQ((e253.topRow(0)[x] >> 4) & 1, x & 1) << x;
        EXPECT_EQ((e5.topRow(0)[x] >> 4) & 1, x % 3 == 0 ? 1 : 0) << x;
    }
    EXPECT_EQ(CEG_IsEncoded(e253), 1);
    EXPECT_EQ(CEG_IsEncoded(src), 0);
    EXPECT_EQ(CEG_IsEncoded(e5), 0);
    // Base colors are the 16 standard colors.
    EXPECT_EQ(e253.color(7), (Rgb{192, 192, 192}));
    EXPECT_EQ(e253.color(16), (Rgb{0, 0, 0}));
}

TEST(CegEncode, ColorsAgreeingInTheirTopBitsShareACode) {
    test::Fixture fx;
    // Every row starts with the same registers, so the first pixels of two
    // rows whose colors differ only in their low 4 bits get the same code.
    Dib src = rowImage(4, 2, Rgb{0x93, 0x47, 0xC2});
    // Blue goes from 0xC2 to 0xC9, green from 0x47 to 0x4F and red from 0x93 to 0x90. The top
    // nibbles C, 4 and 9 stay, so the code has to stay too.
    src.row(1)[0] = 0xC9;
    src.row(1)[1] = 0x4F;
    src.row(1)[2] = 0x90;
    Dib e = test::orNull(CEG_Encode(src, kCegMode700, 0));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.row(0)[0], e.row(1)[0]);
    src.row(1)[2] = 0x80;  // a different top nibble of red
    Dib f = test::orNull(CEG_Encode(src, kCegMode700, 0));
    EXPECT_NE(f.row(0)[0], f.row(1)[0]);
}

TEST(CegEncode, GrayRowInMode13UsesTwoBaseEntriesAtMarksOnly) {
    test::Fixture fx;
    Dib src = rowImage(40, 1, Rgb{120, 120, 120});
    Dib e = test::orNull(CEG_Encode(src, kCegMode7000, 0));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.header().biClrImportant, 13u);
    int bases = 0;
    for (int x = 0; x < 40; ++x) {
        std::uint8_t c = e.row(0)[x];
        // Codes 192 to 223 are mix levels, so an entry number in that range cannot serve as its
        // own code. Entry 223 is moved up by 32 to 255.
        if (c >= 192 && c <= 223) continue;
        ++bases;
        EXPECT_TRUE(c == 33 || c == 255) << int(c);  // entry 223 sits at code 255
    }
    EXPECT_GE(bases, 1);
    EXPECT_EQ(e.row(0)[0] == 33 || e.row(0)[0] == 255, true);
}

// Rows count from the bottom, so stopping before the last index skips the top row. `offset` is the
// column of `b` where the picture starts. The images need at least two rows, or the division has n
// = 0; 24 rows and 97 columns give n = 23 x 97 x 3 = 6693.
double meanError(const Dib& a, const Dib& b, int offset, int columns) {
    double sum = 0;
    long n = 0;
    for (std::uint32_t y = 0; y + 1 < a.height(); ++y)  // mode 15 spends the top row on its marker
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < 3; ++c) {
                sum += std::abs(int(a.row(y)[3 * x + c]) - int(b.row(y)[3 * (x + offset) + c]));
                ++n;
            }
    return sum / double(n);
}

// Blue is a smooth wave from 28 to 228, green a ramp across the width and red a checkerboard of
// 16-pixel squares, so the encoders meet both gentle slopes and hard edges.
Dib photo(int w, int h) {
    Dib d = DIB_Create(w, h, 24, 0).take();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::span<std::uint8_t> p = d.row(std::uint32_t(y)).subspan(3 * x);
            p[0] = std::uint8_t(128 + 100 * std::sin(x * 0.05 + y * 0.02));
            p[1] = std::uint8_t((x * 255) / w);
            p[2] = std::uint8_t(((x / 16 + y / 16) % 2) ? 200 : 40);
        }
    return d;
}

TEST(CegEncode, EveryModeDecodesCloseToTheImage) {
    test::Fixture fx;
    Dib src = photo(100, 24);
    struct Mode {
        int mode;
        double bound;
    } modes[] = {{kCegMode700, 40}, {kCegMode2048, 40}, {kCegMode7000, 40}, {kCegMode700000, 10}};
    for (const Mode& m : modes) {
        for (int dither : {0, 1}) {
            if (dither && m.mode != kCegMode700 && m.mode != kCegMode2048) continue;
            Dib enc = test::orNull(CEG_Encode(src, m.mode, dither));
            ASSERT_TRUE(enc);
            Dib dec = test::orNull(CEG_Decode(enc, m.mode));
            ASSERT_TRUE(dec);
            // The 700,000-color mode widens the row from 100 to 121 columns and the picture starts
            // at column 20, so source column x is compared with decoded column x + 20.
            const int offset = m.mode == kCegMode700000 ? 20 : 0;
            // Columns the decoder never shows (the last ones) are left out.
            const int columns = m.mode == kCegMode700000 || m.mode == kCegMode7000 ? 97 : 100;
            EXPECT_EQ(dec.width(), m.mode == kCegMode700000 ? 121u : 100u);
            const double err = meanError(src, dec, offset, columns);
            std::printf("mode %3d dither %d: mean channel error %.2f\n", m.mode, dither, err);
            EXPECT_LT(err, m.bound) << m.mode;
        }
    }
}

// The 700,000-color encoder's choices (loads, entries, codes) on a real photo,
// pinned so that work on its speed keeps every byte.
TEST(CegEncode, Mode700000BytesOfAPhotoStayTheSame) {
    HM_REQUIRE_CORPUS();
    test::Fixture fx;
    Dib src;
    ASSERT_EQ(test::load(BMP_Read, test::corpusDir() + "/bmp/wuffs_hibiscus.regular.bmp", &src), 1);
    Dib enc = test::orNull(CEG_Encode(src, kCegMode700000, 0));
    ASSERT_TRUE(enc);
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a of the whole DIB
    // The hash depends on the value and the position of each byte. On a mismatch the new hash is
    // printed in hex, ready to compare with the pinned one.
    for (std::uint8_t b : enc.bytes()) h = (h ^ b) * 1099511628211ull;
    EXPECT_EQ(h, 0xe9ac6803d558abfbull) << std::hex << h;
}

TEST(CegEncode, FastPathKeepsPixelsOfAShortTable) {
    test::Fixture fx;
    Dib src = DIB_Create(7, 3, 8, 4).take();  // a 4-entry table
    // The entries are (0, 100, 255), (60, 100, 195), (120, 100, 135) and (180, 100, 75). Pixels
    // use indexes 0 to 3, all within the short table, while the encoded image must have 256
    // entries.
    for (std::uint32_t i = 0; i < 4; ++i) src.setColor(i, Rgb{std::uint8_t(60 * i), 100, std::uint8_t(255 - 60 * i)});
    for (std::uint32_t y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) src.row(y)[x] = std::uint8_t((x + y) % 4);
    Dib enc = test::orNull(CEG_Encode(src, kCegMode700, 0));
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc.numColors(), 256u);
    EXPECT_EQ(enc.header().biClrImportant, 253u);
    EXPECT_EQ(CEG_IsEncoded(enc), 1);
    Dib dec = test::orNull(CEG_Decode(enc, kCegMode700));
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec.width(), 7u);
}

TEST(CegDecode, RefusesWhatIsNotAnEncoding) {
    test::Fixture fx;
    // Neither a 24-bit image nor an ordinary 8-bit one carries an encoding mark. The decoder
    // returns the message number as its error and puts nothing on screen itself.
    for (int bits : {24, 8}) {
        Result<Dib> r = CEG_Decode(test::patternDib(4, 4, bits, bits == 8 ? 16 : 0), kCegMode700);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kMsgIllegalImage);
    }
    EXPECT_TRUE(fx.ui.shown.empty()) << "the caller reports";
}

class TitleHost : public ImageWindowHost {
public:
    std::string formatExtension(int i) override { return i == 5 ? "CEB" : i == 6 ? "CEG" : ""; }
};

TEST(CegConvert, InstallsThePairAndDoesNotEncodeTwice) {
    test::Fixture fx;
    TitleHost host;
    ImageWindow w(&host);
    w.title = "scan.tga";
    IMG_ReplaceDib(w, photo(30, 10));
    ASSERT_EQ(CEG_Convert(w, kCegMode2048, 0), 1);
    EXPECT_EQ(w.title, "scan.CEG");
    EXPECT_EQ(w.current->formatIndex, 6);
    EXPECT_EQ(w.current->cegEncoded, 1);
    EXPECT_EQ(w.current->cegMode, 5);
    EXPECT_EQ(IMG_HasUndo(w), 0);
    ASSERT_TRUE(w.current->cegDib);
    const std::uint8_t* before = w.current->cegDib.data();
    // With the flag cleared but cegDib still in place, the second call has to set the flag again.
    // The unchanged data pointer shows that it kept the existing encoding.
    w.current->cegEncoded = 0;
    ASSERT_EQ(CEG_Convert(w, kCegMode2048, 0), 1);
    EXPECT_EQ(w.current->cegEncoded, 1);
    EXPECT_EQ(w.current->cegDib.data(), before);
}

}  // namespace
}  // namespace hm
