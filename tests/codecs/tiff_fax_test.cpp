#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include <tiffio.h>

#include "codecs/tiff.h"
#include "codecs/tiff_fax.h"
#include "image/dib.h"
#include "tests/codecs/peer_support.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::TempDir;

// What one read of a file gave: success, the boxes shown, the DIB's bytes.
struct Outcome {
    int ok = 0;
    std::vector<std::string> boxes;
    std::vector<std::uint8_t> bytes;
};

Outcome readWith(Fixture& fx, const std::string& path, bool own) {
    TIF_UseOwnFaxDecoder(own);
    fx.ui.clear();
    Outcome o;
    Dib dib;
    o.ok = test::load(TIF_Read, path, &dib);
    for (const MessageBox& b : fx.ui.shown) o.boxes.push_back(b.text);
    if (dib) o.bytes.assign(dib.span().begin(), dib.span().end());
    TIF_UseOwnFaxDecoder(true);
    return o;
}

// The program's decoder and libtiff's give the same result for the file:
// the same DIB bytes, or the same failure with the same boxes.
void expectSameAsLibrary(Fixture& fx, const std::string& path) {
    SCOPED_TRACE(path);
    const Outcome lib = readWith(fx, path, false);
    const Outcome own = readWith(fx, path, true);
    EXPECT_EQ(own.ok, lib.ok);
    EXPECT_EQ(own.boxes, lib.boxes);
    EXPECT_TRUE(own.bytes == lib.bytes) << "DIB bytes differ";
}

std::uint16_t compressionOf(const std::string& path) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return 0;
    std::uint16_t comp = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &comp);
    TIFFClose(t);
    return comp;
}

bool isFax(const std::string& path) {
    const std::uint16_t c = compressionOf(path);
    return c == COMPRESSION_CCITTRLE || c == COMPRESSION_CCITTFAX3 || c == COMPRESSION_CCITTFAX4;
}

// How many of the file's rows the program's decoder takes (the rest go to
// libtiff), or -1 when the image is left to libtiff altogether.
long rowsTaken(const std::string& path, std::uint32_t* height) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return -1;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    *height = h;
    const std::vector<std::uint8_t> file = test::readFile(path);
    const std::size_t stride = DIB_RowBytes(w, 1);
    std::vector<std::uint8_t> bits(stride * h);
    const std::vector<std::uint8_t> rows = TIF_FaxDecodeStrips(t, file, bits.data(), stride, w, h);
    TIFFClose(t);
    if (rows.empty()) return -1;
    long n = 0;
    for (std::uint8_t r : rows) n += r;
    return n;
}

