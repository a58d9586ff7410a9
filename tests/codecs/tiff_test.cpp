#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <csignal>
#include <sys/resource.h>
#include <tiffio.h>

#include "codecs/tiff.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "tests/codecs/peer_support.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::TempDir;

// A little-endian TIFF made field by field, for the cases no writer makes:
// absent fields, gray response curves, odd sample layouts.
struct Field {
    std::uint16_t tag, type;  // type 3 SHORT, 4 LONG
    std::vector<std::uint32_t> values;
};

std::vector<std::uint8_t> tinyTiff(std::uint32_t w, std::uint32_t h, std::vector<Field> fields,
                                   const std::vector<std::uint8_t>& pixels) {
    fields.push_back({256, 4, {w}});
    fields.push_back({257, 4, {h}});
    fields.push_back({273, 4, {0}});  // patched below
    fields.push_back({278, 4, {h}});
    fields.push_back({279, 4, {std::uint32_t(pixels.size())}});
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
    ByteWriter out;
    out.u8('I');
    out.u8('I');
    out.u16le(42);
    out.u32le(8);
    const std::size_t ifdSize = 2 + 12 * fields.size() + 4;
    std::size_t extra = 8 + ifdSize;
    std::vector<std::uint8_t> tail;
    out.u16le(std::uint16_t(fields.size()));
    std::size_t stripAt = 0;
    for (const Field& f : fields) {
        out.u16le(f.tag);
        out.u16le(f.type);
        out.u32le(std::uint32_t(f.values.size()));
        const std::size_t size = f.type == 3 ? 2 : 4;
        ByteWriter v;
        for (std::uint32_t x : f.values) size == 2 ? v.u16le(std::uint16_t(x)) : v.u32le(x);
        if (f.tag == 273) stripAt = out.size();
        if (v.size() <= 4) {
            v.fill(0, 4 - v.size());
            out.bytes(v.buffer());
        } else {
            out.u32le(std::uint32_t(extra + tail.size()));
            tail.insert(tail.end(), v.buffer().begin(), v.buffer().end());
        }
    }
    out.u32le(0);
    out.bytes(tail);
    std::vector<std::uint8_t> file = out.buffer();
    storeU32le(file.data() + stripAt, std::uint32_t(file.size()));
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

struct Loaded {
    int ok = 0;
    Dib dib;
    LoadInfo info;
};

Loaded load(const std::string& path, bool repair = false) {
    Loaded r;
    r.ok = repair ? test::load(TIF_ReadRepair, path.c_str(), &r.dib) : test::load(TIF_Read, path.c_str(), &r.dib);
    const LoadInfo& li = test::lastRecord();
    r.info.bitsPerPixel = li.bitsPerPixel;
    r.info.planes = li.planes;
    r.info.gray = li.gray;
    r.info.compressed = li.compressed;
    r.info.lastStep = li.lastStep;
    return r;
}

bool shown(const RecordingUi& ui, const std::string& text) {
    for (const MessageBox& b : ui.shown)
        if (b.text == text) return true;
    return false;
}

std::string errors(const RecordingUi& ui) {
    std::string all;
    for (const MessageBox& b : ui.shown) all += "[" + b.text + "]";
    return all;
}

// How the reader takes each corpus file that does not simply match its
// reference decode.
enum class Expect { Ref, Converted, Twin, Fails };
struct CorpusCase {
    Expect expect;
    const char* note;  // the twin's name for Twin, the message for Fails
};

const std::map<std::string, CorpusCase> kCorpusCases = {
    // Colors converted by other rules than the reference's: YCbCr and
    // old-style JPEG by the library.
    {"irs_ycbcr_lzw_bt709.tif", {Expect::Converted, ""}},
    {"pil_old-style-jpeg-compression.tif", {Expect::Converted, ""}},
    {"pil_old-style-jpeg-compression-no-samplesperpixel.tif", {Expect::Converted, ""}},
    // CMYK: the reference shows the inks as red, green and blue; Pillow
    // and netpbm take them from white, as the reader does.
    {"ser_cmyk.tiff", {Expect::Converted, ""}},
    // Lab colors through the CIE formulas with a D65 white: the reference
    // rounds a few of them one level further.
    {"pil_lab.tif", {Expect::Converted, ""}},
    // Signed 16-bit gray: the reference offsets it by half the range; Pillow
    // shows 0 as black and the largest value as white, as the reader does.
    {"pil_16bit.s.tif", {Expect::Converted, ""}},
    // Min-is-white files: the reference inverts them; their min-is-black
    // twins hold the same picture.
    {"pil_hopper2I.tif", {Expect::Twin, "pil_hopper2.tif"}},
    {"pil_hopper2IR.tif", {Expect::Twin, "pil_hopper2R.tif"}},
    {"pil_hopper4I.tif", {Expect::Twin, "pil_hopper4.tif"}},
    {"pil_hopper4IR.tif", {Expect::Twin, "pil_hopper4.tif"}},
    // RowsPerStrip beyond 2^31 over separate planes: the library finds the
    // strips short.
    {"pil_tiff_overflow_rows_per_strip.tif", {Expect::Fails, "Incomplete TIFF file, cannot load"}},
};

TEST(TiffCorpus, ValidFilesLoadWithReferencePixels) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    const std::string dir = test::corpusDir() + "/tiff";
    int checked = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        fx.ui.clear();
        Loaded r = load(e.path().string());
        auto it = kCorpusCases.find(name);
        const CorpusCase c = it == kCorpusCases.end() ? CorpusCase{Expect::Ref, ""} : it->second;
        if (c.expect == Expect::Fails) {
            EXPECT_EQ(r.ok, 0);
            EXPECT_TRUE(shown(fx.ui, c.note)) << errors(fx.ui);
            continue;
        }
        ASSERT_EQ(r.ok, 1) << errors(fx.ui);
        ASSERT_TRUE(r.dib);
        EXPECT_TRUE(DIB_Validate(r.dib.span()).ok());
        const auto ref = test::readPng(dir + "/ref/" + (c.expect == Expect::Twin ? c.note : name) + ".png");
        if (c.expect == Expect::Converted) {
            if (ref) {
                EXPECT_GE(test::maxDifference(test::dibToRgb(r.dib), *ref), 0) << "size differs";
            }
        } else if (ref) {
            EXPECT_LE(test::maxDifference(test::dibToRgb(r.dib), *ref), 1);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(TiffCorpus, DamagedFilesFailCleanly) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    for (const auto& e : fs::directory_iterator(test::corpusDir() + "/tiff/bad")) {
        SCOPED_TRACE(e.path().filename().string());
        fx.ui.clear();
        Loaded r = load(e.path().string());
        // A file that fails says why; one that loads (as a peer loads it)
        // gives a sound DIB.
        if (r.ok) {
            EXPECT_TRUE(DIB_Validate(r.dib.span()).ok());
        } else {
            EXPECT_FALSE(fx.ui.shown.empty());
        }
        EXPECT_EQ(r.ok == 1, bool(r.dib));
    }
}

// Files whose tile or sample sizes ask for gigabytes (found by fuzzing) are
// refused as damaged before anything that size is allocated.
TEST(TiffRead, HostileSizesAreRefusedBeforeAllocating) {
    Fixture fx;
    for (const char* name : {"tiff-huge-tile.tif", "tiff-many-samples.tif", "tiff-many-samples-2.tif"}) {
        SCOPED_TRACE(name);
        fx.ui.clear();
        Loaded r = load(std::string(HM_SOURCE_DIR "/tests/codecs/data/hostile/") + name);
        EXPECT_EQ(r.ok, 0);
        EXPECT_TRUE(shown(fx.ui, "The TIF File is Damaged -- Cannot Load"));
    }
}

// --- reading: the program's own layouts -------------------------------------

TEST(TiffRead, MissingPhotometricIsDerived) {
    Fixture fx;
    TempDir tmp;
    // Three samples: RGB.
    test::writeFile(tmp.file("rgb.tif"), tinyTiff(2, 1, {{258, 3, {8, 8, 8}}, {277, 3, {3}}}, {10, 20, 30, 40, 50, 60}));
    Loaded rgb = load(tmp.file("rgb.tif"));
    ASSERT_EQ(rgb.ok, 1) << errors(fx.ui);
    EXPECT_EQ(rgb.dib.bitCount(), 24);
    EXPECT_EQ(rgb.dib.row(0)[0], 30);  // blue byte first
    EXPECT_EQ(rgb.dib.row(0)[2], 10);
    EXPECT_EQ(rgb.info.gray, 0);

    // One 8-bit sample with a color map: a palette image.
    std::vector<std::uint32_t> map(768, 0);
    map[1] = 0xFF00;        // red of entry 1
    map[256 + 2] = 0x8000;  // green of entry 2
    test::writeFile(tmp.file("pal.tif"), tinyTiff(2, 1, {{258, 3, {8}}, {320, 3, map}}, {1, 2}));
    Loaded pal = load(tmp.file("pal.tif"));
    ASSERT_EQ(pal.ok, 1) << errors(fx.ui);
    EXPECT_EQ(pal.dib.bitCount(), 8);
    EXPECT_EQ(pal.dib.color(1), (Rgb{255, 0, 0}));
    EXPECT_EQ(pal.dib.color(2), (Rgb{0, 128, 0}));

    // One 1-bit sample: min-is-black.
    test::writeFile(tmp.file("bw.tif"), tinyTiff(8, 1, {{258, 3, {1}}}, {0x0F}));
    Loaded bw = load(tmp.file("bw.tif"));
    ASSERT_EQ(bw.ok, 1) << errors(fx.ui);
    EXPECT_EQ(bw.dib.color(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(bw.dib.color(1), (Rgb{255, 255, 255}));
    EXPECT_EQ(bw.info.gray, 1);
}

TEST(TiffRead, GrayPalettes) {
    Fixture fx;
    TempDir tmp;
    // Min-is-white: white first, bits unchanged.
    test::writeFile(tmp.file("w.tif"), tinyTiff(8, 1, {{258, 3, {1}}, {262, 3, {0}}}, {0xA5}));
    Loaded w = load(tmp.file("w.tif"));
    ASSERT_EQ(w.ok, 1);
    EXPECT_EQ(w.dib.color(0), (Rgb{255, 255, 255}));
    EXPECT_EQ(w.dib.color(1), (Rgb{0, 0, 0}));
    EXPECT_EQ(w.dib.row(0)[0], 0xA5);

    // A 4-bit ramp: 0, 17, 34 ... 255.
    test::writeFile(tmp.file("g4.tif"), tinyTiff(2, 1, {{258, 3, {4}}, {262, 3, {1}}}, {0x1F}));
    Loaded g = load(tmp.file("g4.tif"));
    ASSERT_EQ(g.ok, 1);
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(g.dib.color(i).r, 17 * i) << i;

    // A gray response curve in hundredths of optical density: entry 0 is
    // black whatever the curve says, entry i is 65535 * 10^(-c/100).
    std::vector<std::uint32_t> curve(16);
    for (std::uint32_t i = 0; i < 16; ++i) curve[i] = 30 * (15 - i);  // densities 4.5 .. 0
    test::writeFile(tmp.file("c.tif"),
                    tinyTiff(2, 1, {{258, 3, {4}}, {262, 3, {1}}, {290, 3, {2}}, {291, 3, curve}}, {0x1F}));
    Loaded c = load(tmp.file("c.tif"));
    ASSERT_EQ(c.ok, 1);
    EXPECT_EQ(c.dib.color(0).r, 0);
    EXPECT_EQ(c.dib.color(15).r, 255);
    EXPECT_EQ(c.dib.color(14).r, std::uint8_t(std::uint32_t(65535 * std::pow(10.0, -0.3)) >> 8));  // 127
    // A curve shorter than the gray levels is ignored (the ramp is used).
    test::writeFile(tmp.file("s.tif"),
                    tinyTiff(2, 1, {{258, 3, {4}}, {262, 3, {1}}, {291, 3, {1, 2, 3}}}, {0x1F}));
    Loaded s = load(tmp.file("s.tif"));
    ASSERT_EQ(s.ok, 1);
    EXPECT_EQ(s.dib.color(14).r, 238);
}

TEST(TiffRead, ColorMapOfSmallValuesIsTakenAsBytes) {
    Fixture fx;
    TempDir tmp;
    std::vector<std::uint32_t> map(48, 0);
    map[1] = 200;
    map[16 + 1] = 100;
    map[32 + 1] = 255;
    test::writeFile(tmp.file("p.tif"), tinyTiff(2, 1, {{258, 3, {4}}, {262, 3, {3}}, {320, 3, map}}, {0x10}));
    Loaded p = load(tmp.file("p.tif"));
    ASSERT_EQ(p.ok, 1) << errors(fx.ui);
    EXPECT_EQ(p.dib.bitCount(), 4);
    EXPECT_EQ(p.dib.color(1), (Rgb{200, 100, 255}));
}

TEST(TiffRead, TwoBitImagesBecomeFourBit) {
    Fixture fx;
    TempDir tmp;
    test::writeFile(tmp.file("2.tif"), tinyTiff(4, 1, {{258, 3, {2}}, {262, 3, {1}}}, {0x1B}));  // 0 1 2 3
    Loaded r = load(tmp.file("2.tif"));
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.dib.bitCount(), 4);
    EXPECT_EQ(r.dib.row(0)[0], 0x01);
    EXPECT_EQ(r.dib.row(0)[1], 0x23);
    EXPECT_EQ(r.dib.color(3), (Rgb{255, 255, 255}));
    EXPECT_EQ(r.dib.color(1), (Rgb{85, 85, 85}));
}

TEST(TiffRead, CmykAsOtherReadersShowIt) {
    Fixture fx;
    TempDir tmp;
    // (C, M, Y, K): all 0 is white; each ink takes its share of what the
    // others leave: red = (255 - C) (255 - K) / 255.
    test::writeFile(tmp.file("k.tif"), tinyTiff(2, 1, {{258, 3, {8, 8, 8, 8}}, {262, 3, {5}}, {277, 3, {4}}},
                                                {0, 0, 0, 0, 200, 10, 20, 60}));
    Loaded r = load(tmp.file("k.tif"));
    ASSERT_EQ(r.ok, 1) << errors(fx.ui);
    std::span<const std::uint8_t> p = r.dib.row(0);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[5], 42);   // red: 55 x 195 / 255
    EXPECT_EQ(p[4], 187);  // green: 245 x 195 / 255
    EXPECT_EQ(p[3], 180);  // blue: 235 x 195 / 255
}

// Layouts other programs write, each read as ImageMagick decodes the same
// file (alpha dropped): sample widths, floating point, predictors, tiles,
// separate planes, alpha stored both ways, CMYK. (Lab is compared on the
// corpus files: for the Lab files ImageMagick writes, the peers' own
// decodes differ by up to 69 levels.)
TEST(TiffRead, PeerWrittenVariantsMatchThePeer) {
    if (!test::havePeer("convert")) GTEST_SKIP() << "ImageMagick not installed";
    TempDir tmp;
    const std::string src = std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp";
    const std::string halfAlpha = " -alpha set -channel A -evaluate set 50% +channel";
    const std::string floats = " -define quantum:format=floating-point";
    struct Case {
        const char* what;
        std::string options;
        int tolerance;
    };
    for (const Case& c : {
             Case{"16-bit RGB", "-depth 16", 1},
             Case{"16-bit RGB, Deflate and predictor", "-depth 16 -compress zip -define tiff:predictor=2", 1},
             Case{"12-bit gray", "-colorspace gray -depth 12", 1},
             Case{"10-bit RGB", "-depth 10", 1},
             Case{"6-bit RGB", "-depth 6", 1},
             Case{"2-bit gray", "-colorspace gray -depth 2", 0},
             Case{"16-bit gray", "-colorspace gray -depth 16", 1},
             Case{"32-bit floating point", "-depth 32" + floats, 1},
             Case{"16-bit floating point", "-depth 16" + floats, 1},
             Case{"64-bit floating point", "-depth 64" + floats, 1},
             Case{"floating point, Deflate, predictor 3", "-depth 32 -compress zip -define tiff:predictor=3" + floats, 1},
             Case{"tiles", "-define tiff:tile-geometry=32x32", 0},
             Case{"16-bit tiles", "-depth 16 -define tiff:tile-geometry=16x48", 1},
             Case{"separate planes", "-interlace plane", 0},
             Case{"unassociated alpha", halfAlpha + " -define tiff:alpha=unassociated", 0},
             Case{"associated alpha", halfAlpha + " -define tiff:alpha=associated", 2},
             Case{"gray and alpha", "-colorspace gray" + halfAlpha, 0},
             Case{"CMYK", "-colorspace cmyk", 1},
             Case{"16-bit CMYK", "-colorspace cmyk -depth 16", 1},
         }) {
        SCOPED_TRACE(c.what);
        const std::string tif = tmp.file("v.tif"), png = tmp.file("ref.png");
        // ImageMagick may complain about a tag it sets and still write the file.
        std::filesystem::remove(tif);
        (void)std::system(("convert " + src + " " + c.options + " " + tif + " 2>/dev/null").c_str());
        ASSERT_TRUE(std::filesystem::exists(tif));
        Fixture fx;
        Loaded r = load(tif);
        ASSERT_EQ(r.ok, 1) << errors(fx.ui);
        auto ref = test::peerDecode("convert " + tif + " -alpha off -depth 8 " + png, png);
        ASSERT_TRUE(ref);
        EXPECT_LE(test::maxDifference(test::dibToRgb(r.dib), *ref), c.tolerance);
        EXPECT_TRUE(fx.ui.shown.empty()) << errors(fx.ui);
    }
}

TEST(TiffRead, RefusedVariants) {
    struct Case {
        const char* name;
        std::vector<Field> fields;
        std::size_t bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"48 bits per sample", {{258, 3, {48}}, {262, 3, {1}}}, 12, "Unsupported TIF format"},
        {"CMYK of 24 bits", {{258, 3, {8, 8, 8}}, {262, 3, {5}}, {277, 3, {3}}}, 6,
         "Unsupported CMYK TIFF file, cannot load"},
        {"photometric 4 (mask)", {{258, 3, {1}}, {262, 3, {4}}}, 1,
         "Unknown photometric interpretation field, cannot load file"},
    };
    Fixture fx;
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.ui.clear();
        test::writeFile(tmp.file("x.tif"), tinyTiff(2, 1, c.fields, std::vector<std::uint8_t>(c.bytes, 0)));
        Loaded r = load(tmp.file("x.tif"));
        EXPECT_EQ(r.ok, 0);
        EXPECT_FALSE(r.dib);
        EXPECT_TRUE(shown(fx.ui, c.message)) << errors(fx.ui);
    }
}

