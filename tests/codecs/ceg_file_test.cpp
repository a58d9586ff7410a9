/*
 * Encodes patterned 24-bit pictures as CEG codes, saves them, and checks both the stored bytes and
 * what a reload gives back. A load has two results: the decoded 24-bit picture, and a companion
 * DIB that still holds the codes, with their mode in biClrImportant. The load and save rows are
 * state kept outside the calls, so a row must be selected before the save or load that depends on
 * it. The last test makes the same trip through the command line.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/bmp.h"
#include "codecs/ceg.h"
#include "color/ceg.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

// The DIB returned holds one-byte codes, not colors. FMT_Save takes no mode argument, so the mode
// has to travel inside the DIB, in biClrImportant.
Dib encoded(int w, int h, int mode) {
    Dib src = test::patternDib(w, h, 24);
    return test::orNull(CEG_Encode(src, mode, 0));
}

// The row is selected first because loadFile is given only a path. The companion is a product of
// the load, so it can be taken only afterwards. On a refused file the DIB returned is null and the
// message stays in the fixture's ui.
Dib load(int row, const std::string& path, Dib* companion = nullptr) {
    FMT_SetLoadFormat(row);
    Dib d;
    test::loadFile(path, &d);
    if (companion) *companion = test::takeCeg();
    return d;
}

// A 10 x 3 picture gives 1000 header bytes and 30 codes, 1030 in all.
TEST(CegFile, HeaderPiecesAndSize) {
    test::Fixture fx;
    test::TempDir tmp;
    Dib enc = encoded(10, 3, kCegMode700);
    ASSERT_TRUE(enc);
    FMT_SetSaveFormat(kFmtCeg);
    ASSERT_EQ(FMT_Save(tmp.file("a.ceg"), enc, 4, 0, 24), 1);
    auto f = test::readFile(tmp.file("a.ceg"));
    ASSERT_EQ(f.size(), 1030u);
    EXPECT_EQ(loadU16le(f.data()), 1);
    EXPECT_EQ(std::string(f.begin() + 2, f.begin() + 11), "Edsun CEG");
    EXPECT_EQ(f[11], 1);
    EXPECT_EQ(f[12], 2);
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 13, f.begin() + 21), (std::vector<std::uint8_t>{0, 16, 0, 3, 0, 27, 0, 8}));
    EXPECT_EQ(f[101], 1);
    EXPECT_EQ(f[102], 5);  // mode 253 is written as 5 ...
    EXPECT_EQ(f[976], 253);  // ... with 253 here
    EXPECT_EQ(loadU16le(f.data() + 103), 10);
    EXPECT_EQ(loadU16le(f.data() + 105), 3);
    EXPECT_EQ(std::string(f.begin() + 115, f.begin() + 129), "Parse Error %1");
    EXPECT_EQ(loadU16le(f.data() + 969), 1991);
    // The palette starts at 201 with three bytes per entry, red first, so entry 9 is at 228. Its
    // 256 entries end at 969, where the word checked just above begins.
    EXPECT_EQ(f[201 + 3 * 9], 255);  // palette entry 9: bright red
    // Code rows follow, top row first, no padding.
    EXPECT_EQ(std::memcmp(f.data() + 1000, enc.topRow(0).data(), 10), 0);
    // Row 2 starts at 1000 + 2 * 10 = 1020; rows padded to four bytes as in a DIB would put it at
    // 1024.
    EXPECT_EQ(std::memcmp(f.data() + 1020, enc.topRow(2).data(), 10), 0);
}

// Four modes through two file kinds. The mode must survive along with the codes, since the same
// codes decoded under another mode may give another picture.
TEST(CegFile, RoundTripsKeepTheCodesAndTheMode) {
    test::Fixture fx;
    test::TempDir tmp;
    for (int mode : {kCegMode700, kCegMode2048, kCegMode7000, kCegMode700000}) {
        Dib enc = encoded(33, 7, mode);
        ASSERT_TRUE(enc);
        for (int row : {kFmtCeg, kFmtCeb}) {
            std::string path = tmp.file("r" + std::to_string(mode) + (row == kFmtCeg ? ".ceg" : ".ceb"));
            FMT_SetSaveFormat(row);
            ASSERT_EQ(FMT_Save(path, enc, 4, 0, 24), 1) << fx.ui.lastText();
            Dib companion;
            Dib rgb = load(row, path, &companion);
            ASSERT_TRUE(rgb) << mode << " " << fx.ui.lastText();
            ASSERT_TRUE(companion);
            EXPECT_EQ(companion.header().biClrImportant, std::uint32_t(mode));
            EXPECT_EQ(test::dibToRgb(companion), test::dibToRgb(enc));
            // Only the width is compared: a row of 33 codes is padded to 36 bytes in a DIB, and
            // the last three are not part of the picture.
            for (std::uint32_t y = 0; y < 7; ++y)
                EXPECT_EQ(std::memcmp(companion.row(y).data(), enc.row(y).data(), enc.width()), 0) << mode;
            EXPECT_EQ(test::dibToRgb(rgb), test::dibToRgb(test::orNull(CEG_Decode(enc, mode))));
            EXPECT_EQ(test::lastRecord().type, kLdiTypeCeg);
            EXPECT_EQ(test::lastRecord().version, mode);
            // The record describes the decoded picture, not the 8-bit codes the file stores.
            EXPECT_EQ(test::lastRecord().bitsPerPixel, 24);
        }
    }
}

TEST(CegFile, DamagedAndForeignFilesAreRefused) {
    test::Fixture fx;
    test::TempDir tmp;
    Dib enc = encoded(10, 3, kCegMode2048);
    FMT_SetSaveFormat(kFmtCeg);
    ASSERT_EQ(FMT_Save(tmp.file("a.ceg"), enc, 4, 0, 24), 1);
    auto good = test::readFile(tmp.file("a.ceg"));
    // The patches are plain function pointers, so their lambdas cannot capture anything. Cutting
    // to 1025 bytes leaves 5 of the 30 codes missing, while 500 ends inside the header. The huge
    // case sets both size words to 65535, far more codes than the file holds.
    struct Case {
        const char* name;
        void (*patch)(std::vector<std::uint8_t>&);
        const char* message;
    } cases[] = {
        {"screen dump", [](std::vector<std::uint8_t>& f) { f[102] = 255; },
         "This CEG file is not CEG encoded, it is a device\nspecific VGA screen dump and cannot be loaded"},
        {"signature", [](std::vector<std::uint8_t>& f) { f[5] = 'x'; }, "Illegal CEG File -- Bad Header"},
        {"short rows", [](std::vector<std::uint8_t>& f) { f.resize(1025); }, "Incomplete CEG file, cannot load"},
        {"short header", [](std::vector<std::uint8_t>& f) { f.resize(500); }, "Incomplete CEG file, cannot load"},
        {"huge size", [](std::vector<std::uint8_t>& f) { f[103] = f[104] = f[105] = f[106] = 0xFF; },
         "Incomplete CEG file, cannot load"},
    };
    for (const Case& c : cases) {
        fx.ui.clear();
        // A fresh copy for each case keeps one case's damage out of the next.
        auto f = good;
        c.patch(f);
        test::writeFile(tmp.file("b.ceg"), f);
        EXPECT_FALSE(load(kFmtCeg, tmp.file("b.ceg"))) << c.name;
        EXPECT_EQ(fx.ui.lastText(), c.message) << c.name;
    }
    // Mode 5 with 0 at 976 stays mode 5.
    Dib companion;
    test::writeFile(tmp.file("c.ceg"), good);
    ASSERT_TRUE(load(kFmtCeg, tmp.file("c.ceg"), &companion));
    EXPECT_EQ(companion.header().biClrImportant, 5u);

    // A CEB must hold 8-bit codes with a full table.
    fx.ui.clear();
    // The BMP row writes a 4-bit DIB under a .ceb name; the load then goes to the CEB reader
    // because load selects that row.
    FMT_SetSaveFormat(kFmtBmp);
    ASSERT_EQ(FMT_Save(tmp.file("d.ceb"), test::patternDib(5, 5, 4), 4, 0, 4), 1);
    EXPECT_FALSE(load(kFmtCeb, tmp.file("d.ceb")));
    EXPECT_EQ(fx.ui.lastText(), "Not a legal CEB file");
}

TEST(CegFile, CebModeFromItsImportantColors) {
    test::Fixture fx;
    test::TempDir tmp;
    Dib enc = encoded(12, 4, kCegMode700);
    for (std::uint32_t important : {256u, 0u}) {
        Dib copy = enc.clone();
        DibHeader h = copy.header();
        h.biClrImportant = important;
        copy.setHeader(h);
        // Saving through the BMP row puts the altered biClrImportant in the file as it stands. On
        // loading, 256 is taken as mode 253, while 0 is reported as 0.
        FMT_SetSaveFormat(kFmtBmp);
        ASSERT_EQ(FMT_Save(tmp.file("e.ceb"), copy, 4, 0, 8), 1);
        Dib companion;
        Dib rgb = load(kFmtCeb, tmp.file("e.ceb"), &companion);
        ASSERT_TRUE(rgb);
        EXPECT_EQ(test::lastRecord().version, important == 256 ? 253 : 0);
        // Mode 0 is not in the mode table and decodes as mode 5; the two
        // share the two-register rule, so the picture is the same.
        EXPECT_EQ(test::dibToRgb(rgb), test::dibToRgb(test::orNull(CEG_Decode(enc, kCegMode700))));
    }
}

}  // namespace
}  // namespace hm

namespace hm {
namespace {

TEST(CegCli, ConvertEncodesAndShowsWhatTheDisplayShows) {
    test::TempDir tmp;
    const std::string sample = std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp";
    auto r = test::runCli({"convert", sample, tmp.file("g.ceg"), "--colors", "ceg2048"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto f = test::readFile(tmp.file("g.ceg"));
    // 96 x 64 codes after the 1000-byte header make 7144 bytes.
    ASSERT_EQ(f.size(), 1000u + 96 * 64);
    EXPECT_EQ(f[102], 5);
    ASSERT_EQ(test::runCli({"convert", tmp.file("g.ceg"), tmp.file("g.bmp")}).status, 0);
    Dib shown;
    ASSERT_EQ(test::load(BMP_Read, tmp.file("g.bmp").c_str(), &shown), 1);
    EXPECT_EQ(shown.bitCount(), 24);
    EXPECT_EQ(shown.width(), 96u);
    // Without --colors a 24-bit picture is encoded in the 700,000-color mode.
    ASSERT_EQ(test::runCli({"convert", sample, tmp.file("g.ceb")}).status, 0);
    auto ceb = test::readFile(tmp.file("g.ceb"));
    // biClrImportant is at 36 in the info header, after the 14-byte file header, and holds the
    // mode. The stored width at 18 is 117, which is 21 columns more than the picture has.
    EXPECT_EQ(loadU32le(ceb.data() + 14 + 36), 15u);
    EXPECT_EQ(loadU32le(ceb.data() + 18), 96u + 21);
}

}  // namespace
}  // namespace hm
