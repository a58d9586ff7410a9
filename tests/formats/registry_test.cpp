#include <gtest/gtest.h>

#include "formats/registry.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

TEST(Registry, BuiltInRowsInTheirFixedOrder) {
    test::Fixture fx;
    ASSERT_EQ(FMT_Count(), kFmtExchangeEnd);
    const char* exts[] = {"*",   "BIT", "BMP", "BMP", "CE",  "CEB", "CEG", "CLP", "CUT", "CVP", "DIB",
                          "EPS", "GEN", "GIF", "HEX", "IFF", "IMG", "IMG", "IMG", "LBM", "MCP", "MSP",
                          "PCC", "PCX", "RAS", "RGB", "RLE", "SVW", "TGA", "TIF", "WMF", "WPG"};
    for (int i = 0; i < 32; ++i) EXPECT_EQ(FMT_GetExtension(i), exts[i]) << i;
    EXPECT_EQ(FMT_GetDescription(kFmtAll), "* - List all files");
    EXPECT_EQ(FMT_GetDescription(kFmtCe), "CE  - Computer Eyes Format");
    EXPECT_EQ(FMT_GetDescription(kFmtWpg), "WPG - WordPerfect Graphics Format");
    EXPECT_EQ(FMT_GetKind(kFmtWmf), kKindMetafile);
    EXPECT_EQ(FMT_GetFormatId(kFmtOs2Bmp), 71u);
    EXPECT_EQ(FMT_FindByFormatId(113), kFmtTif);
    EXPECT_EQ(FMT_SaveOptions(kFmtDib, 0), 7);
    EXPECT_TRUE(FMT_TestSaveOption(kFmtRle, 1, kSaveCompressed));
    EXPECT_FALSE(FMT_CanSave(kFmtAll));
    EXPECT_TRUE(FMT_CanLoad(kFmtBmp));
    EXPECT_EQ(FMT_FindByExtension("bmp"), kFmtBmp);
}

TEST(Registry, ExchangeFormatsFollowTheBuiltInRows) {
    test::Fixture fx;
    const char* exts[] = {"PNG", "PNM", "PBM", "PGM", "PPM", "PAM"};
    for (int i = kFmtPng; i < kFmtExchangeEnd; ++i) {
        EXPECT_EQ(FMT_GetExtension(i), exts[i - kFmtPng]) << i;
        EXPECT_TRUE(FMT_CanLoad(i) && FMT_CanSave(i)) << i;
        EXPECT_EQ(FMT_FindByFileName(std::string("a.") + exts[i - kFmtPng]), i);
    }
    EXPECT_EQ(FMT_GetDescription(kFmtPng), "PNG - Portable Network Graphics");
    EXPECT_TRUE(FMT_TestSaveOption(kFmtPng, 2, kSaveCompressed));
    EXPECT_TRUE(FMT_TestSaveOption(kFmtPgm, 2, kSaveGray));
    EXPECT_FALSE(FMT_TestSaveOption(kFmtPgm, 2, kSaveColor));
}

TEST(Registry, DetectionByTheFileNamesLastExtension) {
    test::Fixture fx;
    struct Case {
        const char* path;
        int row;
    } cases[] = {
        {"picture.bmp", kFmtBmp},         // never the OS/2 row
        {"dir/scan.TIFF", kFmtTif},       // TIFF contains TIF
        {"a.rs", -1},                     // no row has RS
        {"photo.ceg", kFmtCeg},           // its own row, not CE
        {"photo.ceb", kFmtCeb},
        {"shot.ce", kFmtCe},
        {"x.dib", kFmtDib},
        {"/home/u/my.pictures/readme", -1},  // a dotted folder takes no part
        {"noext", -1},
        {"trailing.", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(FMT_FindByFileName(c.path), c.row) << c.path;
}

TEST(Registry, ListAllRowReportsAnUnsupportedType) {
    test::Fixture fx;
    FMT_SetLoadFormat(kFmtAll);
    Dib d;
    EXPECT_EQ(test::loadFile("/tmp/nothing.xyz", &d), 0);
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, "Unsupported file type for image:\n/tmp/nothing.xyz\ncannot load.");
    EXPECT_EQ(fx.ui.shown[0].caption, "");
    EXPECT_EQ(FMT_GetLoadFormat(), kFmtAll);
}

TEST(Registry, ListAllRowLoadsThroughTheDetectedRowAndComesBack) {
    test::Fixture fx;
    FMT_SetLoadFormat(kFmtAll);
    Result<Loaded> l = FMT_ReadFile(kFmtAll, std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->row, kFmtBmp);
    EXPECT_EQ(FMT_GetLoadFormat(), kFmtAll);
    const Dib& d = l->dib;
    EXPECT_EQ(d.width(), 96u);
}

// Detection by content: a file whose name finds no row, or names a format
// whose signature the file does not carry, opens as the format its bytes
// show, and the user is told which; a file that has its named format's
// signature keeps that format's failure, and a row the caller chose is not
// second-guessed.
TEST(Registry, ContentDecidesWhereTheNameCannot) {
    test::Fixture fx;
    test::TempDir t;
    const auto bmp = test::readFile(std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp");
    struct Case {
        const char* name;
        int row;  // the row that reads it
        bool told;
    };
    for (const Case& c : {Case{"plain.bmp", kFmtBmp, false}, Case{"renamed.pcx", kFmtBmp, true},
                          Case{"picture.dat", kFmtBmp, true}, Case{"noextension", kFmtBmp, true}}) {
        SCOPED_TRACE(c.name);
        fx.ui.clear();
        test::writeFile(t.file(c.name), bmp);
        int chosen = -2;
        Result<Loaded> l = FMT_ReadFile(kFmtAll, t.file(c.name), nullptr, &chosen);
        ASSERT_TRUE(l) << fx.ui.lastText();
        EXPECT_EQ(l->row, c.row);
        EXPECT_EQ(chosen, c.row);
        EXPECT_EQ(l->dib.width(), 96u);
        ASSERT_EQ(fx.ui.shown.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(fx.ui.lastText(), std::string(c.name) + " is read as a BMP file (its content says so)");
        }
    }
    // A Sun raster file named for the format's other extensions.
    for (const char* alias : {"x.sun", "x.im8", "x.sr"}) {
        test::writeFile(t.file(alias), test::readFile(std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp"));
        EXPECT_EQ(FMT_FindByFileName(t.file(alias)), kFmtRas) << alias;
    }
    // A damaged PCX stays a PCX failure; the PCX row chosen by the caller
    // does not read a BMP.
    std::vector<std::uint8_t> pcx(200, 0);
    pcx[0] = 10;
    pcx[1] = 5;
    pcx[2] = 1;
    pcx[3] = 8;
    pcx[8] = 0xFE;  // xmax far beyond anything the file holds
    pcx[9] = 0xFF;
    pcx[10] = 0xFF;
    pcx[11] = 0xFF;
    pcx[65] = 1;
    pcx[66] = 0xFF;
    pcx[67] = 0xFF;
    test::writeFile(t.file("broken.pcx"), pcx);
    fx.ui.clear();
    EXPECT_FALSE(FMT_ReadFile(kFmtAll, t.file("broken.pcx")));
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.lastText(), "Incomplete PCX file, cannot load");
    fx.ui.clear();
    EXPECT_FALSE(FMT_ReadFile(kFmtPcx, t.file("renamed.pcx")));
    EXPECT_EQ(fx.ui.lastText(), "Not a legal PCX format file");
}

}  // namespace
}  // namespace hm