TEST(TiffRead, LibraryFailuresAreShownByKind) {
    Fixture fx;
    TempDir tmp;
    std::vector<std::uint8_t> good = tinyTiff(8, 1, {{258, 3, {1}}}, {0x0F});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    std::vector<std::uint8_t> badId = good, badVersion = good, cut(good.begin(), good.begin() + 5);
    badId[0] = 'X';
    badId[1] = 'X';
    badVersion[2] = 44;
    std::vector<std::uint8_t> badDir = good;
    badDir[5] = badDir[6] = 0xFF;  // the directory at 0x7FFFFF08
    badDir[7] = 0x7F;
    const std::vector<Case> cases = {
        {"bad byte order", badId, "This is not a TIFF file, bad header id"},
        {"bad version", badVersion, "Not a TIFF file, bad version number"},
        {"short header", cut, "Cannot read TIFF header"},
        {"directory past the end", badDir, "Cannot read TIFF directory count for this file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.ui.clear();
        test::writeFile(tmp.file("x.tif"), c.bytes);
        Loaded r = load(tmp.file("x.tif"));
        EXPECT_EQ(r.ok, 0);
        ASSERT_EQ(fx.ui.shown.size(), 1u) << errors(fx.ui);
        EXPECT_EQ(fx.ui.shown[0].text, c.message);
        // The library's boxes are plain: no caption of ours, no batch question.
        EXPECT_EQ(fx.ui.shown[0].caption, "");
        EXPECT_EQ(fx.ui.shown[0].buttons, MsgButtons::Ok);
    }
    // Missing files are reported by the dispatch, as for every format.
    fx.ui.clear();
    EXPECT_FALSE(FMT_ReadFile(kFmtTif, tmp.file("none.tif")));
    EXPECT_TRUE(shown(fx.ui, "Cannot load, file does not exist"));
}

// What the library only warns about (a tag it does not know, tags out of
// order, a byte count it recomputes, a custom tag it passes over) shows no
// message: the picture loads as the library repaired it.
TEST(TiffRead, LibraryWarningsShowNothing) {
    Fixture fx;
    TempDir tmp;
    const std::vector<std::uint8_t> pixels = {0x0F, 0xF0};
    std::vector<std::uint8_t> unknown = tinyTiff(8, 2, {{258, 3, {1}}, {40000, 3, {7}}}, pixels);
    std::vector<std::uint8_t> unsorted = tinyTiff(8, 2, {{258, 3, {1}}}, pixels);
    std::swap_ranges(unsorted.begin() + 10, unsorted.begin() + 22, unsorted.begin() + 22);
    test::writeFile(tmp.file("unknown.tif"), unknown);
    test::writeFile(tmp.file("unsorted.tif"), unsorted);
    std::vector<std::string> files = {tmp.file("unknown.tif"), tmp.file("unsorted.tif")};
    if (!test::corpusDir().empty())
        for (const char* name : {"exif_GeoTiff.tif", "bad/ser_invalid_tag.tiff", "bad/pil_tiff_wrong_bits_per_sample.tiff",
                                 "bad/goimg_invalid-palette-ref.tiff"})
            files.push_back(test::corpusDir() + "/tiff/" + name);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        fx.ui.clear();
        Loaded r = load(f);
        EXPECT_EQ(r.ok, 1);
        EXPECT_TRUE(fx.ui.shown.empty()) << errors(fx.ui);
    }
    Loaded r = load(tmp.file("unsorted.tif"));
    ASSERT_TRUE(r.dib);
    EXPECT_EQ(r.dib.row(1)[0], 0x0F);  // the top row, held bottom-up
}

