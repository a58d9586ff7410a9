/*
 * Checks two simple raster formats: GEN, a text line with width and height followed by raw red,
 * green, blue bytes, and HEX, a text file of tags, typed numbers and digits. Writer tests compare
 * the exact output, round trips send it back through the reader, and reader tests feed
 * hand-written text. That text goes through loadText, which puts it in a temporary file, runs the
 * given reader and gathers the return value, image, message and recorded depth. Failures are told
 * apart by message number, so each bad input must stop at its own check.
 */
#include <gtest/gtest.h>

#include <string>

#include "codecs/genhex.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using test::Fixture;
using test::TempDir;

struct Loaded {
    int ok = 0;
    Dib dib;
    std::string message;
    int bits = -1;
};

// The caller's Fixture is passed in because messages are collected there, and it is cleared first
// so an old message cannot be taken for this load's. The temporary file is gone on return;
// everything a test needs is in the result.
Loaded loadText(Fixture& fx, ReadFn proc, const std::string& text) {
    TempDir dir;
    std::string path = dir.file("t.hex");
    test::writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    Loaded l;
    fx.ui.clear();
    l.ok = test::load(proc, path, &l.dib);
    // Must be read right after the load, since the last record belongs to the latest one.
    l.bits = test::lastRecord().bitsPerPixel;
    if (!fx.ui.shown.empty()) l.message = fx.ui.shown.back().text;
    return l;
}

std::string textOf(const std::string& path) {
    auto b = test::readFile(path);
    return std::string(b.begin(), b.end());
}

TEST(GenCodec, RoundTripBottomRowFirst) {
    Fixture fx;
    TempDir dir;
    // A row of 13 pixels is 39 bytes, not a multiple of four, so padding copied from the Dib would
    // show in the size. The file must be 5 + 195 = 200 bytes.
    Dib rgb = test::patternDib(13, 5, 24);
    ASSERT_EQ(test::save(GEN_Write, dir.file("a.gen").c_str(), rgb, 1, 0, 24), 1);
    auto bytes = test::readFile(dir.file("a.gen"));
    const std::string head = "13 5\n";
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 5), head);
    ASSERT_EQ(bytes.size(), head.size() + 13 * 5 * 3);
    // The first pixel in the file is the bottom-left pixel, as red, green, blue.
    EXPECT_EQ(bytes[5], rgb.row(0)[2]);
    EXPECT_EQ(bytes[6], rgb.row(0)[1]);
    EXPECT_EQ(bytes[7], rgb.row(0)[0]);
    Dib back;
    ASSERT_EQ(test::load(GEN_Read, dir.file("a.gen").c_str(), &back), 1) << fx.ui.lastText();
    EXPECT_EQ(back.bytes(), rgb.bytes());

    // Palette images are written through their palette.
    for (int bits : {1, 4, 8}) {
        Dib pal = test::patternDib(9, 3, bits);
        // The saved file holds three bytes per pixel whatever the depth of the source, so the
        // result is compared by color.
        ASSERT_EQ(test::save(GEN_Write, dir.file("p.gen").c_str(), pal, 1, 0, 24), 1);
        ASSERT_EQ(test::load(GEN_Read, dir.file("p.gen").c_str(), &back), 1);
        EXPECT_EQ(test::maxDifference(test::dibToRgb(back), test::dibToRgb(pal)), 0) << bits;
    }
}

TEST(GenCodec, BadHeaders) {
    Fixture fx;
    struct Case {
        const char* what;
        std::string text;
        MessageId id;
    };
    // A 4 by 4 image needs 48 pixel bytes and the third case has 47. Numbers too large to hold do
    // not count as a bad header; the load fails later, for lack of pixels, with 9477 instead of
    // 9476.
    for (const Case& c : {Case{"no numbers", "x y\n", 9476}, Case{"zero width", "0 4\n", 9476},
                          Case{"short pixels", "4 4\n" + std::string(47, 'a'), 9477},
                          Case{"saturated size", "99999999999999999999 99999999999999\n", 9477}}) {
        Loaded l = loadText(fx, GEN_Read, c.text);
        EXPECT_EQ(l.ok, 0) << c.what;
        EXPECT_EQ(l.message, ERR_MessageText(c.id, {std::string("GEN")})) << c.what;
    }
}

