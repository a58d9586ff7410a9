#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "codecs/wpg.h"
#include "codecs/wpg_draw.h"
#include "formats/loadinfo.h"
#include "platform/bytes.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

// A version 1 drawing, coordinates in 1200ths of an inch from the bottom left.
struct Wpg1Builder {
    ByteWriter f;
    explicit Wpg1Builder(std::uint16_t w, std::uint16_t h) {
        f.bytes(std::vector<std::uint8_t>{0xFF, 'W', 'P', 'C'});
        f.u32le(16);
        f.bytes(std::vector<std::uint8_t>{1, 22, 1, 0, 0, 0, 0, 0});
        record(15, {1, 0, std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8)});
    }
    void record(std::uint8_t type, const std::vector<std::uint8_t>& body) {
        f.u8(type);
        if (body.size() < 0xFF) {
            f.u8(std::uint8_t(body.size()));
        } else {
            f.u8(0xFF);
            f.u16le(std::uint16_t(body.size()));
        }
        f.bytes(body);
    }
    void words(std::uint8_t type, const std::vector<int>& w, std::vector<std::uint8_t> head = {}) {
        for (int v : w) {
            head.push_back(std::uint8_t(v));
            head.push_back(std::uint8_t(unsigned(v) >> 8));
        }
        record(type, head);
    }
    std::vector<std::uint8_t> done() {
        record(16, {});
        return f.buffer();
    }
};

// Red rectangle, blue ellipse, green triangle under a thick black line, on
// a 2 x 1.5 inch page.
std::vector<std::uint8_t> shapesDrawing() {
    Wpg1Builder b(2400, 1800);
    b.record(14, {1, 0, 4, 0, 255, 0, 0, 0, 0, 255, 0, 160, 0, 0, 0, 0});  // colors 1-4
    b.record(2, {1, 4, 0, 0});                                            // thin black lines
    b.record(1, {1, 1});                                                  // solid red
    b.words(7, {200, 200, 800, 700});
    b.record(1, {1, 2});
    b.words(9, {1700, 1200, 500, 400, 0, 0, 360, 0});
    b.record(1, {1, 3});
    b.words(8, {3, 1200, 100, 2300, 100, 1750, 800});
    b.record(2, {1, 4, 48, 0});
    b.words(5, {100, 1650, 2300, 1650});
    // Unfilled: a half ellipse, a curve, a dashed polyline; then a text.
    b.record(1, {0, 1});
    b.record(2, {1, 2, 24, 0});
    b.words(9, {600, 1300, 300, 250, 0, 0, 180, 0});
    b.words(19, {0, 0, 7, 100, 1000, 400, 1500, 800, 500, 1100, 1000, 1400, 1500, 1800, 500, 2200, 1000});
    b.record(2, {2, 4, 12, 0});
    b.words(6, {3, 100, 100, 600, 400, 1100, 100});
    b.record(12, {5, 0, 0x14, 0x05, 0x78, 0x05, 'W', 'o', 'r', 'd', 's'});  // at (1300, 1400)
    return b.done();
}

// The same kind of page in version 2 records: a class byte, the type, an
// extension count, the length; shapes carry a flags word (framed 0x8000,
// closed 0x4000, filled 0x2000) before their coordinates.
std::vector<std::uint8_t> shapesDrawingV2() {
    ByteWriter f;
    f.bytes(std::vector<std::uint8_t>{0xFF, 'W', 'P', 'C'});
    f.u32le(16);
    f.bytes(std::vector<std::uint8_t>{1, 22, 2, 0, 0, 0, 0, 0});
    auto words = [](std::vector<std::uint8_t> head, const std::vector<int>& w) {
        for (int v : w) {
            head.push_back(std::uint8_t(v));
            head.push_back(std::uint8_t(unsigned(v) >> 8));
        }
        return head;
    };
    auto record = [&](std::uint8_t type, const std::vector<std::uint8_t>& body) {
        f.bytes(std::vector<std::uint8_t>{1, type, 0, std::uint8_t(body.size())});
        f.bytes(body);
    };
    constexpr int kFramed = 0x8000, kClosed = 0x4000, kFilled = 0x2000;
    // Start: 1200 units per inch both ways, single precision, viewport and picture boxes.
    record(0x01, words(words({0xB0, 0x04, 0xB0, 0x04, 0}, {0, 0, 2400, 1800}), {0, 0, 2400, 1800}));
    record(0x25, {0, 0, 0, 0});  // black pen
    record(0x2B, words({}, {24}));
    record(0x31, {0, 255, 128, 0, 0});  // orange brush
    record(0x18, words({}, {kFramed | kFilled, 200, 200, 1000, 900, 0, 0}));
    record(0x31, {0, 0, 0, 255, 0});
    record(0x19, words({}, {kFramed | kFilled, 1700, 1200, 500, 400, 500, 0, 500, 0}));  // a whole ellipse
    record(0x31, {0, 0, 160, 0, 0});
    record(0x15, words({}, {kFramed | kFilled | kClosed, 3, 1200, 100, 2300, 100, 1750, 800}));
    record(0x15, words({}, {kFramed, 2, 100, 1650, 2300, 1650}));
    record(0x17, words({}, {kFramed, 3, 100, 1000, 100, 1000, 400, 1500, 800, 500, 1100, 1000, 1400, 1500, 1800, 500,
                            2200, 1000, 2200, 1000}));
    record(0x02, {});
    return f.buffer();
}