TEST(TiffRead, LibraryBoxesDoNotAskToCancelABatch) {
    Fixture fx;
    TempDir tmp;
    test::writeFile(tmp.file("x.tif"), {'X', 'X', 42, 0, 8, 0, 0, 0});
    ERR_SetBatchRunning(true);
    Loaded r = load(tmp.file("x.tif"));
    ERR_SetBatchRunning(false);
    EXPECT_EQ(r.ok, 0);
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(ERR_GetBatchCancel(), 0);
}

// A few hundred bytes that claim a huge width: the sizes are checked before
// the reader makes any buffer a row or the image long, so the file fails as
// damaged even where memory is short (allocating first fails for memory), or
// by the pixel limit when that is lower.
TEST(TiffRead, HugeWidthsFailBeforeAnythingIsAllocated) {
    TempDir tmp;
    const std::string outOfMemory = "Not enough memory to load file";
    for (const std::uint32_t w : {600000000u, 2147483647u, 4294967295u}) {
        SCOPED_TRACE(w);
        const std::string path = tmp.file("wide.tif");
        test::writeFile(path, tinyTiff(w, 1, {{258, 3, {16}}, {262, 3, {1}}}, std::vector<std::uint8_t>(64, 0)));
        test::CliResult r = test::runCli({"info", path});
        EXPECT_EQ(r.status, 1);
        if (w == 600000000u) {
            EXPECT_NE(r.err.find("more pixels than the pixel limit"), std::string::npos) << r.err;
        }
        if (test::kSanitized) continue;
        r = test::runCli({"info", "--max-pixels", "32000M", path}, {}, "", std::uint64_t(768) << 20);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(" TIF "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(outOfMemory), std::string::npos) << r.err;
    }
}

