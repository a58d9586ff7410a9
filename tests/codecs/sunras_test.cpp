#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/sunras.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "tests/codecs/pnm_peer.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::TempDir;

std::string rasMessage(MessageId id) { return ERR_MessageText(id, {"RAS"}); }

// A Sun raster header followed by the given map and pixel bytes.
std::vector<std::uint8_t> sunFile(std::uint32_t w, std::uint32_t h, std::uint32_t depth, std::uint32_t type,
                                  std::uint32_t mapType, const std::vector<std::uint8_t>& map,
                                  const std::vector<std::uint8_t>& pixels) {
    ByteWriter b;
    b.u32be(0x59A66A95);
    b.u32be(w);
    b.u32be(h);
    b.u32be(depth);
    b.u32be(std::uint32_t(pixels.size()));
    b.u32be(type);
    b.u32be(mapType);
    b.u32be(std::uint32_t(map.size()));
    b.bytes(map);
    b.bytes(pixels);
    return b.buffer();
}

class SunRaster : public ::testing::Test, public Fixture {
protected:
    // Loads `bytes` as a file; the DIB is null when the load failed.
    Dib load(const std::vector<std::uint8_t>& bytes) {
        const std::string path = tmp.file("t.ras");
        test::writeFile(path, bytes);
        return loadPath(path);
    }
    Dib loadPath(const std::string& path) {
        // The record stays open so tests can read what the reader fed it.
        Dib dib;
        int ok = test::load(SUN_Read, path.c_str(), &dib);
        EXPECT_EQ(ok != 0, bool(dib));
        return dib;
    }
    Dib roundTrip(const Dib& dib) {
        const std::string path = tmp.file("rt.ras");
        EXPECT_EQ(test::save(SUN_Write, path.c_str(), dib, 1, 0, dib.bitCount()), 1);
        return loadPath(path);
    }
    TempDir tmp;
};

// 40 plain bytes, a run of five, a literal escape: stretches longer than the
// decoder's sixteen-byte steps, with the escapes inside them.
std::vector<std::uint8_t> longCoded() {
    std::vector<std::uint8_t> c;
    for (int i = 0; i < 20; ++i) c.push_back(std::uint8_t(i));
    c.insert(c.end(), {0x80, 0x04, 0xEE});
    for (int i = 20; i < 40; ++i) c.push_back(std::uint8_t(i));
    c.insert(c.end(), {0x80, 0x00});
    return c;
}
std::vector<std::uint8_t> longWant() {
    std::vector<std::uint8_t> w;
    for (int i = 0; i < 20; ++i) w.push_back(std::uint8_t(i));
    w.insert(w.end(), 5, 0xEE);
    for (int i = 20; i < 40; ++i) w.push_back(std::uint8_t(i));
    w.push_back(0x80);
    return w;
}

TEST(SunRuns, DecodeTable) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> coded;
        std::size_t size;
        bool ok, carried;
        std::vector<std::uint8_t> want;
    };
    const Case cases[] = {
        {"plain bytes stand for themselves", {1, 2, 0x7F, 0x81}, 4, true, false, {1, 2, 0x7F, 0x81}},
        {"0x80 0 is one 0x80", {0x80, 0x00, 5}, 2, true, false, {0x80, 5}},
        {"0x80 n v is n+1 copies", {0x80, 0x03, 9}, 4, true, false, {9, 9, 9, 9}},
        {"a run of the escape value", {0x80, 0x01, 0x80}, 2, true, false, {0x80, 0x80}},
        {"the longest run", {0x80, 0xFF, 7}, 256, true, false, std::vector<std::uint8_t>(256, 7)},
        {"a run cut at the end is carried", {0x80, 0x04, 3}, 3, true, true, {3, 3, 3}},
        {"the escape as the last byte", {4, 0x80}, 2, false, false, {4, 0}},
        {"a run without its value", {0x80, 0x03}, 4, false, false, {0, 0, 0, 0}},
        {"too few bytes", {1}, 2, false, false, {1, 0}},
        {"long plain stretches around escapes", longCoded(), 46, true, false, longWant()},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out(c.size, 0);
        bool carried = false;
        EXPECT_EQ(SUN_DecodeRuns(c.coded, out, &carried), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(carried, c.carried) << c.what;
        }
        EXPECT_EQ(out, c.want) << c.what;
    }
}

