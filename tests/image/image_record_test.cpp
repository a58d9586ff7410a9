/*
 * Puts image windows through replacing, undoing and clearing a picture and checks which attributes
 * stay, which follow the picture and which are recomputed. The tests set up a Fixture before
 * making a window, because the keep-undo setting and the batch flag are set by calls that take no
 * window. A small host stands in for the application, turning format indexes into extensions and
 * counting status refreshes.
 */
#include <gtest/gtest.h>

#include "image/image_record.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

class ExtensionHost : public ImageWindowHost {
public:
    std::string formatExtension(int i) override { return i == 29 ? "TIF" : i == 23 ? "PCX" : ""; }
    void refreshStatus(ImageWindow&) override { ++refreshes; }
    int refreshes = 0;
};

// The one colored entry sits at index 200, so a scan that stopped early would take the table for
// gray.
Dib grayTable(bool gray) {
    Dib d = DIB_Create(2, 2, 8, 256).take();
    for (std::uint32_t i = 0; i < 256; ++i) d.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    if (!gray) d.setColor(200, Rgb{1, 2, 3});
    return d;
}

TEST(ImageRecord, AllGrayTableClearsColorAndOneColoredEntryKeepsIt) {
    test::Fixture fx;
    for (bool gray : {true, false}) {
        ImageWindow w;
        // Set beforehand so that the gray case proves the flag is cleared and not merely left
        // unset.
        IMG_SetFlag(w, kImgColor, true);
        IMG_ReplaceDib(w, grayTable(gray));
        EXPECT_EQ(IMG_TestFlag(w, kImgColor), gray ? 0 : 1);
        EXPECT_EQ(IMG_TestFlag(w, kImgModified), 1);
    }
    // A table with biClrUsed 0 is read for all of its entries.
    ImageWindow w;
    IMG_SetFlag(w, kImgColor, true);
    Dib d = grayTable(false);
    DibHeader h = d.header();
    h.biClrUsed = 0;
    d.setHeader(h);
    IMG_ReplaceDib(w, std::move(d));
    EXPECT_EQ(IMG_TestFlag(w, kImgColor), 1);
}

TEST(ImageRecord, UndoKeepsScrollAndRetitlesWithTheFormat) {
    test::Fixture fx;
    ExtensionHost host;
    ImageWindow w(&host);
    w.title = "/home/u/pics/photo.v2.pcx";
    IMG_ReplaceDib(w, test::patternDib(4, 4, 24));
    // The index is stored with the picture current at that moment: 29 stays with the 24-bit one
    // and 23 goes to the 8-bit one. Undo must therefore bring back "tif" and redo "pcx", changing
    // only what follows the last dot and leaving "photo.v2" alone.
    IMG_SetField(w, kFieldFormatIndex, 29);
    IMG_ReplaceDib(w, test::patternDib(4, 4, 8));
    IMG_SetField(w, kFieldFormatIndex, 23);
    // Set after the second replace, so finding 17 after the swap shows that scroll stays with the
    // window.
    IMG_SetField(w, kFieldScrollX, 17);
    ASSERT_EQ(IMG_HasUndo(w), 1);
    IMG_SwapUndo(w, true, true);
    EXPECT_EQ(w.title, "/home/u/pics/photo.v2.tif");
    EXPECT_EQ(IMG_GetField(w, kFieldScrollX), 17);
    EXPECT_EQ(IMG_GetDib(w)->bitCount(), 24);
    IMG_SwapUndo(w, true, true);  // a second Undo redoes
    EXPECT_EQ(IMG_GetDib(w)->bitCount(), 8);
    EXPECT_EQ(w.title, "/home/u/pics/photo.v2.pcx");
    EXPECT_GT(host.refreshes, 0);
}

TEST(ImageRecord, NoUndoWithoutKeepUndoOrDuringABatch) {
    test::Fixture fx;
    SET_Set(kSetKeepUndo, 0);
    ImageWindow w;
    IMG_ReplaceDib(w, test::patternDib(2, 2, 8));
    IMG_ReplaceDib(w, test::patternDib(2, 2, 4));
    EXPECT_EQ(IMG_HasUndo(w), 0);
    // Undo is switched on again, so the batch alone accounts for the missing undo here.
    SET_Set(kSetKeepUndo, 1);
    ERR_SetBatchRunning(true);
    IMG_ReplaceDib(w, test::patternDib(2, 2, 1));
    EXPECT_EQ(IMG_HasUndo(w), 0);
    ERR_SetBatchRunning(false);
}

TEST(ImageRecord, ReplaceCarriesAttributesButNeverSharesAHandle) {
    test::Fixture fx;
    ImageWindow w;
    IMG_ReplaceDib(w, test::patternDib(3, 3, 24));
    // 16 differs from the DIB's real 24 bits, which tells a carried value from a recomputed one.
    IMG_SetField(w, kFieldBitDepth, 16);
    IMG_SetField(w, kFieldCompressed, 1);
    IMG_ReplaceDib(w, test::patternDib(3, 3, 24));
    EXPECT_EQ(IMG_GetField(w, kFieldBitDepth), 16);
    EXPECT_EQ(IMG_GetField(w, kFieldCompressed), 1);
    ASSERT_TRUE(w.undo && w.undo->dib);
    EXPECT_NE(w.undo->dib.data(), w.current->dib.data());
    IMG_Clear(w);
    EXPECT_EQ(IMG_GetDib(w), nullptr);
    EXPECT_EQ(IMG_GetField(w, kFieldBitDepth), 16);
    EXPECT_EQ(IMG_HasUndo(w), 1);
}

}  // namespace
}  // namespace hm