TEST(TiffRead, RepairRecomputesStripByteCounts) {
    Fixture fx;
    TempDir tmp;
    // Three strips of one row, whose byte counts the writer got wrong.
    const std::string path = tmp.file("r.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    std::uint8_t row[4];
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) row[x] = std::uint8_t(20 * (4 * y + x));
        ASSERT_GE(TIFFWriteScanline(t, row, y, 0), 0);
    }
    TIFFClose(t);
    std::vector<std::uint8_t> file = test::readFile(path);
    const std::uint32_t ifd = loadU32le(file.data() + 4);
    const std::uint16_t n = loadU16le(file.data() + ifd);
    for (std::uint16_t i = 0; i < n; ++i) {
        std::uint8_t* e = file.data() + ifd + 2 + 12 * i;
        if (loadU16le(e) != 279) continue;
        const bool shorts = loadU16le(e + 2) == 3;
        std::uint8_t* counts = file.data() + loadU32le(e + 8);
        for (int k = 0; k < 3; ++k) {
            if (shorts) storeU16le(counts + 2 * k, 2);
            else storeU32le(counts + 4 * k, 2);
        }
    }
    test::writeFile(path, file);
    EXPECT_EQ(load(path).ok, 0);
    fx.ui.clear();
    Loaded r = load(path, true);
    ASSERT_EQ(r.ok, 1) << errors(fx.ui);
    EXPECT_EQ(r.dib.topRow(2)[3], 220);

    // A compressed file is read as it is, after a warning.
    fx.ui.clear();
    SET_Set(kSetTif8BitCompression, 1);
    Dib d = test::patternDib(5, 4, 8);
    ASSERT_EQ(test::save(TIF_Write, tmp.file("p.tif").c_str(), d, 1, 1, 8), 1);
    Loaded p = load(tmp.file("p.tif"), true);
    EXPECT_EQ(p.ok, 1);
    ASSERT_FALSE(fx.ui.shown.empty());
    EXPECT_EQ(fx.ui.shown[0].text, "Unrecognized Dycam sub-format");
    EXPECT_EQ(fx.ui.shown[0].caption, "Warning");
}

