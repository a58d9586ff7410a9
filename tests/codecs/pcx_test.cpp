#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "codecs/pcx.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "tests/codecs/peer_support.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A PCX header followed by already coded line data.
Bytes pcxFile(std::uint8_t version, std::uint8_t bits, std::uint8_t planes, int width, int height,
              std::uint16_t bytesPerLine, const Bytes& data) {
    Bytes f(128, 0);
    f[0] = 10;
    f[1] = version;
    f[2] = 1;
    f[3] = bits;
    f[8] = std::uint8_t(width - 1);
    f[9] = std::uint8_t((width - 1) >> 8);
    f[10] = std::uint8_t(height - 1);
    f[11] = std::uint8_t((height - 1) >> 8);
    f[65] = planes;
    f[66] = std::uint8_t(bytesPerLine);
    f[67] = std::uint8_t(bytesPerLine >> 8);
    f.resize(128 + data.size());
    std::copy(data.begin(), data.end(), f.begin() + 128);
    return f;
}

// Line bytes coded without runs: a byte that would read as a marker is
// written as a run of one.
Bytes literal(const Bytes& line) {
    Bytes out;
    for (std::uint8_t b : line) {
        if (b >= 0xC0) out.push_back(0xC1);
        out.push_back(b);
    }
    return out;
}

struct Loaded {
    int ok = 0;
    Dib dib;
};

Loaded load(test::Fixture&, const test::TempDir& dir, const Bytes& file, int row = kFmtPcx) {
    const std::string path = dir.file("t.pcx");
    test::writeFile(path, file);
    FMT_SetLoadFormat(row);
    Loaded l;
    l.ok = test::loadFile(path, &l.dib);
    return l;
}

Bytes saved(const test::TempDir& dir, const Dib& dib) {
    const std::string path = dir.file("out.pcx");
    EXPECT_EQ(test::save(PCX_Write, path.c_str(), dib, 1, 1, dib.bitCount()), 1);
    return test::readFile(path);
}

TEST(PcxWriter, RunCodingTable) {
    // Each case is one 8-bit line; an even width leaves no padding byte.
    struct Case {
        const char* what;
        Bytes line;
        Bytes coded;
    };
    const Bytes run63(63, 5);
    auto times = [](std::size_t n, std::uint8_t v, Bytes tail = {}) {
        Bytes b(n, v);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    auto ramp = [](int from, int n) {
        Bytes b;
        for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(from + i));
        return b;
    };
    auto loneCoded = [](const Bytes& line) {  // each byte alone, from 0xC0 with a count of one
        Bytes b;
        for (std::uint8_t v : line) {
            if (v >= 0xC0) b.push_back(0xC1);
            b.push_back(v);
        }
        return b;
    };
    auto withPair = [](Bytes line, std::size_t at) {  // line[at] repeats line[at - 1]
        line[at] = line[at - 1];
        return line;
    };
    auto pairCoded = [&](const Bytes& line, std::size_t at) {
        Bytes head(line.begin(), line.begin() + std::ptrdiff_t(at - 1)), tail(line.begin() + std::ptrdiff_t(at + 1), line.end());
        Bytes b = loneCoded(head);
        b.push_back(0xC2);
        b.push_back(line[at - 1]);
        for (std::uint8_t v : loneCoded(tail)) b.push_back(v);
        return b;
    };
    const Case cases[] = {
        {"literals", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"single marker-sized byte", {0xC0, 1}, {0xC1, 0xC0, 1}},
        {"single 0xFF", {7, 0xFF}, {7, 0xC1, 0xFF}},
        {"pair", {5, 5}, {0xC2, 5}},
        {"63 equal then one other", times(63, 5, {9}), {0xFF, 5, 9}},
        {"64 equal below 0xC0", times(64, 5), {0xFF, 5, 5}},
        {"64 equal from 0xC0", times(64, 0xC5), {0xFF, 0xC5, 0xC1, 0xC5}},
        {"62 equal", times(62, 7), {0xFE, 7}},
        {"126 equal", times(126, 7), {0xFF, 7, 0xFF, 7}},
        {"128 equal", times(128, 7), {0xFF, 7, 0xFF, 7, 0xC2, 7}},
        {"long line of lone bytes", ramp(0, 40), ramp(0, 40)},
        {"lone bytes across the marker", ramp(0xB0, 40), loneCoded(ramp(0xB0, 40))},
        {"a pair inside lone bytes", withPair(ramp(0xB0, 40), 21), pairCoded(ramp(0xB0, 40), 21)},
    };
    test::TempDir dir;
    test::Fixture fx;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dib dib = DIB_Create(std::int64_t(c.line.size()), 1, 8, 256).take();
        std::memcpy(dib.row(0).data(), c.line.data(), c.line.size());
        const Bytes f = saved(dir, dib);
        ASSERT_EQ(f.size(), 128 + c.coded.size() + 769);
        EXPECT_EQ(Bytes(f.begin() + 128, f.end() - 769), c.coded);
    }
}

