// The program's own LZW and PackBits strip decoders against libtiff's: the
// same pixels and the same messages for every file, damaged ones included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/tiff.h"
#include "codecs/tiff_lzw.h"
#include "codecs/tiff_packbits.h"
#include "platform/bytes.h"
#include "tests/codecs/peer_support.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::TempDir;

// A buffer for TIF_LzwDecodeStrip: its lead before the output and its slack
// after it.
struct LzwOut {
    std::vector<std::uint8_t> buf;
    explicit LzwOut(std::size_t n) : buf(kLzwDecodeLead + n + kLzwDecodeSlack, 0xEE) {}
    std::uint8_t* out() { return buf.data() + kLzwDecodeLead; }
    std::vector<std::uint8_t> first(std::size_t n) const {
        return {buf.begin() + kLzwDecodeLead, buf.begin() + std::ptrdiff_t(kLzwDecodeLead + n)};
    }
};

std::vector<std::uint8_t> lzw(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> coded(TIF_LzwBound(raw.size()));
    coded.resize(TIF_LzwEncodeStrip(raw, coded.data()));
    return coded;
}

// Strips the encoder makes (libtiff's own bytes) come back whole: single
// bytes, the string just made (a run), long runs that fill the table many
// times, noise that clears it at the ratio checks, and every code width.
TEST(TiffLzwDecode, EncodedStripsComeBack) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> noise(70000), ramps(50000), mixed;
    for (auto& b : noise) b = std::uint8_t(rng());
    for (std::size_t i = 0; i < ramps.size(); ++i) ramps[i] = std::uint8_t((i * i) >> 7);
    for (int k = 0; k < 40; ++k) {
        mixed.insert(mixed.end(), std::size_t(rng() % 3000), std::uint8_t(rng()));
        for (int j = int(rng() % 500); j > 0; --j) mixed.push_back(std::uint8_t(rng() % 4));
    }
    const std::vector<std::vector<std::uint8_t>> cases = {
        {42}, {1, 1}, {1, 1, 1}, {0, 1, 0, 1, 0, 1, 0}, std::vector<std::uint8_t>(100000, 0), noise, ramps, mixed,
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const std::vector<std::uint8_t>& raw = cases[c];
        const std::vector<std::uint8_t> coded = lzw(raw);
        LzwOut o(raw.size());
        ASSERT_TRUE(TIF_LzwDecodeStrip(coded, o.out(), raw.size()));
        EXPECT_EQ(o.first(raw.size()), raw);
        // The rows asked for may end inside a string: only they are written.
        const std::size_t part = raw.size() / 2 + 1;
        LzwOut q(part);
        ASSERT_TRUE(TIF_LzwDecodeStrip(coded, q.out(), part));
        EXPECT_EQ(q.first(part), std::vector<std::uint8_t>(raw.begin(), raw.begin() + std::ptrdiff_t(part)));
        EXPECT_EQ(q.buf[kLzwDecodeLead + part + kLzwDecodeSlack - 1], 0xEE);
    }
}

// Codes MSB first, as the cases below are written by hand.
std::vector<std::uint8_t> codes(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& list) {
    std::vector<std::uint8_t> out;
    std::uint64_t acc = 0;
    std::uint32_t bits = 0;
    for (auto [code, width] : list) {
        acc = acc << width | code;
        bits += width;
        while (bits >= 8) out.push_back(std::uint8_t(acc >> (bits -= 8)));
    }
    if (bits) out.push_back(std::uint8_t(acc << (8 - bits)));
    return out;
}

// What libtiff reports (or reads with another reader) is given up, so that
// libtiff reads the strip itself.
TEST(TiffLzwDecode, StripsLibtiffWouldReportAreGivenUp) {
    const std::vector<std::uint8_t> row = {5, 6, 5, 6, 5, 6, 7, 7, 7, 7};
    std::vector<std::uint8_t> good = lzw(row);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> strip;
        std::size_t n;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"clean", good, row.size(), true},
        {"no end code after the rows", codes({{256, 9}, {9, 9}, {9, 9}}), 2, true},
        {"cut inside a code", std::vector<std::uint8_t>(good.begin(), good.begin() + 3), row.size(), false},
        {"empty", {}, row.size(), false},
        {"no clear code first", codes({{9, 9}, {9, 9}, {257, 9}}), 2, false},
        {"end code before the rows are full", codes({{256, 9}, {9, 9}, {257, 9}}), 2, false},
        {"a code past the next free one", codes({{256, 9}, {9, 9}, {259, 9}, {257, 9}}), 3, false},
        {"a string code right after the clear", codes({{256, 9}, {258, 9}, {257, 9}}), 2, false},
        {"the oldest bit order", {0x00, 0x01, 0x00, 0x00}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LzwOut o(c.n);
        EXPECT_EQ(TIF_LzwDecodeStrip(c.strip, o.out(), c.n), c.taken);
    }
    // A writer that never clears: libtiff goes on with a full table, the
    // width staying 12 bits, until it has counted 5,119 entries; the next
    // code is refused.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> list = {{256, 9}, {1, 9}};
    std::uint32_t width = 9;
    for (std::uint32_t free = 258; list.size() < 2 + 4862;) {
        list.push_back({free % 251, width});
        if (++free > (1u << width) - 2 && width < 12) ++width;
    }
    const std::vector<std::uint8_t> neverCleared = codes(list);
    LzwOut full(4862), past(4863);
    EXPECT_TRUE(TIF_LzwDecodeStrip(neverCleared, full.out(), 4862));
    EXPECT_EQ(full.first(4862)[4861], 5118 % 251);
    EXPECT_FALSE(TIF_LzwDecodeStrip(neverCleared, past.out(), 4863));
    // A string that names itself: 9 then 258 (9 9) then 259 (9 9 9).
    LzwOut o(6);
    ASSERT_TRUE(TIF_LzwDecodeStrip(codes({{256, 9}, {9, 9}, {258, 9}, {259, 9}}), o.out(), 6));
    EXPECT_EQ(o.first(6), std::vector<std::uint8_t>(6, 9));
}