// A code-word string ("0111 10", spaces for reading) as bytes, first bit
// first, the last byte padded with zeros.
std::vector<std::uint8_t> bitBytes(const std::string& bits) {
    std::vector<std::uint8_t> out;
    int n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= std::uint8_t(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

// A one-row, one-strip bilevel TIFF around a strip's bytes.
std::vector<std::uint8_t> oneStripTiff(FaxCoding coding, bool twoD, bool lsbFirst, std::uint32_t width,
                                       const std::vector<std::uint8_t>& strip) {
    const std::uint16_t comp = coding == FaxCoding::ModifiedHuffman ? 2 : coding == FaxCoding::Group3 ? 3 : 4;
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    std::vector<Entry> fields = {{256, 4, width}, {257, 4, 1},  {258, 3, 1},         {259, 3, comp},
                                 {262, 3, 0},     {266, 3, lsbFirst ? 2u : 1u},      {273, 4, 0},
                                 {277, 3, 1},     {278, 4, 1},  {279, 4, std::uint32_t(strip.size())}};
    if (coding == FaxCoding::Group3) fields.push_back({292, 4, twoD ? 1u : 0u});
    const std::uint32_t stripAt = std::uint32_t(8 + 2 + 12 * fields.size() + 4);
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    u16(std::uint32_t(fields.size()));
    for (const Entry& f : fields) {
        u16(f.tag);
        u16(f.type);
        u32(1);
        if (f.type == 3) {
            u16(f.value);
            u16(0);
        } else {
            u32(f.tag == 273 ? stripAt : f.value);
        }
    }
    u32(0);
    out.insert(out.end(), strip.begin(), strip.end());
    return out;
}

// Strips written code by code: what the decoder makes of clean rows, and
// that it gives up (leaving the strip to libtiff) on each kind of damage.
TEST(TiffFax, HandCodedStrips) {
    struct Case {
        const char* what;
        FaxCoding coding;
        bool twoD;
        std::uint32_t width;
        const char* bits;
        bool taken;
        std::vector<std::uint8_t> row;  // the first bytes of the (only) row
    };
    const std::vector<Case> cases = {
        {"MH white 2, black 3, white 3", FaxCoding::ModifiedHuffman, false, 8, "0111 10 1000", true, {0x38}},
        {"MH row of white", FaxCoding::ModifiedHuffman, false, 8, "10011", true, {0x00}},
        {"MH row starting black", FaxCoding::ModifiedHuffman, false, 8, "00110101 000101", true, {0xFF}},
        {"MH run past the width", FaxCoding::ModifiedHuffman, false, 8, "0111 10 1011", false, {}},
        {"MH data ends inside the row", FaxCoding::ModifiedHuffman, false, 8, "0111 10", false, {}},
        {"MH EOL inside the row", FaxCoding::ModifiedHuffman, false, 8, "0111 000000000001", false, {}},
        {"MH wide makeup 2560 then 40 white", FaxCoding::ModifiedHuffman, false, 2600,
         "000000011111 00101001", true, {0x00, 0x00}},
        {"MH black 2560 + 40 after an empty white", FaxCoding::ModifiedHuffman, false, 2600,
         "00110101 000000011111 000001101100", true, {0xFF, 0xFF}},
        {"MH makeup past the width", FaxCoding::ModifiedHuffman, false, 100, "11011 11011 0111", false, {}},
        // Empty white and black runs in pairs add nothing and are dropped; a
        // row of them alone ends with the data.
        {"MH empty run pairs, then white 8", FaxCoding::ModifiedHuffman, false, 8,
         "00110101 0000110111 00110101 0000110111 00110101 0000110111 10011", true, {0x00}},
        {"MH empty run pairs only", FaxCoding::ModifiedHuffman, false, 8,
         "00110101 0000110111 00110101 0000110111 00110101 0000110111", false, {}},
        {"G3 EOL then a row", FaxCoding::Group3, false, 8, "000000000001 0111 10 1000", true, {0x38}},
        {"G3 fill bits before the EOL", FaxCoding::Group3, false, 8, "0000 000000000001 10011", true, {0x00}},
        {"G3 row without an EOL", FaxCoding::Group3, false, 8, "0111 10 1000", false, {}},
        {"G3 EOL but no row", FaxCoding::Group3, false, 8, "000000000001", false, {}},
        {"G3 2D row tagged 2D: V0", FaxCoding::Group3, true, 8, "000000000001 0 1", true, {0x00}},
        {"G3 2D row tagged 1D", FaxCoding::Group3, true, 8, "000000000001 1 0111 10 1000", true, {0x38}},
        {"G4 V0 on the white row above", FaxCoding::Group4, false, 8, "1", true, {0x00}},
        {"G4 horizontal then V0", FaxCoding::Group4, false, 8, "001 0111 10 1", true, {0x38}},
        {"G4 VR1 past the width", FaxCoding::Group4, false, 8, "011", false, {}},
        {"G4 VL1 before a0", FaxCoding::Group4, false, 8, "001 0111 10 010 010", false, {}},
        // b2 is the row's end: libtiff takes the pass as a white row too.
        {"G4 pass to the row's end", FaxCoding::Group4, false, 8, "0001", true, {0x00}},
        {"G4 EOL code", FaxCoding::Group4, false, 8, "000000000001", false, {}},
        {"G4 uncompressed-mode escape", FaxCoding::Group4, false, 8, "0000001111", false, {}},
        {"G4 no data at all", FaxCoding::Group4, false, 8, "", false, {}},
    };
    TempDir tmp;
    Fixture fx;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> data = bitBytes(c.bits);
        for (bool lsbFirst : {false, true}) {
            std::vector<std::uint8_t> bytes = data;
            if (lsbFirst)
                for (std::uint8_t& b : bytes) {
                    std::uint8_t r = 0;
                    for (int i = 0; i < 8; ++i) r = std::uint8_t(r | ((b >> i) & 1) << (7 - i));
                    b = r;
                }
            FaxDecoder d(c.width, c.coding, c.twoD);
            std::vector<std::uint8_t> row((c.width + 7) / 8 + 4, 0xAA);
            EXPECT_EQ(d.decodeStrip(bytes, lsbFirst, 1, row.data(), 0), c.taken);
            if (c.taken) {
                EXPECT_TRUE(std::equal(c.row.begin(), c.row.end(), row.begin()));
                // The bits past the width are clear; the row's padding untouched.
                const std::size_t used = (c.width + 7) / 8;
                if (c.width % 8) {
                    EXPECT_EQ(row[used - 1] & (0xFF >> (c.width % 8)), 0);
                }
                EXPECT_EQ(row[used], 0xAA);
            }
            // In a file, libtiff reads the strip alike, and without a word
            // where the decoder took it.
            if (bytes.empty()) continue;
            const std::string path = tmp.file("hand.tif");
            test::writeFile(path, oneStripTiff(c.coding, c.twoD, lsbFirst, c.width, bytes));
            expectSameAsLibrary(fx, path);
            if (c.taken) {
                const Outcome lib = readWith(fx, path, false);
                EXPECT_EQ(lib.ok, 1);
                EXPECT_TRUE(lib.boxes.empty());
                ASSERT_GT(lib.bytes.size(), c.row.size());
                EXPECT_TRUE(std::equal(c.row.begin(), c.row.end(), lib.bytes.end() - std::ptrdiff_t(DIB_RowBytes(c.width, 1))));
            }
        }
    }
}

// A bilevel page as PBM: every run length from 1 to the width in black and
// white on its own rows (so all terminating, makeup and the wide makeup codes
// occur), rows shifted a pixel against the row above (vertical modes), rows
// repeated (V0 all along) and a band of noise (short runs, horizontal mode).
std::vector<std::uint8_t> pagePbm(std::uint32_t w, std::uint32_t h) {
    const std::string head = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    std::vector<std::uint8_t> out(head.begin(), head.end());
    const std::size_t rowBytes = (w + 7) / 8;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::vector<std::uint8_t> row(rowBytes, 0);
        auto black = [&](std::uint32_t x) { row[x >> 3] |= std::uint8_t(0x80 >> (x & 7)); };
        const std::uint32_t band = y % 40;
        if (band < 12) {
            // A black run of length L from x0, then white.
            const std::uint32_t len = 1 + (y * 997u) % w;
            const std::uint32_t x0 = (y * 7u) % (w - len + 1);
            for (std::uint32_t x = x0; x < x0 + len; ++x) black(x);
        } else if (band < 20) {
            // Black everywhere but one white run of length L.
            const std::uint32_t len = 1 + (y * 1313u) % w;
            for (std::uint32_t x = 0; x < w; ++x)
                if (x < y % 5 || x >= y % 5 + len) black(x);
        } else if (band < 30) {
            // Stripes drifting by a pixel a row, some repeated.
            const std::uint32_t shift = band < 25 ? band : 25;
            for (std::uint32_t x = 0; x < w; ++x)
                if (((x + shift) / (3 + band % 4)) % 2) black(x);
        } else {
            for (std::uint32_t x = 0; x < w; ++x) {
                seed = seed * 1103515245u + 12345u;
                if ((seed >> 16) % 3 == 0) black(x);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// CCITT files libtiff's tools, ImageMagick and Pillow write from pages of
// their own and from the corpus's bilevel pictures.
std::vector<std::string> writtenVariants(const TempDir& tmp) {
    std::vector<std::string> made;
    if (!test::havePeer("tiffcp") || !test::havePeer("convert")) return made;
    struct Source {
        std::string name;
        std::string base;  // an uncompressed bilevel TIFF
    };
    std::vector<Source> sources;
    for (auto [w, h] : {std::pair{333u, 120u}, std::pair{2701u, 80u}, std::pair{64u, 41u}}) {
        const std::string name = "page" + std::to_string(w);
        test::writeFile(tmp.file(name + ".pbm"), pagePbm(w, h));
        const std::string base = tmp.file(name + ".tif");
        if (run("convert " + tmp.file(name + ".pbm") + " -compress None " + base)) sources.push_back({name, base});
    }
    const std::string corpus = test::corpusDir();
    if (!corpus.empty()) {
        for (const char* f : {"pil_hopper_g4_500.tif", "irs_fax4.tiff"}) {
            const std::string base = tmp.file(std::string(f) + ".none.tif");
            if (run("tiffcp -c none " + corpus + "/tiff/" + f + " " + base)) sources.push_back({f, base});
        }
    }
    const std::vector<std::pair<std::string, std::string>> options = {
        {"g3", "-c g3"},
        {"g3fill", "-c g3:fill"},
        {"g3-2d", "-c g3:2d"},
        {"g3-2d-fill", "-c g3:2d:fill"},
        {"g3-2d-r5", "-c g3:2d -r 5"},
        {"g3-r1-lsb", "-c g3 -r 1 -f lsb2msb"},
        {"g3-2d-lsb", "-c g3:2d -f lsb2msb"},
        {"g4", "-c g4"},
        {"g4-r1", "-c g4 -r 1"},
        {"g4-r7", "-c g4 -r 7"},
        {"g4-lsb", "-c g4 -f lsb2msb"},
    };
    for (const Source& s : sources) {
        for (const auto& [tag, opt] : options) {
            const std::string out = tmp.file(s.name + "." + tag + ".tif");
            if (run("tiffcp " + opt + " " + s.base + " " + out)) made.push_back(out);
        }
        // The same bits called min-is-black.
        const std::string mib = tmp.file(s.name + ".g4-minisblack.tif");
        if (run("tiffcp -c g4 " + s.base + " " + mib) && run("tiffset -s 262 1 " + mib)) made.push_back(mib);
        const std::string im = tmp.file(s.name + ".im-g3.tif");
        if (run("convert " + s.base + " -compress Fax " + im)) made.push_back(im);
        const std::string rle = tmp.file(s.name + ".rle.tif");
        if (run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + s.base + "').save('" + rle +
                "', compression='tiff_ccitt')\""))
            made.push_back(rle);
    }
    return made;
}

// Every variant the peers write is decoded by the program's decoder, all of
// its strips, to the very bytes libtiff gives.
TEST(TiffFax, WrittenVariantsAreDecodedAsLibtiffDecodesThem) {
    TempDir tmp;
    const std::vector<std::string> files = writtenVariants(tmp);
    if (files.empty()) GTEST_SKIP() << "tiffcp or ImageMagick not installed";
    Fixture fx;
    bool rle = false;
    for (const std::string& f : files) {
        SCOPED_TRACE(fs::path(f).filename().string());
        ASSERT_TRUE(isFax(f));
        rle = rle || compressionOf(f) == COMPRESSION_CCITTRLE;
        std::uint32_t h = 0;
        const long taken = rowsTaken(f, &h);
        EXPECT_EQ(taken, long(h));
        expectSameAsLibrary(fx, f);
    }
    EXPECT_TRUE(rle || !test::havePeer("/usr/bin/python3")) << "no modified Huffman variant was made";
}

// Damaged strips are left to libtiff: cut short, a byte changed at places
// through the data, a strip byte count too large. The result (pixels,
// boxes, failure) is libtiff's in every case.
TEST(TiffFax, DamagedStripsGiveLibtiffsResult) {
    TempDir tmp;
    std::vector<std::string> files = writtenVariants(tmp);
    if (files.empty()) GTEST_SKIP() << "tiffcp or ImageMagick not installed";
    Fixture fx;
    int n = 0;
    for (const std::string& f : files) {
        if (f.find("page333") == std::string::npos && f.find("page2701") == std::string::npos) continue;
        const std::vector<std::uint8_t> good = test::readFile(f);
        std::vector<std::vector<std::uint8_t>> damaged;
        damaged.push_back({good.begin(), good.begin() + std::ptrdiff_t(good.size() * 6 / 10)});
        for (std::size_t at : {std::size_t(9), good.size() / 5, good.size() / 3, good.size() / 2}) {
            std::vector<std::uint8_t> d = good;
            if (at < d.size()) d[at] ^= 0x5A;
            damaged.push_back(d);
        }
        for (std::size_t i = 0; i < damaged.size(); ++i) {
            const std::string path = tmp.file("damaged" + std::to_string(n++) + ".tif");
            test::writeFile(path, damaged[i]);
            expectSameAsLibrary(fx, path);
        }
    }
    EXPECT_GT(n, 0);
}

// The corpus's CCITT files, good and hostile, read alike both ways.
TEST(TiffFax, CorpusFilesReadAsLibtiffReadsThem) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    int n = 0;
    for (const std::string dir : {"/tiff", "/tiff/bad"}) {
        for (const auto& e : fs::directory_iterator(test::corpusDir() + dir)) {
            if (!e.is_regular_file() || !isFax(e.path().string())) continue;
            expectSameAsLibrary(fx, e.path().string());
            ++n;
        }
    }
    EXPECT_GT(n, 0);
}

// The clean corpus pages are the program decoder's own, every strip.
TEST(TiffFax, CleanCorpusPagesAreTakenWhole) {
    HM_REQUIRE_CORPUS();
    for (const char* name : {"goimg_bw-gopher_ccittGroup3.tiff", "goimg_bw-gopher_ccittGroup4.tiff", "irs_fax4.tiff",
                             "pil_hopper_g4_500.tif", "ser_ccitt3_2d_fill.tiff", "ser_ccitt4.tiff",
                             "ser_ccitt_rle.tiff", "pil_compression.tif"}) {
        SCOPED_TRACE(name);
        std::uint32_t h = 0;
        const long taken = rowsTaken(test::corpusDir() + "/tiff/" + name, &h);
        EXPECT_EQ(taken, long(h));
    }
}

}  // namespace
}  // namespace hm