// A stream with the shapes the decoder's wide steps meet, from a fixed seed:
// plain stretches of every length up to 200 bytes, runs of 2 to 256 bytes,
// literal escapes, often back to back.
std::vector<std::uint8_t> mixedCoded(int items) {
    std::uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    std::vector<std::uint8_t> c;
    for (int i = 0; i < items; ++i) {
        switch (next() % 4) {
            case 0:
                for (std::uint32_t n = next() % 200; n > 0; --n) {
                    const std::uint8_t b = std::uint8_t(next());
                    c.push_back(b == 0x80 ? 0x7F : b);
                }
                break;
            case 1: c.insert(c.end(), {0x80, std::uint8_t(1 + next() % 255), std::uint8_t(next())}); break;
            case 2: c.insert(c.end(), {0x80, 0x00}); break;
            default: c.insert(c.end(), {0x80, std::uint8_t(1 + next() % 15), std::uint8_t(next())}); break;
        }
    }
    return c;
}

// The byte encoding read a byte at a time: what the decoder must give.
struct Plain {
    std::vector<std::uint8_t> bytes;
    bool ok = true, carried = false;
};
Plain plainDecode(const std::vector<std::uint8_t>& coded, std::size_t size) {
    Plain p;
    std::size_t i = 0;
    while (p.bytes.size() < size) {
        if (i >= coded.size()) return p.ok = false, p;
        if (coded[i] != 0x80) {
            p.bytes.push_back(coded[i++]);
        } else if (i + 1 < coded.size() && coded[i + 1] == 0) {
            p.bytes.push_back(0x80);
            i += 2;
        } else if (i + 2 < coded.size()) {
            const std::size_t n = std::size_t(coded[i + 1]) + 1;
            p.carried = n > size - p.bytes.size();
            p.bytes.insert(p.bytes.end(), std::min(n, size - p.bytes.size()), coded[i + 2]);
            i += 3;
        } else {
            return p.ok = false, p;
        }
    }
    return p;
}

TEST(SunRuns, LongStreamsAndTheirCutsDecodeAsReadByteByByte) {
    const std::vector<std::uint8_t> coded = mixedCoded(600);
    const std::size_t size = plainDecode(coded, std::size_t(-1)).bytes.size();
    ASSERT_GT(size, 20000u);
    // A long plain stretch, then an escape and fewer bytes than it needs,
    // at each offset of the decoder's last wide step.
    for (std::size_t plain = 56; plain < 72; ++plain) {
        for (std::size_t tail : {1, 2}) {
            std::vector<std::uint8_t> stub(plain, 7);
            stub.insert(stub.end(), {0x80, 0x03});
            stub.resize(plain + tail);
            std::vector<std::uint8_t> out(plain + 64, 0);
            EXPECT_FALSE(SUN_DecodeRuns(stub, out, nullptr)) << plain << " " << tail;
        }
    }
    // Cut at each of the last few hundred bytes and asked for all of it:
    // a short stream, a run without its value or an escape alone at the end.
    for (std::size_t cut = coded.size() - 300; cut <= coded.size(); ++cut) {
        const std::vector<std::uint8_t> head(coded.begin(), coded.begin() + std::ptrdiff_t(cut));
        for (std::size_t want : {size, size - 100}) {
            const Plain p = plainDecode(head, want);
            std::vector<std::uint8_t> out(want, 0);
            bool carried = false;
            ASSERT_EQ(SUN_DecodeRuns(head, out, &carried), p.ok) << cut << " " << want;
            if (p.ok) {
                EXPECT_EQ(carried, p.carried) << cut << " " << want;
                ASSERT_EQ(out, p.bytes) << cut << " " << want;
            }
        }
    }
}