struct Loaded {
    int ok = 0;
    Dib dib;
    std::string message;
};

Loaded load(test::Fixture& fx, const std::string& path) {
    Loaded r;
    fx.ui.clear();
    r.ok = test::load(WPG_Read, path, &r.dib);
    r.message = fx.ui.shown.empty() ? "" : fx.ui.shown.back().text;
    return r;
}

// The mean channel difference of two pictures of the same page, compared in
// cells of a coarse grid (at most 16 x 16) so that antialiasing and line
// widths a pixel apart weigh little. The reference may be at another size.
double gridDifference(const test::RgbImage& ours, const test::RgbImage& ref) {
    const int cols = std::min(16, ours.width), rows = std::min(16, ours.height);
    std::vector<double> a(std::size_t(cols * rows) * 3), b(a.size());
    std::vector<double> na(std::size_t(cols * rows)), nb(na.size());
    auto add = [&](const test::RgbImage& img, std::vector<double>& sum, std::vector<double>& n) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const std::size_t cell = std::size_t(y * rows / img.height * cols + x * cols / img.width);
                ++n[cell];
                for (int c = 0; c < 3; ++c) sum[cell * 3 + std::size_t(c)] += img.rgb[(std::size_t(y) * img.width + x) * 3 + c];
            }
    };
    add(ours, a, na);
    add(ref, b, nb);
    double total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) total += std::fabs(a[i] / na[i / 3] - b[i] / nb[i / 3]);
    return total / double(a.size());
}

// LibreOffice Draw's rendering of `wpg` as a PNG in `dir`, or nullopt when
// soffice is not installed (the caller skips).
std::optional<test::RgbImage> officeRender(const test::TempDir& dir, const std::string& wpg) {
    const std::string soffice = PROC_FindProgram("soffice");
    if (soffice.empty()) return std::nullopt;
    const std::string out = dir.file("office");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string()};
    ProcessLimits limits;
    limits.seconds = 180;
    limits.memoryBytes = 8ull << 30;
    PROC_Run({soffice, "-env:UserInstallation=file://" + dir.file("profile"), "--headless", "--convert-to", "png",
              "--outdir", out, wpg},
             env, dir.file("office.log"), limits);
    return test::readPng(out + "/" + fs::path(wpg).stem().string() + ".png");
}

struct WpgDrawTest : ::testing::Test {
    test::Fixture fx;
    test::TempDir dir;
    void SetUp() override {
        DisplayCaps caps;
        caps.bitsPerPixel = 24;
        DISP_SetCaps(caps);
        SET_Set(kSetMetafileSize, 100);
    }
    ~WpgDrawTest() override { DISP_ResetCaps(); }
};

TEST_F(WpgDrawTest, DrawingsMatchLibreOfficeDraw) {
    HM_REQUIRE_CORPUS();
    std::vector<std::string> files = {test::corpusDir() + "/wpg/exif_WPG.wpg"};
    test::writeFile(dir.file("shapes.wpg"), shapesDrawing());
    test::writeFile(dir.file("shapes2.wpg"), shapesDrawingV2());
    files.push_back(dir.file("shapes.wpg"));
    files.push_back(dir.file("shapes2.wpg"));
    // All in one run of soffice would be quicker, but one file at a time
    // names the file that differs.
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        Loaded r = load(fx, f);
        ASSERT_EQ(r.ok, 1) << r.message;
        if (PROC_FindProgram("soffice").empty()) GTEST_SKIP() << "soffice is not installed: the drawings are not compared";
        auto ref = officeRender(dir, f);
        ASSERT_TRUE(ref.has_value()) << "soffice made no PNG of " << f;
        const test::RgbImage ours = test::dibToRgb(r.dib);
        // The same page: the aspect ratios agree to a pixel or two.
        EXPECT_NEAR(double(ours.width) / ours.height, double(ref->width) / ref->height, 0.03);
        const double d = gridDifference(ours, *ref);
        std::printf("%s: mean cell difference %.2f against LibreOffice Draw\n", fs::path(f).filename().c_str(), d);
        EXPECT_LT(d, 12.0);
    }
}

