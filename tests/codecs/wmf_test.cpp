#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <filesystem>

#include "codecs/wmf.h"
#include "color/ceg.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/progress.h"
#include "platform/settings.h"
#include "tests/codecs/wmf_builder.h"
#include "tests/support/test_support.h"

// The font library behind text drawing keeps its caches for the life of the
// process; a sanitizer build is told they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace hm {
namespace {

using test::MetafileBuilder;

// The mean channel difference (0-255, over cells of a few pixels) a corpus
// render may show against the peer's render. Pictures under 40 pixels in a
// dimension are mostly a glyph or two inside a frame line, where the
// peer's thinner, antialiased lines and other fonts weigh heavily; the
// larger ones are drawings and must agree closely.
constexpr double kCorpusThreshold = 25;
constexpr double kCorpusThresholdSmall = 90;
constexpr int kSmallPicture = 40;

// Files our rules draw differently from the peer on purpose: compared for
// the record, not held to the threshold.
const char* const kDrawnDifferently[] = {
    // Its window extent (1369 units) cuts off the circle, which reaches
    // 1587: we draw the window as the metafile sets it, the peer frames the
    // whole drawing.
    "pil_drawing.wmf",
    // Plain metafiles are drawn from (0, 0) to their largest point, one
    // logical unit to the pixel, with the file's own window extent then
    // stretching the drawing: not the peer's frame.
    "lwmf_p0000001.wmf",
    "lwmf_p0000016.wmf",
};

std::string fmtText(MessageId id) { return ERR_MessageText(id, {"WMF"}); }

struct WmfTest : ::testing::Test {
    test::Fixture fx;
    test::TempDir dir;
    ~WmfTest() override { DISP_ResetCaps(); }

