// The PCX, GIF and Targa readers against files other programs wrote: each
// valid file decodes to the pixels of its reference, each damaged one fails
// with a message (or loads, where a peer loads it too), none crashes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

struct ManifestRow {
    std::string variant;  // what the file's header says, e.g. "8 bpp x 1 planes, 1419x1001"
    bool unreadableByPeers = false;
};

std::map<std::string, ManifestRow> readManifest() {
    std::map<std::string, ManifestRow> rows;
    std::ifstream f(test::corpusDir() + "/MANIFEST.tsv");
    std::string line;
    while (std::getline(f, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) cols.push_back(c);
        if (cols.size() < 10) continue;
        ManifestRow r;
        r.variant = cols[7];
        r.unreadableByPeers = cols[8] == "none";
        rows[cols[0]] = r;
    }
    return rows;
}

// Files our rules read differently on purpose, with the reason: they must not
// load (reason starts with "refused"), or only their size is compared.
using Quirks = std::map<std::string, std::string>;

// How the reference of one file is brought to what we show, and how far a
// channel may differ, judged from the file's own bytes.
struct Expectation {
    bool flip = false, mirror = false, negate = false;
    bool sizeOnly = false;
    int tolerance = 0;
};
using Expect = Expectation (*)(const std::vector<std::uint8_t>& file);

test::RgbImage adjusted(test::RgbImage img, const Expectation& e) {
    const auto w = std::size_t(img.width), h = std::size_t(img.height);
    test::RgbImage out = img;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t sy = e.flip ? h - 1 - y : y, sx = e.mirror ? w - 1 - x : x;
                std::uint8_t v = img.rgb[(sy * w + sx) * 3 + c];
                out.rgb[(y * w + x) * 3 + c] = e.negate ? std::uint8_t(255 - v) : v;
            }
    return out;
}

void checkValidFiles(const std::string& fmt, int row, const Quirks& quirks, Expect expect) {
    const auto manifest = readManifest();
    const fs::path dir = fs::path(test::corpusDir()) / fmt;
    int compared = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        test::Fixture fx;
        FMT_SetLoadFormat(row);
        Dib dib;
        const int ok = test::loadFile(e.path().string(), &dib);
        auto quirk = quirks.find(name);
        if (quirk != quirks.end() && quirk->second.rfind("refused", 0) == 0) {
            EXPECT_FALSE(ok) << quirk->second;
            EXPECT_FALSE(fx.ui.shown.empty());
            continue;
        }
        EXPECT_TRUE(ok) << (fx.ui.shown.empty() ? "" : fx.ui.lastText());
        if (!ok) continue;
        const test::RgbImage got = test::dibToRgb(dib);
        const auto ref = test::readPng((dir / "ref" / (name + ".png")).string());
        if (!ref) {
            // No peer reads it: the size the manifest records, where it records one.
            auto m = manifest.find(fmt + "/" + name);
            EXPECT_NE(m, manifest.end());
            if (m == manifest.end()) continue;
            std::smatch size;
            if (std::regex_search(m->second.variant, size, std::regex("([0-9]+)x([0-9]+)"))) {
                EXPECT_EQ(got.width, std::stoi(size[1]));
                EXPECT_EQ(got.height, std::stoi(size[2]));
            }
            continue;
        }
        EXPECT_EQ(got.width, ref->width);
        EXPECT_EQ(got.height, ref->height);
        if (quirk != quirks.end()) continue;
        const Expectation x = expect(test::readFile(e.path().string()));
        if (x.sizeOnly) continue;
        const int diff = test::maxDifference(got, adjusted(*ref, x));
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, x.tolerance);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// Bad files that load on purpose: no peer reads them, but our rules do.
void checkBadFiles(const std::string& fmt, int row, const Quirks& loads = {}) {
    const auto manifest = readManifest();
    const fs::path dir = fs::path(test::corpusDir()) / fmt / "bad";
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        test::Fixture fx;
        FMT_SetLoadFormat(row);
        Dib dib;
        const int ok = test::loadFile(e.path().string(), &dib);
        auto m = manifest.find(fmt + "/bad/" + name);
        const bool peerReads = m != manifest.end() && !m->second.unreadableByPeers;
        if (ok) {
            EXPECT_TRUE(peerReads || loads.count(name)) << "loaded a file no peer reads";
            EXPECT_TRUE(dib);
        } else {
            EXPECT_FALSE(dib);
            EXPECT_FALSE(fx.ui.shown.empty()) << "failed without a message";
        }
    }
}

