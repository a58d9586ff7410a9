#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "color/convert.h"
#include "color/dither.h"
#include "color/median_cut.h"
#include "color/quantize.h"
#include "image/image_record.h"
#include "tasks/window_colors.h"
#include "formats/registry.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

template <class F>
Dib image24(int w, int h, F color) {
    Dib d = DIB_Create(w, h, 24, 0).take();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = color(x, y);
            std::span<std::uint8_t> p = d.row(std::uint32_t(y)).subspan(3 * x);
            p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
    return d;
}

struct Stats {
    double mse = 0;
    double mean[3] = {0, 0, 0};  // output minus source, per channel
};

Stats compare(const Dib& src, const Dib& out) {
    const test::RgbImage a = test::dibToRgb(src), b = test::dibToRgb(out);
    Stats s;
    const std::size_t n = a.rgb.size() / 3;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = double(b.rgb[i]) - double(a.rgb[i]);
        s.mse += d * d;
        s.mean[i % 3] += d;
    }
    s.mse /= double(a.rgb.size());
    for (double& m : s.mean) m /= double(n);
    return s;
}

double psnr(double mse) { return 10 * std::log10(255.0 * 255.0 / mse); }

class QuantizeTest : public ::testing::Test {
protected:
    void SetUp() override { SET_Set(kSetPaletteMethod, kPaletteBest); }
    // The corpus photo, 435 x 353 at 24 bits, written by another program.
    Dib photo() {
        Dib d;
        EXPECT_TRUE(FMT_LoadFile(test::corpusDir() + "/bmp/irs_V4_24_Bit.bmp", &d));
        return d;
    }
    test::Fixture fx;
};

// An image with no more colors than asked keeps them exactly, white as 255
// (the median cut makes it 248), whatever the source's depth; the header
// states the count asked for.
TEST_F(QuantizeTest, FewColorsAreKeptExactly) {
    const std::vector<Rgb> colors = {{255, 255, 255}, {0, 0, 0}, {200, 17, 3}, {1, 2, 3}};
    Dib src24 = image24(13, 5, [&](int x, int y) { return colors[std::size_t(x * 7 + y) % colors.size()]; });
    Dib src8 = DIB_Create(13, 5, 8, 256).take(), src4 = DIB_Create(13, 5, 4, 16).take();
    for (std::size_t i = 0; i < colors.size(); ++i) {
        src8.setColor(std::uint32_t(i), colors[i]);
        src4.setColor(std::uint32_t(i), colors[i]);
    }
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
            const unsigned v = unsigned(x * 7 + y) % unsigned(colors.size());
            src8.row(std::uint32_t(y))[x] = std::uint8_t(v);
            src4.row(std::uint32_t(y))[x / 2] |= std::uint8_t(x & 1 ? v : v << 4);
        }
    for (const Dib* src : {&src24, &src8, &src4})
        for (int n : {4, 16, 256})
            for (bool dither : {false, true}) {
                Result<Dib> out = QUANT_Reduce(*src, n, QuantMapping{dither, kDitherFloydSteinberg});
                ASSERT_TRUE(out) << n;
                EXPECT_EQ(out->bitCount(), n <= 16 ? 4 : 8);
                EXPECT_EQ(out->header().biClrUsed, std::uint32_t(n));
                EXPECT_EQ(test::maxDifference(test::dibToRgb(*src), test::dibToRgb(*out)), 0)
                    << src->bitCount() << " " << n << " " << dither;
            }
    Result<std::vector<Rgb>> one = QUANT_Palette(image24(3, 3, [](int, int) { return Rgb{255, 255, 255}; }), 256);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (std::vector<Rgb>{{255, 255, 255}}));
}

