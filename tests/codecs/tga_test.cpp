/*
 * Checks TGA reading and writing by comparing exact file bytes, round trips, and files exchanged
 * with other programs. Reader tests describe a header, append map and pixel bytes by hand, and
 * load the result through a temporary file; writer tests save a generated image and inspect the
 * bytes or read them back. Whole images are compared as RGB, which hides differences in bit depth
 * and row order between two bitmaps. The fixture collects the messages shown and supplies queued
 * answers, so tests that count messages start from a new or cleared one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "codecs/tga.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "tests/codecs/peer_support.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The defaults describe an uncompressed 24-bit image of one pixel without a color map, so a test
// sets just the fields it is about. Nothing keeps the fields consistent, and the error tests use
// that to build contradictory headers.
struct TgaHeader {
    std::uint8_t mapType = 0, type = 2;
    std::uint16_t mapOrigin = 0, mapLength = 0;
    std::uint8_t mapEntryBits = 0;
    std::uint16_t width = 1, height = 1;
    std::uint8_t depth = 24, descriptor = 0;
};

// Writes the 18 header bytes field by field, because the struct in memory contains padding that
// the file must not have. The ID length and both image origins are fixed at 0, so `rest` starts
// right after the header: first the map, if there is one, then the pixels.
Bytes tgaFile(const TgaHeader& h, const Bytes& rest) {
    ByteWriter w;
    w.u8(0);
    w.u8(h.mapType);
    w.u8(h.type);
    w.u16le(h.mapOrigin);
    w.u16le(h.mapLength);
    w.u8(h.mapEntryBits);
    w.u16le(0);
    w.u16le(0);
    w.u16le(h.width);
    w.u16le(h.height);
    w.u8(h.depth);
    w.u8(h.descriptor);
    w.bytes(rest);
    return w.buffer();
}

struct Loaded {
    int ok = 0;
    Dib dib;
};

Loaded loadTga(const test::TempDir& dir, const Bytes& file) {
    const std::string path = dir.file("in.tga");
    test::writeFile(path, file);
    // The format is chosen before loading, since a TGA header starts with no signature to
    // recognize it by.
    FMT_SetLoadFormat(kFmtTga);
    Loaded l;
    l.ok = test::loadFile(path, &l.dib);
    return l;
}

// Saves to a fixed name that callers open again as out.tga, so each save replaces the last. The
// check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value;
// after a failed save the read still runs.
Bytes saveTga(const test::TempDir& dir, const Dib& dib, int isColor, int compressed, int depth) {
    const std::string path = dir.file("out.tga");
    EXPECT_EQ(test::save(TGA_Write, path.c_str(), dib, isColor, compressed, depth), 1);
    return test::readFile(path);
}

TEST(TgaWriter, PacketTable) {
    // One row of 8-bit indices; the packets follow the 18-byte header and the
    // 256-entry color map.
    struct Case {
        const char* what;
        Bytes row;
        Bytes packets;
    };
    Bytes run130(130, 7);
    // The low seven bits of a packet's first byte hold the count less one, and the top bit marks a
    // run. 0xFF is therefore a run of 128, the longest possible, and the two pixels left over go
    // out raw after 0x01.
    Bytes run128then2 = {0xFF, 7, 0x01, 7, 7};
    const Case cases[] = {
        {"130 equal: a run of 128 and a raw pair", run130, run128then2},
        {"a b c d: one raw packet", {1, 2, 3, 4}, {0x03, 1, 2, 3, 4}},
        {"a b b c: raw, run, raw", {1, 2, 2, 3}, {0x00, 1, 0x81, 2, 0x00, 3}},
        {"a: raw", {9}, {0x00, 9}},
        {"a a: two pixels are always raw", {9, 9}, {0x01, 9, 9}},
        {"a a a: run", {9, 9, 9}, {0x82, 9}},
        {"a b c c c", {1, 2, 3, 3, 3}, {0x01, 1, 2, 0x82, 3}},
    };
    test::TempDir dir;
    test::Fixture fx;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dib dib = DIB_Create(std::int64_t(c.row.size()), 1, 8, 256).take();
        std::memcpy(dib.row(0).data(), c.row.data(), c.row.size());
        const Bytes f = saveTga(dir, dib, 1, 1, 8);
        // The size must be right before the next line steps over the header and the 256 * 3 map
        // bytes; with a shorter file that iterator would pass the end.
        ASSERT_EQ(f.size(), 18 + 768 + c.packets.size());
        EXPECT_EQ(Bytes(f.begin() + 18 + 768, f.end()), c.packets);
    }
    // True-color pixels are equal when their three bytes are, before a
    // reduction to 16 bits could make neighbours equal.
    Dib dib = DIB_Create(3, 1, 24, 0).take();
    const std::uint8_t px[9] = {8, 8, 8, 9, 9, 9, 8, 8, 8};
    std::memcpy(dib.row(0).data(), px, 9);
    const Bytes f = saveTga(dir, dib, 1, 1, 16);
    // Both 8 and 9 become level 1 in five bits, so all three pixels are stored as 0x0421. The
    // single raw packet of three (0x02) shows that runs were sought in the 24-bit pixels. There is
    // no map here, so packets start at byte 18.
    EXPECT_EQ(Bytes(f.begin() + 18, f.end()), (Bytes{0x02, 0x21, 0x04, 0x21, 0x04, 0x21, 0x04}));
}

TEST(TgaWriter, HeaderPerRequest) {
    struct Case {
        int bits, isColor, compressed, depth;
        std::uint8_t mapType, type;
        std::uint16_t mapLength;
        std::uint8_t fileDepth;
    };
    // Packets add 8 to the type. An 8-bit image keeps its 256-entry map even when saved as gray
    // (types 3 and 11), and a 24-bit image has no map at any of its depths.
    const Case cases[] = {
        {8, 1, 0, 8, 1, 1, 256, 8},   {8, 1, 1, 8, 1, 9, 256, 8},     {8, 0, 0, 8, 1, 3, 256, 8},
        {8, 0, 1, 8, 1, 11, 256, 8},  {24, 1, 0, 16, 0, 2, 0, 16},    {24, 1, 1, 16, 0, 10, 0, 16},
        {24, 1, 0, 24, 0, 2, 0, 24},  {24, 1, 1, 32, 0, 10, 0, 32},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "/" + std::to_string(c.depth) + " type " + std::to_string(c.type));
        test::Fixture fx;
        Dib dib = test::patternDib(5, 3, c.bits);
        const Bytes f = saveTga(dir, dib, c.isColor, c.compressed, c.depth);
        ASSERT_GE(f.size(), 18u);
        EXPECT_EQ(f[0], 0);
        EXPECT_EQ(f[1], c.mapType);
        EXPECT_EQ(f[2], c.type);
        EXPECT_EQ(loadU16le(&f[3]), 0);
        EXPECT_EQ(loadU16le(&f[5]), c.mapLength);
        // The map entry size is 24 even when the map length is 0. The descriptor checked below is
        // likewise 0 throughout, so a 32-bit file declares no attribute bits and its rows are
        // stored bottom first.
        EXPECT_EQ(f[7], 24);
        EXPECT_EQ(loadU16le(&f[12]), 5);
        EXPECT_EQ(loadU16le(&f[14]), 3);
        EXPECT_EQ(f[16], c.fileDepth);
        EXPECT_EQ(f[17], 0);
        if (c.mapLength) {
            const Rgb e = dib.color(2);
            // Entry 2 starts 2 * 3 = 6 bytes after the header, with blue first.
            EXPECT_EQ((Bytes{f[18 + 6], f[18 + 7], f[18 + 8]}), (Bytes{e.b, e.g, e.r}));
        }
        if (!c.compressed) {
            // Rows are not padded and nothing follows the pixels. At 16 bits that makes 18 + 0 + 5
            // * 3 * 16 / 8 = 48 bytes; at 8 bits it makes 18 + 768 + 15 = 801.
            EXPECT_EQ(f.size(), 18 + 3u * c.mapLength + 5u * 3u * c.fileDepth / 8u);
        }
    }
}

// A 24-bit pattern whose channels are 5-bit levels widened to 8 bits, as a
// 16-bit file reads back.
Dib pattern16(int w, int h) {
    Dib d = test::patternDib(w, h, 24);
    for (std::uint32_t y = 0; y < d.height(); ++y)
        for (std::size_t i = 0; i < d.rowBytes(); ++i) {
            // For example, 200 becomes level 25, which widens to 200 | 6 = 206. Reducing 206 gives
            // 25 again, so a save at 16 bits loses nothing.
            const unsigned v = d.row(y)[i] >> 3;
            d.row(y)[i] = std::uint8_t(v << 3 | v >> 2);
        }
    return d;
}

TEST(TgaWriter, RoundTripsEveryDepth) {
    test::TempDir dir;
    for (int compressed : {0, 1}) {
        for (int depth : {8, 16, 24, 32}) {
            // Widths 130 and 300 exceed the 128 pixels one packet can hold, so a row has to be
            // split; 1 and 3 cover very short rows.
            for (int width : {1, 3, 130, 300}) {
                SCOPED_TRACE(std::to_string(depth) + " bits, width " + std::to_string(width) +
                             (compressed ? ", packets" : ""));
                test::Fixture fx;
                // The source must survive the chosen depth unchanged, because the comparison below
                // allows no difference. Only the 16-bit case needs the reduced pattern; 32-bit
                // files are saved from a 24-bit image and also read back as 24-bit.
                Dib dib = depth == 8 ? test::patternDib(width, 5, 8) : depth == 16 ? pattern16(width, 5)
                                                                                   : test::patternDib(width, 5, 24);
                saveTga(dir, dib, 1, compressed, depth);
                Dib back;
                ASSERT_EQ(test::load(TGA_Read, dir.file("out.tga").c_str(), &back), 1);
                EXPECT_EQ(back.bitCount(), depth == 8 ? 8 : 24);
                EXPECT_EQ(test::maxDifference(test::dibToRgb(back), test::dibToRgb(dib)), 0);
                EXPECT_TRUE(fx.ui.shown.empty());
                // The record gives the depth of the file, not of the bitmap: 32 here goes with a
                // 24-bit image.
                EXPECT_EQ(test::lastRecord().bitsPerPixel, depth);
                EXPECT_EQ(test::lastRecord().compressed, compressed);
            }
        }
    }
    // A gray request: written as type 3 with its map, read back through the map.
    test::Fixture fx;
    Dib gray = DIB_Create(4, 2, 8, 256).take();
    for (std::uint32_t i = 0; i < 256; ++i) gray.setColor(i, {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    for (std::uint32_t x = 0; x < 4; ++x) gray.row(0)[x] = std::uint8_t(60 * x);
    // Gray with packets is the request that HeaderPerRequest expects as type 11. The map is a gray
    // ramp in which entry i is level i, so an index and its gray level are the same number.
    saveTga(dir, gray, 0, 1, 8);
    Dib back;
    ASSERT_EQ(test::load(TGA_Read, dir.file("out.tga").c_str(), &back), 1);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(back), test::dibToRgb(gray)), 0);
}

TEST(TgaWriter, PeerReadsWhatWeWrite) {
    if (!test::havePeer("convert")) GTEST_SKIP() << "ImageMagick not installed";
    test::TempDir dir;
    for (int compressed : {0, 1}) {
        for (int depth : {8, 16, 24, 32}) {
            SCOPED_TRACE(std::to_string(depth) + (compressed ? " packets" : ""));
            test::Fixture fx;
            Dib dib = depth == 8 ? test::patternDib(41, 13, 8) : depth == 16 ? pattern16(41, 13)
                                                                             : test::patternDib(41, 13, 24);
            saveTga(dir, dib, 1, compressed, depth);
            const std::string png = dir.file("peer.png");
            // The peer widens 5-bit channels by repeating their top bits.
            auto got = test::peerDecode(
                "convert " + dir.file("out.tga") + " -auto-orient -alpha off -type TrueColor PNG24:" + png, png);
            ASSERT_TRUE(got);
            // The bound of 7 leaves room for a decoder that fills the low three bits with zeros:
            // level 31 would then be 248 instead of 255. The other depths must match exactly.
            EXPECT_LE(test::maxDifference(*got, test::dibToRgb(dib)), depth == 16 ? 7 : 0);
        }
    }
}

TEST(TgaReader, OrientationByDescriptor) {
    // Two rows, two pixels: top row red then green, bottom row blue then white,
    // stored in the order each descriptor names.
    const Bytes red = {0, 0, 255}, green = {0, 255, 0}, blue = {255, 0, 0}, white = {255, 255, 255};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    struct Case {
        // Bit 0x20 puts the top row first and bit 0x10 stores each row from right to left. The low
        // four bits count attribute bits and must not affect the order, which is what 0x21 and
        // 0x28 check.
        std::uint8_t descriptor;
        Bytes pixels;
    };
    const Case cases[] = {
        {0x00, cat({blue, white, red, green})},
        {0x20, cat({red, green, blue, white})},
        {0x21, cat({red, green, blue, white})},
        // Top-left with 8 attribute bits: still top-down.
        {0x28, cat({red, green, blue, white})},
        // Right to left.
        {0x30, cat({green, red, white, blue})},
        {0x10, cat({white, blue, green, red})},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.descriptor));
        test::Fixture fx;
        TgaHeader h;
        h.width = 2;
        h.height = 2;
        h.descriptor = c.descriptor;
        Loaded l = loadTga(dir, tgaFile(h, c.pixels));
        ASSERT_EQ(l.ok, 1);
        const test::RgbImage img = test::dibToRgb(l.dib);
        // The expected bytes are RGB from the top row down, while the pixels above are written
        // blue first, so this also catches swapped channels.
        EXPECT_EQ(img.rgb, (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
    }
}

TEST(TgaReader, PixelDepthsAndMaps) {
    test::TempDir dir;
    {
        // 32 bits: the attribute byte is ignored.
        test::Fixture fx;
        TgaHeader h;
        h.depth = 32;
        Loaded l = loadTga(dir, tgaFile(h, {10, 20, 30, 99}));
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(l.dib.bitCount(), 24);
        EXPECT_EQ((Bytes{l.dib.row(0)[0], l.dib.row(0)[1], l.dib.row(0)[2]}), (Bytes{10, 20, 30}));
    }
    {
        // 16 bits: 5-bit channels widened by repeating their top bits, so
        // level 31 is 255; bit 15 ignored.
        test::Fixture fx;
        TgaHeader h;
        h.depth = 16;
        Loaded l = loadTga(dir, tgaFile(h, {0xFF, 0xFF}));
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(l.dib.color(0), (Rgb{}));
        EXPECT_EQ((Bytes{l.dib.row(0)[0], l.dib.row(0)[1], l.dib.row(0)[2]}), (Bytes{0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(test::lastRecord().bitsPerPixel, 16);
    }
    {
        // A gray file with a color map is read through the map.
        test::Fixture fx;
        TgaHeader h;
        h.type = 3;
        h.mapType = 1;
        h.mapLength = 2;
        h.mapEntryBits = 24;
        h.depth = 8;
        // The first six bytes are two map entries in blue, green, red order and the last byte is
        // the pixel. Entry 1 is 4, 5, 6 in the file and so Rgb{6, 5, 4}.
        Loaded l = loadTga(dir, tgaFile(h, {1, 2, 3, 4, 5, 6, 1}));
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(l.dib.color(1), (Rgb{6, 5, 4}));
        EXPECT_EQ(l.dib.row(0)[0], 1);
    }
    {
        // Map origin 16 with 16 entries: entries 16 to 31, 0 to 15 black.
        test::Fixture fx;
        TgaHeader h;
        h.type = 1;
        h.mapType = 1;
        h.mapOrigin = 16;
        h.mapLength = 16;
        h.mapEntryBits = 24;
        h.depth = 8;
        Bytes rest;
        // Blue carries the entry's position within the stored map, so an error in applying the
        // origin shows up: stored entry 15 must land at index 16 + 15 = 31.
        for (int i = 0; i < 16; ++i) rest.insert(rest.end(), {std::uint8_t(i), 100, 200});
        rest.push_back(20);
        Loaded l = loadTga(dir, tgaFile(h, rest));
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(l.dib.color(15), (Rgb{}));
        EXPECT_EQ(l.dib.color(16), (Rgb{200, 100, 0}));
        EXPECT_EQ(l.dib.color(31), (Rgb{200, 100, 15}));
        EXPECT_EQ(l.dib.color(32), (Rgb{}));
    }
    {
        // 15- and 16-bit map entries are 5-5-5 words.
        test::Fixture fx;
        TgaHeader h;
        h.type = 1;
        h.mapType = 1;
        h.mapLength = 1;
        h.mapEntryBits = 15;
        h.depth = 8;
        // The entry is the word 0x7C1F: red 31, green 0, blue 31. It takes two bytes although its
        // size is given as 15 bits, so the final 0 is the pixel.
        Loaded l = loadTga(dir, tgaFile(h, {0x1F, 0x7C, 0}));
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(l.dib.color(0), (Rgb{0xFF, 0, 0xFF}));
    }
    {
        // 16-bit gray: a level byte and an alpha byte, held as 8-bit gray.
        test::Fixture fx;
        TgaHeader h;
        h.type = 3;
        h.depth = 16;
        h.width = 2;
        // The alpha bytes are 255 and 0, at opposite ends, and yet both levels come through
        // unchanged, so alpha has no part in the result.
        Loaded l = loadTga(dir, tgaFile(h, {77, 255, 200, 0}));
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(l.dib.bitCount(), 8);
        EXPECT_EQ(l.dib.row(0)[0], 77);
        EXPECT_EQ(l.dib.row(0)[1], 200);
        EXPECT_EQ(l.dib.color(77), (Rgb{77, 77, 77}));
        EXPECT_EQ(test::lastRecord().gray, 1);
    }
}

// Layouts peers write beyond the classic ones: black-and-white files of one
// bit a pixel (GraphicsMagick, Pillow) and netpbm's color maps of single gray
// levels; each reads as the peer that wrote it reads it back.
TEST(TgaReader, PeerWrittenBilevelFilesAndGrayMaps) {
    test::TempDir dir;
    // A width of 37 is not a multiple of 8, so each one-bit row ends in a byte with only five
    // pixels in use.
    Dib mono = test::patternDib(37, 11, 1);
    mono.setColor(0, {0, 0, 0});
    mono.setColor(1, {255, 255, 255});
    Dib gray = test::patternDib(29, 13, 8);
    for (std::uint32_t i = 0; i < 256; ++i) gray.setColor(i, {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    test::writePng(dir.file("mono.png"), test::dibToRgb(mono));
    test::writePng(dir.file("gray.png"), test::dibToRgb(gray));
    const std::string d = dir.path().string() + "/", out = d + "x.tga", png = d + "ref.png";
    struct Case {
        const char* what;
        std::string make, reference;
        int bits;
    } cases[] = {
        {"GraphicsMagick, 1 bit", "gm convert " + d + "mono.png -monochrome " + out, "gm convert " + out + " " + png, 1},
        {"Pillow, 1 bit",
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + d + "mono.png').convert('1').save('" + out + "')\"",
         "gm convert " + out + " " + png, 1},
        {"netpbm, gray map", "pngtopnm " + d + "gray.png | ppmtotga -cmap > " + out,
         "tgatoppm " + out + " | pnmtopng > " + png, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::system((c.make + " 2>/dev/null").c_str()) != 0) {
            // A peer that cannot write its file counts as a failure here, unlike the skip in
            // PeerReadsWhatWeWrite, but the remaining peers are still tried.
            ADD_FAILURE() << "peer could not write the file (scripts/deps.sh installs the peers)";
            continue;
        }
        test::Fixture fx;
        Loaded l = loadTga(dir, test::readFile(out));
        ASSERT_EQ(l.ok, 1) << fx.ui.lastText();
        EXPECT_EQ(l.dib.bitCount(), c.bits);
        // The peer decodes its own output into the reference. Comparing with that instead of the
        // source image leaves out whatever the peer changed while writing.
        auto ref = test::peerDecode(c.reference, png);
        ASSERT_TRUE(ref);
        EXPECT_EQ(test::dibToRgb(l.dib), *ref);
    }
}

TEST(TgaReader, PacketsAcrossRowsMatchTheRawTwin) {
    // 3 x 2 pixels: one run of 4 crosses the row boundary, then a raw pair.
    TgaHeader raw;
    raw.width = 3;
    raw.height = 2;
    raw.depth = 8;
    raw.type = 3;
    TgaHeader rle = raw;
    rle.type = 11;
    test::TempDir dir;
    test::Fixture fx;
    Loaded a = loadTga(dir, tgaFile(raw, {5, 5, 5, 5, 6, 7}));
    // 0x83 is a run of four: three pixels fill the first stored row and the fourth starts the
    // next. 0x01 then brings the two raw pixels 6 and 7.
    Loaded b = loadTga(dir, tgaFile(rle, {0x83, 5, 0x01, 6, 7}));
    ASSERT_EQ(a.ok, 1);
    ASSERT_EQ(b.ok, 1);
    EXPECT_EQ(test::dibToRgb(a.dib), test::dibToRgb(b.dib));
    EXPECT_TRUE(fx.ui.shown.empty());
}

TEST(TgaReader, PacketLeftOverAsks) {
    TgaHeader h;
    h.width = 2;
    h.type = 11;
    h.depth = 8;
    // The image has two pixels but the run supplies four, so two are left over once it is
    // complete.
    const Bytes file = tgaFile(h, {0x83, 5});
    test::TempDir dir;
    test::Fixture fx;
    Loaded l = loadTga(dir, file);
    // No answer was queued, and the load still succeeds after asking; the second half queues No to
    // see the refusal.
    ASSERT_EQ(l.ok, 1);
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, "Possible errors encountered while reading\nfile, Continue loading this file?");
    EXPECT_EQ(fx.ui.shown[0].buttons, MsgButtons::YesNo);
    fx.ui.clear();
    fx.ui.answers.push_back(MsgAnswer::No);
    l = loadTga(dir, file);
    EXPECT_EQ(l.ok, 0);
    EXPECT_FALSE(l.dib);
    // Refusing must end the load without a further error message. The count is 1 because the
    // earlier question was cleared.
    EXPECT_EQ(fx.ui.shown.size(), 1u);
}

TEST(TgaReader, Errors) {
    // Starts each case from a valid 2 x 2 uncompressed 24-bit header, which needs 2 * 2 * 3 = 12
    // pixel bytes, so the change made by the case is what causes the failure.
    auto with = [](auto change) {
        TgaHeader h;
        h.width = 2;
        h.height = 2;
        change(h);
        return h;
    };
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    // Where a bad header is meant, data is often supplied in full so that a short file cannot be
    // the cause: the 16-bit mapped case has 6 map bytes and 8 pixel bytes, 14 in all. The cut
    // pixel case has 11 of its 12 bytes. In the cut packet case 0x05 announces six raw pixels but
    // one byte follows. The huge image claims 65535 x 65535 pixels and holds one run of 128.
    const Case cases[] = {
        {"header cut short", Bytes(17, 0), "Incomplete TGA file, cannot load"},
        {"64 bits", tgaFile(with([](TgaHeader& h) { h.depth = 64; }), {}), "64-bit Targa files not supported"},
        {"8 bits, 300 map entries", tgaFile(with([](TgaHeader& h) { h.depth = 8; h.type = 1; h.mapLength = 300; }), {}),
         "Too many entries in Targa colormap, not supported"},
        {"odd depth with a map entry size", tgaFile(with([](TgaHeader& h) { h.depth = 12; h.mapEntryBits = 24; }), {}),
         "Illegal TGA File -- Bad Header"},
        {"run-length coded 1-bit pixels", tgaFile(with([](TgaHeader& h) { h.depth = 1; h.type = 11; }), {0x81, 0}),
         "Illegal TGA File -- Bad Header"},
        {"1-bit color-mapped pixels", tgaFile(with([](TgaHeader& h) { h.depth = 1; h.type = 1; }), {0, 0}),
         "Illegal TGA File -- Bad Header"},
        {"color-mapped 16-bit pixels",
         tgaFile(with([](TgaHeader& h) { h.depth = 16; h.type = 1; h.mapType = 1; h.mapLength = 2; h.mapEntryBits = 24; }),
                 Bytes(14, 0)),
         "Illegal TGA File -- Bad Header"},
        {"no image", tgaFile(with([](TgaHeader& h) { h.type = 0; }), Bytes(12, 0)), "Illegal TGA File -- Bad Header"},
        {"zero width", tgaFile(with([](TgaHeader& h) { h.width = 0; }), Bytes(12, 0)), "Illegal TGA File -- Bad Header"},
        {"pixels cut short", tgaFile(with([](TgaHeader&) {}), Bytes(11, 0)), "Incomplete TGA file, cannot load"},
        {"packets cut short", tgaFile(with([](TgaHeader& h) { h.type = 10; }), {0x81, 1, 2, 3, 0x05, 1}),
         "Incomplete TGA file, cannot load"},
        {"claims far more pixels than its packets hold",
         tgaFile(with([](TgaHeader& h) { h.type = 10; h.width = 65535; h.height = 65535; }), {0xFF, 1, 2, 3}),
         "Incomplete TGA file, cannot load"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Fixture fx;
        Loaded l = loadTga(dir, c.file);
        EXPECT_EQ(l.ok, 0);
        EXPECT_FALSE(l.dib);
        // Exactly one message is required, so an error must not be reported again on its way up.
        // The ASSERT also keeps lastText from being read when nothing was shown.
        ASSERT_EQ(fx.ui.shown.size(), 1u);
        EXPECT_EQ(fx.ui.lastText(), c.message);
    }
}

TEST(TgaWriter, FailedSaveLeavesNoFile) {
    test::TempDir dir;
    test::Fixture fx;
    Dib dib = test::patternDib(4, 4, 24);
    // The directory "missing" is never created, so opening the output fails before any pixel can
    // be written.
    const std::string path = dir.file("missing/out.tga");
    EXPECT_EQ(test::save(TGA_Write, path.c_str(), dib, 1, 0, 24), 0);
    EXPECT_EQ(fx.ui.lastText(), "Cannot open output file, check disk space");
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace hm
