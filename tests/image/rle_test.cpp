/*
 * Checks run-length coding first on single rows and then on whole DIBs, followed by the repair of
 * DIBs whose rows are not padded to four bytes. The row tests compare exact bytes, since both the
 * choice of runs and the number of bytes consumed matter to the callers. The DIB tests recode
 * plain to coded and back, or lay a coded stream by hand after a 40-byte header and a 1024-byte
 * color table. Failures come back as a Result holding an error, and the tests check that nothing
 * was shown to the user on the way.
 */
#include <gtest/gtest.h>

#include "image/rle.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t A = 0xA1, B = 0xB2, C = 0xC3;

// The length counts pixels, not bytes: an RLE4 row of 5 pixels takes 3 bytes, with only the high
// nibble of the last one used. The coded bytes include the 0, 0 that ends the row.
struct EncodeCase {
    const char* name;
    int target;
    Bytes line;
    std::size_t length;
    Bytes coded;
};

TEST(RleEncodeRow, CodesRowsAsTheCoderAlwaysHas) {
    // A pair is a count and a value; a 0 followed by a count of 3 or more starts an absolute run,
    // padded to an even number of bytes. A count of 2 after the 0 would mean a position delta,
    // which is why {A, A, C, ...} and two alternating bytes cannot be handled alike: the short
    // stretch is written as runs of 1. In RLE4 the counts are pixels, so five literal bytes are
    // coded as 10 and then padded with one zero.
    const EncodeCase cases[] = {
        {"eight equal bytes", kRle8, {A, A, A, A, A, A, A, A}, 8, {8, A, 0, 0}},
        {"alternating bytes", kRle8, {A, B, A, B}, 4, {0, 4, A, B, A, B, 0, 0}},
        {"two-byte absolute run becomes two runs", kRle8, {A, A, C, C, C, C, C, C}, 8, {1, A, 1, A, 6, C, 0, 0}},
        {"odd absolute run is padded", kRle8, {A, B, C}, 3, {0, 3, A, B, C, 0, 0, 0}},
        {"single byte", kRle8, {A}, 1, {1, A, 0, 0}},
        {"runs longer than 255 split", kRle8, Bytes(300, B), 300, {255, B, 45, B, 0, 0}},
        {"short RLE4 row", kRle4, {0x12, 0x12, 0x30}, 5, {2, 0x12, 2, 0x12, 1, 0x30, 0, 0}},
        {"RLE4 equal bytes", kRle4, {0x34, 0x34, 0x34, 0x34, 0x34}, 10, {10, 0x34, 0, 0}},
        {"RLE4 absolute run, odd byte count padded", kRle4, {1, 2, 3, 4, 5}, 10, {0, 10, 1, 2, 3, 4, 5, 0, 0, 0}},
        {"RLE4 absolute then a run", kRle4, {1, 2, 3, 9, 9, 9, 9}, 14, {0, 6, 1, 2, 3, 0, 8, 9, 0, 0}},
    };
    for (const EncodeCase& c : cases) {
        Bytes out;
        std::size_t n = RLE_EncodeRow(out, c.line, c.target, c.length);
        EXPECT_EQ(out, c.coded) << c.name;
        EXPECT_EQ(n, c.coded.size()) << c.name;
    }
}

// Long RLE8 rows where absolute runs meet the 255 cap, triples, pairs and the
// row's end at every offset: the coded bytes are pinned as the coder has
// always made them.
TEST(RleEncodeRow, LongRle8RowsKeepTheirBytes) {
    std::uint32_t seed = 12345;
    // Unsigned arithmetic wraps, so the sequence is the same on each platform. The high 16 bits
    // are used because the low bits of such a generator repeat after short periods.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a over every coded row
    for (int width : {17, 18, 19, 33, 255, 256, 257, 700, 4000}) {
        // Small alphabets give many pairs, triples and runs, while 256 gives mostly absolute
        // stretches. The seed and the hash run on through both loops, so changing a width, an
        // alphabet or their order changes the pinned value.
        for (int alphabet : {2, 3, 5, 256}) {
            Bytes line(static_cast<std::size_t>(width), 0);
            for (std::uint8_t& v : line) v = std::uint8_t(next() % unsigned(alphabet));
            Bytes out;
            RLE_EncodeRow(out, line, kRle8, line.size());
            for (std::uint8_t v : out) h = (h ^ v) * 1099511628211ull;
        }
    }
    EXPECT_EQ(h, 0x5aecad0e8235dc1aull) << std::hex << h;
}