// Without dither every pixel takes an entry at the least RGB distance: the
// candidate lists never drop the answer.
TEST_F(QuantizeTest, NearestEntryForEveryPixel) {
    std::mt19937 rng(7);
    for (int entries : {2, 37, 256}) {
        std::vector<Rgb> pal;
        for (int i = 0; i < entries; ++i) pal.push_back(Rgb{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())});
        Dib src = image24(97, 31, [&](int, int) { return Rgb{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())}; });
        Dib dst = DIB_Create(97, 31, 8, 256).take();
        for (int i = 0; i < entries; ++i) dst.setColor(std::uint32_t(i), pal[std::size_t(i)]);
        ASSERT_TRUE(QUANT_Map(src, dst, pal, QuantMapping{}));
        for (std::uint32_t y = 0; y < 31; ++y)
            for (std::uint32_t x = 0; x < 97; ++x) {
                std::span<const std::uint8_t> s = src.row(y).subspan(3 * x);
                auto d2 = [&](const Rgb& c) {
                    const int dr = s[2] - c.r, dg = s[1] - c.g, db = s[0] - c.b;
                    return dr * dr + dg * dg + db * db;
                };
                int best = d2(pal[0]);
                for (const Rgb& c : pal) best = std::min(best, d2(c));
                ASSERT_EQ(d2(pal[dst.row(y)[x]]), best) << entries << " at " << x << "," << y;
            }
    }
}

// On a photo another program wrote: far less error than the median cut at
// 16 and 256 colors, with and without dither, and the mean color kept (the
// median cut's truncated entries darken it).
TEST_F(QuantizeTest, PhotoBeatsTheMedianCutAndKeepsItsMean) {
    HM_REQUIRE_CORPUS();
    const Dib src = photo();
    ASSERT_TRUE(src);
    for (int n : {16, 256})
        for (bool dither : {false, true}) {
            Result<Dib> best = QUANT_Reduce(src, n, QuantMapping{dither, kDitherFloydSteinberg});
            ASSERT_TRUE(best);
            const Dib classic = test::orNull(MEDIAN_Reduce(src, n, dither, false));
            const Stats b = compare(src, *best), c = compare(src, classic);
            EXPECT_GT(psnr(b.mse), psnr(c.mse) + 1.5) << n << " " << dither;
            for (double m : b.mean) EXPECT_LT(std::abs(m), 1.0) << n << " " << dither;
        }
}

// libimagequant (through pngquant) beside us on the same photo, no dither.
TEST_F(QuantizeTest, AtLeastAsCloseAsPngquant) {
    HM_REQUIRE_CORPUS();
    if (std::system("command -v pngquant >/dev/null 2>&1") != 0) GTEST_SKIP() << "pngquant missing";
    const Dib src = photo();
    test::TempDir tmp;
    test::writePng(tmp.file("in.png"), test::dibToRgb(src));
    for (int n : {16, 256}) {
        const std::string out = tmp.file("q" + std::to_string(n) + ".png");
        ASSERT_EQ(std::system(("pngquant " + std::to_string(n) + " --nofs --force --output " + out + " " +
                               tmp.file("in.png") + " 2>/dev/null")
                                  .c_str()),
                  0);
        const std::optional<test::RgbImage> peer = test::readPng(out);
        ASSERT_TRUE(peer);
        const test::RgbImage orig = test::dibToRgb(src);
        double peerMse = 0;
        for (std::size_t i = 0; i < orig.rgb.size(); ++i) {
            const double d = double(peer->rgb[i]) - double(orig.rgb[i]);
            peerMse += d * d;
        }
        peerMse /= double(orig.rgb.size());
        Result<Dib> ours = QUANT_Reduce(src, n, QuantMapping{});
        ASSERT_TRUE(ours);
        EXPECT_GE(psnr(compare(src, *ours).mse), psnr(peerMse)) << n;
    }
}

// Every kernel keeps the mean of a field that lies between the entries, and
// works at widths past the old 5461-pixel limit.
TEST_F(QuantizeTest, DitherKeepsTheMeanAtAnyWidth) {
    // The corners of the color cube: every color is a mix of them.
    std::vector<Rgb> pal;
    for (int i = 0; i < 8; ++i)
        pal.push_back(Rgb{std::uint8_t(i & 1 ? 255 : 0), std::uint8_t(i & 2 ? 255 : 0), std::uint8_t(i & 4 ? 255 : 0)});
    for (int type = kDitherQrvFast; type <= kDitherStevenson; ++type)
        for (int w : {256, 6000}) {
            const Rgb field{90, 140, 200};
            Dib src = image24(w, 64, [&](int, int) { return field; });
            Dib dst = DIB_Create(w, 64, 4, 16).take();
            for (std::size_t i = 0; i < pal.size(); ++i) dst.setColor(std::uint32_t(i), pal[i]);
            ASSERT_TRUE(QUANT_Map(src, dst, pal, QuantMapping{true, type})) << type;
            const Stats s = compare(src, dst);
            for (double m : s.mean) EXPECT_LT(std::abs(m), 2.5) << type << " " << w;
        }
}