TEST(PcxWriter, HeaderPerDepth) {
    struct Case {
        int bits, width;
        std::uint8_t fileBits, planes;
        std::uint16_t bytesPerLine;
        bool headerPalette, tail;
    };
    const Case cases[] = {
        {1, 9, 1, 1, 2, true, false},   // bytes per line always even
        {4, 17, 1, 4, 4, true, false},
        {8, 5, 8, 1, 6, false, true},
        {24, 3, 8, 3, 4, false, false},
    };
    test::TempDir dir;
    test::Fixture fx;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Dib dib = test::patternDib(c.width, 3, c.bits);
        const Bytes f = saved(dir, dib);
        ASSERT_GT(f.size(), 128u);
        EXPECT_EQ(f[0], 10);
        EXPECT_EQ(f[1], 5);
        EXPECT_EQ(f[2], 1);
        EXPECT_EQ(f[3], c.fileBits);
        EXPECT_EQ(loadU16le(&f[8]), c.width - 1);
        EXPECT_EQ(loadU16le(&f[10]), 2);
        EXPECT_EQ(f[65], c.planes);
        EXPECT_EQ(loadU16le(&f[66]), c.bytesPerLine);
        EXPECT_EQ(loadU16le(&f[68]), 2);
        const std::uint32_t entries = c.headerPalette ? 1u << c.bits : 0;
        for (std::uint32_t i = 0; i < 16; ++i) {
            const Rgb want = i < entries ? dib.color(i) : Rgb{};
            EXPECT_EQ((Rgb{f[16 + 3 * i], f[17 + 3 * i], f[18 + 3 * i]}), want) << "entry " << i;
        }
        const std::size_t tailAt = f.size() - 769;
        if (c.tail) {
            EXPECT_EQ(f[tailAt], 12);
            EXPECT_EQ((Rgb{f[tailAt + 4], f[tailAt + 5], f[tailAt + 6]}), dib.color(1));
        }
    }
}

TEST(PcxWriter, RoundTripsEveryDepth) {
    test::TempDir dir;
    for (int bits : {1, 4, 8, 24}) {
        for (int width : {1, 9, 31, 64}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
            test::Fixture fx;
            Dib dib = test::patternDib(width, 7, bits);
            const std::string path = dir.file("rt.pcx");
            ASSERT_EQ(test::save(PCX_Write, path.c_str(), dib, 1, 1, bits), 1);
            Dib back;
            ASSERT_EQ(test::load(PCX_Read, path.c_str(), &back), 1);
            EXPECT_EQ(back.bitCount(), bits);
            // A 1-bit file is always read as black and white, whatever its
            // header palette says, so the pixels are compared as indices.
            if (bits == 1) {
                dib.setColor(0, {0, 0, 0});
                dib.setColor(1, {255, 255, 255});
            }
            EXPECT_EQ(test::maxDifference(test::dibToRgb(back), test::dibToRgb(dib)), 0);
            EXPECT_TRUE(fx.ui.shown.empty());
        }
    }
}

TEST(PcxWriter, PeerReadsWhatWeWrite) {
    if (!test::havePeer("pcxtoppm") || !test::havePeer("pnmtopng")) GTEST_SKIP() << "netpbm not installed";
    test::TempDir dir;
    for (int bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        test::Fixture fx;
        Dib dib = test::patternDib(37, 11, bits);
        const std::string path = dir.file("peer.pcx"), png = dir.file("peer.png");
        ASSERT_EQ(test::save(PCX_Write, path.c_str(), dib, 1, 1, bits), 1);
        auto got = test::peerDecode("pcxtoppm " + path + " | pnmtopng > " + png, png);
        ASSERT_TRUE(got);
        EXPECT_EQ(test::maxDifference(*got, test::dibToRgb(dib)), 0);
    }
}