TEST(RleDecodeRow, DecodesAndCutsRunsPastTheRow) {
    // The 0xEE filler shows that bytes after the end of the coded row are left as they were.
    Bytes line(8, 0xEE);
    Bytes src = {3, 7, 0, 3, 1, 2, 3, 0, 0, 0};
    EXPECT_EQ(RLE_DecodeRow(src, line, kRle8, 8), 10u);  // the pad byte of the odd run is consumed
    EXPECT_EQ(line, (Bytes{7, 7, 7, 1, 2, 3, 0xEE, 0xEE}));
    // Runs past the row are cut at its end; the stream goes on after them.
    Bytes tooLong = {9, 1, 0, 0};
    EXPECT_EQ(RLE_DecodeRow(tooLong, line, kRle8, 8), 4u);
    EXPECT_EQ(line, Bytes(8, 1));
    Bytes absoluteTooLong = {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    // All nine literals and their pad byte are consumed, 2 + 9 + 1 + 2 = 14, although only eight
    // fit. Stopping at the row's end instead would leave the next row reading from the middle of
    // this run.
    EXPECT_EQ(RLE_DecodeRow(absoluteTooLong, line, kRle8, 8), 14u);
    EXPECT_EQ(line, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // RLE4: a run that starts on the low nibble.
    Bytes l4(4, 0);
    Bytes s4 = {3, 0x12, 2, 0x34, 0, 0};
    EXPECT_EQ(RLE_DecodeRow(s4, l4, kRle4, 4), 6u);
    // Three pixels of 0x12 give 1, 2, 1, and the next run puts its 3 in the low nibble of the
    // second byte and its 4 in the high nibble of the third.
    EXPECT_EQ(l4, (Bytes{0x12, 0x13, 0x40, 0x00}));
    Bytes rle4TooLong = {9, 0x12, 0, 0};
    EXPECT_EQ(RLE_DecodeRow(rle4TooLong, l4, kRle4, 4), 4u);
    // The last argument is in bytes here: 4 bytes hold 8 pixels, so the run of 9 loses one.
    EXPECT_EQ(l4, Bytes(4, 0x12));
}

TEST(RleRecode, RoundTripsEveryCodedDepthAndReencodesToTheSameBytes) {
    test::Fixture fx;
    for (int bits : {1, 4, 8}) {
        for (int width : {1, 7, 33, 64}) {
            Dib src = test::patternDib(width, 9, bits);
            for (int target : {kRle8, kRle4}) {
                // RLE4 is tried on 4-bit pictures alone; the 1-bit and 8-bit ones go through RLE8.
                if (target == kRle4 && bits != 4) continue;
                Dib coded = test::orNull(RLE_Recode(src, target));
                ASSERT_TRUE(coded) << bits << "/" << width;
                EXPECT_EQ(coded.header().biCompression, std::uint32_t(target));
                Dib back = test::orNull(RLE_Recode(coded, kRleNone));
                ASSERT_TRUE(back);
                // The whole block is compared, so the header and color table must come back
                // unchanged along with the pixels.
                EXPECT_EQ(back.bytes(), src.bytes()) << bits << " bits, width " << width;
                EXPECT_EQ(test::orNull(RLE_Recode(back, target)).bytes(), coded.bytes());
            }
        }
    }
    EXPECT_TRUE(fx.ui.shown.empty());
}

TEST(RleRecode, DeltaMovesThePositionAndSkippedPixelsAreZero) {
    test::Fixture fx;
    Dib d = DIB_Create(4, 3, 8, 256).take();
    DibHeader h = d.header();
    // Row 0: 1 1, delta right 1 and down 1; row 1 continues at x 3; row 2 by run.
    Bytes stream = {2, 1, 0, 2, 1, 1, 1, 5, 0, 0, 4, 9, 0, 1};
    h.biCompression = kBiRle8;
    h.biSizeImage = std::uint32_t(stream.size());
    // The block is sized by hand because DIB_Create sizes it for plain pixels. New blocks are
    // zero-filled, so the 256 table entries of 4 bytes each are black, which does not affect the
    // indexes checked below.
    Dib coded = Dib::allocate(40 + 1024 + stream.size());
    coded.setHeader(h);
    std::copy(stream.begin(), stream.end(), coded.data() + 40 + 1024);
    Dib plain = test::orNull(RLE_Recode(coded, kRleNone));
    ASSERT_TRUE(plain);
    EXPECT_EQ(Bytes(plain.row(0).begin(), plain.row(0).begin() + 4), (Bytes{1, 1, 0, 0}));
    EXPECT_EQ(Bytes(plain.row(1).begin(), plain.row(1).begin() + 4), (Bytes{0, 0, 0, 5}));
    EXPECT_EQ(Bytes(plain.row(2).begin(), plain.row(2).begin() + 4), (Bytes{9, 9, 9, 9}));
}

TEST(RleRecode, PlainPixelsCutShortKeepTheRowBeforePastTheirEnd) {
    // Rows of 8: two whole rows, then three bytes; the rows after them get
    // no bytes at all and repeat the last one.
    test::Fixture fx;
    Dib d = DIB_Create(8, 5, 8, 256).take();
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 10, 11, 12, 20, 21, 22};
    const std::size_t headerAndTable = 40 + 1024;
    // The header and table are passed apart from the pixels, so 19 bytes can stand in for the 40
    // that the header's five rows of 8 call for.
    Dib coded = test::orNull(RLE_RecodeParts(d.span().first(headerAndTable), pixels, kRle8));
    ASSERT_TRUE(coded);
    Dib back = test::orNull(RLE_Recode(coded, kRleNone));
    ASSERT_TRUE(back);
    // Row 2 is its own three bytes laid over row 1, so 9, 9, 10, 11, 12 remain after them. Rows 3
    // and 4 repeat that mixture and not row 1.
    const Bytes want[] = {{1, 2, 3, 4, 5, 6, 7, 8},
                          {9, 9, 9, 9, 9, 10, 11, 12},
                          {20, 21, 22, 9, 9, 10, 11, 12},
                          {20, 21, 22, 9, 9, 10, 11, 12},
                          {20, 21, 22, 9, 9, 10, 11, 12}};
    for (std::uint32_t y = 0; y < 5; ++y) EXPECT_EQ(Bytes(back.row(y).begin(), back.row(y).end()), want[y]) << y;
}

TEST(RleRecode, AbsoluteRunCutShortFails) {
    test::Fixture fx;
    Dib d = DIB_Create(2, 1, 8, 256).take();
    DibHeader h = d.header();
    h.biCompression = kBiRle8;
    h.biSizeImage = 4;
    Dib coded = Dib::allocate(40 + 1024 + 4);
    coded.setHeader(h);
    // An absolute run of 5 pixels with two of its bytes in the stream.
    const std::uint8_t stream[] = {0, 5, 1, 2};
    std::copy(std::begin(stream), std::end(stream), coded.data() + 40 + 1024);
    // Two bytes would fill the 2-pixel row, yet the run promises five and the stream ends first.
    // Runs that are too long for the row are cut quietly; runs that are too long for the stream
    // are an error.
    Result<Dib> r = RLE_Recode(coded, kRleNone);
    ASSERT_FALSE(r);
    EXPECT_EQ(ERR_MessageText(r.error()), "Error decompressing RLE image");
    EXPECT_TRUE(fx.ui.shown.empty()) << "the caller reports";
}

TEST(DibFixAlignment, WidensTightRowsWithAWarningAndRefusesTheUnrepairable) {
    test::Fixture fx;
    // 3 pixels of 24 bits: 9 bytes of pixels, 12 aligned; stored 2 rows of 10 bytes.
    DibHeader h;
    h.biWidth = 3;
    h.biHeight = 2;
    h.biBitCount = 24;
    h.biSizeImage = 20;
    Dib d = Dib::allocate(40 + 20);
    d.setHeader(h);
    // Numbering the bytes from 1 makes each one traceable after the move and tells it from the
    // zero padding.
    for (int i = 0; i < 20; ++i) d.data()[40 + i] = std::uint8_t(i + 1);
    std::vector<Message> notes;
    Dib fixed = test::orNull(DIB_FixAlignment(std::move(d), &notes));
    ASSERT_TRUE(fixed);
    // The stored row size is found by division, 20 / 2 = 10, and each row is widened to 12, giving
    // 24. All ten stored bytes are kept, including the one past the 9 that hold pixels.
    EXPECT_EQ(fixed.header().biSizeImage, 24u);
    EXPECT_EQ(Bytes(fixed.row(0).begin(), fixed.row(0).begin() + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
    EXPECT_EQ(Bytes(fixed.row(1).begin(), fixed.row(1).begin() + 12), (Bytes{11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0, 0}));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, Message::Kind::Warning);
    EXPECT_EQ(ERR_MessageText(notes[0].id), "Correcting bad DIB alignment");

    // With height 0 there is no row size to work out. 21 bytes do not divide into 2 rows, and 28
    // would mean 14 bytes a row, more than the aligned 12 and more than the 20 the block holds.
    struct Bad {
        std::int32_t height;
        std::uint32_t sizeImage;
        const char* text;
    } bad[] = {{0, 20, "Illegal image, cannot perform operation"},
               {2, 21, "Cannot perform operation, unknown error."},
               {2, 28, "Illegal image, cannot perform operation"}};
    for (const Bad& b : bad) {
        fx.ui.clear();
        DibHeader bh = h;
        bh.biHeight = b.height;
        bh.biSizeImage = b.sizeImage;
        Dib bd = Dib::allocate(40 + 20);
        bd.setHeader(bh);
        Result<Dib> r = DIB_FixAlignment(std::move(bd));
        ASSERT_FALSE(r) << b.sizeImage;
        EXPECT_EQ(ERR_MessageText(r.error()), b.text);
    }
}

}  // namespace
}  // namespace hm