TEST(TiffRead, PlanarRgbIsReadInThreePasses) {
    Fixture fx;
    TempDir tmp;
    std::vector<std::uint8_t> planes = {1, 2, 10, 20, 100, 200};  // R plane, G plane, B plane of 2x1
    // Three strips, one per plane (the helper makes one strip).
    TIFF* t = TIFFOpen(tmp.file("pl.tif").c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    for (std::uint16_t s = 0; s < 3; ++s) ASSERT_GE(TIFFWriteScanline(t, planes.data() + 2 * s, 0, s), 0);
    TIFFClose(t);
    Loaded r = load(tmp.file("pl.tif"));
    ASSERT_EQ(r.ok, 1) << errors(fx.ui);
    EXPECT_EQ(r.info.lastStep, 3);
    std::span<const std::uint8_t> p = r.dib.row(0);
    EXPECT_EQ(p[0], 100);
    EXPECT_EQ(p[1], 10);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[5], 2);
}

// --- writing -----------------------------------------------------------------

struct TiffFields {
    std::uint16_t photometric = 0, compression = 0, spp = 0, bps = 0;
    std::uint32_t rowsPerStrip = 0, strips = 0;
    std::vector<std::uint16_t> red;
};

TiffFields fieldsOf(const std::string& path) {
    TiffFields f;
    TIFF* t = TIFFOpen(path.c_str(), "rc");  // strips as written, not chopped
    if (!t) return f;
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &f.bps);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &f.rowsPerStrip);
    f.strips = TIFFNumberOfStrips(t);
    std::uint16_t *r, *g, *b;
    if (TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b)) f.red.assign(r, r + (1u << f.bps));
    TIFFClose(t);
    return f;
}