// Row by row as libtiff reads it: a run or literal past a row's end is cut
// there, and a cut literal's remaining bytes are read as headers.
TEST(TiffPackBitsDecode, RowsAsLibtiffReadsThem) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> strip;
        std::size_t rowBytes, rows;
        std::vector<std::uint8_t> rowsOut;  // empty: given up
    };
    const std::vector<Case> cases = {
        {"runs and literals", {0xFE, 7, 0x01, 1, 2, 0x80, 0x00, 3}, 3, 2, {7, 7, 7, 1, 2, 3}},
        {"a run cut at the row's end", {0xFB, 9, 0x02, 4, 5, 6}, 3, 2, {9, 9, 9, 4, 5, 6}},
        {"a literal cut at the row's end", {0x03, 1, 2, 0x00, 5, 0xFF, 6}, 2, 2, {1, 2, 5, 6}},
        {"the data ends in a literal", {0x02, 1, 2}, 3, 1, {}},
        {"the data ends before a run's byte", {0x01, 1, 2, 0xFE}, 3, 1, {}},
        {"the data ends before the last row", {0xFE, 1}, 3, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> out(c.rowBytes * c.rows + kPackBitsSlack, 0);
        const bool ok = TIF_PackBitsDecodeStrip(c.strip, out.data(), c.rowBytes, c.rows);
        ASSERT_EQ(ok, !c.rowsOut.empty());
        if (ok) {
            out.resize(c.rowsOut.size());
            EXPECT_EQ(out, c.rowsOut);
        }
    }
}

// One load's outcome: whether it loaded, the messages shown and the DIB.
struct Outcome {
    int ok = 0;
    std::string messages;
    std::vector<std::uint8_t> dib;
};

Outcome loadWith(Fixture& fx, const std::string& path, bool own) {
    TIF_UseOwnStripDecoders(own);
    fx.ui.clear();
    Outcome r;
    Dib dib;
    r.ok = test::load(TIF_Read, path, &dib);
    for (const MessageBox& b : fx.ui.shown) r.messages += "[" + b.text + "]";
    if (r.ok) r.dib.assign(dib.bytes().begin(), dib.bytes().end());
    TIF_UseOwnStripDecoders(true);
    return r;
}

Outcome expectSameAsLibtiff(Fixture& fx, const std::string& path) {
    SCOPED_TRACE(path);
    const Outcome own = loadWith(fx, path, true), lib = loadWith(fx, path, false);
    EXPECT_EQ(own.ok, lib.ok);
    EXPECT_EQ(own.messages, lib.messages);
    EXPECT_TRUE(own.dib == lib.dib) << "pixels differ";
    return own;
}

// The little-endian file's last strip byte count cut to a third: the strip
// ends early while the file and its directory stay whole.
bool cutLastStrip(std::vector<std::uint8_t>& f) {
    if (f.size() < 8 || f[0] != 'I') return false;
    const std::uint32_t dir = loadU32le(f.data() + 4);
    const std::uint16_t n = loadU16le(f.data() + dir);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t* e = f.data() + dir + 2 + 12 * i;
        if (loadU16le(e) != 279) continue;
        const std::uint16_t type = loadU16le(e + 2);
        const std::uint32_t count = loadU32le(e + 4);
        const std::size_t size = type == 3 ? 2 : 4;
        std::uint8_t* v = count * size <= 4 ? e + 8 : f.data() + loadU32le(e + 8);
        v += (count - 1) * size;
        const std::uint32_t was = size == 2 ? loadU16le(v) : loadU32le(v);
        if (size == 2) storeU16le(v, std::uint16_t(was / 3));
        else storeU32le(v, was / 3);
        return true;
    }
    return false;
}

