/*
 * Checks the IMG raster codecs by building small GEM and DT-IMAGE files byte by byte, reading them
 * through the real load path, and comparing pixels, recorded image info and message texts. Helpers
 * build headers and files, and loading funnels into one function that gathers the outcome into a
 * struct, so a test can look at a success and a refusal the same way. Each test sets up its own
 * fixture first, because the load helpers read the messages shown through it. The DT writers are
 * checked against fixed header offsets and by reading their output back; GEM input is also
 * compared with netpbm's decoding.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/img.h"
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

// Outcome of one load, copied out so that it outlives the next one. Inside this unnamed namespace
// the plain name hides hm::Loaded, so code that wants the library's type has to qualify it.
struct Loaded {
    int ok = 0;
    Dib dib;
    std::string message;
    int planes = -1, gray = -1, bits = -1;
    std::optional<std::string> creator;
};

Loaded loadWith(Fixture& fx, ReadFn proc, const std::string& path) {
    Loaded l;
    // Messages from an earlier load must go first; otherwise a load that shows nothing would
    // report the previous text as its own.
    fx.ui.clear();
    l.ok = test::load(proc, path, &l.dib);
    // Fetched after the load, since it describes the latest one, and copied field by field before
    // another load can replace it.
    const LoadInfo& r = test::lastRecord();
    l.planes = r.planes, l.gray = r.gray, l.bits = r.bitsPerPixel, l.creator = r.creator;
    // Takes the last message shown. An empty string means the load was silent.
    if (!fx.ui.shown.empty()) l.message = fx.ui.shown.back().text;
    return l;
}

// The reader takes a path, so the bytes go through a file. The directory object stays in scope
// until the load has finished.
Loaded loadBytes(Fixture& fx, ReadFn proc, const std::vector<std::uint8_t>& bytes) {
    TempDir dir;
    std::string path = dir.file("t.img");
    test::writeFile(path, bytes);
    return loadWith(fx, proc, path);
}

// Builds the full text with "IMG" as the message argument, so tests compare the exact wording and
// not just the id.
std::string imgMsg(MessageId id) { return ERR_MessageText(id, {std::string("IMG")}); }

// Writes a GEM header as big-endian 16-bit words. The pattern argument is the byte length of one
// pattern in pattern runs. A negative model leaves out the color model word.
std::vector<std::uint8_t> gemHeader(std::uint16_t planes, std::uint16_t w, std::uint16_t h, int model = -1,
                                    std::uint16_t pattern = 2) {
    ByteWriter b;
    b.u16be(1);
    // Header length in words, which must agree with what is written below: 8 words (16 bytes)
    // without a color model, 9 (18 bytes) with one.
    b.u16be(model < 0 ? 8 : 9);
    b.u16be(planes);
    b.u16be(pattern);
    b.u16be(85);
    b.u16be(85);
    b.u16be(w);
    b.u16be(h);
    if (model >= 0) b.u16be(std::uint16_t(model));
    return b.buffer();
}

// Takes the first vector by value, so the caller's header is left unchanged and can be used again.
std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gray level of pixel (x, y) from the top.
int grayAt(const Dib& d, std::uint32_t x, std::uint32_t y) {
    // Works for 1-, 4- and 8-bit images only, as the default branch uses a whole byte as a palette
    // index. The leftmost pixel sits in the high bits: for x = 12 at 1 bit, byte 1 is shifted
    // right by 3; at 4 bits, even x takes the high nibble. Reading red alone is enough for a gray
    // palette.
    std::span<const std::uint8_t> r = d.topRow(y);
    switch (d.bitCount()) {
    case 1: return d.color((r[x / 8] >> (7 - x % 8)) & 1).r;
    case 4: return d.color((x & 1) ? (r[x / 2] & 15) : (r[x / 2] >> 4)).r;
    default: return d.color(r[x]).r;
    }
}

TEST(ImgCodec, GemRunCodes) {
    Fixture fx;
    // 16 pixels, 5 rows: a row repeated four times in all (00 00 FF 04), then
    // a row of a pattern run (00 n) of 2-byte pattern once; the bit string
    // (80 n), and solid runs of 1s (b | 0x80) and 0s (b).
    auto file = cat(gemHeader(1, 16, 5),
                    {0x00, 0x00, 0xFF, 0x04, 0x80, 0x02, 0xF0, 0x0F,  //
                     0x00, 0x01, 0xAA, 0x55});
    Loaded l = loadBytes(fx, GEM_Read, file);
    ASSERT_EQ(l.ok, 1) << l.message;
    ASSERT_EQ(l.dib.bitCount(), 1);
    // The bit string F0 0F covers the 16 pixels: pixel 0 is a set bit (black), pixel 4 a clear one
    // (white), pixel 12 set again. All four rows must match, since only one was coded.
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(grayAt(l.dib, 0, y), 0) << "1 bits are black";
        EXPECT_EQ(grayAt(l.dib, 4, y), 255);
        EXPECT_EQ(grayAt(l.dib, 12, y), 0);
    }
    // The last row holds the pattern AA 55. AA starts with bits 1 and 0, so pixel 0 is black and
    // pixel 1 white.
    EXPECT_EQ(grayAt(l.dib, 0, 4), 0);
    EXPECT_EQ(grayAt(l.dib, 1, 4), 255);
    EXPECT_EQ(l.planes, 1);
    EXPECT_EQ(l.gray, 1);
    EXPECT_EQ(l.bits, 1);

    // Solid runs, and replication past the last row is dropped.
    l = loadBytes(fx, GEM_Read, cat(gemHeader(1, 16, 2), {0x00, 0x00, 0xFF, 0x09, 0x81, 0x01}));
    ASSERT_EQ(l.ok, 1) << l.message;
    // 81 sets one byte, pixels 0 to 7, and 01 clears the next. Row 1 is tested because it exists
    // only through the repeat count, which asks for 9 rows where the image has 2.
    EXPECT_EQ(grayAt(l.dib, 7, 1), 0);
    EXPECT_EQ(grayAt(l.dib, 8, 1), 255);
}

TEST(ImgCodec, GemTrueColor) {
    Fixture fx;
    // Color model 3: counts are in pixels of pattern-length bytes; the bytes
    // keep their file order in the DIB row.
    auto file = cat(gemHeader(1, 2, 2, 3, 3), {0x80, 0x02, 1, 2, 3, 4, 5, 6, 0x81, 0x01});
    Loaded l = loadBytes(fx, GEM_Read, file);
    ASSERT_EQ(l.ok, 1) << l.message;
    ASSERT_EQ(l.dib.bitCount(), 24);
    std::span<const std::uint8_t> r0 = l.dib.topRow(0);
    std::span<const std::uint8_t> r1 = l.dib.topRow(1);
    // Only the first 6 bytes are compared, as two 24-bit pixels fill 6 bytes and DIB rows are
    // padded to a multiple of 4.
    EXPECT_EQ(std::vector<std::uint8_t>(r0.begin(), r0.begin() + 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    // 81 fills one whole 3-byte pixel with 255 and 01 fills one with 0. Unlike the gray cases, set
    // bits are bright here.
    EXPECT_EQ(std::vector<std::uint8_t>(r1.begin(), r1.begin() + 6), (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0}));
    EXPECT_EQ(l.gray, 0);
}

TEST(ImgCodec, GemPlanesToGray) {
    Fixture fx;
    // 2 planes, 4 pixels: values 0, 1, 2, 3 (plane 0 the high bit). The
    // reader inverts the bytes before it takes the values.
    auto file = cat(gemHeader(2, 4, 1), {0x80, 0x01, 0x30, 0x80, 0x01, 0x50});
    Loaded l = loadBytes(fx, GEM_Read, file);
    ASSERT_EQ(l.ok, 1) << l.message;
    ASSERT_EQ(l.dib.bitCount(), 4);
    std::vector<int> levels;
    for (int x = 0; x < 4; ++x) levels.push_back(grayAt(l.dib, x, 0));
    // The planes 0011 and 0101 give 0, 1, 2, 3, inverted to 3, 2, 1, 0. The middle levels are 187
    // and 119, not the even thirds 170 and 85.
    EXPECT_EQ(levels, (std::vector<int>{255, 187, 119, 0}));

    // 5 planes: 8-bit gray v * 255 / 31; all bits clear in the file is white.
    std::vector<std::uint8_t> codes;
    // Each plane of the row is its own one-byte bit string. Only the last plane, the lowest bit,
    // has pixel 0 set, so that pixel is 1 in the file and 30 once inverted.
    for (int p = 0; p < 5; ++p) codes.insert(codes.end(), {0x80, 0x01, std::uint8_t(p == 4 ? 0x80 : 0x00)});
    l = loadBytes(fx, GEM_Read, cat(gemHeader(5, 8, 1), codes));
    ASSERT_EQ(l.ok, 1) << l.message;
    EXPECT_EQ(l.dib.bitCount(), 8);
    // Integer division: 7650 / 31 gives 246.
    EXPECT_EQ(grayAt(l.dib, 0, 0), 30 * 255 / 31);
    EXPECT_EQ(grayAt(l.dib, 1, 0), 255);
}

TEST(ImgCodec, GemRefusals) {
    Fixture fx;
    auto withVersion = gemHeader(1, 8, 1);
    // The low byte of the big-endian first word, which turns version 1 into version 2.
    withVersion[1] = 2;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        MessageId id;
    };
    // Input that runs out gives 9477, while a run that overshoots its row gives 9482. On an
    // 8-pixel row, 82 asks for 2 bytes where 1 fits; on a 16-pixel row, two copies of a 2-byte
    // pattern need 4 bytes where 2 fit.
    const std::vector<Case> cases = {
        {"short header", {0, 1, 0, 8, 0, 1}, 9477},
        {"version 2", cat(withVersion, {0x80, 1, 0}), 9487},
        {"6 planes", cat(gemHeader(6, 8, 1), {}), 9487},
        {"9 planes", cat(gemHeader(9, 8, 1), {}), 9487},
        {"0 planes", cat(gemHeader(0, 8, 1), {}), 9485},
        {"color model 2", cat(gemHeader(1, 8, 1, 2), {}), 9487},
        {"color model word missing", {0, 1, 0, 9, 0, 1, 0, 2, 0, 85, 0, 85, 0, 8, 0, 1}, 9477},
        {"solid run past the row", cat(gemHeader(1, 8, 1), {0x82}), 9482},
        {"pattern run past the row", cat(gemHeader(1, 16, 1), {0x00, 0x02, 1, 2, 0x00}), 9482},
        {"bit string past the row", cat(gemHeader(1, 8, 1), {0x80, 0x02, 1, 2}), 9482},
        {"ends inside a row", cat(gemHeader(1, 16, 1), {0x81}), 9477},
        {"ends inside a bit string", cat(gemHeader(1, 16, 1), {0x80, 0x02, 1}), 9477},
    };
    for (const Case& c : cases) {
        Loaded l = loadBytes(fx, GEM_Read, c.bytes);
        EXPECT_EQ(l.ok, 0) << c.what;
        EXPECT_EQ(l.message, imgMsg(c.id)) << c.what;
    }
}

TEST(ImgCodec, GemFromPeer) {
    if (std::system("command -v pbmtogem >/dev/null 2>&1 && command -v gemtopnm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "netpbm's pbmtogem missing";
    Fixture fx;
    TempDir dir;
    const std::string d = dir.path().string() + "/";
    // A width of 203 is not a multiple of 8, so the 26th byte of each row carries 3 pixels and 5
    // padding bits.
    test::writePng(d + "in.png", test::dibToRgb(test::patternDib(203, 61, 1)));
    // The peer both writes p.img and decodes it again to ref.png, so the reader is compared with
    // the peer's own view of the same file.
    ASSERT_EQ(std::system(("pngtopnm " + d + "in.png 2>/dev/null | ppmtopgm | pamthreshold -simple 2>/dev/null | "
                           "pamtopnm > " + d + "in.pbm 2>/dev/null && pbmtogem " + d + "in.pbm > " + d +
                           "p.img 2>/dev/null && gemtopnm " + d + "p.img 2>/dev/null | pnmtopng > " + d +
                           "ref.png 2>/dev/null").c_str()),
              0);
    EXPECT_EQ(FMT_FindByFileName(d + "p.img"), kFmtImgGem);
    Loaded l = loadWith(fx, GEM_Read, d + "p.img");
    ASSERT_EQ(l.ok, 1) << l.message;
    auto ref = test::readPng(d + "ref.png");
    ASSERT_TRUE(ref);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(l.dib), *ref), 0);
}

TEST(ImgCodec, DtHeaderBytes) {
    Fixture fx;
    TempDir dir;
    Dib rgb = test::patternDib(7, 3, 24);
    ASSERT_EQ(test::save(DT_WriteAurora, dir.file("a.img").c_str(), rgb, 1, 0, 24), 1);
    Dib gray = test::patternDib(7, 3, 8);
    ASSERT_EQ(test::save(DT_WriteIris, dir.file("i.img").c_str(), gray, 0, 0, 8), 1);
    auto a = test::readFile(dir.file("a.img"));
    auto i = test::readFile(dir.file("i.img"));
    // A 512-byte header, then 7 x 3 = 21 bytes per plane without row padding: three planes for
    // Aurora, one for DT-IRIS.
    ASSERT_EQ(a.size(), 512u + 3 * 21);
    ASSERT_EQ(i.size(), 512u + 21);
    struct Byte {
        std::size_t at;
        int iris, aurora;
    };
    // The table runs both writers' headers side by side. Bytes 43 and 45 carry width 7 and height
    // 3, and byte 31 equals the pixel data size, 21 or 63.
    for (Byte b : {Byte{8, 1, 1}, {9, 2, 2}, {10, 0, 0}, {11, 1, 1}, {12, 0, 0}, {29, 0, 0}, {30, 1, 1},
                   {31, 21, 63}, {32, 0, 0}, {35, 1, 1}, {36, 1, 1}, {37, 0, 0}, {38, 1, 1}, {39, 4, 4},
                   {40, 3, 3}, {41, 8, 8}, {42, 1, 1}, {43, 7, 7}, {44, 0, 0}, {45, 3, 3}, {47, 0, 0},
                   {48, 2, 2}, {49, 0, 0}, {50, 2, 2}, {51, 0, 2}, {52, 0, 2}, {59, 0, 2}, {60, 0, 0},
                   {68, 0, 0}, {69, 0, 2}, {77, 0, 2}, {78, 0, 0}, {95, 0, 0}, {300, 0, 0}, {511, 0, 0}}) {
        EXPECT_EQ(i[b.at], b.iris) << "DT-IRIS byte " << b.at;
        EXPECT_EQ(a[b.at], b.aurora) << "Aurora byte " << b.at;
    }
    EXPECT_EQ(std::string(a.begin(), a.begin() + 8), "DT-IMAGE");
    const std::string text = STR_Load(1297);
    EXPECT_EQ(std::string(i.begin() + 96, i.begin() + 96 + long(text.size())), text);
    // The text at offset 96 must end with a zero byte.
    EXPECT_EQ(i[96 + text.size()], 0);
    // Aurora planes: red, then green, then blue, rows from the top.
    EXPECT_EQ(a[512], rgb.topRow(0)[2]);
    // Second plane, pixel 1 of the top row. DIB pixels are stored blue, green, red, so its green
    // is byte 3 + 1.
    EXPECT_EQ(a[512 + 21 + 1], rgb.topRow(0)[3 + 1]);
    // Third plane, offset 7: the first pixel of the second row, as file rows are exactly 7 bytes
    // long.
    EXPECT_EQ(a[512 + 42 + 7], rgb.topRow(1)[0]);
    // DT-IRIS: the red value of each pixel's palette entry.
    EXPECT_EQ(i[512 + 8], gray.color(gray.topRow(1)[1]).r);
}

TEST(ImgCodec, DtRoundTripsAndDetection) {
    Fixture fx;
    TempDir dir;
    Dib rgb = test::patternDib(33, 9, 24);
    ASSERT_EQ(test::save(DT_WriteAurora, dir.file("a.img").c_str(), rgb, 1, 0, 24), 1);
    EXPECT_EQ(FMT_FindByFileName(dir.file("a.img")), kFmtImgAurora);
    Loaded a = loadWith(fx, DT_Read, dir.file("a.img"));
    ASSERT_EQ(a.ok, 1) << a.message;
    EXPECT_EQ(a.dib.bytes(), rgb.bytes());
    EXPECT_EQ(a.planes, 3);
    EXPECT_EQ(a.gray, 0);
    EXPECT_EQ(a.creator, STR_Load(19203));

    // One byte short of three planes: one 8-bit gray plane.
    auto bytes = test::readFile(dir.file("a.img"));
    // Three 33 x 9 planes take 891 bytes. With 890 left the file can no longer be read as color,
    // but it still covers one plane of 297, so the load succeeds as gray.
    bytes.pop_back();
    test::writeFile(dir.file("b.img"), bytes);
    Loaded b = loadWith(fx, DT_Read, dir.file("b.img"));
    ASSERT_EQ(b.ok, 1) << b.message;
    EXPECT_EQ(b.dib.bitCount(), 8);
    EXPECT_EQ(b.planes, 1);
    EXPECT_EQ(b.gray, 1);

    Dib gray = DIB_Create(10, 4, 8, 256).take();
    // An identity palette, where entry i is gray level i. The writer stores the red value of each
    // entry, so only with this palette do the stored bytes equal the pixel indexes and the images
    // compare equal.
    for (std::uint32_t i = 0; i < 256; ++i) gray.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 10; ++x) gray.row(y)[x] = std::uint8_t(y * 40 + x * 3);
    ASSERT_EQ(test::save(DT_WriteIris, dir.file("g.img").c_str(), gray, 0, 0, 8), 1);
    Loaded g = loadWith(fx, DT_Read, dir.file("g.img"));
    ASSERT_EQ(g.ok, 1) << g.message;
    EXPECT_EQ(g.dib.bytes(), gray.bytes());
}

// Builds a DT-IMAGE file with zeroed pixel data. The pixels argument is a byte count independent
// of width, height and depth, so a test can make the data too short on purpose.
std::vector<std::uint8_t> dtFile(std::uint16_t w, std::uint16_t h, std::uint8_t bits, std::size_t pixels,
                                 std::uint8_t hls = 0) {
    std::vector<std::uint8_t> f(512, 0);
    std::memcpy(f.data(), "DT-IMAGE", 8);
    f[8] = 1;
    f[9] = 5;
    f[30] = 1;
    f[41] = bits;
    // Sizes are little-endian here, unlike the GEM header, and start at an odd offset, so they are
    // stored through the byte helper.
    storeU16le(f.data() + 43, w);
    storeU16le(f.data() + 45, h);
    f[51] = hls;
    f.resize(512 + pixels, 0);
    return f;
}

TEST(ImgCodec, DtLightnessSaturationHue) {
    Fixture fx;
    // Four pixels: (L, S, H) = (128, 0, x) gray; (128, 255, 0) red (m1 = 1);
    // hue 255 lands where hue 0 does; L 0 is black.
    auto f = dtFile(4, 1, 8, 12, 1);
    // Lightness, saturation and hue are separate 4-byte planes at 512, 516 and 520. The first
    // pixel has a hue that must not matter at saturation 0, and the last has saturation and hue
    // that must not matter at lightness 0.
    const std::uint8_t l[4] = {128, 128, 128, 0}, s[4] = {0, 255, 255, 200}, h[4] = {77, 0, 255, 10};
    for (int x = 0; x < 4; ++x) {
        f[512 + x] = l[x];
        f[516 + x] = s[x];
        f[520 + x] = h[x];
    }
    Loaded d = loadBytes(fx, DT_Read, f);
    ASSERT_EQ(d.ok, 1) << d.message;
    ASSERT_EQ(d.dib.bitCount(), 24);
    std::span<const std::uint8_t> p = d.dib.topRow(0);
    // Bytes are in blue, green, red order. For lightness 128 and saturation 255 the usual formula
    // gives a maximum of 128 + 255 - 128 = 255 and a minimum of 2 * 128 - 255 = 1, hence 1, 1, 255
    // for red.
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 12),
              (std::vector<std::uint8_t>{128, 128, 128, 1, 1, 255, 1, 1, 255, 0, 0, 0}));
    EXPECT_EQ(d.creator, STR_Load(19205));
}

TEST(ImgCodec, DtRefusalsAndGemQuestion) {
    Fixture fx;
    auto shortHeader = dtFile(2, 2, 8, 0);
    // Cuts into the header but keeps the signature, so the expected message is the one for a short
    // header and not the one for a foreign file.
    shortHeader.resize(300);
    auto badVersion = dtFile(2, 2, 8, 4);
    badVersion[8] = 2;
    auto noRowBytes = dtFile(30000, 30000, 8, 4);
    // The size claims 900 million pixels with 4 bytes of data, yet the expected message is 9486,
    // not the 9477 used for missing rows, so the zero at offset 30 has to be noticed first.
    noRowBytes[30] = 0;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"not a DT file", std::vector<std::uint8_t>(600, 'x'), imgMsg(9479)},
        {"short header", shortHeader, imgMsg(9474)},
        {"version 2", badVersion, imgMsg(9486)},
        {"32 bits", dtFile(2, 2, 32, 4), imgMsg(9486)},
        {"0 bytes per pixel", noRowBytes, imgMsg(9486)},
        {"three planes of 4 bits", dtFile(2, 2, 4, 12), imgMsg(9486)},
        {"rows missing", dtFile(20, 20, 8, 100), imgMsg(9477)},
    };
    for (const Case& c : cases) {
        Loaded l = loadBytes(fx, DT_Read, c.bytes);
        EXPECT_EQ(l.ok, 0) << c.what;
        EXPECT_EQ(l.message, c.message) << c.what;
    }
    // Bit counts the header narrows to a DIB depth.
    for (auto [bits, depth] : {std::pair{0, 8}, {1, 1}, {3, 4}, {6, 8}, {12, 24}}) {
        // Depths round up to the next of 1, 4, 8 and 24, and 0 counts as 8. The 40 data bytes stay
        // below the 48 that three 8-bit planes of 8 x 2 would need, so the 8-bit cases remain a
        // single plane.
        Loaded l = loadBytes(fx, DT_Read, dtFile(8, 2, std::uint8_t(bits), 40));
        ASSERT_EQ(l.ok, 1) << bits;
        EXPECT_EQ(l.dib.bitCount(), depth) << bits;
    }

    // A GEM file opened as DT: the question, then GEM on Yes, nothing on No.
    TempDir dir;
    test::writeFile(dir.file("g.img"), cat(gemHeader(1, 8, 1), {0x81}));
    // The file is a complete one-row GEM image, so validation as DT must fail while validation as
    // GEM passes.
    EXPECT_EQ(FMT_Validate(kFmtImgAurora, dir.file("g.img")), 0);
    EXPECT_EQ(FMT_Validate(kFmtImgGem, dir.file("g.img")), 1);
    for (MsgAnswer answer : {MsgAnswer::Yes, MsgAnswer::No}) {
        fx.ui.clear();
        // The answer is queued before the read, because the question comes up during that call.
        fx.ui.answers.push_back(answer);
        int chosen = -1;
        // The qualified name picks the library's type over the local struct. The Aurora row is
        // requested on purpose, so that a GEM file reaches the DT reader.
        Result<hm::Loaded> l = FMT_ReadFile(kFmtImgAurora, dir.file("g.img"), nullptr, &chosen);
        // Stops the test when no question was shown, as the next lines index the first entry.
        ASSERT_EQ(fx.ui.shown.size(), 1u);
        EXPECT_EQ(fx.ui.shown[0].text, STR_Load(1295));
        EXPECT_EQ(fx.ui.shown[0].buttons, MsgButtons::YesNo);
        EXPECT_EQ(l.ok(), answer == MsgAnswer::Yes);
        // The value exists only after Yes, so it is read under this check.
        if (l) {
            EXPECT_EQ(l->row, kFmtImgGem) << "the window shows the row that read it";
        }
    }
}

TEST(ImgCodec, RegistryRows) {
    Fixture fx;
    EXPECT_EQ(FMT_Entry(kFmtImgAurora)->write, &DT_WriteAurora);
    EXPECT_EQ(FMT_Entry(kFmtImgIris)->write, &DT_WriteIris);
    EXPECT_EQ(FMT_Entry(kFmtImgGem)->read, &GEM_Read);
    EXPECT_FALSE(FMT_CanSave(kFmtImgGem));
    TempDir dir;
    // A ZIP signature under an .img name: the extension alone must not be enough to match a format
    // row.
    test::writeFile(dir.file("x.img"), {'P', 'K', 3, 4, 0, 0, 0, 0});
    EXPECT_EQ(FMT_FindByFileName(dir.file("x.img")), -1);
}

}  // namespace
}  // namespace hm