TEST_F(SunRaster, MonochromeWithoutMapIsBlackOnWhite) {
    // 10 pixels: rows of 2 bytes (padded to 16 bits); 1 bits are black.
    Dib dib = load(sunFile(10, 2, 1, 1, 0, {}, {0xA0, 0x40, 0x00, 0xC0}));
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib.bitCount(), 1);
    EXPECT_EQ(dib.color(0), (Rgb{255, 255, 255}));
    EXPECT_EQ(dib.color(1), (Rgb{0, 0, 0}));
    EXPECT_EQ(dib.topRow(0)[0], 0xA0);
    EXPECT_EQ(dib.topRow(0)[1], 0x40);
    EXPECT_EQ(dib.topRow(1)[1], 0xC0);
    EXPECT_EQ(test::lastRecord().gray, 1);
    EXPECT_EQ(test::lastRecord().creator, "SUN");
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(SunRaster, MapsGiveThePalette) {
    // A two-entry map on a 1-bit image: reds, then greens, then blues.
    Dib mono = load(sunFile(8, 1, 1, 1, 1, {10, 20, 30, 40, 50, 60}, {0x0F, 0}));
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono.bitCount(), 1);
    EXPECT_EQ(mono.color(0), (Rgb{10, 30, 50}));
    EXPECT_EQ(mono.color(1), (Rgb{20, 40, 60}));

    // A 16-entry map on an 8-bit image keeps its 16 entries.
    std::vector<std::uint8_t> map(48);
    for (int i = 0; i < 48; ++i) map[i] = std::uint8_t(i * 5);
    Dib pal = load(sunFile(3, 1, 8, 1, 1, map, {0, 15, 20, 0}));
    ASSERT_TRUE(pal);
    EXPECT_EQ(pal.bitCount(), 8);
    EXPECT_EQ(pal.numColors(), 16u);
    EXPECT_EQ(pal.color(15), (Rgb{75, 155, 235}));
    EXPECT_EQ(pal.topRow(0)[2], 20);  // past the table: shows black
    EXPECT_EQ(pal.color(20), (Rgb{0, 0, 0}));

    // A 256-entry map on a 1-bit image: each bit indexes the map.
    std::vector<std::uint8_t> full(768, 0);
    full[1] = 200;  // red of entry 1
    Dib wide = load(sunFile(3, 1, 1, 1, 1, full, {0x40, 0}));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide.bitCount(), 8);
    EXPECT_EQ(wide.topRow(0)[0], 0);
    EXPECT_EQ(wide.topRow(0)[1], 1);
    EXPECT_EQ(wide.color(1), (Rgb{200, 0, 0}));
}

TEST_F(SunRaster, EightBitsWithoutMapAreGray) {
    Dib dib = load(sunFile(2, 1, 8, 1, 0, {}, {7, 200}));
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib.numColors(), 256u);
    EXPECT_EQ(dib.color(7), (Rgb{7, 7, 7}));
    EXPECT_EQ(dib.color(200), (Rgb{200, 200, 200}));
}

TEST_F(SunRaster, TrueColorOrderAndIgnoredMap) {
    // Type 1 stores blue, green, red; type 3 red, green, blue. A map on a
    // 24-bit image is announced, skipped, and the pixels after it are read.
    const std::vector<std::uint8_t> px = {1, 2, 3, 0};  // one pixel, padded to 16 bits
    Dib bgr = load(sunFile(1, 1, 24, 1, 0, {}, px));
    ASSERT_TRUE(bgr);
    EXPECT_EQ(test::dibToRgb(bgr).rgb, (std::vector<std::uint8_t>{3, 2, 1}));
    Dib rgb = load(sunFile(1, 1, 24, 3, 0, {}, px));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(test::dibToRgb(rgb).rgb, (std::vector<std::uint8_t>{1, 2, 3}));

    // 32 bits: a pad or alpha byte first, dropped, then the same orders.
    const std::vector<std::uint8_t> px32 = {0x7F, 1, 2, 3};
    Dib xbgr = load(sunFile(1, 1, 32, 1, 0, {}, px32));
    ASSERT_TRUE(xbgr);
    EXPECT_EQ(xbgr.bitCount(), 24);
    EXPECT_EQ(test::dibToRgb(xbgr).rgb, (std::vector<std::uint8_t>{3, 2, 1}));
    Dib xrgb = load(sunFile(1, 1, 32, 3, 0, {}, px32));
    ASSERT_TRUE(xrgb);
    EXPECT_EQ(test::dibToRgb(xrgb).rgb, (std::vector<std::uint8_t>{1, 2, 3}));

    Dib mapped = load(sunFile(1, 1, 24, 1, 1, {9, 9, 9, 9, 9, 9}, px));
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped.bitCount(), 24);
    EXPECT_EQ(test::dibToRgb(mapped).rgb, (std::vector<std::uint8_t>{3, 2, 1}));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.lastText(), ERR_MessageText(8241));
}