TEST(HexCodec, WriterLayout) {
    Fixture fx;
    TempDir dir;
    // Ten 1-bit pixels fill one byte and two bits of the next. The writer puts out those 2 bytes
    // as 4 digits and leaves out the rest of the Dib row.
    Dib d = DIB_Create(10, 2, 1, 2).take();
    d.setColor(0, Rgb{0x12, 0xAB, 0x00});
    d.setColor(1, Rgb{0xFF, 0xFF, 0xFE});
    d.topRow(0)[0] = 0xC3;
    d.topRow(0)[1] = 0x40;
    // The second byte of this row is not set, and the expected 0100 relies on DIB_Create having
    // zeroed it.
    d.topRow(1)[0] = 0x01;
    ASSERT_EQ(test::save(HEX_Write, dir.file("a.hex").c_str(), d, 1, 0, 1), 1);
    EXPECT_EQ(textOf(dir.file("a.hex")),
              "WIDTH\t\t10\r\nHEIGHT\t\t2\r\nBITSPERPIXEL\t1\r\n\r\n"
              "COLORMAP H\r\n\t12 AB 00\r\n\tFF FF FE\r\n\r\n"
              "IMAGE H\r\n\tC340\r\n\t0100\r\n");

    // A 24-bit image has no map; rows are the DIB row's bytes in order.
    Dib rgb = DIB_Create(1, 1, 24, 0).take();
    // Blue comes first here, so the file reads 0102A3 with red last, the reverse of GEN's order.
    rgb.row(0)[0] = 1, rgb.row(0)[1] = 2, rgb.row(0)[2] = 0xA3;
    ASSERT_EQ(test::save(HEX_Write, dir.file("b.hex").c_str(), rgb, 1, 0, 24), 1);
    EXPECT_EQ(textOf(dir.file("b.hex")), "WIDTH\t\t1\r\nHEIGHT\t\t1\r\nBITSPERPIXEL\t24\r\n\r\nIMAGE H\r\n\t0102A3\r\n");

    // A table shorter than 2^bits is padded so the reader finds the image.
    Dib shortTable = DIB_Create(3, 1, 4, 3).take();
    ASSERT_EQ(test::save(HEX_Write, dir.file("c.hex").c_str(), shortTable, 1, 0, 4), 1);
    Dib back;
    ASSERT_EQ(test::load(HEX_Read, dir.file("c.hex").c_str(), &back), 1) << fx.ui.lastText();
    // The table had 3 colors and comes back with 2^4 = 16.
    EXPECT_EQ(back.numColors(), 16u);
}

TEST(HexCodec, RoundTrips) {
    Fixture fx;
    TempDir dir;
    // Odd widths: 1-bit and 4-bit rows end inside a byte.
    // A width of 96 is written "WIDTH\t\t96": its first digit stands where
    // the type letter goes.
    for (auto [w, bits] : {std::pair{13, 1}, {7, 4}, {11, 8}, {5, 24}, {96, 8}}) {
        Dib src = test::patternDib(w, 9, bits);
        ASSERT_EQ(test::save(HEX_Write, dir.file("r.hex").c_str(), src, 1, 0, bits), 1);
        Dib back;
        ASSERT_EQ(test::load(HEX_Read, dir.file("r.hex").c_str(), &back), 1) << bits << ": " << fx.ui.lastText();
        // Compares whole buffers, so the unused bits at the end of a row and any row padding must
        // match too.
        EXPECT_EQ(back.bytes(), src.bytes()) << bits;
    }
}