// Every TIFF of the corpus, good and damaged, reads the same both ways.
TEST(TiffOwnStrips, CorpusReadsAsThroughLibtiff) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    int files = 0;
    for (const std::string dir : {"/tiff", "/tiff/bad"}) {
        for (const auto& e : fs::directory_iterator(test::corpusDir() + dir)) {
            if (!e.is_regular_file() || e.path().extension() == ".png") continue;
            expectSameAsLibtiff(fx, e.path().string());
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

// An LZW strip whose writer never clears the table: libtiff refuses the
// code after its count of entries is full, and the program says so in its
// words, as before.
TEST(TiffOwnStrips, HostileTableNeverClearedFailsAsThroughLibtiff) {
    Fixture fx;
    const Outcome r =
        expectSameAsLibtiff(fx, HM_SOURCE_DIR "/tests/codecs/data/hostile/tiff-lzw-table-never-cleared.tif");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.messages, "[Error decompressing LZW TIFF file, cannot load]");
}

// Files written by the peers in the layouts the decoders take: each depth,
// LZW with and without the predictor, PackBits, the other fill order, one row
// a strip, a width that is not a multiple of 8; and the same files with
// bytes of their strips overwritten or their last strip cut short.
TEST(TiffOwnStrips, PeerFilesAndTheirDamageReadAsThroughLibtiff) {
    HM_REQUIRE_CORPUS();
    if (!test::havePeer("convert") || !test::havePeer("tiffcp")) GTEST_SKIP() << "peers absent";
    Fixture fx;
    TempDir tmp;
    const std::string src = test::corpusDir() + "/tiff/irs_mandrill.tiff";
    const std::string base = tmp.file("base.ppm");
    ASSERT_EQ(std::system(("convert '" + src + "' -resize 61x45! " + base + " 2>/dev/null").c_str()), 0);
    struct Depth {
        const char* name;
        const char* options;
    };
    const std::vector<Depth> depths = {
        {"rgb", "-type TrueColor"},
        {"gray8", "-colorspace Gray -depth 8"},
        {"pal8", "-colors 200 -type Palette"},
        {"pal4", "-colors 12 -type Palette -depth 4"},
        {"gray4", "-colorspace Gray -depth 4"},
        {"bw", "-monochrome"},
    };
    const std::vector<std::string> coders = {"-c lzw", "-c lzw:2", "-c packbits", "-c lzw -f lsb2msb",
                                             "-c packbits -f lsb2msb", "-c lzw -r 1", "-c packbits -r 1",
                                             "-c lzw:2 -r 7"};
    int made = 0;
    for (const Depth& d : depths) {
        const std::string plain = tmp.file(std::string(d.name) + ".tif");
        const std::string make = "convert " + base + " " + d.options + " -compress none " + plain + " 2>/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0);
        for (std::size_t k = 0; k < coders.size(); ++k) {
            const std::string path = tmp.file(std::string(d.name) + std::to_string(k) + ".tif");
            // tiffcp refuses the predictor below 8 bits: that pair is skipped.
            if (std::system(("tiffcp " + coders[k] + " " + plain + " " + path + " 2>/dev/null").c_str()) != 0) continue;
            ++made;
            expectSameAsLibtiff(fx, path);
            std::vector<std::uint8_t> bytes = test::readFile(path);
            // The strips lie between the header and the directory at the end.
            const std::uint32_t dirAt = loadU32le(bytes.data() + 4);
            std::mt19937 rng{std::uint32_t(made)};
            for (int trial = 0; trial < 4; ++trial) {
                std::vector<std::uint8_t> bad = bytes;
                for (int j = 0; j < 3; ++j) bad[8 + rng() % (dirAt - 8)] = std::uint8_t(rng());
                test::writeFile(tmp.file("bad.tif"), bad);
                expectSameAsLibtiff(fx, tmp.file("bad.tif"));
            }
            // The last strip's bytes partly gone: the directory moved up over them.
            if (dirAt > 16) {
                std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + (dirAt - 5));
                cut.insert(cut.end(), bytes.begin() + dirAt, bytes.end());
                storeU32le(cut.data() + 4, dirAt - 5);
                test::writeFile(tmp.file("cut.tif"), cut);
                expectSameAsLibtiff(fx, tmp.file("cut.tif"));
            }
            // The last strip's count cut: libtiff reads that strip and says
            // it ends early, as it always has.
            std::vector<std::uint8_t> shortStrip = bytes;
            if (cutLastStrip(shortStrip)) {
                test::writeFile(tmp.file("short.tif"), shortStrip);
                const Outcome r = expectSameAsLibtiff(fx, tmp.file("short.tif"));
                EXPECT_FALSE(r.messages.empty());
            }
        }
    }
    ASSERT_GT(made, 0);
}

}  // namespace
}  // namespace hm
