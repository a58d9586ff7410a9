/*
 * Feeds small hand-built files and ready-made ones to MCP_Read, MSP_Read, CUT_Read and BIT_Read,
 * then checks the pixels, the load record and the message shown. The hand-built cases go through
 * loadWith, which writes the bytes to a temporary file, runs one reader and gathers the outcome in
 * a Loaded. Corpus and PeerWrittenFiles call test::load directly and compare whole pictures with
 * PNG references, allowing no difference. The loads of one test share a Fixture, whose list of
 * shown messages has to be cleared between them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/paint.h"
#include "image/color_tables.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using test::Fixture;
using test::TempDir;

// Outcome of one loadWith call. An empty message means that the reader showed nothing, which the
// short CUT header case relies on.
struct Loaded {
    int ok = 0;
    Dib dib;
    std::string message;
    int gray = -1, compressed = -1, version = -1, bits = -1;
    std::optional<std::string> creator;
};

Loaded loadWith(Fixture& fx, ReadFn proc, const std::vector<std::uint8_t>& bytes) {
    TempDir dir;
    std::string path = dir.file("t.dat");
    test::writeFile(path, bytes);
    Loaded l;
    // Without this, a load that shows nothing would report the message of an earlier load through
    // the same fixture.
    fx.ui.clear();
    l.ok = test::load(proc, path, &l.dib);
    // The record describes the latest load, so it is read before another one can run, and its
    // values are copied into l.
    const LoadInfo& r = test::lastRecord();
    l.gray = r.gray, l.compressed = r.compressed, l.version = r.version, l.bits = r.bitsPerPixel;
    l.creator = r.creator;
    if (!fx.ui.shown.empty()) l.message = fx.ui.shown.back().text;
    return l;
}

// Expected texts come from the message table by id, with the format's extension as the only
// argument, so rewording a message does not break these tests.
std::string fmtMsg(MessageId id, const char* ext) { return ERR_MessageText(id, {std::string(ext)}); }

// Pixel (x, y) from the top of a 1-bit DIB as its color.
Rgb pixel1(const Dib& d, std::uint32_t x, std::uint32_t y) {
    // Bit 7 is the leftmost pixel: x = 10 reads byte 1 shifted right by 5. Going through the color
    // table lets files of opposite polarity be compared by what they show.
    return d.color((d.topRow(y)[x / 8] >> (7 - x % 8)) & 1);
}

// A MacPaint page whose rows are coded as two literal packets of 36 bytes.
std::vector<std::uint8_t> macPaint(bool macBinary, std::uint8_t (*byteAt)(int y, int i)) {
    std::vector<std::uint8_t> f;
    if (macBinary) {
        f.resize(128, 0);
        // The eight characters fill bytes 65 to 72 of the 128-byte wrapper; the rest of it stays
        // zero.
        std::memcpy(f.data() + 65, "PNTGMPNT", 8);
    }
    f.resize(f.size() + 512, 0);
    for (int y = 0; y < 720; ++y) {
        for (int half = 0; half < 2; ++half) {
            // A literal packet's count byte is one less than its length, so 35 announces 36 bytes.
            // Two packets give 72 bytes, or 576 pixels, and take 74 bytes in the file.
            f.push_back(35);
            for (int i = 0; i < 36; ++i) f.push_back(byteAt(y, half * 36 + i));
        }
    }
    return f;
}

// Neighboring bytes and rows get different values, so data read from a wrong offset shows up. The
// sum is cut to its low byte; (3, 5) gives 21 + 65 = 86.
std::uint8_t macPattern(int y, int i) { return std::uint8_t(y * 7 + i * 13); }

TEST(PaintCodec, MacPaintHeaders) {
    Fixture fx;
    Loaded plain = loadWith(fx, MCP_Read, macPaint(false, macPattern));
    Loaded wrapped = loadWith(fx, MCP_Read, macPaint(true, macPattern));
    ASSERT_EQ(plain.ok, 1) << plain.message;
    ASSERT_EQ(wrapped.ok, 1) << wrapped.message;
    // Equal pixels show that the reader skipped the 128 extra bytes of the wrapped file.
    EXPECT_EQ(plain.dib.bytes(), wrapped.dib.bytes());
    EXPECT_EQ(plain.dib.width(), 576u);
    EXPECT_EQ(plain.dib.height(), 720u);
    EXPECT_EQ(plain.dib.topRow(3)[5], macPattern(3, 5));
    EXPECT_EQ(plain.dib.color(1), (Rgb{0, 0, 0}));
    EXPECT_EQ(plain.creator, STR_Load(19208));
    EXPECT_EQ(plain.gray, 1);
    EXPECT_EQ(plain.compressed, 1);

    // A repeat packet 0x80 (129 bytes) cannot fit a row; a file that ends
    // inside a row is damaged too.
    auto bad = macPaint(false, macPattern);
    // Offset 512 holds the first packet's count byte, as this file has no wrapper.
    bad[512] = 0x80;
    Loaded l = loadWith(fx, MCP_Read, bad);
    EXPECT_EQ(l.ok, 0);
    EXPECT_EQ(l.message, fmtMsg(9482, "MCP"));
    auto cut = macPaint(false, macPattern);
    // The last packet still announces 36 bytes but only 26 of them remain.
    cut.resize(cut.size() - 10);
    l = loadWith(fx, MCP_Read, cut);
    EXPECT_EQ(l.ok, 0);
    EXPECT_EQ(l.message, fmtMsg(9482, "MCP"));
}

// Builds the 32-byte header: two words that tell the versions apart, the width, the height and 24
// zero bytes. Any version other than 1 gets the version 2 words.
std::vector<std::uint8_t> mspHeader(int version, std::uint16_t w, std::uint16_t h) {
    ByteWriter b;
    if (version == 1) {
        b.u16le(0x6144);
        b.u16le(0x4D6E);
    } else {
        b.u16le(0x694C);
        b.u16le(0x536E);
    }
    b.u16le(w);
    b.u16le(h);
    b.fill(0, 24);
    return b.buffer();
}

// Both versions take a 1 bit as white (the classic reader showed version 1
// files as their negative).
TEST(PaintCodec, MspVersionsShowTheSameColors) {
    Fixture fx;
    // 20 pixels need 3 bytes a row, with the low 4 bits of the last byte unused.
    const std::uint16_t w = 20, h = 3;
    const std::vector<std::vector<std::uint8_t>> rows = {{0xF0, 0x0F, 0xA0}, {0x12, 0x34, 0x50}, {0xFF, 0x00, 0x30}};
    auto v1 = mspHeader(1, w, h);
    for (auto& r : rows) v1.insert(v1.end(), r.begin(), r.end());
    // Version 2: row 0 literal, row 1 a repeat packet for its first bytes
    // then a literal, row 2 a literal whose length claims more than the
    // row's coded length holds.
    auto v2 = mspHeader(2, w, h);
    // A nonzero first byte counts literal bytes; a zero is followed by a repeat count and a value.
    // Row 1 is thus 2 literals, 0x12 and 0x34, then 0x50 repeated once. Row 2 claims 9 literals
    // while only 3 follow.
    const std::vector<std::vector<std::uint8_t>> coded = {
        {3, 0xF0, 0x0F, 0xA0}, {2, 0x12, 0x34, 0, 1, 0x50}, {9, 0xFF, 0x00, 0x30}};
    for (auto& c : coded) {
        // Version 2 puts a table of 16-bit coded row lengths, here 4, 6 and 4, ahead of the data
        // of the first row.
        v2.push_back(std::uint8_t(c.size()));
        v2.push_back(0);
    }
    for (auto& c : coded) v2.insert(v2.end(), c.begin(), c.end());
    Loaded a = loadWith(fx, MSP_Read, v1);
    Loaded b = loadWith(fx, MSP_Read, v2);
    ASSERT_EQ(a.ok, 1) << a.message;
    ASSERT_EQ(b.ok, 1) << b.message;
    EXPECT_EQ(a.version, 1);
    EXPECT_EQ(b.version, 2);
    EXPECT_EQ(a.compressed, 0);
    EXPECT_EQ(b.compressed, 1);
    // Only the 20 visible pixels are compared, not the padding bits. Red alone suffices to tell
    // black from white.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            Rgb p = pixel1(a.dib, x, y), q = pixel1(b.dib, x, y);
            EXPECT_EQ(p.r, q.r) << x << "," << y;
            EXPECT_EQ(p.r, (rows[y][x / 8] >> (7 - x % 8) & 1) ? 255 : 0) << x << "," << y;
        }

    Loaded bad = loadWith(fx, MSP_Read, {'X', 'Y', 'Z', 'W', 1, 0, 1, 0});
    EXPECT_EQ(bad.ok, 0);
    EXPECT_EQ(bad.message, fmtMsg(9476, "MSP"));
    auto shortV1 = v1;
    // Version 1 rows are stored uncoded, so one byte less leaves the last row with 2 of its 3
    // bytes.
    shortV1.pop_back();
    bad = loadWith(fx, MSP_Read, shortV1);
    EXPECT_EQ(bad.ok, 0);
    EXPECT_EQ(bad.message, fmtMsg(9482, "MSP"));
}

TEST(PaintCodec, CutRows) {
    Fixture fx;
    // Gives each of the h rows the same packets. The 16-bit length before a row leaves out the
    // zero byte that ends it.
    auto cut = [](std::uint16_t w, std::uint16_t h, const std::vector<std::uint8_t>& row) {
        ByteWriter b;
        b.u16le(w);
        b.u16le(h);
        b.u16le(0);
        for (int y = 0; y < h; ++y) {
            b.u16le(std::uint16_t(row.size()));
            b.bytes(row);
            b.u8(0);
        }
        return b.buffer();
    };
    // 0x80 is ignored; 0x83 repeats 3 times; values are masked to a nibble;
    // the pixel past the width is dropped.
    Loaded l = loadWith(fx, CUT_Read, cut(7, 2, {0x80, 0x83, 0x19, 2, 4, 5, 3, 1, 2, 3}));
    ASSERT_EQ(l.ok, 1) << l.message;
    EXPECT_EQ(l.dib.bitCount(), 4);
    EXPECT_EQ(l.dib.color(9), DEFAULT16_Palette[9]);
    std::span<const std::uint8_t> r = l.dib.topRow(1);
    // The packets give 9 9 9, then 4 5, then 1 2 3; width 7 drops the last 3, and the final low
    // nibble stays 0. Checking the second row also shows that the reader found where the first one
    // ended.
    EXPECT_EQ(std::vector<std::uint8_t>(r.begin(), r.begin() + 4), (std::vector<std::uint8_t>{0x99, 0x94, 0x51, 0x20}));
    EXPECT_EQ(l.creator, STR_Load(19209));
    EXPECT_EQ(l.bits, 4);

    // 2047 is the widest picture accepted. The two runs of 127 cover only 254 pixels, so a row
    // coded short of the width still loads.
    EXPECT_EQ(loadWith(fx, CUT_Read, cut(2047, 1, {0xFF, 1, 0xFF, 1})).ok, 1);
    Loaded wide = loadWith(fx, CUT_Read, cut(2048, 1, {0xFF, 1}));
    EXPECT_EQ(wide.ok, 0);
    EXPECT_EQ(wide.message, fmtMsg(9476, "CUT"));
    // A header shorter than 6 bytes fails quietly; a file that ends inside a
    // row ends the rows there.
    Loaded tiny = loadWith(fx, CUT_Read, {1, 0, 1});
    EXPECT_EQ(tiny.ok, 0);
    EXPECT_TRUE(tiny.message.empty());
    auto cutShort = cut(30, 5, {0x9E, 7});
    // A row takes 5 bytes after the 6-byte header, so 13 bytes keep row 0 and just the length word
    // of row 1, whose pixels stay 0.
    cutShort.resize(8 + 5);
    Loaded ended = loadWith(fx, CUT_Read, cutShort);
    ASSERT_EQ(ended.ok, 1);
    EXPECT_EQ(ended.dib.topRow(0)[0], 0x77);
    EXPECT_EQ(ended.dib.topRow(1)[0], 0x00);
}

TEST(PaintCodec, LotusBit) {
    Fixture fx;
    ByteWriter b;
    b.u8('B');
    b.u16le(0);
    b.u16le(0);
    // The height comes first, then the row size in bytes: 80 bytes make 640 pixels.
    b.u16le(2);
    b.u16le(80);
    for (int i = 0; i < 160; ++i) b.u8(std::uint8_t(i));
    Loaded l = loadWith(fx, BIT_Read, b.buffer());
    ASSERT_EQ(l.ok, 1) << l.message;
    EXPECT_EQ(l.dib.width(), 640u);
    EXPECT_EQ(l.dib.height(), 2u);
    // Row 1 starts at data byte 80, so its byte 3 held 83; the reader inverts the bits.
    EXPECT_EQ(l.dib.topRow(1)[3], std::uint8_t(~83));
    EXPECT_EQ(pixel1(l.dib, 639, 0), (Rgb{0, 0, 0}));  // file bit 1 of byte 79 shows black
    EXPECT_EQ(l.creator, STR_Load(19200));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        MessageId id;
    };
    // The second case asks for 65535 bytes a row, or 524280 pixels, and is refused as a bad header
    // before missing data matters. The third has an acceptable row of 4095 bytes but only one byte
    // of data for 65535 rows.
    for (const Case& c : {Case{"no B", {'A', 0, 0, 0, 0, 1, 0, 1, 0, 0}, 9476},
                          Case{"row too wide", {'B', 0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0}, 9476},
                          Case{"rows missing", {'B', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F, 0}, 9482}}) {
        Loaded f = loadWith(fx, BIT_Read, c.bytes);
        EXPECT_EQ(f.ok, 0) << c.what;
        EXPECT_EQ(f.message, fmtMsg(c.id, "BIT")) << c.what;
    }
}

TEST(PaintCodec, Corpus) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    const std::string dir = test::corpusDir();
    for (const char* name : {"gomac_header.mac", "tm_porsches.mac", "gomac_noheader.mac"}) {
        SCOPED_TRACE(name);
        Dib dib;
        ASSERT_EQ(test::load(MCP_Read, (dir + "/macpaint/" + name).c_str(), &dib), 1) << fx.ui.lastText();
        // The reference of the file without a MacBinary header was decoded as
        // if it had one (skipping 640 bytes); it holds the same page as the
        // wrapped file, which is what it must show.
        std::string ref = std::string(name) == "gomac_noheader.mac" ? "gomac_header.mac" : name;
        auto want = test::readPng(dir + "/macpaint/ref/" + ref + ".png");
        ASSERT_TRUE(want);
        EXPECT_EQ(test::maxDifference(test::dibToRgb(dib), *want), 0);
    }
    Dib msp;
    ASSERT_EQ(test::load(MSP_Read, (dir + "/msp/pil_hopper.msp").c_str(), &msp), 1);
    EXPECT_EQ(msp.width(), 128u);
    EXPECT_EQ(msp.height(), 128u);
    // This reader does not check the header checksum: the file whose
    // checksum was zeroed loads with the same pixels.
    Dib zeroed;
    ASSERT_EQ(test::load(MSP_Read, (dir + "/msp/bad/pil_hopper_bad_checksum.msp").c_str(), &zeroed), 1);
    EXPECT_EQ(zeroed.bytes(), msp.bytes());
    // The picture Pillow, the one peer that reads the format, shows.
    TempDir tmp;
    const std::string png = tmp.file("msp.png");
    // A nonzero status, as when Python or Pillow is absent, leaves out this comparison only; the
    // checks above still count.
    if (std::system(("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + dir +
                     "/msp/pil_hopper.msp').convert('RGB').save('" + png + "')\" 2>/dev/null")
                        .c_str()) == 0) {
        auto want = test::readPng(png);
        ASSERT_TRUE(want);
        EXPECT_EQ(test::maxDifference(test::dibToRgb(msp), *want), 0);
    }
}

TEST(PaintCodec, PeerWrittenFiles) {
    if (std::system("command -v pbmtomacp >/dev/null 2>&1 && command -v macptopbm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "netpbm's pbmtomacp missing";
    Fixture fx;
    TempDir dir;
    // The source is smaller than the 576 by 720 page, so the reference is macptopbm's decoding of
    // the same p.mac, not this picture.
    Dib src = test::patternDib(300, 200, 1);
    test::writePng(dir.file("in.png"), test::dibToRgb(src));
    const std::string d = dir.path().string() + "/";
    ASSERT_EQ(std::system(("pngtopnm " + d + "in.png 2>/dev/null | ppmtopgm | pamthreshold -simple 2>/dev/null | "
                           "pamtopnm > " + d + "in.pbm 2>/dev/null && pbmtomacp " + d + "in.pbm > " + d +
                           "p.mac 2>/dev/null && macptopbm " + d + "p.mac 2>/dev/null | pnmtopng > " + d +
                           "ref.png 2>/dev/null").c_str()),
              0);
    Dib dib;
    ASSERT_EQ(test::load(MCP_Read, (d + "p.mac").c_str(), &dib), 1) << fx.ui.lastText();
    auto ref = test::readPng(d + "ref.png");
    ASSERT_TRUE(ref);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(dib), *ref), 0);
}

TEST(PaintCodec, RegistryRows) {
    Fixture fx;
    EXPECT_EQ(FMT_Entry(kFmtMcp)->read, &MCP_Read);
    EXPECT_EQ(FMT_Entry(kFmtMsp)->read, &MSP_Read);
    EXPECT_EQ(FMT_Entry(kFmtCut)->read, &CUT_Read);
    EXPECT_EQ(FMT_Entry(kFmtBit)->read, &BIT_Read);
    // These four formats are read-only; giving one a writer means changing this expectation.
    for (int row : {kFmtMcp, kFmtMsp, kFmtCut, kFmtBit}) EXPECT_FALSE(FMT_CanSave(row));
}

}  // namespace
}  // namespace hm