// "Optimized Cut" follows palette_method: classic gives the median cut's
// bytes, best this method's; Save As goes the same way.
TEST_F(QuantizeTest, CommandsFollowTheSetting) {
    auto src = [&] {
        std::mt19937 r(11);
        return image24(40, 30, [&](int x, int y) {
            return Rgb{std::uint8_t(x * 6 + (r() & 7)), std::uint8_t(y * 8), std::uint8_t((x * y) & 255)};
        });
    };
    for (int method : {kPaletteClassic, kPaletteBest})
        for (bool dither : {false, true}) {
            SET_Set(kSetPaletteMethod, std::int16_t(method));
            ImageWindow w;
            IMG_SetDib(w, src());
            IMG_SetField(w, kFieldBitDepth, 24);
            IMG_SetFlag(w, kImgColor, true);
            ASSERT_TRUE(dither ? CMD_OptimizedCutDither(w, 256) : CMD_OptimizedCut(w, 256));
            Dib want;
            if (method == kPaletteClassic) {
                want = test::orNull(MEDIAN_Reduce(src(), 256, dither));
            } else {
                want = QUANT_Reduce(src(), 256, QuantMapping{dither, DITHER_Type()}).take();
            }
            EXPECT_EQ(IMG_GetDib(w)->bytes(), want.bytes()) << method << " " << dither;
            ImageWindow s;
            IMG_SetDib(s, src());
            IMG_SetField(s, kFieldBitDepth, 24);
            IMG_SetFlag(s, kImgColor, true);
            ASSERT_TRUE(CNV_ConvertType(s, true, 8, true, dither));
            EXPECT_EQ(IMG_GetDib(s)->bytes(), want.bytes()) << method << " " << dither;
        }
    EXPECT_TRUE(fx.ui.shown.empty());
}

// The halftone setting maps onto the fitted palette at the depth of the
// count asked for (256 colors used to fail as an illegal image, 16 came out
// at 8 bits).
TEST_F(QuantizeTest, HalftoneOnTheFittedPalette) {
    SET_Set(kSetDitherType, kDitherHalftone);
    for (int n : {16, 256}) {
        ImageWindow w;
        IMG_SetDib(w, image24(40, 30, [](int x, int y) {
            return Rgb{std::uint8_t(x * 6), std::uint8_t(y * 8), std::uint8_t((x * y) & 255)};
        }));
        IMG_SetField(w, kFieldBitDepth, 24);
        IMG_SetFlag(w, kImgColor, true);
        ASSERT_TRUE(CMD_OptimizedCutDither(w, n)) << n;
        EXPECT_EQ(IMG_GetDib(w)->bitCount(), n > 16 ? 8 : 4) << n;
    }
    EXPECT_TRUE(fx.ui.shown.empty());
}

TEST_F(QuantizeTest, RefusesWhatItCannotTake) {
    EXPECT_FALSE(QUANT_Reduce(Dib(), 16, QuantMapping{}));
    Dib src = image24(4, 4, [](int, int) { return Rgb{}; });
    EXPECT_FALSE(QUANT_Reduce(src, 1, QuantMapping{}));
    EXPECT_FALSE(QUANT_Reduce(src, 257, QuantMapping{}));
    Dib small = DIB_Create(3, 4, 8, 256).take();
    EXPECT_FALSE(QUANT_Map(src, small, {{0, 0, 0}}, QuantMapping{}));
    Dib four = DIB_Create(4, 4, 4, 16).take();
    EXPECT_FALSE(QUANT_Map(src, four, std::vector<Rgb>(17), QuantMapping{}));
    EXPECT_TRUE(fx.ui.shown.empty());  // values, never messages
}

}  // namespace
}  // namespace hm