// What the depth class keeps of a 24-bit pixel.
test::RgbImage keptBy(test::RgbImage img, int bitDepth) {
    if (bitDepth == 16)
        for (auto& v : img.rgb) v &= 0xF8;
    return img;
}

bool havePeer(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(TiffWrite, RoundTripsAtEveryDepthAndCompression) {
    Fixture fx;
    TempDir tmp;
    struct Method {
        const char* name;
        int setting;  // -1: uncompressed
    };
    const Method methods[] = {{"none", -1}, {"lzw", 0}, {"packbits", 1}, {"rle", 2}, {"g3", 3}, {"g4", 4}};
    const bool magick = havePeer("convert");
    const bool tiffcp = havePeer("tiffcp");
    for (int depth : {1, 4, 8, 16, 24, 32}) {
        for (const Method& m : methods) {
            if (m.setting >= 2 && depth != 1) continue;
            SCOPED_TRACE(std::to_string(depth) + " bits, " + m.name);
            for (int s : {kSetTif1BitCompression, kSetTif4BitCompression, kSetTif8BitCompression,
                          kSetTif16BitCompression, kSetTif24BitCompression})
                SET_Set(s, std::int16_t(m.setting < 0 ? 0 : m.setting));
            Dib d = test::patternDib(37, 11, depth > 8 ? 24 : depth);
            if (depth == 1) {
                // A monochrome TIFF holds black and white only.
                d.setColor(0, Rgb{0, 0, 0});
                d.setColor(1, Rgb{255, 255, 255});
            }
            const std::string path = tmp.file(std::string("rt") + std::to_string(depth) + m.name + ".tif");
            ASSERT_EQ(test::save(TIF_Write, path.c_str(), d, 1, m.setting >= 0, depth), 1) << errors(fx.ui);
            const test::RgbImage want = keptBy(test::dibToRgb(d), depth);
            Loaded r = load(path);
            ASSERT_EQ(r.ok, 1) << errors(fx.ui);
            EXPECT_EQ(test::dibToRgb(r.dib), want);
            EXPECT_EQ(r.info.compressed, m.setting >= 0 ? 1 : 0);
            if (depth <= 8) {
                EXPECT_EQ(r.dib.bitCount(), depth);
            }
            // Peers read the same file to the same pixels.
            if (tiffcp) {
                std::string cmd = "tiffcp -c none '" + path + "' '" + path + ".cp.tif' 2>/dev/null";
                ASSERT_EQ(std::system(cmd.c_str()), 0);
            }
            if (magick && depth != 16 && depth != 32) {
                std::string cmd = "convert '" + path + "' -depth 8 'PNG24:" + path + ".png' 2>/dev/null";
                ASSERT_EQ(std::system(cmd.c_str()), 0);
                auto peer = test::readPng(path + ".png");
                ASSERT_TRUE(peer);
                EXPECT_LE(test::maxDifference(*peer, want), 1);
            }
        }
    }
}

// The raw (still coded) strips of a file, as written.
std::vector<std::vector<std::uint8_t>> rawStrips(const std::string& path) {
    std::vector<std::vector<std::uint8_t>> strips;
    TIFF* t = TIFFOpen(path.c_str(), "rc");
    if (!t) return strips;
    std::uint64_t* counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        std::vector<std::uint8_t> raw(counts[s]);
        if (TIFFReadRawStrip(t, s, raw.data(), tmsize_t(raw.size())) != tmsize_t(raw.size())) raw.clear();
        strips.push_back(std::move(raw));
    }
    TIFFClose(t);
    return strips;
}

// The strips of a file coded again by libtiff's own LZW coder: its pixels
// decoded strip by strip and written through the library into a file of the
// same geometry.
std::vector<std::vector<std::uint8_t>> libtiffLzwStrips(const std::string& path, const std::string& scratch) {
    TIFF* in = TIFFOpen(path.c_str(), "rc");
    if (!in) return {};
    TIFF* out = TIFFOpen(scratch.c_str(), "w");
    std::uint32_t w = 0, h = 0, rps = 0;
    std::uint16_t bps = 0, spp = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &rps);
    TIFFGetField(in, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rps);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    std::vector<std::uint8_t> buf(std::size_t(TIFFStripSize(in)));
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(in); ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(in, s, buf.data(), tmsize_t(buf.size()));
        EXPECT_GT(n, 0);
        EXPECT_EQ(TIFFWriteEncodedStrip(out, s, buf.data(), n), n);
    }
    TIFFClose(in);
    TIFFClose(out);
    return rawStrips(scratch);
}

