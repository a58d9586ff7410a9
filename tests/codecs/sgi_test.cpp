/*
 * Builds SGI images byte by byte, loads them with SGI_Read and checks the pixels, the load record
 * or the error text; SGI_Write is checked against expected bytes, by reading its files back and
 * with netpbm. sgiHeader makes the 512-byte header and codedFile puts row tables and packets
 * behind it. The fixture stores such bytes in a temporary file, so hand-made and corpus files take
 * the same path through loadPath. The load record and the shown messages outlive a load: a test
 * reads the record before loading again, and clears the messages where it checks several files in
 * turn.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "codecs/sgi.h"
#include "formats/loadinfo.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "tests/codecs/pnm_peer.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::TempDir;

// The text expected on screen for a message about this format, to compare with ui.lastText().
std::string rgbMessage(MessageId id) { return ERR_MessageText(id, {"RGB"}); }

// Big-endian fields at fixed offsets, which tests patch or read directly: storage at 2, bytes per
// channel at 3, dimensions at 4, width at 6, height at 8, channels at 10. Nothing is checked here,
// so 0 or 5 channels or a width of 0 can be built on purpose.
std::vector<std::uint8_t> sgiHeader(int storage, int bpc, int w, int h, int z) {
    ByteWriter b;
    b.u16be(474);
    b.u8(std::uint8_t(storage));
    b.u8(std::uint8_t(bpc));
    b.u16be(z == 1 ? 2 : 3);
    b.u16be(std::uint16_t(w));
    b.u16be(std::uint16_t(h));
    b.u16be(std::uint16_t(z));
    b.fill(0, 512 - b.size());
    return b.buffer();
}

// A run-length coded file whose rows (channel-major, bottom row first) are
// the given packets, stored at the offsets `order` gives: row i is stored
// order[i]-th; rows with the same coded bytes may share one copy.
std::vector<std::uint8_t> codedFile(int w, int h, int z, const std::vector<std::vector<std::uint8_t>>& rows,
                                    bool reverse, bool share) {
    std::vector<std::uint8_t> f = sgiHeader(1, 1, w, h, z);
    const std::size_t n = rows.size();
    // Two tables of 4-byte entries, all starts and then all lengths, sit between header and
    // packets. Starts count from the beginning of the file: with 6 rows the first packet is at 512
    // + 48 = 560.
    const std::size_t data = 512 + 8 * n;
    std::vector<std::uint32_t> starts(n), lengths(n);
    std::vector<std::uint8_t> body;
    std::map<std::vector<std::uint8_t>, std::uint32_t> stored;
    for (std::size_t k = 0; k < n; ++k) {
        // Only the storage order changes; the tables are still filled by row number i. A reader
        // that took the rows one after another instead of using the starts would fail on a
        // reversed file.
        const std::size_t i = reverse ? n - 1 - k : k;
        if (share && stored.count(rows[i])) {
            starts[i] = stored[rows[i]];
        } else {
            starts[i] = std::uint32_t(data + body.size());
            stored[rows[i]] = starts[i];
            body.insert(body.end(), rows[i].begin(), rows[i].end());
        }
        // The length is in coded bytes, not pixels, and a row sharing another's copy still has its
        // own entry.
        lengths[i] = std::uint32_t(rows[i].size());
    }
    ByteWriter t;
    for (auto v : starts) t.u32be(v);
    for (auto v : lengths) t.u32be(v);
    f.insert(f.end(), t.buffer().begin(), t.buffer().end());
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

class SgiImage : public ::testing::Test, public Fixture {
protected:
    // Each call overwrites the same file.
    Dib load(const std::vector<std::uint8_t>& bytes) {
        const std::string path = tmp.file("t.rgb");
        test::writeFile(path, bytes);
        return loadPath(path);
    }
    Dib loadPath(const std::string& path) {
        // The record stays open so tests can read what the reader fed it.
        Dib dib;
        int ok = test::load(SGI_Read, path.c_str(), &dib);
        // The return value and the DIB must agree, so tests need only look at the DIB.
        EXPECT_EQ(ok != 0, bool(dib));
        return dib;
    }
    TempDir tmp;
};

TEST_F(SgiImage, VerbatimGrayAndColorLoadUpright) {
    // 2 x 2 gray: the first stored row is the bottom one.
    auto gray = sgiHeader(0, 1, 2, 2, 1);
    gray.insert(gray.end(), {10, 20, 30, 40});
    Dib g = load(gray);
    ASSERT_TRUE(g);
    EXPECT_EQ(g.bitCount(), 8);
    EXPECT_EQ(g.color(77), (Rgb{77, 77, 77}));
    EXPECT_EQ(g.topRow(1)[0], 10);
    EXPECT_EQ(g.topRow(0)[1], 40);
    EXPECT_EQ(test::lastRecord().gray, 1);
    EXPECT_EQ(test::lastRecord().planes, 1);
    EXPECT_EQ(test::lastRecord().creator, "Iris");

    // 2 x 1 color: all reds, then greens, then blues.
    auto color = sgiHeader(0, 1, 2, 1, 3);
    color.insert(color.end(), {1, 2, 3, 4, 5, 6});
    Dib c = load(color);
    ASSERT_TRUE(c);
    // The planes are red 1 2, green 3 4 and blue 5 6, so the pixels are (1, 3, 5) and (2, 4, 6).
    EXPECT_EQ(test::dibToRgb(c).rgb, (std::vector<std::uint8_t>{1, 3, 5, 2, 4, 6}));
    EXPECT_EQ(test::lastRecord().compressed, 0);
}

TEST_F(SgiImage, CodedRowsAreFoundThroughTheStartTable) {
    // 3 x 2 RGB: runs, literals, a row ended by the end of its bytes, a row
    // that decodes past the width (the rest is dropped).
    const std::vector<std::vector<std::uint8_t>> rows = {
        {0x03, 9, 0},             // red, bottom: 9 9 9
        {0x82, 1, 2, 0x01, 3, 0},  // red, top: 1 2 3
        {0x83, 4, 5, 6},          // green, bottom: no end marker
        {0x05, 7, 0},             // green, top: 7 7 7 (two dropped)
        {0x03, 9, 0},             // blue, bottom: same bytes as red bottom
        {0x01, 8, 0x02, 0x7F, 0},  // blue, top
    };
    // Top row first, as red, green, blue. The top row takes 1 2 3, 7 7 7 and 8 7F 7F from the
    // second row of each channel; the bottom row takes 9 9 9, 4 5 6 and 9 9 9. In a packet the
    // high bit marks a literal, the low seven bits are the count, and a zero count ends the row.
    const std::vector<std::uint8_t> want = {1, 7, 8, 2, 7, 0x7F, 3, 7, 0x7F, 9, 4, 9, 9, 5, 9, 9, 6, 9};
    for (bool reverse : {false, true})
        for (bool share : {false, true}) {
            Dib d = load(codedFile(3, 2, 3, rows, reverse, share));
            ASSERT_TRUE(d) << reverse << share;
            EXPECT_EQ(test::dibToRgb(d).rgb, want) << "reverse " << reverse << " share " << share;
            EXPECT_EQ(test::lastRecord().compressed, 1);
        }
}

TEST_F(SgiImage, SixteenBitChannelsScaleToEightBits) {
    auto f = sgiHeader(0, 2, 3, 1, 1);
    // Three big-endian samples: 0x00FF, 0xFFFF and 0x8080. The first must give 0, which tells
    // keeping the high byte from rounding, as 255 / 257 would round up to 1.
    f.insert(f.end(), {0x00, 0xFF, 0xFF, 0xFF, 0x80, 0x80});
    Dib d = load(f);
    ASSERT_TRUE(d);
    EXPECT_EQ(d.topRow(0)[0], 0);
    EXPECT_EQ(d.topRow(0)[1], 255);
    EXPECT_EQ(d.topRow(0)[2], 128);
    // The same row coded in 16-bit packets: a literal of two values, a run of one.
    auto coded = codedFile(3, 1, 1, {{0x00, 0x82, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x80, 0, 0}}, false, false);
    // codedFile writes 1 byte per channel into the header; with 2 here the packet counts are
    // 16-bit words as well, so 0x0082 is a literal of two samples and 0x0000 ends the row.
    coded[3] = 2;
    Dib c2 = load(coded);
    ASSERT_TRUE(c2);
    EXPECT_EQ(test::dibToRgb(c2), test::dibToRgb(d));
}

TEST_F(SgiImage, DamagedFilesFailWithTheirMessage) {
    auto good = sgiHeader(0, 1, 2, 2, 1);
    good.insert(good.end(), {1, 2, 3, 4});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        MessageId id;
    };
    std::vector<Case> cases = {
        {"header shorter than 108 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 107), 9478},
        {"wrong magic", good, 9479},
        {"five channels", sgiHeader(0, 1, 2, 2, 5), 9486},
        {"no channels", sgiHeader(0, 1, 2, 2, 0), 9486},
        {"zero width", sgiHeader(0, 1, 0, 2, 1), 9478},
        {"verbatim pixels cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 1), 9477},
        {"tables cut short", std::vector<std::uint8_t>(), 9477},
        {"row longer than the row buffer", codedFile(1, 1, 1, {std::vector<std::uint8_t>(5, 0x01)}, false, false),
         9477},
        {"row starting past the end", codedFile(2, 1, 1, {{0x02, 5, 0}}, false, false), 9477},
        {"huge image, tiny file", sgiHeader(1, 1, 65535, 65535, 3), 9477},
    };
    // These edits go by position in the list above, so a case added or moved there changes which
    // one they damage.
    cases[1].bytes[1] = 0xDB;
    cases[6].bytes = codedFile(2, 2, 1, {{0x02, 5, 0}, {0x02, 6, 0}}, false, false);
    // Two rows need 16 bytes of tables; 12 leave both starts and the first length.
    cases[6].bytes.resize(512 + 12);
    // The row was at 512 + 8 = 0x208. The new low byte moves it to 752, beyond the 523 bytes of
    // the file.
    cases[8].bytes[512 + 3] = 0xF0;  // start 0x2F0
    for (const Case& c : cases) {
        // Otherwise a message left by the previous case could pass for this one's.
        ui.clear();
        EXPECT_FALSE(load(c.bytes)) << c.what;
        EXPECT_EQ(ui.lastText(), rgbMessage(c.id)) << c.what;
    }
}

TEST_F(SgiImage, WrittenBytes) {
    // 2 x 2 color: the header, then all red rows, all green rows, all blue
    // rows, each channel from the bottom row up.
    Dib d = DIB_Create(2, 2, 24, 0).take();
    // row(0) is the bottom row, so y = 0 comes first in each channel of the file. Each value names
    // its place: red at y = 1, x = 0 is 0x12, the third byte after the header.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 2; ++x) {
            std::span<std::uint8_t> p = d.row(y).subspan(3 * x);
            p[0] = std::uint8_t(0xB0 + 2 * y + x);  // blue
            p[1] = std::uint8_t(0x60 + 2 * y + x);  // green
            p[2] = std::uint8_t(0x10 + 2 * y + x);  // red
        }
    const std::string path = tmp.file("w.rgb");
    ASSERT_EQ(test::save(SGI_Write, path.c_str(), d, 1, 0, 24), 1);
    auto f = test::readFile(path);
    // 4 pixels of 3 channels, with no padding between rows.
    ASSERT_EQ(f.size(), 512u + 12);
    ByteWriter head;
    head.u16be(474);
    head.u8(0);
    head.u8(1);
    head.u16be(3);
    head.u16be(2);
    head.u16be(2);
    head.u16be(3);
    // The lowest and highest pixel value, then four zero bytes; the name follows at offset 24.
    head.u32be(0);
    head.u32be(255);
    head.u32be(0);
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + 24), head.buffer());
    const std::string name = ERR_MessageText(1297);
    EXPECT_EQ(std::string(f.begin() + 24, f.begin() + 24 + long(name.size())), name);
    EXPECT_TRUE(std::all_of(f.begin() + 24 + long(name.size()), f.begin() + 512, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 512, f.end()),
              (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13, 0x60, 0x61, 0x62, 0x63, 0xB0, 0xB1, 0xB2, 0xB3}));

    // An 8-bit image is one channel of each entry's blue; past the table, 0.
    Dib g = DIB_Create(3, 1, 8, 2).take();
    g.setColor(0, Rgb{1, 2, 3});
    g.setColor(1, Rgb{4, 5, 6});
    // Pixel 1 is not set and counts as index 0. The indices 1, 0, 9 therefore become the blues 6
    // and 3, and 0 for the index past the two entries.
    g.row(0)[0] = 1;
    g.row(0)[2] = 9;
    ASSERT_EQ(test::save(SGI_Write, path.c_str(), g, 0, 0, 8), 1);
    auto f8 = test::readFile(path);
    ASSERT_EQ(f8.size(), 515u);
    EXPECT_EQ(f8[5], 2);   // two dimensions
    EXPECT_EQ(f8[11], 1);  // one channel
    EXPECT_EQ(std::vector<std::uint8_t>(f8.begin() + 512, f8.end()), (std::vector<std::uint8_t>{6, 3, 0}));
}

TEST_F(SgiImage, RoundTripsAtEveryDepth) {
    // DIB rows are padded to 4 bytes and file rows are not. In 24 bits, widths 1, 5 and 130 give
    // rows of 3, 15 and 390 bytes that need padding; 64 gives 192, which needs none.
    for (int width : {1, 5, 64, 130}) {
        Dib rgb = test::patternDib(width, 7, 24);
        const std::string path = tmp.file("rt.rgb");
        ASSERT_EQ(test::save(SGI_Write, path.c_str(), rgb, 1, 0, 24), 1);
        Dib back = loadPath(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back.bytes(), rgb.bytes()) << width;

        Dib gray = test::patternDib(width, 7, 8);
        // The writer stores palette blues and the reader returns a gray ramp, so the indices
        // survive the trip only if entry i is gray level i.
        for (std::uint32_t i = 0; i < 256; ++i) gray.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
        ASSERT_EQ(test::save(SGI_Write, path.c_str(), gray, 0, 0, 8), 1);
        Dib backGray = loadPath(path);
        ASSERT_TRUE(backGray);
        EXPECT_EQ(backGray.bytes(), gray.bytes()) << width;
    }
}

TEST_F(SgiImage, PeerReadsWhatWeWrite) {
    if (!test::toolAvailable("sgitopnm")) GTEST_SKIP() << "sgitopnm (netpbm) not installed";
    Dib rgb = test::patternDib(17, 5, 24);
    Dib gray = test::patternDib(17, 5, 8);
    // With this ramp the one stored channel holds the whole color; in a colored palette red and
    // green would be lost and the peer's picture would differ.
    for (std::uint32_t i = 0; i < 256; ++i) gray.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    for (const Dib* d : {&rgb, &gray}) {
        const std::string path = tmp.file("peer.rgb");
        ASSERT_EQ(test::save(SGI_Write, path.c_str(), *d, 1, 0, d->bitCount()), 1);
        auto peer = test::readWithTool("sgitopnm", path, tmp);
        ASSERT_TRUE(peer) << d->bitCount();
        EXPECT_EQ(*peer, test::dibToRgb(*d)) << d->bitCount();
    }
}

TEST_F(SgiImage, CorpusMatchesReferenceDecodes) {
    HM_REQUIRE_CORPUS();
    const fs::path dir = fs::path(test::corpusDir()) / "sgi";
    int seen = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        // Skips the subfolders for references and bad files.
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        const auto bytes = test::readFile(e.path().string());
        // The channel count comes from the file itself, to predict the depth. A file too short to
        // hold it gives 0.
        const int channels = bytes.size() >= 12 ? bytes[10] << 8 | bytes[11] : 0;
        ui.clear();
        Dib dib = loadPath(e.path().string());
        ASSERT_TRUE(dib) << name << ": " << (ui.shown.empty() ? "" : ui.lastText());
        // Images with an alpha channel (gray + alpha, RGBA) load without it.
        EXPECT_EQ(dib.bitCount(), channels <= 2 ? 8 : 24) << name;
        auto ref = test::readPng((dir / "ref" / (name + ".png")).string());
        ASSERT_TRUE(ref) << name;
        // No tolerance: the decoded pixels must equal the reference exactly.
        EXPECT_EQ(test::maxDifference(test::dibToRgb(dib), *ref), 0) << name;
        ++seen;
    }
    // An empty folder would otherwise pass without a single comparison.
    EXPECT_GT(seen, 0);
}

TEST_F(SgiImage, BadFilesFailCleanly) {
    // Damaged and hostile files from other projects: each fails with a message.
    HM_REQUIRE_CORPUS();
    for (const auto& e : fs::directory_iterator(fs::path(test::corpusDir()) / "sgi" / "bad")) {
        ui.clear();
        Dib dib = loadPath(e.path().string());
        EXPECT_FALSE(dib) << e.path().filename();
        // Exactly one message: a silent failure and a second report of the same error both count
        // as wrong.
        EXPECT_EQ(ui.shown.size(), 1u) << e.path().filename();
    }
}

}  // namespace
}  // namespace hm
