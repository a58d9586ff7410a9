// What a loaded image is and how a save converts it: one rule for the open
// command, batch and the command line, and the one the Save As dialog shows.
#include <gtest/gtest.h>

#include "formats/image_type.h"
#include "formats/registry.h"
#include "shell/file_dialog.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

TEST(ImageType, LoadedTypeFromTheRecordAndTheDib) {
    test::Fixture fx;
    struct Case {
        int planes, bits, gray, dibBits;
        bool grayTable;
        int depth;
        bool color;
    };
    const Case cases[] = {
        {1, 1, 0, 1, false, 1, true},    // monochrome with a colored table
        {1, 0, 0, 24, false, 4, true},   // 0 bits counts as 16 colors
        {4, 1, 1, 4, false, 4, false},   // four planes, gray by the record
        {3, 8, 0, 24, false, 24, true},  // three planes of 8 bits
        {1, 15, 0, 24, false, 16, true},
        {-1, -1, -1, 8, true, 8, false},  // a reader that set nothing: the DIB decides (an 8-bit gray JPEG)
        {1, 24, 0, 8, false, 8, true},    // a palette DIB holds no more than its bits
        {1, 8, 0, 8, true, 8, false},     // a table of grays is gray
    };
    for (const Case& c : cases) {
        LoadRecord r;
        r.planes = std::int16_t(c.planes);
        r.bitsPerPixel = std::int16_t(c.bits);
        r.gray = std::int16_t(c.gray);
        Dib dib = test::patternDib(5, 3, c.dibBits);
        if (c.grayTable)
            for (std::uint32_t i = 0; i < dib.numColors(); ++i)
                dib.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
        const ImageType t = FMT_LoadedType(r, dib);
        EXPECT_EQ(t.depth, c.depth) << c.planes << "x" << c.bits << " on " << c.dibBits;
        EXPECT_EQ(t.color, c.color) << c.planes << "x" << c.bits << " on " << c.dibBits;
    }
}

TEST(ImageType, SavePlansForTheFormatsCells) {
    test::Fixture fx;
    struct Case {
        int row, depth;
        bool color;
        int wantDepth;
        bool wantColor;
    };
    const Case cases[] = {
        {kFmtRgb, 8, true, 8, false},   // the 256-color cell is gray only
        {kFmtPcx, 1, true, 1, false},   // so is PCX's monochrome cell
        {kFmtRas, 4, true, 8, true},    // no 16-color cell: up to 256, not down to monochrome
        {kFmtTga, 8, false, 8, false},  // a gray image in a color cell stays as it is
        {kFmtGif, 24, true, 8, true},   // nothing deeper: the next shallower class
        {kFmtBmp, 16, true, 24, true},  // 24 bits hold the 16-bit class
        {kFmtTif, 32, true, 32, true},
    };
    for (const Case& c : cases) {
        const SavePlan p = FMT_PlanSave(c.row, ImageType{c.depth, c.color, false});
        EXPECT_EQ(p.depth, c.wantDepth) << FMT_GetExtension(c.row) << " " << c.depth;
        EXPECT_EQ(p.color, c.wantColor) << FMT_GetExtension(c.row) << " " << c.depth;
        EXPECT_EQ(p.changes, c.depth != c.wantDepth || c.color != c.wantColor);
    }
    EXPECT_EQ(FMT_PlanSave(kFmtBit, ImageType{8, true, false}).depth, 0) << "a row that saves nothing";
}

// The Save As dialog offers, for every format and image type, what the plan says.
TEST(ImageType, TheSaveDialogOffersThePlannedType) {
    test::Fixture fx;
    for (int row = 1; row < FMT_Count(); ++row) {
        if (!FMT_CanSave(row)) continue;
        for (int depth : {1, 4, 8, 16, 24, 32})
            for (bool color : {true, false}) {
                const std::uint16_t type = std::uint16_t((color ? kTypeColor : kTypeGray) | FILE_DepthBit(depth));
                // As Save As opens it: on the image's format, with the image's type.
                FMT_SetSaveFormat(row);
                FileDialogModel m("", kFdSave, "*." + FMT_GetExtension(row), "x." + FMT_GetExtension(row), type);
                ASSERT_EQ(m.currentRow(), row);
                const SavePlan p = FMT_PlanSave(row, ImageType{depth, color, false});
                SCOPED_TRACE(FMT_GetDescription(row) + ", " + std::to_string(depth) + (color ? " color" : " gray"));
                EXPECT_EQ(FILE_DepthOfBit(m.checked()), p.depth);
                EXPECT_EQ((m.checked() & kTypeColor) != 0, p.color);
            }
    }
}

}  // namespace
}  // namespace hm