// LZW strips are coded by our own coder: the bytes must be the library's,
// whatever the data does to the table (fills it, stalls the ratio check,
// makes long strings) and whatever the geometry.
TEST(TiffWrite, LzwStripsAreTheLibrarysBytes) {
    Fixture fx;
    TempDir tmp;
    for (int s : {kSetTif1BitCompression, kSetTif4BitCompression, kSetTif8BitCompression, kSetTif24BitCompression})
        SET_Set(s, 0);
    enum class Fill { Pattern, Random, Flat, FlatThenRandom, Stripes, Bands };
    struct Case {
        const char* name;
        int width, height, bits;
        Fill fill;
        int depth = 0;  // the depth class saved, when not the DIB's
    };
    const Case cases[] = {
        {"8-bit photo-like", 300, 200, 8, Fill::Pattern},
        {"1-bit, width not a multiple of 8", 37, 500, 1, Fill::Random},
        {"4-bit", 301, 90, 4, Fill::Pattern},
        {"24-bit", 250, 60, 24, Fill::Pattern},
        {"16-bit", 301, 50, 24, Fill::Pattern, 16},
        {"32-bit", 123, 40, 24, Fill::Random, 32},
        {"1x1", 1, 1, 8, Fill::Pattern},
        {"strips of one row", 5000, 3, 24, Fill::Random},
        {"random: full tables and ratio clears", 1000, 60, 8, Fill::Random},
        {"flat: long strings", 1200, 40, 8, Fill::Flat},
        {"flat then random", 1400, 40, 8, Fill::FlatThenRandom},
        {"stripes", 997, 45, 24, Fill::Stripes},
        // Rows of 40,000 bytes, flat and noisy by turns: the ratio checks
        // every 10,000 bytes find it worse and empty the table.
        {"bands: ratio checks clear", 40000, 2, 8, Fill::Bands},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dib d = test::patternDib(c.width, c.height, c.bits);
        if (c.bits == 1) {
            d.setColor(0, Rgb{0, 0, 0});  // a monochrome TIFF holds black and white only
            d.setColor(1, Rgb{255, 255, 255});
        }
        std::uint32_t seed = 12345;
        for (int y = 0; y < c.height; ++y) {
            std::span<std::uint8_t> row = d.row(std::uint32_t(y));
            for (std::size_t x = 0; x < row.size(); ++x) {
                seed = seed * 1103515245u + 12345u;
                const auto noise = std::uint8_t(seed >> 23);
                if (c.fill == Fill::Random) row[x] = noise;
                else if (c.fill == Fill::Flat) row[x] = 0x11;
                else if (c.fill == Fill::FlatThenRandom) row[x] = y < c.height / 2 ? 0x22 : noise;
                else if (c.fill == Fill::Stripes) row[x] = std::uint8_t((x / 7 + std::size_t(y) / 3) * 40);
                else if (c.fill == Fill::Bands) row[x] = (x / 10000) % 2 ? noise & 3 : 0x33;
            }
        }
        const std::string path = tmp.file("lzw.tif");
        const int depth = c.depth ? c.depth : c.bits;
        ASSERT_EQ(test::save(TIF_Write, path.c_str(), d, 1, 1, depth), 1) << errors(fx.ui);
        const auto ours = rawStrips(path);
        ASSERT_FALSE(ours.empty());
        EXPECT_EQ(ours, libtiffLzwStrips(path, tmp.file("ref.tif")));
        Loaded r = load(path);
        ASSERT_EQ(r.ok, 1) << errors(fx.ui);
        EXPECT_EQ(test::dibToRgb(r.dib), keptBy(test::dibToRgb(d), depth));
    }
}

