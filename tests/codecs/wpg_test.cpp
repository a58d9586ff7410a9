/*
 * Exercises WPG_Read and WPG_Write on whole files in a temporary directory. The reading tests
 * build small files by hand or take them from the corpus, load them, and compare the pixels, the
 * colors or the message that the Fixture recorded. The writing tests save a pattern picture and
 * then either load it back or check bytes at known offsets. Hand-built files carry bitmap records
 * of type 11 while the writer is expected to emit type 20, so the reader's handling of type 20 is
 * reached through the round trips.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/wpg.h"
#include "formats/loadinfo.h"
#include "platform/bytes.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using test::Fixture;
using test::TempDir;

// A version 1 file with one type 1 bitmap record holding `rows` (already
// packet coded), and optionally a color map.
std::vector<std::uint8_t> wpgFile(std::uint16_t w, std::uint16_t h, std::uint16_t depth,
                                  const std::vector<std::uint8_t>& rows, const std::vector<Rgb>& map = {}) {
    ByteWriter f;
    f.bytes(std::vector<std::uint8_t>{0xFF, 'W', 'P', 'C'});
    f.u32le(16);
    f.bytes(std::vector<std::uint8_t>{1, 22, 1, 0, 0, 0, 0, 0});
    // The page width and height in the start record stay 0; the bitmap record below carries the
    // picture's own size.
    f.bytes(std::vector<std::uint8_t>{15, 6, 1, 0, 0, 0, 0, 0});
    if (!map.empty()) {
        f.u8(14);
        // A length byte of 0xFF means that the real length follows as 16 bits. It is used here
        // however short the body is.
        f.u8(0xFF);
        f.u16le(std::uint16_t(4 + 3 * map.size()));
        f.u16le(0);
        f.u16le(std::uint16_t(map.size()));
        for (Rgb c : map) f.bytes(std::vector<std::uint8_t>{c.r, c.g, c.b});
    }
    f.u8(11);
    f.u8(0xFF);
    // Ten bytes are the five words below. The cast keeps 16 bits, so `rows` must not exceed 65525
    // bytes.
    f.u16le(std::uint16_t(10 + rows.size()));
    for (std::uint16_t v : {w, h, depth, std::uint16_t(75), std::uint16_t(75)}) f.u16le(v);
    f.bytes(rows);
    f.u8(16);
    f.u8(0);
    return f.buffer();
}

// Starts as a failure with an empty picture, the state the refusal cases expect to find after a
// load.
struct Loaded {
    int ok = 0;
    Dib dib;
};

Loaded load(const std::string& path) {
    Loaded r;
    r.ok = test::load(WPG_Read, path.c_str(), &r.dib);
    return r;
}

TEST(WpgRead, PacketsAndRepeats) {
    Fixture fx;
    TempDir tmp;
    // 8-bit, 4 wide, 6 high: a literal row, three repeats of it, a run row
    // (0x84 v), a row of 0xFF bytes (0x80 n).
    std::vector<std::uint8_t> rows = {0x04, 1, 2, 3, 4, 0x00, 0x03, 0x84, 9, 0x80, 4};
    test::writeFile(tmp.file("a.wpg"), wpgFile(4, 6, 8, rows));
    Loaded r = load(tmp.file("a.wpg"));
    ASSERT_EQ(r.ok, 1) << (fx.ui.shown.empty() ? "" : fx.ui.lastText());
    // Row 0 is the literal and rows 1 to 3 its repeats, so the count 3 means three further copies,
    // not three rows in all.
    for (std::uint32_t y = 0; y < 4; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(r.dib.topRow(y)[0], 1);
        EXPECT_EQ(r.dib.topRow(y)[3], 4);
    }
    EXPECT_EQ(r.dib.topRow(4)[2], 9);
    EXPECT_EQ(r.dib.topRow(5)[1], 0xFF);
    // No color map: the gray ramp of the depth.
    EXPECT_EQ(r.dib.color(200), (Rgb{200, 200, 200}));
}

TEST(WpgRead, ColorMapFromItsFirstIndex) {
    Fixture fx;
    TempDir tmp;
    // Eight 1-bit pixels fill one byte, so the row is a single literal packet of length 1. The map
    // has three colors where this depth can index two.
    test::writeFile(tmp.file("m.wpg"), wpgFile(8, 1, 1, {0x01, 0xF0}, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}));
    Loaded r = load(tmp.file("m.wpg"));
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.dib.color(0), (Rgb{10, 20, 30}));
    EXPECT_EQ(r.dib.color(1), (Rgb{40, 50, 60}));  // the third entry is dropped
    EXPECT_EQ(r.dib.topRow(0)[0], 0xF0);
}

TEST(WpgRead, Refusals) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* message;  // "" for a failure without a message
    };
    // The start record's six body bytes end before the last two zeros, which then frame as an
    // empty record of type 0 ahead of the end record.
    std::vector<std::uint8_t> noBitmap = {0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 22, 1, 0, 0, 0, 0, 0, 15, 6,
                                          1,    0,   0,   0,   0,  0, 0, 0, 16, 0};
    std::vector<std::uint8_t> v2 = wpgFile(4, 1, 8, {0x04, 1, 2, 3, 4});
    // Byte 10 is the version number in the 16-byte header; the records after it keep their version
    // 1 form.
    v2[10] = 2;
    std::vector<std::uint8_t> cut = wpgFile(4, 2, 8, {0x04, 1, 2, 3, 4, 0x04, 1});
    // Drops just the two-byte end record, so the file stops inside the second row, whose packet
    // claims 4 bytes and has 1.
    cut.resize(cut.size() - 2);
    // The 2-bit and 3-bit rows have the byte counts their widths need (4 x 2 bits = 1 byte, 4 x 3
    // bits = 12 bits, so 2 bytes), which leaves the depth as the reason for refusal. The two
    // overlong packets supply 5 bytes to a 4-byte row.
    const std::vector<Case> cases = {
        {"bad magic", {0xFF, 'W', 'P', 'D', 16, 0, 0, 0, 1, 22, 1, 0, 0, 0, 0, 0}, "Not a legal WPG file"},
        {"no bitmap", noBitmap, "This WPG file does not contain a RASTER image"},
        {"2-bit bitmap", wpgFile(4, 1, 2, {0x01, 0x1B}), "Unsupported WPG format"},
        {"3-bit bitmap", wpgFile(4, 1, 3, {0x02, 0, 0}), "Illegal or Unsupported WPG file format"},
        // Version 2 records are coded differently: read so, this one holds no bitmap.
        {"version 2", v2, "This WPG file does not contain a RASTER image"},
        {"packet past the row", wpgFile(4, 1, 8, {0x05, 1, 2, 3, 4, 5}), "Error decompressing WPG file, cannot load"},
        {"run past the row", wpgFile(4, 1, 8, {0x85, 7}), "Error decompressing WPG file, cannot load"},
        {"repeat of 0", wpgFile(4, 2, 8, {0x04, 1, 2, 3, 4, 0x00, 0x00}), ""},
        {"truncated", cut, "Incomplete WPG file, cannot load"},
        {"claims more rows than it holds", wpgFile(4, 60000, 8, {0x04, 1, 2, 3, 4}),
         "Incomplete WPG file, cannot load"},
    };
    Fixture fx;
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The Fixture is shared by the cases; without clearing, the count of one message would
        // include earlier ones.
        fx.ui.clear();
        test::writeFile(tmp.file("x.wpg"), c.file);
        Loaded r = load(tmp.file("x.wpg"));
        EXPECT_EQ(r.ok, 0);
        EXPECT_FALSE(r.dib);
        if (*c.message) {
            ASSERT_EQ(fx.ui.shown.size(), 1u);
            EXPECT_EQ(fx.ui.shown[0].text, c.message);
        } else {
            EXPECT_TRUE(fx.ui.shown.empty());
        }
    }
}

TEST(WpgRead, CorpusFiles) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    // Neither file holds a version 1 bitmap: one is a vector drawing (drawn),
    // the other a version 2 file (its bitmap read).
    const std::pair<const char*, std::uint32_t> cases[] = {{"exif_WPG.wpg", 592}, {"im_input.wpg", 32}};
    for (auto [name, width] : cases) {
        SCOPED_TRACE(name);
        fx.ui.clear();
        Loaded r = load(test::corpusDir() + "/wpg/" + name);
        ASSERT_EQ(r.ok, 1) << (fx.ui.shown.empty() ? "" : fx.ui.lastText());
        EXPECT_EQ(r.dib.width(), width);
        EXPECT_TRUE(fx.ui.shown.empty());
    }
}

TEST(WpgWrite, RoundTripsAreExact) {
    Fixture fx;
    TempDir tmp;
    for (int bits : {1, 4, 8}) {
        // Widths 1 and 10 leave padding in the rows; 300 pixels at 8 bits exceed the 127 bytes of
        // one packet and must be split.
        for (int width : {1, 10, 300}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
            Dib d = test::patternDib(width, 7, bits);
            const std::string path = tmp.file("r.wpg");
            ASSERT_EQ(test::save(WPG_Write, path.c_str(), d, 1, 1, bits), 1);
            Loaded r = load(path);
            ASSERT_EQ(r.ok, 1) << (fx.ui.shown.empty() ? "" : fx.ui.lastText());
            EXPECT_EQ(r.dib.bitCount(), bits);
            EXPECT_EQ(test::dibToRgb(r.dib), test::dibToRgb(d));
            // Equal pixels do not prove equal palettes, since unused or reordered entries would go
            // unnoticed, so each of the 2, 16 or 256 entries is compared too.
            for (std::uint32_t i = 0; i < (1u << bits); ++i) EXPECT_EQ(r.dib.color(i), d.color(i));
        }
    }
}

TEST(WpgWrite, FileLayout) {
    Fixture fx;
    TempDir tmp;
    // 300 pixels of 8 bits: rows of packets of 127, 127 and 46 bytes.
    Dib d = test::patternDib(300, 2, 8);
    ASSERT_EQ(test::save(WPG_Write, tmp.file("a.wpg").c_str(), d, 1, 1, 8), 1);
    std::vector<std::uint8_t> f = test::readFile(tmp.file("a.wpg"));
    const std::vector<std::uint8_t> head = {0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 22, 1, 0, 0, 0, 0, 0};
    ASSERT_GT(f.size(), 16u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
    // Start record: the picture in 1200ths of an inch at 96 pixels per inch.
    EXPECT_EQ(f[16], 15);
    EXPECT_EQ(f[17], 6);
    // The start record begins at 16 and its body at 18, with the width two bytes in: 300 * 1200 /
    // 96 = 3750, and for the height 25.
    EXPECT_EQ(loadU16le(&f[20]), 300 * 1200 / 96);
    EXPECT_EQ(loadU16le(&f[22]), 2 * 1200 / 96);
    // Color map: 3 * 256 + 4 bytes, first 0, count 256.
    EXPECT_EQ(f[24], 14);
    EXPECT_EQ(f[25], 0xFF);
    EXPECT_EQ(loadU16le(&f[26]), 772);
    EXPECT_EQ(loadU16le(&f[30]), 256);
    // Header and start record take 24 bytes, the color map's type and length 4, its body 772, so
    // the bitmap record starts at 800.
    const std::size_t bm = 24 + 4 + 772;
    EXPECT_EQ(f[bm], 20);
    EXPECT_EQ(f[bm + 1], 0xFF);
    // In the long form the first word holds the high part, with its top bit masked off as a
    // marker, and the second word the low part.
    const std::uint32_t length = (std::uint32_t(loadU16le(&f[bm + 2]) & 0x7FFF) << 16) | loadU16le(&f[bm + 4]);
    // A 20-byte bitmap header, then two rows of 300 bytes with 3 count bytes each: 626.
    EXPECT_EQ(length, 20u + 2 * (300 + 3));
    EXPECT_EQ(loadU16le(&f[bm + 6 + 10]), 300);  // width after rotation and box
    EXPECT_EQ(loadU16le(&f[bm + 6 + 14]), 8);
    EXPECT_EQ(loadU16le(&f[bm + 6 + 16]), 96);
    const std::size_t rows = bm + 6 + 20;
    EXPECT_EQ(f[rows], 127);
    // Each full packet takes 128 bytes with its count byte, so the counts lie at 0, 128 and 256
    // from the row start.
    EXPECT_EQ(f[rows + 128], 127);
    EXPECT_EQ(f[rows + 256], 46);
    EXPECT_EQ(f.size(), rows + length - 20 + 2);
    EXPECT_EQ(f[f.size() - 2], 16);

    // 4-bit rows are padded to 32 bits: 10 pixels take 8 bytes.
    Dib n = test::patternDib(10, 1, 4);
    ASSERT_EQ(test::save(WPG_Write, tmp.file("b.wpg").c_str(), n, 1, 1, 4), 1);
    std::vector<std::uint8_t> g = test::readFile(tmp.file("b.wpg"));
    // Sixteen colors make a map body of 3 * 16 + 4 = 52 bytes. The offsets 6 and 20 are the same
    // as above, so the long length form is expected even for this short record.
    const std::size_t bm4 = 24 + 4 + 52;
    EXPECT_EQ(g[bm4 + 6 + 20], 8);
}

TEST(WpgWrite, FailedSaveLeavesNoFile) {
    Fixture fx;
    TempDir tmp;
    // The directory "no" does not exist, so opening the output fails. The final check also rules
    // out that the directory was created on the way.
    EXPECT_EQ(test::save(WPG_Write, tmp.file("no/x.wpg").c_str(), test::patternDib(4, 4, 8), 1, 1, 8), 0);
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, "Cannot open output file, check disk space");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
}  // namespace hm