// Files other programs write in the layouts they choose: GraphicsMagick
// stores lines uncompressed (encoding 0), Pillow writes 1-bit images as
// version 2. Each reads as a peer decodes it: ImageMagick, or for the 1-bit
// file netpbm (ImageMagick shows 1-bit PCX inverted).
TEST(PcxReader, PeerWrittenVariantsMatchThePeer) {
    if (!test::havePeer("gm") || !test::havePeer("convert") || !test::havePeer("pcxtoppm"))
        GTEST_SKIP() << "GraphicsMagick, ImageMagick or netpbm not installed";
    test::TempDir dir;
    const std::string src = std::string(HM_SOURCE_DIR) + "/samples/";
    const std::string out = dir.file("v.pcx"), png = dir.file("ref.png");
    const std::string byMagick = "convert " + out + " " + png, byNetpbm = "pcxtoppm " + out + " | pnmtopng > " + png;
    struct Case {
        const char* what;
        std::string make, reference;
    };
    for (const Case& c : {
             Case{"uncompressed 8-bit",
                  "convert " + src + "palette.bmp -colors 200 " + dir.file("p.bmp") + " && gm convert " +
                      dir.file("p.bmp") + " -compress None " + out,
                  byMagick},
             Case{"uncompressed 24-bit", "gm convert " + src + "gradient.bmp -compress None " + out, byMagick},
             Case{"version 2, 1-bit",
                  "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + src +
                      "gradient.bmp').convert('1').save('" + out + "')\"",
                  byNetpbm},
         }) {
        SCOPED_TRACE(c.what);
        if (std::system((c.make + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "peer could not write " << c.what;
        test::Fixture fx;
        FMT_SetLoadFormat(kFmtPcx);
        Dib dib;
        ASSERT_EQ(FMT_LoadFile(out, &dib), 1) << fx.ui.lastText();
        auto ref = test::peerDecode(c.reference, png);
        ASSERT_TRUE(ref);
        EXPECT_EQ(test::maxDifference(test::dibToRgb(dib), *ref), 0);
    }
}

TEST(PcxReader, HeaderErrors) {
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    Bytes badMaker = pcxFile(5, 8, 1, 2, 1, 2, {1, 2});
    badMaker[0] = 11;
    Bytes backwards = pcxFile(5, 8, 1, 3, 1, 2, Bytes(2, 0));
    backwards[4] = 10;  // xmin beyond xmax
    const Case cases[] = {
        {"short header", Bytes(100, 10), "Not a legal PCX file"},
        {"not ZSoft", badMaker, "Not a legal PCX format file"},
        {"version 1", pcxFile(1, 1, 1, 8, 1, 2, {0, 0}), "Unsupported PCX format"},
        {"lines shorter than the width", pcxFile(5, 8, 1, 88, 1, 12, Bytes(12, 0)), "Unsupported PCX format"},
        {"2 planes of 8 bits", pcxFile(5, 8, 2, 2, 1, 2, Bytes(4, 0)), "Unsupported PCX format"},
        {"1 plane of 24 bits", pcxFile(5, 24, 1, 2, 1, 6, Bytes(6, 0)), "Unsupported PCX format"},
        {"no bits", pcxFile(5, 0, 1, 2, 1, 2, Bytes(2, 0)), "Unsupported PCX format"},
        {"xmax below xmin", backwards, "Illegal PCX File -- Bad Header"},
        {"256 colors, shorter than the tail", pcxFile(5, 8, 1, 2, 1, 2, {1, 2}), "Incomplete PCX file, cannot load"},
        {"claims far more lines than it holds", pcxFile(5, 8, 3, 60000, 60000, 60000, {}),
         "Incomplete PCX file, cannot load"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Fixture fx;
        Loaded l = load(fx, dir, c.file);
        EXPECT_EQ(l.ok, 0);
        EXPECT_FALSE(l.dib);
        ASSERT_EQ(fx.ui.shown.size(), 1u);
        EXPECT_EQ(fx.ui.lastText(), c.message);
    }
    // The clipboard row shares the reader, and its messages name PCX.
    test::Fixture fx;
    Loaded l = load(fx, dir, pcxFile(1, 1, 1, 8, 1, 2, {0, 0}), kFmtPcc);
    EXPECT_EQ(l.ok, 0);
    EXPECT_EQ(fx.ui.lastText(), "Unsupported PCX format");
}

TEST(PcxReader, PalettesAndLoadInformation) {
    test::TempDir dir;
    {
        // Version 3, monochrome: black and white, reported gray.
        test::Fixture fx;
        Loaded l = load(fx, dir, pcxFile(3, 1, 1, 8, 1, 2, {0x70, 0}));
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(l.dib.color(0), (Rgb{0, 0, 0}));
        EXPECT_EQ(l.dib.color(1), (Rgb{255, 255, 255}));
        EXPECT_EQ(l.dib.row(0)[0], 0x70);
        EXPECT_EQ(test::lastRecord().gray, 1);
        EXPECT_EQ(test::lastRecord().version, 3);
        EXPECT_EQ(test::lastRecord().compressed, 1);
        EXPECT_EQ(test::lastRecord().planes, 1);
        EXPECT_EQ(test::lastRecord().bitsPerPixel, 1);
    }
    {
        // Version 3, 16 colors: grays stepping by 15, the lightest 225.
        test::Fixture fx;
        Loaded l = load(fx, dir, pcxFile(3, 4, 1, 2, 1, 2, {0x0F, 0}));
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(l.dib.color(1), (Rgb{15, 15, 15}));
        EXPECT_EQ(l.dib.color(15), (Rgb{225, 225, 225}));
        EXPECT_EQ(test::lastRecord().gray, 1);
    }
    {
        // 256 colors whose tail does not begin with 12: a gray ramp.
        test::Fixture fx;
        Bytes data = {0x40, 0x41};
        data.resize(2 + 769, 0x33);
        Loaded l = load(fx, dir, pcxFile(5, 8, 1, 2, 1, 2, data));
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(l.dib.color(200), (Rgb{200, 200, 200}));
        EXPECT_EQ(test::lastRecord().gray, 1);
    }
    {
        // 256 colors with the tail palette.
        test::Fixture fx;
        Bytes data = {0x40, 0x41, 12};
        for (int i = 0; i < 256; ++i) data.insert(data.end(), {std::uint8_t(i), 7, std::uint8_t(255 - i)});
        Loaded l = load(fx, dir, pcxFile(5, 8, 1, 2, 1, 2, data));
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(l.dib.color(3), (Rgb{3, 7, 252}));
        EXPECT_EQ(test::lastRecord().gray, 0);
    }
    {
        // 2 bits in one plane: indices 0 to 3, four header entries, the rest black.
        test::Fixture fx;
        Bytes f = pcxFile(5, 2, 1, 4, 1, 2, {0x1B, 0});
        for (int i = 0; i < 16; ++i) {
            f[16 + 3 * i] = std::uint8_t(10 + i);
            f[17 + 3 * i] = 20;
            f[18 + 3 * i] = 30;
        }
        Loaded l = load(fx, dir, f);
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(l.dib.bitCount(), 4);
        EXPECT_EQ(l.dib.row(0)[0], 0x01);
        EXPECT_EQ(l.dib.row(0)[1], 0x23);
        EXPECT_EQ(l.dib.color(3), (Rgb{13, 20, 30}));
        EXPECT_EQ(l.dib.color(4), (Rgb{0, 0, 0}));
    }
}

TEST(PcxReader, PlanarAndPackedSixteenColorsAgree) {
    // Indices 0..15 across 16 pixels: packed two to a byte, or as 4 bit planes.
    Bytes packed;
    for (int i = 0; i < 8; ++i) packed.push_back(std::uint8_t((2 * i) << 4 | (2 * i + 1)));
    Bytes planar;
    for (int k = 0; k < 4; ++k) {
        std::uint16_t bitsOfPlane = 0;
        for (int x = 0; x < 16; ++x)
            if (x & (1 << k)) bitsOfPlane |= std::uint16_t(0x8000 >> x);
        planar.push_back(std::uint8_t(bitsOfPlane >> 8));
        planar.push_back(std::uint8_t(bitsOfPlane));
    }
    test::TempDir dir;
    test::Fixture fx;
    Loaded a = load(fx, dir, pcxFile(5, 4, 1, 16, 1, 8, literal(packed)));
    Loaded b = load(fx, dir, pcxFile(5, 1, 4, 16, 1, 2, literal(planar)));
    ASSERT_EQ(a.ok, 1);
    ASSERT_EQ(b.ok, 1);
    EXPECT_EQ(a.dib.bitCount(), 4);
    EXPECT_EQ(b.dib.bitCount(), 4);
    EXPECT_EQ(std::memcmp(a.dib.row(0).data(), b.dib.row(0).data(), 8), 0);
    EXPECT_EQ(std::memcmp(a.dib.row(0).data(), packed.data(), 8), 0);
}

TEST(PcxReader, OverrunAsksOncePerLoad) {
    // Two lines of 2 bytes, each coded as a run of 3: both overrun.
    const Bytes f = pcxFile(5, 1, 1, 16, 2, 2, {0xC3, 0xAA, 0xC3, 0x55});
    test::TempDir dir;
    test::Fixture fx;
    Loaded l = load(fx, dir, f);
    ASSERT_EQ(l.ok, 1);
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, "Error encountered decompressing PCX file.  Continue to load?");
    EXPECT_EQ(fx.ui.shown[0].caption, "Warning");
    EXPECT_EQ(fx.ui.shown[0].buttons, MsgButtons::YesNo);
    // The excess of the first run is lost; the next line starts afresh.
    EXPECT_EQ(l.dib.topRow(0)[0], 0xAA);
    EXPECT_EQ(l.dib.topRow(1)[0], 0x55);

    // The next load asks again; No fails it without a further message.
    fx.ui.clear();
    fx.ui.answers.push_back(MsgAnswer::No);
    l = load(fx, dir, f);
    EXPECT_EQ(l.ok, 0);
    EXPECT_FALSE(l.dib);
    EXPECT_EQ(fx.ui.shown.size(), 1u);
}

TEST(PcxReader, LongLinesOfRunsAndStretchesDecodeAsCoded) {
    // 8-bit lines from a fixed seed: stretches of lone bytes,
    // runs of 0 to 63 (some overrunning the line's end, whose excess is
    // lost), at every offset of the decoder's sixteen-byte steps. Lines
    // that fit a row are decoded in place, so the row decoded before and
    // the row's padding past the line must stay as they were; wider lines
    // keep their first bytes.
    // Short stretches make markers a third of the bytes, as in a photograph
    // of 256 colors; long ones make them few.
    struct Case {
        int width;
        std::uint16_t bytesPerLine;
        std::uint32_t runEvery, longestStretch;
    };
    for (const Case c : {Case{101, 102, 3, 40}, Case{640, 640, 3, 40}, Case{100, 106, 3, 40}, Case{101, 102, 2, 2},
                         Case{640, 640, 2, 2}, Case{100, 106, 2, 2}}) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.longestStretch));
        std::uint32_t x = 99;
        auto next = [&x] {
            x = x * 1103515245u + 12345u;
            return x >> 8;
        };
        const int height = 40;
        Bytes coded;
        std::vector<Bytes> want;
        bool overran = false;
        for (int y = 0; y < height; ++y) {
            Bytes line;
            while (line.size() < c.bytesPerLine) {
                if (next() % c.runEvery == 0) {
                    const std::uint8_t n = std::uint8_t(next() % 64), v = std::uint8_t(next());
                    coded.insert(coded.end(), {std::uint8_t(0xC0 | n), v});
                    line.insert(line.end(), n, v);
                } else {
                    const std::size_t room = c.bytesPerLine - line.size();
                    for (std::size_t k = std::min<std::size_t>(next() % (c.longestStretch + 1), room); k > 0; --k) {
                        const std::uint8_t v = std::uint8_t(next() % 0xC0);
                        coded.push_back(v);
                        line.push_back(v);
                    }
                }
            }
            overran = overran || line.size() > c.bytesPerLine;
            const std::size_t stride = (std::size_t(c.width) + 3) / 4 * 4;
            line.resize(std::min<std::size_t>(c.bytesPerLine, stride));
            line.resize(stride, 0);
            want.push_back(line);
        }
        Bytes f = pcxFile(5, 8, 1, c.width, height, c.bytesPerLine, coded);
        if (f.size() >= 128 + 769) {
            // The coded lines up to the file's last byte (no palette after
            // them, where the file is long enough to be read without one),
            // read from a block of exactly the file's size.
            test::Fixture fx;
            fx.ui.answers.push_back(MsgAnswer::Yes);
            LoadContext ctx;
            Result<Dib> bare = PCX_Read(std::span<const std::uint8_t>(f), ctx);
            ASSERT_TRUE(bare) << ERR_MessageText(bare.error());
            for (int y = 0; y < height; ++y) {
                const std::span<const std::uint8_t> row = bare->topRow(std::uint32_t(y));
                ASSERT_EQ(Bytes(row.begin(), row.end()), want[std::size_t(y)]) << "row " << y;
            }
        }
        f.push_back(12);
        f.resize(f.size() + 768, 0);
        test::TempDir dir;
        test::Fixture fx;
        fx.ui.answers.push_back(MsgAnswer::Yes);
        Loaded l = load(fx, dir, f);
        ASSERT_EQ(l.ok, 1);
        EXPECT_EQ(fx.ui.shown.size(), overran ? 1u : 0u);
        for (int y = 0; y < height; ++y) {
            const std::span<const std::uint8_t> row = l.dib.topRow(std::uint32_t(y));
            ASSERT_EQ(Bytes(row.begin(), row.end()), want[std::size_t(y)]) << "row " << y;
        }
    }
}