TEST_F(SunRaster, SixteenBitsIndexAFullMap) {
    std::vector<std::uint8_t> map(768, 0);
    for (int i = 0; i < 256; ++i) map[i] = std::uint8_t(i);
    Dib dib = load(sunFile(2, 1, 16, 1, 1, map, {0, 3, 0xFF, 16}));
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib.bitCount(), 8);
    EXPECT_EQ(dib.topRow(0)[0], 51);
    EXPECT_EQ(dib.topRow(0)[1], std::uint8_t(16 * 17));
    EXPECT_EQ(ui.lastText(), ERR_MessageText(8240));
}

TEST_F(SunRaster, RunsCrossingRowsLoadLikeThePlainTwin) {
    // 5 pixels of 8 bits: file rows of 6 bytes. One run fills the end of row 0
    // and the start of row 1.
    const std::vector<std::uint8_t> plain = {1, 2, 3, 4, 4, 4, 4, 4, 0x80, 6, 7, 0};
    const std::vector<std::uint8_t> coded = {1, 2, 3, 0x80, 0x04, 4, 0x80, 0x00, 6, 7, 0};
    Dib a = load(sunFile(5, 2, 8, 1, 0, {}, plain));
    Dib b = load(sunFile(5, 2, 8, 2, 0, {}, coded));
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a.bytes(), b.bytes());
    EXPECT_EQ(test::lastRecord().compressed, 1);
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(SunRaster, LongRowsWithRunsAcrossTheirEndsLoadLikeThePlainTwin) {
    // Rows of 150 and 4000 bytes: runs and plain stretches cross row ends
    // at every offset, inside and outside the decoder's wide steps.
    const std::vector<std::uint8_t> coded = mixedCoded(600);
    for (std::uint32_t width : {150u, 4000u}) {
        const Plain all = plainDecode(coded, std::size_t(-1));
        const std::uint32_t height = std::uint32_t(all.bytes.size() / width);
        const Plain rows = plainDecode(coded, std::size_t(width) * height);
        ui.clear();
        ui.answers.push_back(MsgAnswer::Yes);  // a run may go on past the last row
        Dib a = load(sunFile(width, height, 8, 1, 0, {}, rows.bytes));
        Dib b = load(sunFile(width, height, 8, 2, 0, {}, coded));
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        EXPECT_EQ(a.bytes(), b.bytes()) << width;
        EXPECT_EQ(ui.shown.size(), rows.carried ? 1u : 0u) << width;
    }
}

TEST_F(SunRaster, RunPastTheLastRowAsks) {
    const auto file = sunFile(2, 1, 8, 2, 0, {}, {0x80, 0x05, 9});
    ui.answers.push_back(MsgAnswer::Yes);
    Dib kept = load(file);
    ASSERT_TRUE(kept);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(ui.lastText(), ERR_MessageText(1296));
    EXPECT_EQ(kept.topRow(0)[1], 9);
    ui.answers.push_back(MsgAnswer::No);
    EXPECT_FALSE(load(file));
}