TEST(HexCodec, ReaderRules) {
    Fixture fx;
    // Lower-case tag names, comments, a digit in place of the type letter,
    // binary digits with a final partial byte, and the 16-level gray ramp.
    Loaded l = loadText(fx, HEX_Read,
                        "width H A ; ten pixels\nheight 2\nBitsPerPixel D 4\n"
                        "IMAGE B\n0001 0010 0011 0100 0101 0110 0111 1000 1001 1010\n"
                        "1111 1110 1101 1100 1011 1010 1001 1000 0111 0110\n");
    // Hex A makes the width 10, and the text after the semicolon is skipped to the end of the
    // line. Ten pixels of 4 bits are 40 bits, which is the ten groups on each image line.
    ASSERT_EQ(l.ok, 1) << l.message;
    ASSERT_EQ(l.dib.bitCount(), 4);
    EXPECT_EQ(l.dib.width(), 10u);
    // Without a map the 16 grays are spaced 255 / 15 = 17 apart, so color 5 is 85.
    EXPECT_EQ(l.dib.color(5), (Rgb{85, 85, 85}));
    // Two groups form a byte, the first one in the high half: 0001 0010 is 0x12. The first line of
    // digits is the top row.
    EXPECT_EQ(l.dib.topRow(0)[0], 0x12);
    EXPECT_EQ(l.dib.topRow(0)[4], 0x9A);
    EXPECT_EQ(l.dib.topRow(1)[4], 0x76);
    EXPECT_EQ(l.bits, 4);

    // A map read before BITSPERPIXEL takes 2^8 entries; the image uses the
    // first 2^bits of them.
    std::string map = "COLORMAP D";
    // Entry i is red i, green 0, blue 255 - i, so each entry is different and entry 1 must come
    // back as 1, 0, 254.
    for (int i = 0; i < 256; ++i) map += " " + std::to_string(i) + " 0 " + std::to_string(255 - i);
    // Hex 40 is 0100 0000; with a width of 2 the pixels are 0 and 1.
    l = loadText(fx, HEX_Read, map + "\nWIDTH H 2 HEIGHT H 1 BITSPERPIXEL H 1 IMAGE H 40\n");
    ASSERT_EQ(l.ok, 1) << l.message;
    ASSERT_EQ(l.dib.numColors(), 2u);
    EXPECT_EQ(l.dib.color(1), (Rgb{1, 0, 254}));

    // A blank line right after a value is harmless; one after a comment
    // (white space that started elsewhere) ends the load.
    l = loadText(fx, HEX_Read, "WIDTH H 1\r\n\r\nHEIGHT H 1\r\nIMAGE H\r\n\t07\r\n");
    ASSERT_EQ(l.ok, 1) << l.message;
    l = loadText(fx, HEX_Read, "WIDTH H 1 ; one\r\n\r\nHEIGHT H 1\r\nIMAGE H\r\n\t07\r\n");
    EXPECT_EQ(l.ok, 0);
    EXPECT_EQ(l.message, STR_Load(9216));

    struct Case {
        const char* what;
        std::string text;
        MessageId id;
    };
    // Completes a file that would load if its beginning were good: one row and one byte of pixels,
    // enough for width 1 at the 8 bits used when BITSPERPIXEL is absent.
    const std::string tail = " HEIGHT H 1 IMAGE H 00\n";
    // Similar faults have separate numbers: a width given as 0 is 9223 and a width not given is
    // 9230, so the reader has to tell the two apart. Short data and a bad hex digit share 9222:
    // two rows of one byte need 4 digits and that case has 3. The saturated width also ends as
    // 9222, after its number has been accepted.
    for (const Case& c : {
             Case{"long tag name", std::string(51, 'W') + " H 1" + tail, 9216},
             Case{"no IMAGE tag", "WIDTH H 1 HEIGHT H 1", 9216},
             Case{"unknown tag", "DEPTH H 1" + tail, 9218},
             Case{"lower-case type letter", "WIDTH h 1" + tail, 9219},
             Case{"digit 0 as type", "WIDTH 0" + tail, 9219},
             Case{"octal value", "WIDTH O 1" + tail, 9221},
             Case{"decimal image", "WIDTH H 1 HEIGHT H 1 IMAGE D 0\n", 9221},
             Case{"width 0", "WIDTH H 0" + tail, 9223},
             Case{"height 0", "WIDTH H 1 HEIGHT D 0 IMAGE H 00", 9224},
             Case{"bits 0", "BITSPERPIXEL H 0" + tail, 9225},
             Case{"bits 3", "BITSPERPIXEL H 3" + tail, 9226},
             Case{"map in a 24-bit image", "BITSPERPIXEL D 24 COLORMAP H 1 2 3" + tail, 9227},
             Case{"no width", "HEIGHT H 1 IMAGE H 00", 9230},
             Case{"no height", "WIDTH H 1 IMAGE H 00", 9231},
             Case{"bad hex digit", "WIDTH H 1 HEIGHT H 1 IMAGE H 0G", 9222},
             Case{"hex data short", "WIDTH H 1 HEIGHT H 2 IMAGE H 00 0", 9222},
             Case{"bad binary digit", "WIDTH H 1 HEIGHT H 1 BITSPERPIXEL H 1 IMAGE B 2", 9220},
             Case{"saturated width", "WIDTH D 999999999999999999999999" + tail, 9222},
         }) {
        Loaded f = loadText(fx, HEX_Read, c.text);
        EXPECT_EQ(f.ok, 0) << c.what;
        EXPECT_EQ(f.message, STR_Load(c.id)) << c.what;
    }
}

TEST(GenHexCodec, RegistryRows) {
    Fixture fx;
    // Compares function addresses, so the registry must lead to the very functions tested above.
    EXPECT_EQ(FMT_Entry(kFmtGen)->read, &GEN_Read);
    EXPECT_EQ(FMT_Entry(kFmtGen)->write, &GEN_Write);
    EXPECT_EQ(FMT_Entry(kFmtHex)->read, &HEX_Read);
    EXPECT_EQ(FMT_Entry(kFmtHex)->write, &HEX_Write);
}

}  // namespace
}  // namespace hm