Expectation pcxExpect(const std::vector<std::uint8_t>& f) {
    Expectation e;
    // The reference reader shows single-plane 1-bit files inverted; netpbm
    // and the format's own convention (a set bit is white) agree with us.
    e.negate = f.size() > 65 && f[3] == 1 && f[65] == 1;
    return e;
}

Expectation plainExpect(const std::vector<std::uint8_t>&) { return {}; }

Expectation tgaExpect(const std::vector<std::uint8_t>& f) {
    Expectation e;
    // The reference keeps the rows in file order and leaves the origin to an
    // orientation tag; we place them by the descriptor's origin bits.
    e.flip = !(f[17] & 0x20);
    e.mirror = f[17] & 0x10;
    // 5-bit channels are widened by repeating their top bits; the reference
    // scales by 255/31 and rounds, which differs by at most 1.
    const bool mapped = f[1] == 1 && (f[7] == 15 || f[7] == 16);
    const bool gray = (f[2] & 7) == 3;
    if ((f[16] == 16 && !gray) || f[16] == 15 || mapped) e.tolerance = 1;
    // A 16-bit gray pixel is a level byte and an alpha byte; the reference
    // reads it as a 5-5-5 color word.
    e.sizeOnly = gray && f[16] == 16;
    return e;
}

TEST(PcxCorpus, ValidFilesMatchTheirReference) {
    HM_REQUIRE_CORPUS();
    checkValidFiles("pcx", kFmtPcx,
                    {{"pil_01r_00.pcx", "refused: 12 bytes per line cannot hold 88 8-bit pixels"},
                     {"tm_animals.pcx", "version 3 carries no palette: shown as grays"}},
                    pcxExpect);
}

TEST(PcxCorpus, BadFilesFailWithAMessage) {
    HM_REQUIRE_CORPUS();
    checkBadFiles("pcx", kFmtPcx);
}

TEST(GifCorpus, ValidFilesMatchTheirReference) {
    HM_REQUIRE_CORPUS();
    checkValidFiles("gif", kFmtGif,
                    {{"gdkp_zero-width.gif", "refused: an image 0 pixels wide"},
                     {"gdkp_image-zero-width.gif", "refused: an image 0 pixels wide"},
                     {"gdkp_image-zero-height.gif", "refused: an image 0 pixels high"},
                     {"gdkp_image-zero-size.gif", "refused: an image of 0 by 0 pixels"},
                     {"gdkp_zero-size.gif", "refused: the trailer comes before any image"},
                     {"gdkp_no-data.gif", "refused: the trailer comes before any image"},
                     {"wuffs_bricks-gray.gif", "the reference gamma-converted the grays; giftopnm gives our pixels"}},
                    plainExpect);
}

TEST(GifCorpus, BadFilesFailWithAMessage) {
    HM_REQUIRE_CORPUS();
    // An end code before the last row leaves the rest of the picture 0, and
    // indices past the color table show black.
    checkBadFiles("gif", kFmtGif,
                  {{"wuffs_pixel-data-not-enough.gif", "end code early"},
                   {"wuffs_pixel-data-none.gif", "end code first"},
                   {"gdkp_invalid.4.gif", "indices past the table"}});
}

TEST(TgaCorpus, ValidFilesMatchTheirReference) {
    HM_REQUIRE_CORPUS();
    checkValidFiles("tga", kFmtTga, {{"pil_p_8.tga", "refused: the file ends after its header"}}, tgaExpect);
}

TEST(TgaCorpus, BadFilesFailWithAMessage) {
    HM_REQUIRE_CORPUS();
    checkBadFiles("tga", kFmtTga);
}

}  // namespace
}  // namespace hm