    // Loads bytes through the reader; the DIB, or null with the message shown.
    Dib load(const std::vector<std::uint8_t>& bytes, std::string* message = nullptr) {
        const std::string path = dir.file("t.wmf");
        test::writeFile(path, bytes);
        fx.ui.clear();
        Dib dib;
        const int ok = test::load(WMF_Read, path.c_str(), &dib);
        if (message) *message = fx.ui.shown.empty() ? "" : fx.ui.shown.back().text;
        EXPECT_EQ(ok != 0, !dib.isNull());
        return dib;
    }
};

// A drawing that fills its placeable box: window (0, 0)-(w, h), one black rectangle.
MetafileBuilder boxDrawing(int w, int h) {
    MetafileBuilder b;
    b.add(kMetaSetWindowOrg, {0, 0}).add(kMetaSetWindowExt, {h, w});
    b.brush(0, 0, 0).add(0x012D, {0});
    b.add(kMetaRectangle, {h / 2, w / 2, 0, 0});
    return b;
}

TEST_F(WmfTest, PlaceableSizeFollows67PixelsPerInchAndMetafileSize) {
    const auto bytes = boxDrawing(1440, 720).placeable(0, 0, 1440, 720, 1440);
    Dib dib = load(bytes);
    ASSERT_FALSE(dib.isNull()) << fx.ui.lastText();
    EXPECT_EQ(dib.width(), 67u);
    EXPECT_EQ(dib.height(), 33u);
    SET_Set(kSetMetafileSize, 50);
    dib = load(bytes);
    ASSERT_FALSE(dib.isNull());
    EXPECT_EQ(dib.width(), 33u);
    EXPECT_EQ(dib.height(), 16u);
    // The rectangle covers the top-left quarter; the rest stays white.
    auto rgb = test::dibToRgb(dib);
    EXPECT_EQ(rgb.rgb[0], 0);
    const std::size_t far = (std::size_t(15) * 33 + 32) * 3;
    EXPECT_EQ(rgb.rgb[far], 255);
}

TEST_F(WmfTest, PlaceableDataMayBe22BytesShortButNoOtherLength) {
    const auto full = boxDrawing(100, 100).placeable(0, 0, 100, 100, 100);
    // The header's size in words counts 22 bytes more than the data holds:
    // this is what writers that counted the placeable header leave.
    for (auto [shortBy, loads] : std::initializer_list<std::pair<int, bool>>{{0, true}, {22, true}, {21, false},
                                                                             {23, false}, {-2, true}}) {
        auto bytes = full;
        if (shortBy % 2) bytes.push_back(0);  // an odd shortfall needs an odd length of data
        const std::size_t data = bytes.size() - 22;
        storeU32le(bytes.data() + 22 + 6, std::uint32_t((data + std::size_t(shortBy)) / 2));
        std::string msg;
        Dib dib = load(bytes, &msg);
        EXPECT_EQ(!dib.isNull(), loads) << "short by " << shortBy << ": " << msg;
        if (!loads) {
            EXPECT_EQ(msg, fmtText(kMsgFmtUnrecognized));
        }
    }
}

TEST_F(WmfTest, HeaderChecks) {
    const auto good = boxDrawing(100, 100).placeable(0, 0, 100, 100, 100);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        MessageId id;
    };
    std::vector<Case> cases;
    cases.push_back({"17 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 17), kMsgFmtDamagedCannotLoad});
    cases.push_back({"20 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), kMsgFmtDamagedCannotLoad});
    auto badKey = good;
    badKey[0] ^= 1;
    cases.push_back({"wrong key", badKey, kMsgFmtUnrecognized});
    auto badType = good;
    badType[22] = 3;
    cases.push_back({"second header type 3", badType, kMsgFmtUnrecognized});
    cases.push_back({"no second header", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), kMsgFmtUnrecognized});
    auto noUnits = good;
    noUnits[14] = noUnits[15] = 0;
    cases.push_back({"0 units per inch", noUnits, kMsgFmtUnrecognized});
    // A first word of 1 or 2 makes a plain metafile whatever follows; this
    // one's header size is not 9 words, so no metafile can be made of it.
    std::vector<std::uint8_t> plainJunk(40, 0x55);
    plainJunk[0] = 2;
    plainJunk[1] = 0;
    cases.push_back({"plain junk", plainJunk, kMsgFmtUnrecognized});
    for (const Case& c : cases) {
        std::string msg;
        EXPECT_TRUE(load(c.bytes, &msg).isNull()) << c.name;
        EXPECT_EQ(msg, fmtText(c.id)) << c.name;
    }
}

TEST_F(WmfTest, EmptyAndUnsizeableMetafiles) {
    std::string msg;
    // Only the end record: nothing to draw.
    EXPECT_TRUE(load(MetafileBuilder().placeable(0, 0, 100, 100, 100), &msg).isNull());
    EXPECT_EQ(msg, ERR_MessageText(8225));
    // A plain metafile whose records give no bounds cannot be sized.
    MetafileBuilder dibOnly;
    dibOnly.add(kMetaStretchDib, {0x20, 0xCC, 0, 1, 1, 0, 0, 10, 10, 0, 0});
    EXPECT_TRUE(load(dibOnly.metafile(), &msg).isNull());
    EXPECT_EQ(msg, ERR_MessageText(8206));
    // A placeable box past the pixel cap.
    EXPECT_TRUE(load(boxDrawing(100, 100).placeable(0, 0, 32000, 32000, 1), &msg).isNull());
    EXPECT_EQ(msg, ERR_MessageText(8206));
}

TEST_F(WmfTest, PlainMetafileIsDrawnFromOriginToLargestPoint) {
    MetafileBuilder b;
    b.brush(255, 0, 0).add(0x012D, {0});
    b.add(kMetaRectangle, {20, 40, -10, -10});  // partly at negative coordinates
    b.add(kMetaMoveTo, {30, 50});
    Dib dib = load(b.metafile());
    ASSERT_FALSE(dib.isNull()) << fx.ui.lastText();
    EXPECT_EQ(dib.width(), 50u);
    EXPECT_EQ(dib.height(), 30u);
    auto rgb = test::dibToRgb(dib);
    auto px = [&](int x, int y) { return &rgb.rgb[(std::size_t(y) * 50 + std::size_t(x)) * 3]; };
    EXPECT_EQ(px(5, 5)[0], 255);
    EXPECT_EQ(px(5, 5)[1], 0);
    EXPECT_EQ(px(45, 25)[1], 255);  // outside the rectangle: white
}

TEST_F(WmfTest, OnACegDisplayTheDrawingIsItsMode253Decoding) {
    MetafileBuilder b;
    b.brush(255, 0, 0).add(0x012D, {0});
    b.add(kMetaRectangle, {20, 40, 0, 0});
    b.brush(0, 128, 255).add(0x012D, {1});
    b.add(kMetaRectangle, {30, 50, 10, 20});
    const Dib plain = load(b.metafile());
    ASSERT_FALSE(plain.isNull()) << fx.ui.lastText();
    EXPECT_EQ(test::lastRecord().type, kLdiTypeRaster);

    SET_Set(kSetCegDriver, 1);
    Dib dib;
    ASSERT_EQ(test::load(WMF_Read, dir.file("t.wmf"), &dib), 1) << fx.ui.lastText();
    EXPECT_EQ(test::lastRecord().type, kLdiTypeCeg);
    EXPECT_EQ(test::lastRecord().version, 253);
    EXPECT_EQ(test::lastRecord().bitsPerPixel, 24);
    Dib codes = test::takeCeg();
    SET_Set(kSetCegDriver, 0);
    const Dib expected = test::orNull(CEG_Encode(plain, 253, 0));
    ASSERT_FALSE(codes.isNull());
    EXPECT_EQ(codes.bytes(), expected.bytes());
    EXPECT_EQ(dib.bytes(), test::orNull(CEG_Decode(expected, 253)).bytes());
}

TEST_F(WmfTest, BoundsOfTheMeasuringPass) {
    MetafileBuilder b;
    b.add(kMetaPolyline, {3, 10, 20, -5, 40, 30, 7});
    b.add(kMetaPie, {0, 0, 0, 0, 100, 90, 1, 2});
    // A bit blit: operation, source origin, height, width, destination y, x.
    b.add(kMetaBitBlt, {0x0042, 0x0000, 0, 0, 8, 9, 200, 300});
    b.add(kMetaStretchDib, {0x20, 0xCC, 0, 1, 1, 0, 0, 10, 10, 5000, 5000});  // not measured
    MetaFile mf = *WMF_SetMetaFileBits(b.metafile());
    MetaSurface memory(0, 0);
    WmfEnumState s;
    s.flags = kWmfMeasure | kWmfPlay;
    WMF_EnumMetaFile(mf, memory, s);
    EXPECT_EQ(s.minX, -5);
    EXPECT_EQ(s.minY, 0);
    EXPECT_EQ(s.maxX, 309);
    EXPECT_EQ(s.maxY, 208);
}

TEST_F(WmfTest, BrushPalette) {
    struct Case {
        std::vector<Rgb> colors;
        std::size_t entries;
    };
    const Rgb red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0};
    const std::vector<Case> cases = {
        {{red, blue, red, blue}, 2},
        {{red, blue, green, red}, 4},
        // Colors that differ in the two low bits of a channel are one color.
        {{red, blue, Rgb{254, 3, 1}}, 2},
        // The first two colors are always taken.
        {{red, red, red}, 2},
    };
    for (const Case& c : cases) {
        MetafileBuilder b;
        for (Rgb k : c.colors) b.brush(k.r, k.g, k.b);
        MetaSurface screen(0, 0);
        WmfEnumState s;
        s.flags = kWmfCollectBrushes;
        WMF_EnumMetaFile(*WMF_SetMetaFileBits(b.metafile()), screen, s);
        EXPECT_EQ(s.palette.size(), c.entries);
        if (!s.palette.empty()) {
            EXPECT_EQ(s.palette[0], (Rgb{252, 0, 0}));
        }
    }
    MetafileBuilder many;
    for (int i = 0; i < 600; ++i) many.brush(std::uint8_t(i * 4), std::uint8_t(i / 64 * 4), 0);
    MetaSurface screen(0, 0);
    WmfEnumState s;
    s.flags = kWmfCollectBrushes;
    WMF_EnumMetaFile(*WMF_SetMetaFileBits(many.metafile()), screen, s);
    EXPECT_EQ(s.palette.size(), kWmfMaxPalette);
}

TEST_F(WmfTest, PaletteOptionOnlyOnEightBitDisplays) {
    MetafileBuilder b = boxDrawing(100, 100);
    b.brush(10, 200, 30).add(0x012D, {1});
    b.add(kMetaRectangle, {100, 100, 50, 50});
    const auto bytes = b.placeable(0, 0, 100, 100, 67);
    SET_Set(kSetMetafilePal, 1);
    Dib dib = load(bytes);
    ASSERT_FALSE(dib.isNull());
    EXPECT_EQ(dib.bitCount(), 24);

    DisplayCaps caps;
    caps.bitsPerPixel = 8;
    DISP_SetCaps(caps);
    dib = load(bytes);
    ASSERT_FALSE(dib.isNull()) << fx.ui.lastText();
    ASSERT_EQ(dib.bitCount(), 8);
    // The realized brush palette leads the system palette, and the
    // palette-relative brush takes its entry.
    EXPECT_EQ(dib.color(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(dib.color(1), (Rgb{8, 200, 28}));
    EXPECT_EQ(dib.topRow(80)[80], 1);

    SET_Set(kSetMetafilePal, 0);
    dib = load(bytes);
    ASSERT_EQ(dib.bitCount(), 8);
    EXPECT_EQ(dib.color(1), DIB_Palette332(1));
    caps.bitsPerPixel = 4;
    DISP_SetCaps(caps);
    dib = load(bytes);
    ASSERT_FALSE(dib.isNull());
    EXPECT_EQ(dib.bitCount(), 4);
}

struct StepLog : LoadInfoObserver {
    std::vector<int> steps;
    void progress(const LoadInfo& i) override { steps.push_back(i.currentStep); }
};

TEST_F(WmfTest, ProgressAdvancesAtRecord16OfEachPass) {
    MetafileBuilder b = boxDrawing(100, 100);
    while (b.count() < 17) b.add(kMetaMoveTo, {1, 1});
    StepLog log;
    test::observe(&log);
    Dib dib = load(b.placeable(0, 0, 100, 100, 100));
    test::observe(nullptr);
    ASSERT_FALSE(dib.isNull());
    EXPECT_EQ(test::lastRecord().lastStep, 17);
    EXPECT_EQ(std::count(log.steps.begin(), log.steps.end(), 16), 1);  // the drawing pass only
    SET_Set(kSetMetafilePal, 1);
    DisplayCaps caps;
    caps.bitsPerPixel = 8;
    DISP_SetCaps(caps);
    log.steps.clear();
    test::observe(&log);
    dib = load(b.placeable(0, 0, 100, 100, 100));
    test::observe(nullptr);
    EXPECT_EQ(std::count(log.steps.begin(), log.steps.end(), 16), 1);  // the palette pass only
}

struct ThermoLog : ProgressSink {
    long high = -1;
    std::vector<long> positions;
    void setRange(long, long h) override { high = h; }
    void setPos(long v) override { positions.push_back(v); }
};

TEST_F(WmfTest, ThermometerFollowsAPaste) {
    MetafileBuilder b = boxDrawing(100, 100);
    while (b.count() < 33) b.add(kMetaMoveTo, {1, 1});
    ThermoLog log;
    ProgressSink* prev = THERMO_SetSink(&log);
    std::vector<std::uint8_t> picture = {8, 0, 0x10, 0x27, 0x10, 0x27};  // anisotropic, 10000 x 10000
    Dib dib = test::orNull(WMF_Render(*WMF_SetMetaFileBits(b.metafile()), picture, kWmfPicture, kWmfThermometer));
    THERMO_SetSink(prev);
    ASSERT_FALSE(dib.isNull()) << fx.ui.lastText();
    EXPECT_EQ(dib.width(), 378u);  // 100 mm at 96 pixels per inch
    EXPECT_EQ(log.high, 33);
    EXPECT_EQ(log.positions, (std::vector<long>{0, 16, 32}));
}

TEST_F(WmfTest, HostileRecordsAreBounded) {
    // Counts beyond their record, a record of size 0, object numbers past the
    // table, a truncated font: each is ignored and the walk ends cleanly.
    MetafileBuilder b = boxDrawing(64, 64);
    b.add(kMetaPolygon, {30000, 1, 2});
    b.add(kMetaPolyPolygon, {2, 5000, 5000, 1, 1});
    b.add(kMetaTextOut, {200, 0x4141});
    b.add(kMetaExtTextOut, {1, 1, 500, 6, 0, 0});
    b.add(0x012D, {9999}).add(0x01F0, {65535}).add(0x012C, {400});
    b.add(0x02FB, {-20});
    b.add(0x06FF, {0, 6, 0, 0, 60000, 0, 0, 0, 0, 0, 10, 10});
    b.add(0x0127, {-30000});
    b.add(kMetaDibStretchBlt, {0x20, 0xCC, 10, 10, 0, 0, 10, 10, 0, 0, 40, 0});
    auto bytes = b.placeable(0, 0, 64, 64, 67);
    Dib dib = load(bytes);
    EXPECT_FALSE(dib.isNull()) << fx.ui.lastText();

    // A record claiming 0 words in the middle ends the walk instead of looping.
    auto zero = boxDrawing(64, 64).placeable(0, 0, 64, 64, 67);
    const std::size_t at = 22 + 18;
    storeU32le(zero.data() + at, 0);
    std::string msg;
    EXPECT_TRUE(load(zero, &msg).isNull());
    EXPECT_EQ(msg, ERR_MessageText(8225));
}

// A small file of many records that each cover the whole picture would take
// minutes to draw: past the drawing budget the load fails with its message.
// A picture that paints its pixels a few hundred times over is drawn.
TEST_F(WmfTest, DrawingWorkIsBudgeted) {
    struct Case {
        std::uint16_t function;
        std::vector<int> words;
    };
    const Case cases[] = {{kMetaEllipse, {1000, 1000, 0, 0}},
                          {kMetaRectangle, {1000, 1000, 0, 0}},
                          {kMetaPatBlt, {0x0021, 0x00F0, 1000, 1000, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        auto drawing = [&](int records) {
            MetafileBuilder b;
            b.add(kMetaSetWindowOrg, {0, 0}).add(kMetaSetWindowExt, {1000, 1000});
            for (int i = 0; i < records; ++i) b.brush(std::uint8_t(i), 0, 0).add(0x012D, {0}).add(0x01F0, {0}).add(c.function, c.words);
            return b.placeable(0, 0, 1000, 1000, 67);
        };
        std::string msg;
        EXPECT_TRUE(load(drawing(3000), &msg).isNull());
        EXPECT_EQ(msg, "Metafile needs too much drawing work, cannot load");
        Dib dib = load(drawing(100), &msg);
        EXPECT_FALSE(dib.isNull()) << msg;
    }
}

TEST(MetaSurface, TernaryRasterOperations) {
    const std::uint32_t p = 0xF0F0F0, s = 0xCCCCCC, d = 0xAAAAAA;
    EXPECT_EQ(MetaSurface::ternaryRop(0xCC, p, s, d), s);             // SRCCOPY
    EXPECT_EQ(MetaSurface::ternaryRop(0x88, p, s, d), s & d);         // SRCAND
    EXPECT_EQ(MetaSurface::ternaryRop(0xEE, p, s, d), s | d);         // SRCPAINT
    EXPECT_EQ(MetaSurface::ternaryRop(0x66, p, s, d), s ^ d);         // SRCINVERT
    EXPECT_EQ(MetaSurface::ternaryRop(0xF0, p, s, d), p);             // PATCOPY
    EXPECT_EQ(MetaSurface::ternaryRop(0x5A, p, s, d), p ^ d);         // PATINVERT
    EXPECT_EQ(MetaSurface::ternaryRop(0x55, p, s, d), ~d & 0xFFFFFF); // DSTINVERT
    EXPECT_EQ(MetaSurface::ternaryRop(0xB8, p, s, d), ((s & d) | (~s & p)) & 0xFFFFFF);
}

TEST(MetaSurface, MappingAndClipping) {
    MetaSurface surf(40, 20);
    surf.fillWhite();
    surf.setMapMode(8);
    surf.setWindowOrg(100, 100);
    surf.setWindowExt(400, 200);
    surf.setViewportExt(40, 20);
    long x = 300, y = 200;
    surf.lpToDp(x, y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 10);
    // Extents stay 16-bit numbers: a scaling past that range is not done
    // (repeated, it would reach infinity), one within it is.
    std::vector<std::uint8_t> scale(8);
    for (int k : {1, 1000, 1, 1000}) scale.push_back(std::uint8_t(k)), scale.push_back(std::uint8_t(k >> 8));
    surf.play(MetaRecord{0x0410, std::span<const std::uint8_t>(scale).subspan(8)});
    x = 300, y = 200;
    surf.lpToDp(x, y);
    EXPECT_EQ(x, 20);
    const std::vector<std::uint8_t> half = {2, 0, 1, 0, 2, 0, 1, 0};  // y 1/2, x 1/2
    surf.play(MetaRecord{0x0410, half});
    x = 300, y = 200;
    surf.lpToDp(x, y);
    EXPECT_EQ(x, 40);  // the window halved: (300 - 100) * 40 / 200
    EXPECT_EQ(y, 20);
    surf.setWindowExt(400, 200);
    MetafileBuilder b;
    // A black brush, clipped to the left half, fills everything.
    b.brush(0, 0, 0).add(0x012D, {0});
    b.add(0x0416, {300, 300, 100, 100});  // IntersectClipRect bottom, right, top, left
    b.add(0x0102, {1});
    b.add(kMetaRectangle, {300, 500, 100, 100});
    MetaFile mf = *WMF_SetMetaFileBits(b.metafile());
    WmfEnumState s;
    s.flags = kWmfPlay;
    WMF_EnumMetaFile(mf, surf, s);
    const auto px = surf.pixels();
    EXPECT_EQ(px[5 * 40 + 10], 0u);
    EXPECT_EQ(px[5 * 40 + 30], 0xFFFFFFu);
}

// Plays `b` onto a fresh 40 x 40 surface in text mapping (one unit, one pixel).
std::vector<std::uint32_t> playOn40(const MetafileBuilder& b) {
    MetaSurface surf(40, 40);
    surf.fillWhite();
    WmfEnumState s;
    s.flags = kWmfPlay;
    WMF_EnumMetaFile(*WMF_SetMetaFileBits(b.metafile()), surf, s);
    return surf.pixels();
}

TEST(MetaSurface, BitmapsRasterOperationsHatchesAndText) {
    test::Fixture fx;
    // StretchDIBits of a 2 x 1 DIB (red, blue) onto (0, 0, 20, 10), copied.
    Dib dib = DIB_Create(2, 1, 24, 0).take();
    dib.row(0)[2] = 255;  // red at x 0
    dib.row(0)[3] = 255;  // blue at x 1
    std::vector<std::uint8_t> rec;
    ByteWriter w;
    for (int v : {0x0020, 0x00CC, 0, 1, 2, 0, 0, 10, 20, 0, 0}) w.u16le(std::uint16_t(v));
    w.bytes(dib.span());
    MetafileBuilder b;
    b.addRaw(kMetaStretchDib, w.buffer());
    // DSTINVERT over (0, 20)-(40, 30).
    b.add(kMetaPatBlt, {0x0009, 0x0055, 10, 40, 20, 0});
    // A hatched brush (horizontal lines, green) on an opaque gray background.
    b.add(0x0201, {0x8080, 0x0080});
    b.add(0x02FC, {2, 0xFF00, 0, 0}).add(0x012D, {0});
    b.add(0x02FA, {5, 0, 0, 0, 0}).add(0x012D, {1});  // no outline
    b.add(kMetaRectangle, {40, 40, 30, 20});
    auto px = playOn40(b);
    auto at = [&](int x, int y) { return px[std::size_t(y) * 40 + std::size_t(x)]; };
    EXPECT_EQ(at(3, 5), 0xFF0000u);
    EXPECT_EQ(at(15, 5), 0x0000FFu);
    EXPECT_EQ(at(25, 5), 0xFFFFFFu);
    EXPECT_EQ(at(5, 25), 0x000000u);  // white inverted
    std::set<std::uint32_t> hatch;
    for (int y = 30; y < 39; ++y) hatch.insert(at(30, y));
    EXPECT_EQ(hatch, (std::set<std::uint32_t>{0x00FF00u, 0x808080u}));

    // XOR pen twice over the same line leaves white; a text run leaves ink
    // below its top-left reference point.
    MetafileBuilder t;
    t.add(0x0104, {7});
    t.add(kMetaMoveTo, {2, 0}).add(kMetaLineTo, {2, 39});
    t.add(kMetaMoveTo, {2, 0}).add(kMetaLineTo, {2, 39});
    t.add(0x0104, {13});
    std::vector<std::uint8_t> font(50, 0);
    storeU16le(font.data(), std::uint16_t(-14));
    storeU16le(font.data() + 8, 700);
    std::memcpy(font.data() + 18, "Arial", 5);
    t.addRaw(0x02FB, font).add(0x012D, {0});
    t.add(0x0102, {1});
    t.addRaw(kMetaTextOut, {2, 0, 'W', 'W', 10, 0, 5, 0});
    auto tp = playOn40(t);
    EXPECT_EQ(tp[2 * 40 + 20], 0xFFFFFFu);
    int ink = 0, above = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if ((tp[std::size_t(y) * 40 + std::size_t(x)] & 0xFF) < 128) (y >= 10 && x >= 5 ? ink : above)++;
    EXPECT_GT(ink, 20);
    EXPECT_EQ(above, 0);
}

// The box of the pixels that are not white, as x0, y0, x1, y1 (exclusive);
// the whole picture when it is all white.
std::array<int, 4> inkBox(const test::RgbImage& img) {
    int x0 = img.width, y0 = img.height, x1 = 0, y1 = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t* p = &img.rgb[(std::size_t(y) * img.width + x) * 3];
            if (p[0] > 240 && p[1] > 240 && p[2] > 240) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        }
    if (x1 <= x0) return {0, 0, img.width, img.height};
    return {x0, y0, x1, y1};
}

// Mean channel difference between the drawn parts of two pictures: the
// peer frames a metafile by the extent of what it draws, where we follow
// the placeable box (or, for a plain metafile, (0, 0) to the largest
// point) at 67 pixels per inch, so each side's ink box is compared, ours
// mapped onto the reference's. The boxes are compared in cells of a few
// pixels (a grid of at most 16 x 16), so that a glyph or an edge one pixel
// off does not count as a wrong picture.
double meanDifference(const test::RgbImage& ours, const test::RgbImage& ref) {
    const auto a = inkBox(ours), b = inkBox(ref);
    const int bw = b[2] - b[0], bh = b[3] - b[1];
    const int cols = std::clamp(bw / 3, 1, 16), rows = std::clamp(bh / 3, 1, 16);
    std::vector<double> mine(std::size_t(cols * rows * 3)), theirs(mine.size());
    std::vector<int> count(std::size_t(cols * rows));
    for (int y = b[1]; y < b[3]; ++y)
        for (int x = b[0]; x < b[2]; ++x) {
            const int sx = std::clamp(a[0] + int((x - b[0] + 0.5) * (a[2] - a[0]) / bw), 0, ours.width - 1);
            const int sy = std::clamp(a[1] + int((y - b[1] + 0.5) * (a[3] - a[1]) / bh), 0, ours.height - 1);
            const std::size_t cell = std::size_t((y - b[1]) * rows / bh * cols + (x - b[0]) * cols / bw);
            ++count[cell];
            for (int c = 0; c < 3; ++c) {
                mine[cell * 3 + c] += ours.rgb[(std::size_t(sy) * ours.width + sx) * 3 + c];
                theirs[cell * 3 + c] += ref.rgb[(std::size_t(y) * ref.width + x) * 3 + c];
            }
        }
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < count.size(); ++i) {
        if (!count[i]) continue;
        for (int c = 0; c < 3; ++c) sum += std::fabs(mine[i * 3 + c] - theirs[i * 3 + c]) / count[i];
        n += 3;
    }
    return n ? sum / n : 255;
}

// Every metafile of the corpus renders without a message and looks like the
// peer's render. Text (other fonts), antialiasing and line widths differ
// legitimately between players, so the comparison is a mean with a loose
// threshold.
TEST(WmfCorpus, RendersCloseToReference) {
    HM_REQUIRE_CORPUS();
    test::Fixture fx;
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(test::corpusDir()) / "wmf";
    int files = 0;
    double worst = 0;
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".wmf") paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        ++files;
        const std::string name = path.filename().string();
        fx.ui.clear();
        Dib dib;
        ASSERT_EQ(test::load(WMF_Read, path.c_str(), &dib), 1) << name << ": " << fx.ui.lastText();
        EXPECT_TRUE(fx.ui.shown.empty()) << name << ": " << fx.ui.lastText();
        auto ref = test::readPng((dir / "ref" / (name + ".png")).string());
        if (!ref) continue;
        const double diff = meanDifference(test::dibToRgb(dib), *ref);
        const bool differs = std::find_if(std::begin(kDrawnDifferently), std::end(kDrawnDifferently),
                                          [&](const char* n) { return name == n; }) != std::end(kDrawnDifferently);
        std::printf("  %-24s %4ux%-4u  mean difference %5.1f%s\n", name.c_str(), dib.width(), dib.height(), diff,
                    differs ? "  (drawn differently on purpose)" : "");
        if (differs) continue;
        worst = std::max(worst, diff);
        const bool small = dib.width() < kSmallPicture || dib.height() < kSmallPicture;
        EXPECT_LT(diff, small ? kCorpusThresholdSmall : kCorpusThreshold) << name;
    }
    EXPECT_GT(files, 0);
    std::printf("  worst mean difference %.1f over %d files\n", worst, files);
}

TEST(WmfCorpus, OtherFormatsAreRefused) {
    HM_REQUIRE_CORPUS();
    test::Fixture fx;
    namespace fs = std::filesystem;
    for (const auto& e : fs::directory_iterator(fs::path(test::corpusDir()) / "wmf" / "other")) {
        fx.ui.clear();
        Dib dib;
        EXPECT_EQ(test::load(WMF_Read, e.path().c_str(), &dib), 0) << e.path();
        EXPECT_FALSE(fx.ui.shown.empty()) << e.path();
    }
}

}  // namespace
}  // namespace hm