TEST(TiffWrite, FieldsByLayout) {
    Fixture fx;
    TempDir tmp;
    SET_Set(kSetTif1BitCompression, 4);
    SET_Set(kSetTif24BitCompression, 0);
    // Monochrome: min-is-black when entry 0 is black, min-is-white when it
    // is white; the bits are the same in both.
    Dib black = test::patternDib(1024, 3, 1);
    black.setColor(0, Rgb{0, 0, 0});
    black.setColor(1, Rgb{255, 255, 255});
    Dib white = black.clone();
    white.setColor(0, Rgb{255, 255, 255});
    white.setColor(1, Rgb{0, 0, 0});
    ASSERT_EQ(test::save(TIF_Write, tmp.file("b.tif").c_str(), black, 0, 0, 1), 1);
    ASSERT_EQ(test::save(TIF_Write, tmp.file("w.tif").c_str(), white, 0, 0, 1), 1);
    EXPECT_EQ(fieldsOf(tmp.file("b.tif")).photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(fieldsOf(tmp.file("w.tif")).photometric, PHOTOMETRIC_MINISWHITE);
    Loaded b = load(tmp.file("b.tif")), w = load(tmp.file("w.tif"));
    EXPECT_EQ(0, std::memcmp(b.dib.bits(), w.dib.bits(), b.dib.rowBytes() * 3));
    // Strips of about 14 KB: 112 rows of a 1024-pixel monochrome image, 4 of a
    // 24-bit one; Group 4 codes one strip; rows wider than 14 KB, one row.
    EXPECT_EQ(fieldsOf(tmp.file("b.tif")).rowsPerStrip, 112u);
    ASSERT_EQ(test::save(TIF_Write, tmp.file("g4.tif").c_str(), black, 0, 1, 1), 1);
    EXPECT_EQ(fieldsOf(tmp.file("g4.tif")).compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(fieldsOf(tmp.file("g4.tif")).strips, 1u);
    Dib rgb = test::patternDib(1024, 9, 24);
    ASSERT_EQ(test::save(TIF_Write, tmp.file("c.tif").c_str(), rgb, 1, 1, 24), 1);
    EXPECT_EQ(fieldsOf(tmp.file("c.tif")).rowsPerStrip, 4u);
    EXPECT_EQ(fieldsOf(tmp.file("c.tif")).compression, COMPRESSION_LZW);
    Dib wide = test::patternDib(5000, 3, 24);
    ASSERT_EQ(test::save(TIF_Write, tmp.file("wide.tif").c_str(), wide, 1, 0, 24), 1) << errors(fx.ui);
    EXPECT_EQ(fieldsOf(tmp.file("wide.tif")).rowsPerStrip, 1u);
    // 32-bit: four samples, the first 0.
    ASSERT_EQ(test::save(TIF_Write, tmp.file("32.tif").c_str(), rgb, 1, 0, 32), 1);
    EXPECT_EQ(fieldsOf(tmp.file("32.tif")).spp, 4);
    // The color map holds the table's bytes times 256.
    Dib pal = test::patternDib(4, 2, 8, 3);
    pal.setColor(0, Rgb{255, 1, 0});
    ASSERT_EQ(test::save(TIF_Write, tmp.file("p.tif").c_str(), pal, 1, 0, 8), 1);
    TiffFields pf = fieldsOf(tmp.file("p.tif"));
    ASSERT_EQ(pf.red.size(), 256u);
    EXPECT_EQ(pf.red[0], 65280);
    EXPECT_EQ(pf.red[3], 0);  // past the DIB's table
    Loaded pl = load(tmp.file("p.tif"));
    EXPECT_EQ(pl.dib.color(0), (Rgb{255, 1, 0}));
}

TEST(TiffWrite, SettingsOutsideTheTableMeanLzw) {
    Fixture fx;
    TempDir tmp;
    Dib d = test::patternDib(9, 4, 8);
    SET_Set(kSetTif8BitCompression, 9);
    ASSERT_EQ(test::save(TIF_Write, tmp.file("a.tif").c_str(), d, 1, 1, 8), 1);
    EXPECT_EQ(fieldsOf(tmp.file("a.tif")).compression, COMPRESSION_LZW);
    // A fax scheme for a deeper image (only monochrome offers them) too.
    SET_Set(kSetTif8BitCompression, 4);
    ASSERT_EQ(test::save(TIF_Write, tmp.file("b.tif").c_str(), d, 1, 1, 8), 1) << errors(fx.ui);
    EXPECT_EQ(fieldsOf(tmp.file("b.tif")).compression, COMPRESSION_LZW);
    // Without "compressed" the setting is not consulted.
    ASSERT_EQ(test::save(TIF_Write, tmp.file("c.tif").c_str(), d, 1, 0, 8), 1);
    EXPECT_EQ(fieldsOf(tmp.file("c.tif")).compression, COMPRESSION_NONE);
}

TEST(TiffWrite, FailedSaveLeavesNoFile) {
    Fixture fx;
    TempDir tmp;
    Dib d = test::patternDib(9, 4, 8);
    const std::string path = tmp.file("missing/dir/x.tif");
    EXPECT_EQ(test::save(TIF_Write, path.c_str(), d, 1, 0, 8), 0);
    EXPECT_TRUE(shown(fx.ui, "Cannot open output file, check disk space"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A full disk (a file size limit here) while the strips go out, whether the
// data outgrows the stream's buffer or fits in it: the short write of the
// image data is told, and nothing is left behind.
TEST(TiffWrite, FullDiskIsAShortWrite) {
    TempDir tmp;
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (auto [width, height] : {std::pair{1500, 1000}, std::pair{600, 300}}) {
        SCOPED_TRACE(width);
        Fixture fx;
        SET_Set(kSetTif8BitCompression, 0);
        Dib d = test::patternDib(width, height, 8);
        std::uint32_t seed = 1;
        for (std::uint32_t y = 0; y < std::uint32_t(height); ++y)
            for (std::uint8_t& v : d.row(y)) v = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        const std::string path = tmp.file("full.tif");
        struct rlimit small = saved;
        small.rlim_cur = 65536;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const int ok = test::save(TIF_Write, path.c_str(), d, 1, 1, 8);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(ok, 0);
        EXPECT_TRUE(shown(fx.ui, "Error writing TIFF file, check disk space")) << errors(fx.ui);
        EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
    std::signal(SIGXFSZ, oldHandler);
}

TEST(TiffCli, ConvertWithCompressionNames) {
    TempDir tmp;
    Fixture fx;
    Dib d = test::patternDib(40, 10, 1);
    d.setColor(0, Rgb{0, 0, 0});
    d.setColor(1, Rgb{255, 255, 255});
    ASSERT_EQ(test::save(TIF_Write, tmp.file("in.tif").c_str(), d, 0, 0, 1), 1);
    for (auto [name, want] : std::initializer_list<std::pair<const char*, int>>{
             {"g4", COMPRESSION_CCITTFAX4}, {"g3", COMPRESSION_CCITTFAX3}, {"rle", COMPRESSION_CCITTRLE},
             {"lzw", COMPRESSION_LZW}, {"packbits", COMPRESSION_PACKBITS}, {"none", COMPRESSION_NONE}}) {
        SCOPED_TRACE(name);
        test::CliResult r = test::runCli({"convert", tmp.file("in.tif"), tmp.file("out.tif"), "--compress", name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fieldsOf(tmp.file("out.tif")).compression, want);
    }
}

}  // namespace
}  // namespace hm
