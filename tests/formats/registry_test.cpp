/*
 * Checks the format table as other code sees it: by row number, by extension, by format id and by
 * file name. The last two tests load through the list-all row, which has no reader of its own and
 * depends on detection by file name. They also check that the load format chosen beforehand is
 * still set afterwards.
 */
#include <gtest/gtest.h>

#include "formats/registry.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

TEST(Registry, BuiltInRowsInTheirFixedOrder) {
    test::Fixture fx;
    ASSERT_EQ(FMT_Count(), kFmtExchangeEnd);
    // BMP stands here twice and IMG three times, so an extension alone does not identify a row;
    // the position does.
    const char* exts[] = {"*",   "BIT", "BMP", "BMP", "CE",  "CEB", "CEG", "CLP", "CUT", "CVP", "DIB",
                          "EPS", "GEN", "GIF", "HEX", "IFF", "IMG", "IMG", "IMG", "LBM", "MCP", "MSP",
                          "PCC", "PCX", "RAS", "RGB", "RLE", "SVW", "TGA", "TIF", "WMF", "WPG"};
    for (int i = 0; i < 32; ++i) EXPECT_EQ(FMT_GetExtension(i), exts[i]) << i;
    EXPECT_EQ(FMT_GetDescription(kFmtAll), "* - List all files");
    EXPECT_EQ(FMT_GetDescription(kFmtCe), "CE  - Computer Eyes Format");
    EXPECT_EQ(FMT_GetDescription(kFmtWpg), "WPG - WordPerfect Graphics Format");
    EXPECT_EQ(FMT_GetKind(kFmtWmf), kKindMetafile);
    // Format ids are numbers apart from row numbers, so a lookup has to go through the table.
    EXPECT_EQ(FMT_GetFormatId(kFmtOs2Bmp), 71u);
    EXPECT_EQ(FMT_FindByFormatId(113), kFmtTif);
    EXPECT_EQ(FMT_SaveOptions(kFmtDib, 0), 7);
    EXPECT_TRUE(FMT_TestSaveOption(kFmtRle, 1, kSaveCompressed));
    EXPECT_FALSE(FMT_CanSave(kFmtAll));
    EXPECT_TRUE(FMT_CanLoad(kFmtBmp));
    // The lookup ignores case, and of the two BMP rows it gives the plain one.
    EXPECT_EQ(FMT_FindByExtension("bmp"), kFmtBmp);
}

TEST(Registry, ExchangeFormatsFollowTheBuiltInRows) {
    test::Fixture fx;
    const char* exts[] = {"PNG", "PNM", "PBM", "PGM", "PPM", "PAM"};
    // These rows start right after the built-in ones, so the row number less kFmtPng is the index
    // into the list above.
    for (int i = kFmtPng; i < kFmtExchangeEnd; ++i) {
        EXPECT_EQ(FMT_GetExtension(i), exts[i - kFmtPng]) << i;
        EXPECT_TRUE(FMT_CanLoad(i) && FMT_CanSave(i)) << i;
        EXPECT_EQ(FMT_FindByFileName(std::string("a.") + exts[i - kFmtPng]), i);
    }
    EXPECT_EQ(FMT_GetDescription(kFmtPng), "PNG - Portable Network Graphics");
    EXPECT_TRUE(FMT_TestSaveOption(kFmtPng, 2, kSaveCompressed));
    EXPECT_TRUE(FMT_TestSaveOption(kFmtPgm, 2, kSaveGray));
    // The gray format must refuse color at the same depth class where it accepts gray.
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
    // Only the text after the last dot of the file name counts, and an empty or unknown one gives
    // -1.
    for (const Case& c : cases) EXPECT_EQ(FMT_FindByFileName(c.path), c.row) << c.path;
}

TEST(Registry, ListAllRowReportsAnUnsupportedType) {
    test::Fixture fx;
    FMT_SetLoadFormat(kFmtAll);
    Dib d;
    // The extension belongs to no row, so the load returns 0 and reports once.
    EXPECT_EQ(FMT_LoadFile("/tmp/nothing.xyz", &d), 0);
    // Stops the test here if nothing was shown, since the next lines read the first message.
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, "Unsupported file type for image:/tmp/nothing.xyzcannot load.");
    EXPECT_EQ(fx.ui.shown[0].caption, "");
    // A failed load must leave the list-all choice in place.
    EXPECT_EQ(FMT_GetLoadFormat(), kFmtAll);
}

TEST(Registry, ListAllRowLoadsThroughTheDetectedRowAndComesBack) {
    test::Fixture fx;
    FMT_SetLoadFormat(kFmtAll);
    Dib d;
    // Must stop on failure, because the width check below needs a loaded DIB.
    ASSERT_EQ(FMT_LoadFile(std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp", &d), 1);
    EXPECT_EQ(FMT_GetDetectedFormat(), kFmtBmp);
    // The row found is reported separately, while the chosen load format stays list-all, so the
    // next file is detected afresh.
    EXPECT_EQ(FMT_GetLoadFormat(), kFmtAll);
    EXPECT_EQ(d.width(), 96u);
}

}  // namespace
}  // namespace hm