TEST_F(WpgDrawTest, DrawingSizeFollows67PixelsPerInchAndMetafileSize) {
    test::writeFile(dir.file("s.wpg"), shapesDrawing());
    Loaded r = load(fx, dir.file("s.wpg"));
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.dib.width(), 134u);  // 2400 / 1200 * 67
    EXPECT_EQ(r.dib.height(), 100u);  // 1800 * 67 / 1200 = 100.5
    EXPECT_EQ(test::lastRecord().records, 19);  // from the start record to the end record
    SET_Set(kSetMetafileSize, 50);
    r = load(fx, dir.file("s.wpg"));
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.dib.width(), 67u);
    EXPECT_EQ(r.dib.height(), 50u);
    // A page past the pixel cap is refused as a metafile is.
    SET_Set(kSetMetafileSize, 30000);
    r = load(fx, dir.file("s.wpg"));
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.message, ERR_MessageText(8206));
}

TEST_F(WpgDrawTest, Version2BitmapsAreReadAsTheirPeersReadThem) {
    HM_REQUIRE_CORPUS();
    const auto bytes = test::readFile(test::corpusDir() + "/wpg/im_input.wpg");
    // The file holds a 1-bit run-length coded mask and then the 24-bit
    // picture; like version 1 files it shows its last bitmap.
    test::writeFile(dir.file("all.wpg"), bytes);
    Loaded r = load(fx, dir.file("all.wpg"));
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.dib.bitCount(), 24);
    EXPECT_EQ(r.dib.width(), 32u);
    EXPECT_EQ(test::lastRecord().version, 2);
    // Cut after the first bitmap, it is the reference decode (the peer's
    // first frame), pixel for pixel.
    const std::uint8_t firstBitmap[] = {4, 0x0E, 0, 64};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(firstBitmap), std::end(firstBitmap));
    ASSERT_NE(at, bytes.end());
    std::vector<std::uint8_t> cut(bytes.begin(), at + 4 + 64);
    cut.insert(cut.end(), {4, 2, 0, 0});
    test::writeFile(dir.file("first.wpg"), cut);
    r = load(fx, dir.file("first.wpg"));
    ASSERT_EQ(r.ok, 1) << r.message;
    auto ref = test::readPng(test::corpusDir() + "/wpg/ref/im_input.wpg.png");
    ASSERT_TRUE(ref);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(r.dib), *ref), 0);
}

// A version 2 file holding one 8-bit bitmap of `w` x `h` pixels coded as
// `data` (run-length coded when `coded`), with a gray palette.
std::vector<std::uint8_t> wpg2Bitmap(std::uint16_t w, std::uint16_t h, bool coded, const std::vector<std::uint8_t>& data) {
    ByteWriter f;
    f.bytes(std::vector<std::uint8_t>{0xFF, 'W', 'P', 'C'});
    f.u32le(16);
    f.bytes(std::vector<std::uint8_t>{1, 22, 2, 0, 0, 0, 0, 0});
    std::vector<std::uint8_t> bitmap = {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8), 4,
                                        std::uint8_t(coded ? 1 : 0)};
    bitmap.insert(bitmap.end(), data.begin(), data.end());
    f.bytes(std::vector<std::uint8_t>{1, 0x0E, 0, std::uint8_t(bitmap.size())});
    f.bytes(bitmap);
    f.bytes(std::vector<std::uint8_t>{1, 0x02, 0, 0});
    return f.buffer();
}