TEST(PcxReader, TokensDenseToTheLastByteOfTheFile) {
    // 24 bits (no palette after the lines): each line starts with bytes
    // from the marker up, each coded as a run of one, and ends with two long
    // runs, up to the file's very last byte; read from a block of exactly
    // the file's size.
    const int width = 32, height = 4;
    Bytes coded, plane;
    for (int i = 0; i < 10; ++i) {
        coded.insert(coded.end(), {0xC1, 0xC5, 0x07});
        plane.insert(plane.end(), {0xC5, 0x07});
    }
    coded.insert(coded.end(), {0xC0 | 63, 0x11, 0xC0 | 13, 0x22});
    plane.insert(plane.end(), 63, 0x11);
    plane.insert(plane.end(), 13, 0x22);
    Bytes lines;
    for (int y = 0; y < height; ++y) lines.insert(lines.end(), coded.begin(), coded.end());
    const Bytes f = pcxFile(5, 8, 3, width, height, width, lines);
    test::Fixture fx;
    LoadContext ctx;
    Result<Dib> dib = PCX_Read(std::span<const std::uint8_t>(f), ctx);
    ASSERT_TRUE(dib);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::span<const std::uint8_t> row = dib->topRow(y);
        for (std::size_t x = 0; x < width; ++x) {
            ASSERT_EQ(row[3 * x + 2], plane[x]) << y << " " << x;
            ASSERT_EQ(row[3 * x + 1], plane[width + x]) << y << " " << x;
            ASSERT_EQ(row[3 * x], plane[2 * width + x]) << y << " " << x;
        }
    }
}

