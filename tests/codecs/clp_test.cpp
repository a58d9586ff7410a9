/*
 * Builds clipboard files in memory, entry by entry, and checks which entry the CLP reader picks,
 * what picture it makes of it and which message a damaged file gives. The builders nest: a DIB,
 * device bitmap or metafile picture becomes the data of an entry, and the entries become a file
 * that the fixture writes to disk and reads back. Results come from three places: the DIB, the
 * load record and the messages shown. The display description is shared state that decides whether
 * a device bitmap is accepted, so the fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include "codecs/clp.h"
#include "formats/loadinfo.h"
#include "image/rle.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "tests/codecs/wmf_builder.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

// One entry to be written: 8 is a DIB, 2 a device bitmap, 3 a metafile picture and 1 text. The
// data is stored as given, so a test can hand over a damaged block.
struct ClpEntry {
    std::uint16_t format;
    std::vector<std::uint8_t> data;
};

// A clipboard file of the given entries, their data after the entry table.
std::vector<std::uint8_t> clpFile(const std::vector<ClpEntry>& entries) {
    ByteWriter w;
    w.u16le(0xC350);
    w.u16le(std::uint16_t(entries.size()));
    // An entry takes 2 + 4 + 4 + 79 = 89 bytes after the 4-byte file header, so with two entries
    // the first data starts at 182. Offsets count from the start of the file and advance by the
    // sizes before them, which is why the data must be written in table order.
    std::uint32_t offset = std::uint32_t(4 + 89 * entries.size());
    for (const ClpEntry& e : entries) {
        w.u16le(e.format);
        w.u32le(std::uint32_t(e.data.size()));
        w.u32le(offset);
        w.fill(0, 79);
        offset += std::uint32_t(e.data.size());
    }
    for (const ClpEntry& e : entries) w.bytes(e.data);
    return w.buffer();
}

std::vector<std::uint8_t> dibBytes(const Dib& d) { return std::vector<std::uint8_t>(d.span().begin(), d.span().end()); }

// A device bitmap entry: the 14-byte description and rows padded to 16 bits.
std::vector<std::uint8_t> bitmapEntry(int w, int h, int planes, int bits, std::uint8_t fill) {
    ByteWriter b;
    // With several planes a row holds one bit per pixel for each plane, and bits is left out of
    // the sum. 9 pixels in 4 planes give (9 + 15) / 16 * 2 = 2 bytes per plane row; 4 pixels of 24
    // bits give 12.
    const int stride = (w * (planes == 1 ? bits : 1) + 15) / 16 * 2;
    b.u16le(0);
    b.u16le(std::uint16_t(w));
    b.u16le(std::uint16_t(h));
    b.u16le(std::uint16_t(stride));
    b.u8(std::uint8_t(planes));
    b.u8(std::uint8_t(bits));
    b.u32le(0);
    b.fill(fill, std::size_t(stride * planes * h));
    return b.buffer();
}

// A metafile picture entry: mapping mode, extents, a handle, then the metafile.
std::vector<std::uint8_t> pictureEntry(int mode, int xExt, int yExt, const std::vector<std::uint8_t>& mf) {
    ByteWriter b;
    b.u16le(std::uint16_t(mode));
    b.u16le(std::uint16_t(xExt));
    b.u16le(std::uint16_t(yExt));
    b.u16le(0);
    b.bytes(mf);
    return b.buffer();
}

// A window of 100 x 100 filled by a black rectangle. The brush has to be created before the next
// record can select it as object 0.
std::vector<std::uint8_t> blackBoxMetafile() {
    test::MetafileBuilder b;
    b.add(0x020C, {100, 100});
    b.brush(0, 0, 0).add(0x012D, {0}).add(0x041B, {100, 100, 0, 0});
    return b.metafile();
}

struct ClpTest : ::testing::Test {
    test::Fixture fx;
    test::TempDir dir;
    // Display settings outlive a test, so they are put back here, even when an assertion ends the
    // test early.
    ~ClpTest() override { DISP_ResetCaps(); }
    std::optional<std::string> creator;
    int compressed = -1;

    Dib load(const std::vector<std::uint8_t>& bytes, std::string* message = nullptr) {
        const std::string path = dir.file("t.clp");
        test::writeFile(path, bytes);
        // Clearing first makes sure the message returned belongs to this load; an empty string
        // means none was shown.
        fx.ui.clear();
        Dib dib;
        const int ok = test::load(CLP_Read, path.c_str(), &dib);
        creator = test::lastRecord().creator;
        compressed = test::lastRecord().compressed;
        if (message) *message = fx.ui.shown.empty() ? "" : fx.ui.shown.back().text;
        // The reader's status and its DIB must agree: success with a null DIB, or failure with a
        // filled one, fails whichever test made the call.
        EXPECT_EQ(ok != 0, !dib.isNull());
        return dib;
    }
};

TEST_F(ClpTest, PrefersDibThenBitmapThenPicture) {
    Dib dib8 = test::patternDib(5, 3, 8);
    const auto dib = dibBytes(dib8);
    const auto bitmap = bitmapEntry(4, 2, 1, 24, 0x40);
    const auto picture = pictureEntry(8, 2540, 2540, blackBoxMetafile());

    // The DIB stands second here, and the bitmap second in the next file, so taking the first
    // usable entry would fail both.
    Dib got = load(clpFile({{2, bitmap}, {8, dib}, {3, picture}}));
    ASSERT_FALSE(got.isNull()) << fx.ui.lastText();
    EXPECT_EQ(got.bytes(), dib8.bytes());
    EXPECT_EQ(creator, std::optional<std::string>("Clpbrd"));

    got = load(clpFile({{3, picture}, {2, bitmap}}));
    ASSERT_FALSE(got.isNull()) << fx.ui.lastText();
    EXPECT_EQ(got.width(), 4u);
    EXPECT_EQ(got.bitCount(), 24);
    EXPECT_EQ(got.topRow(0)[0], 0x40);

    // A picture 2540 x 2540 hundredths of a millimetre is one inch: 96 pixels
    // on the display, scaled by the metafile size.
    SET_Set(kSetMetafileSize, 50);
    got = load(clpFile({{1, {'h', 'i'}}, {3, picture}}));
    ASSERT_FALSE(got.isNull()) << fx.ui.lastText();
    EXPECT_EQ(got.width(), 48u);
    EXPECT_EQ(got.height(), 48u);
    // The box covers the window, so even the bottom row of the scaled picture must be black.
    EXPECT_EQ(got.topRow(47)[0], 0);
}

TEST_F(ClpTest, LastEntryOfAFormatWins) {
    // Different sizes tell the two entries apart by width alone.
    Dib first = test::patternDib(2, 2, 8), last = test::patternDib(3, 3, 4);
    Dib got = load(clpFile({{8, dibBytes(first)}, {8, dibBytes(last)}}));
    ASSERT_FALSE(got.isNull());
    EXPECT_EQ(got.width(), 3u);
}

TEST_F(ClpTest, DeviceBitmapMustMatchTheDisplay) {
    // Four planes of one bit do not fit a display of 8 bits per pixel, so the same bytes are first
    // refused and then accepted once the display changes.
    const auto vga = clpFile({{2, bitmapEntry(9, 3, 4, 1, 0xFF)}});
    std::string msg;
    DisplayCaps caps;
    caps.bitsPerPixel = 8;
    DISP_SetCaps(caps);
    EXPECT_TRUE(load(vga, &msg).isNull());
    EXPECT_EQ(msg, ERR_MessageText(8242));

    // On a 16-color display it loads as a 4-bit DIB: all planes set is white.
    caps.planes = 4;
    caps.bitsPerPixel = 1;
    DISP_SetCaps(caps);
    Dib got = load(vga, &msg);
    ASSERT_FALSE(got.isNull()) << msg;
    EXPECT_EQ(got.bitCount(), 4);
    EXPECT_EQ(got.width(), 9u);
    // The high half of the first byte is the leftmost pixel. Its color is looked up in the
    // palette, so the check does not depend on which index stands for white.
    EXPECT_EQ(got.color(got.topRow(0)[0] >> 4), (Rgb{255, 255, 255}));
}

TEST_F(ClpTest, RunLengthDibIsExpandedButShownCompressed) {
    Dib plain = test::patternDib(8, 4, 8);
    Dib coded = test::orNull(RLE_Recode(plain, kRle8));
    ASSERT_FALSE(coded.isNull());
    Dib got = load(clpFile({{8, dibBytes(coded)}}));
    ASSERT_FALSE(got.isNull()) << fx.ui.lastText();
    EXPECT_EQ(got.header().biCompression, 0u);
    // The flag comes from the load record, which tells how the file stored the picture; the DIB's
    // own header already says uncompressed.
    EXPECT_EQ(compressed, 1);
    for (std::uint32_t y = 0; y < 4; ++y)
        EXPECT_EQ(std::vector<std::uint8_t>(got.row(y).begin(), got.row(y).begin() + 8),
                  std::vector<std::uint8_t>(plain.row(y).begin(), plain.row(y).begin() + 8));
}

TEST_F(ClpTest, DamagedFilesFailWithTheirMessage) {
    const auto dib = dibBytes(test::patternDib(4, 4, 8));
    auto clp = [](MessageId id) { return ERR_MessageText(id, {"CLP"}); };
    auto truncatedTable = clpFile({{8, dib}});
    truncatedTable.resize(50);
    auto pastEnd = clpFile({{8, dib}});
    // The first entry's offset field is at 4 + 6 = 10. Adding the 1080 data bytes to this value in
    // 32 bits wraps to 1064, which lies inside the 1173-byte file, so a range check must not rely
    // on that sum.
    storeU32le(pastEnd.data() + 4 + 6, 0xFFFFFFF0u);
    auto badDib = dib;
    badDib[14] = 7;  // 7 bits per pixel
    auto shortDibData = clpFile({{8, dib}});
    shortDibData.resize(shortDibData.size() - 1);
    auto shortBitmap = bitmapEntry(40, 40, 1, 24, 0);
    // The 14-byte description promises 40 rows of 120 bytes, but only 86 bytes of them remain.
    shortBitmap.resize(100);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // The damage goes from the file header through the entry table to the data. Blocks of 39, 13
    // and 7 bytes are each one short of their own header, while their table entries are
    // consistent, so the check inside the entry has to catch them. Files with nothing loadable get
    // message 8232, whether they hold text or no entries.
    const std::vector<Case> cases = {
        {"bad identifier", {0x51, 0xC3, 0, 0}, clp(kMsgFmtBadHeader)},
        {"two bytes", {0x50, 0xC3}, clp(kMsgFmtBadHeader)},
        {"entry table past the end", truncatedTable, clp(kMsgFmtIncomplete)},
        {"data offset past the end", pastEnd, clp(kMsgFmtIncomplete)},
        {"data shorter than the file says", shortDibData, clp(kMsgFmtIncomplete)},
        {"DIB shorter than its header", clpFile({{8, std::vector<std::uint8_t>(dib.begin(), dib.begin() + 39)}}),
         clp(kMsgFmtIncomplete)},
        {"bitmap shorter than its description", clpFile({{2, std::vector<std::uint8_t>(13, 1)}}),
         clp(kMsgFmtIncomplete)},
        {"bitmap rows missing", clpFile({{2, shortBitmap}}), clp(kMsgFmtIncomplete)},
        {"picture shorter than its header", clpFile({{3, std::vector<std::uint8_t>(7, 0)}}), clp(kMsgFmtIncomplete)},
        {"picture that is no metafile", clpFile({{3, pictureEntry(8, 10, 10, std::vector<std::uint8_t>(30, 9))}}),
         ERR_MessageText(kMsgNoMemoryToLoad)},
        {"DIB header of 7 bits", clpFile({{8, badDib}}), clp(kMsgFmtBadHeader)},
        {"only text", clpFile({{1, {'a', 'b', 0}}}), ERR_MessageText(8232)},
        {"no entries", clpFile({}), ERR_MessageText(8232)},
    };
    for (const Case& c : cases) {
        std::string msg;
        EXPECT_TRUE(load(c.bytes, &msg).isNull()) << c.name;
        EXPECT_EQ(msg, c.text) << c.name;
    }
}

}  // namespace
}  // namespace hm