TEST(Wpg2Raster, RunLengthTokens) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> pixels;  // rows top first; empty: refused with `error`
        MessageId error;
    };
    const std::vector<Case> cases = {
        // A run of 4, the row again, then 2 zero samples and 2 literals.
        {"runs and repeats", {0x83, 7, 0xFE, 0, 0x7F, 1, 0x01, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 5, 6}, 0},
        // 0xFF n: n + 1 white samples; 0xFD n repeats the last sample n + 1 times.
        {"white and extend", {0xFF, 1, 0x00, 9, 0xFD, 0, 0x81, 3, 0x7F, 5}, {255, 255, 9, 9, 3, 3, 0, 0, 0, 0, 0, 0}, 0},
        // Two-byte samples: a run of 2 samples fills one row.
        {"sample size", {0x7D, 2, 0x81, 1, 2, 0x7D, 1, 0x83, 4, 0x83, 5}, {1, 2, 1, 2, 4, 4, 4, 4, 5, 5, 5, 5}, 0},
        {"repeat before any row", {0xFE, 0, 0x83, 1}, {}, kMsgFmtDecompressError},
        {"repeat inside a row", {0x81, 1, 0xFE, 0}, {}, kMsgFmtDecompressError},
        {"sample size 9", {0x7D, 9}, {}, kMsgFmtDecompressError},
        {"ends early", {0x83, 7, 0x83}, {}, kMsgFmtIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<Wpg2Raster> r = WPG2_ReadRaster(wpg2Bitmap(4, 3, true, c.data));
        if (c.pixels.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        std::vector<std::uint8_t> got;
        for (std::uint32_t y = 0; y < 3; ++y) got.insert(got.end(), r->dib.topRow(y).begin(), r->dib.topRow(y).begin() + 4);
        EXPECT_EQ(got, c.pixels);
    }
    // Plain rows must all be there.
    Result<Wpg2Raster> plain = WPG2_ReadRaster(wpg2Bitmap(2, 2, false, {1, 2, 3, 4}));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->dib.topRow(1)[1], 4);
    EXPECT_FALSE(WPG2_ReadRaster(wpg2Bitmap(2, 2, false, {1, 2, 3})));
}

TEST_F(WpgDrawTest, RasterFilesKeepTheirReading) {
    // A version 1 file with a drawing and a bitmap shows the bitmap; one
    // with neither still says it holds no raster image.
    Wpg1Builder b(1200, 1200);
    b.record(1, {1, 1});
    b.words(7, {0, 0, 600, 600});
    // 8 x 1 pixels, 1 bit, 75 dpi; one literal packet.
    b.record(11, {8, 0, 1, 0, 1, 0, 75, 0, 75, 0, 0x01, 0xF0});
    const std::vector<std::uint8_t> withBitmap = b.done();
    test::writeFile(dir.file("b.wpg"), withBitmap);
    Loaded r = load(fx, dir.file("b.wpg"));
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.dib.width(), 8u);
    EXPECT_EQ(r.dib.bitCount(), 1);

    Wpg1Builder empty(1200, 1200);
    empty.record(1, {1, 1});
    test::writeFile(dir.file("e.wpg"), empty.done());
    r = load(fx, dir.file("e.wpg"));
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.message, ERR_MessageText(kMsgFmtNotRaster, {"WPG"}));
}

TEST_F(WpgDrawTest, DamagedFilesFailCleanly) {
    HM_REQUIRE_CORPUS();
    // Every truncation of both corpus files and of the built drawing, and
    // records whose lengths claim more than the file holds: each load ends
    // with a picture or a message, never a crash (run under ASan).
    std::vector<std::vector<std::uint8_t>> sources = {test::readFile(test::corpusDir() + "/wpg/exif_WPG.wpg"),
                                                      test::readFile(test::corpusDir() + "/wpg/im_input.wpg"),
                                                      shapesDrawing(), shapesDrawingV2()};
    SET_Set(kSetMetafileSize, 10);
    for (const auto& src : sources) {
        const std::size_t step = std::max<std::size_t>(1, src.size() / 300);
        for (std::size_t n = 0; n < src.size(); n += step) {
            std::vector<std::uint8_t> cut(src.begin(), src.begin() + std::ptrdiff_t(n));
            test::writeFile(dir.file("t.wpg"), cut);
            Loaded r = load(fx, dir.file("t.wpg"));
            EXPECT_TRUE(r.ok == 1 || !r.message.empty() || n < 16) << "cut at " << n;
        }
        for (std::size_t at = 16; at + 4 < src.size(); at += 7) {
            std::vector<std::uint8_t> lying = src;
            lying[at] = 0xFF;
            lying[at + 1] = 0xFF;
            lying[at + 2] = 0xFF;
            test::writeFile(dir.file("l.wpg"), lying);
            Loaded r = load(fx, dir.file("l.wpg"));
            EXPECT_TRUE(r.ok == 1 || !r.message.empty()) << "length bytes at " << at;
        }
    }
}

}  // namespace
}  // namespace hm