TEST(PcxReader, ShortDataFillsWithRunsOf0xFF) {
    // Bytes past the end read as 0xFF, a run of 63: the missing line is white
    // and the overrun question comes up.
    const Bytes f = pcxFile(5, 1, 1, 16, 2, 2, {0x00, 0x00});
    test::TempDir dir;
    test::Fixture fx;
    Loaded l = load(fx, dir, f);
    ASSERT_EQ(l.ok, 1);
    EXPECT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(l.dib.topRow(0)[0], 0x00);
    EXPECT_EQ(l.dib.topRow(1)[0], 0xFF);
}

}  // namespace
}  // namespace hm

namespace hm {
namespace {

TEST(PcxCli, OverrunQuestionIsAnsweredByAFlag) {
    // A run that overruns its line: the command says Yes unless told --no,
    // and prints the question with its answer.
    test::TempDir dir;
    const std::string in = dir.file("over.pcx"), out = dir.file("out.bmp");
    test::writeFile(in, pcxFile(5, 1, 1, 16, 1, 2, {0xC3, 0xAA}));
    test::CliResult yes = test::runCli({"convert", in, out});
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_NE(yes.err.find("Continue to load? [yes]"), std::string::npos) << yes.err;
    test::CliResult no = test::runCli({"convert", "--no", in, dir.file("no.bmp")});
    EXPECT_EQ(no.status, 1);
    EXPECT_NE(no.err.find("Continue to load? [no]"), std::string::npos) << no.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("no.bmp")));
}

}  // namespace
}  // namespace hm

namespace hm {
namespace {

TEST(PcxWriter, OutputThatCannotBeOpenedIsReported) {
    test::TempDir dir;
    test::Fixture fx;
    Dib dib = test::patternDib(4, 4, 8);
    const std::string path = dir.file("missing/out.pcx");
    EXPECT_EQ(test::save(PCX_Write, path.c_str(), dib, 1, 1, 8), 0);
    EXPECT_EQ(fx.ui.lastText(), "Cannot open output file, check disk space");
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace hm