TEST_F(SunRaster, CommandLineAnswersTheQuestionAndSaysSo) {
    const std::string in = tmp.file("carried.ras"), out = tmp.file("out.bmp");
    test::writeFile(in, sunFile(2, 1, 8, 2, 0, {}, {0x80, 0x05, 9}));
    test::CliResult r = test::runCli({"convert", in, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Continue loading this file? [yes]"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(SunRaster, DamagedFilesFailWithTheirMessage) {
    std::vector<std::uint8_t> good = sunFile(2, 2, 8, 1, 0, {}, {1, 2, 3, 4});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        MessageId id;
    };
    std::vector<Case> cases = {
        {"short header", std::vector<std::uint8_t>(good.begin(), good.begin() + 31), 9478},
        {"wrong magic", sunFile(2, 2, 8, 1, 0, {}, {1, 2, 3, 4}), 9478},
        {"zero width", sunFile(0, 2, 8, 1, 0, {}, {1, 2, 3, 4}), 9478},
        {"zero height", sunFile(2, 0, 8, 1, 0, {}, {}), 9478},
        {"depth 4", sunFile(4, 1, 4, 1, 0, {}, {1, 2}), 9487},
        {"depth 16 without a full map", sunFile(1, 1, 16, 1, 0, {}, {1, 2}), 9487},
        {"map larger than the depth holds", sunFile(8, 1, 1, 1, 1, std::vector<std::uint8_t>(9), {0, 0}), 9475},
        {"map beyond the end", std::vector<std::uint8_t>(good.begin(), good.begin() + 32), 9477},
        {"pixels cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 1), 9477},
        {"runs cut short", sunFile(4, 1, 8, 2, 0, {}, {1, 0x80}), 9477},
        {"huge size, tiny file", sunFile(0x7FFFFFFF, 0x7FFFFFFF, 24, 2, 0, {}, {1}), 9477},
    };
    cases[1].bytes[0] = 0x5A;
    // The map claims 768 bytes in a file that has 4 after the header.
    storeU32le(cases[7].bytes.data() + 28, 0);
    cases[7].bytes[28 + 2] = 0x03;  // 768, big-endian
    cases[7].bytes[24 + 3] = 1;     // map type 1
    cases[7].bytes.insert(cases[7].bytes.end(), {1, 2, 3, 4});
    for (const Case& c : cases) {
        ui.clear();
        EXPECT_FALSE(load(c.bytes)) << c.what;
        EXPECT_EQ(ui.lastText(), rasMessage(c.id)) << c.what;
    }
}

TEST_F(SunRaster, WrittenBytes) {
    // A 1-bit image 20 pixels wide has rows of 4 bytes; its palette is the map.
    Dib mono = DIB_Create(20, 2, 1, 2).take();
    mono.setColor(0, Rgb{0, 0, 0});
    mono.setColor(1, Rgb{255, 128, 1});
    mono.topRow(0)[0] = 0x81;
    mono.topRow(0)[2] = 0xF0;
    const std::string p1 = tmp.file("mono.ras");
    ASSERT_EQ(test::save(SUN_Write, p1.c_str(), mono, 0, 0, 1), 1);
    ByteWriter want;
    for (std::uint32_t v : {0x59A66A95u, 20u, 2u, 1u, 8u, 1u, 1u, 6u}) want.u32be(v);
    want.bytes(std::vector<std::uint8_t>{0, 255, 0, 128, 0, 1});
    want.bytes(std::vector<std::uint8_t>{0x81, 0, 0xF0, 0, 0, 0, 0, 0});
    EXPECT_EQ(test::readFile(p1), want.buffer());

    // A 24-bit image: no map, rows of blue, green, red padded to 16 bits.
    Dib rgb = DIB_Create(1, 1, 24, 0).take();
    rgb.row(0)[0] = 1, rgb.row(0)[1] = 2, rgb.row(0)[2] = 3;
    const std::string p2 = tmp.file("rgb.ras");
    ASSERT_EQ(test::save(SUN_Write, p2.c_str(), rgb, 1, 0, 24), 1);
    ByteWriter want2;
    for (std::uint32_t v : {0x59A66A95u, 1u, 1u, 24u, 4u, 1u, 0u, 0u}) want2.u32be(v);
    want2.bytes(std::vector<std::uint8_t>{1, 2, 3, 0});
    EXPECT_EQ(test::readFile(p2), want2.buffer());

    // A short table is written as it is: 5 entries make a 15-byte map.
    Dib pal = test::patternDib(3, 2, 8, 5);
    const std::string p3 = tmp.file("pal.ras");
    ASSERT_EQ(test::save(SUN_Write, p3.c_str(), pal, 1, 0, 8), 1);
    auto bytes = test::readFile(p3);
    ASSERT_EQ(bytes.size(), 32u + 15 + 2 * 4);
    EXPECT_EQ(bytes[31], 15);
}

TEST_F(SunRaster, RoundTripsAtEveryDepth) {
    for (int bits : {1, 8, 24}) {
        for (int width : {1, 7, 20, 33}) {
            Dib src = test::patternDib(width, 5, bits, bits == 8 ? 200 : 0);
            Dib back = roundTrip(src);
            ASSERT_TRUE(back) << bits << " bits, width " << width;
            EXPECT_EQ(back.bytes(), src.bytes()) << bits << " bits, width " << width;
        }
    }
    // A 16-color image is stored with 8 bits per pixel and its 16 entries.
    Dib four = test::patternDib(9, 4, 4);
    Dib back = roundTrip(four);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.bitCount(), 8);
    EXPECT_EQ(back.numColors(), 16u);
    EXPECT_EQ(test::dibToRgb(back), test::dibToRgb(four));
}

TEST_F(SunRaster, FailedSaveLeavesNoFile) {
    Dib src = test::patternDib(4, 4, 8);
    const std::string path = tmp.file("no/such/folder/x.ras");
    EXPECT_EQ(test::save(SUN_Write, path.c_str(), src, 1, 0, 8), 0);
    EXPECT_EQ(ui.lastText(), ERR_MessageText(8215));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SunRaster, PeerReadsWhatWeWrite) {
    if (!test::toolAvailable("rasttopnm")) GTEST_SKIP() << "rasttopnm (netpbm) not installed";
    for (int bits : {1, 8, 24}) {
        Dib src = test::patternDib(13, 6, bits);
        if (bits == 1) {
            src.setColor(0, Rgb{0, 0, 0});
            src.setColor(1, Rgb{255, 255, 255});
        }
        const std::string path = tmp.file("peer.ras");
        ASSERT_EQ(test::save(SUN_Write, path.c_str(), src, 1, 0, bits), 1);
        auto peer = test::readWithTool("rasttopnm", path, tmp);
        ASSERT_TRUE(peer) << bits << " bits";
        EXPECT_EQ(*peer, test::dibToRgb(src)) << bits << " bits";
    }
}

// ImageMagick writes a picture with alpha as 32-bit pixels: netpbm reads it
// with the alpha dropped, and so do we.
TEST_F(SunRaster, PeerWrittenAlphaPixels) {
    if (!test::toolAvailable("rasttopnm") || !test::toolAvailable("convert")) GTEST_SKIP() << "netpbm or ImageMagick missing";
    test::writePng(tmp.file("src.png"), test::dibToRgb(test::patternDib(21, 7, 24)));
    const std::string path = tmp.file("a.ras");
    ASSERT_EQ(std::system(("convert " + tmp.file("src.png") + " -alpha set -channel A -fx 'i/w' SUN:" + path +
                           " 2>/dev/null").c_str()),
              0);
    const std::vector<std::uint8_t> file = test::readFile(path);
    ASSERT_GT(file.size(), 32u);
    ASSERT_EQ(file[15], 32);  // the depth word, big-endian
    Dib dib = loadPath(path);
    ASSERT_TRUE(dib) << ui.lastText();
    auto peer = test::readWithTool("rasttopnm", path, tmp);
    ASSERT_TRUE(peer);
    EXPECT_EQ(test::dibToRgb(dib), *peer);
}

TEST_F(SunRaster, CorpusMatchesReferenceDecodes) {
    HM_REQUIRE_CORPUS();
    const fs::path dir = fs::path(test::corpusDir()) / "sunras";
    int seen = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        ui.clear();
        Dib dib = loadPath(e.path().string());
        ASSERT_TRUE(dib) << name << ": " << (ui.shown.empty() ? "" : ui.lastText());
        auto ref = test::readPng((dir / "ref" / (name + ".png")).string());
        ASSERT_TRUE(ref) << name;
        if (name == "kif_rle_24bit.ras") {
            // ImageMagick reads byte-encoded 24-bit pixels as red, green, blue;
            // the format stores them blue, green, red as in a plain file (so
            // Pillow and the KDE reader read this one), and so do we.
            for (std::size_t i = 0; i + 2 < ref->rgb.size(); i += 3) std::swap(ref->rgb[i], ref->rgb[i + 2]);
        }
        EXPECT_EQ(test::maxDifference(test::dibToRgb(dib), *ref), 0) << name;
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace hm
