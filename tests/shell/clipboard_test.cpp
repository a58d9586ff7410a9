/*
 * Drives the clipboard through the image commands and through bytes as other programs supply them.
 * Copying leaves promises that are turned into real objects when somebody asks for them, when the
 * source image is replaced without undo, or when its window closes; a change from outside drops
 * them instead. The clipboard is one shared store, so each test starts with a fixture that opens
 * and empties it. Pasting takes a copy from the store and sets the window's depth, color flag and
 * modified flag to match.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "codecs/png.h"
#include "image/rle.h"
#include "platform/bytes.h"
#include "platform/settings.h"
#include "shell/clipboard.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

// A display bitmap that remembers the DIB it shows, as the viewer's does.
struct TestBitmap : DeviceBitmap {
    explicit TestBitmap(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    std::unique_ptr<DeviceBitmap> clone() const override { return std::make_unique<TestBitmap>(bytes); }
    std::vector<std::uint8_t> bytes;
};

// Makes the display bitmaps for the windows under test. With makeBitmaps off it returns null,
// which stands for a display that cannot create one.
struct BitmapHost : ImageWindowHost {
    bool makeBitmaps = true;
    std::unique_ptr<DeviceBitmap> createBitmap(const Dib& d, const std::vector<Rgb>&) override {
        return makeBitmaps ? std::make_unique<TestBitmap>(d.bytes()) : nullptr;
    }
};

// The tests declare this before their windows, so it is destroyed after them: whatever a closing
// window still hands to the clipboard is emptied here. The destructor opens the clipboard again
// because a test may leave it closed.
struct ClipFixture : test::Fixture {
    ClipFixture() {
        CLIP_Init();
        CLIP_SetOpenable(true);
        CLIP_Empty();
    }
    ~ClipFixture() {
        CLIP_Empty();
        CLIP_SetOpenable(true);
    }
};

// Asking for the bitmap also makes good a pending promise. Without a bitmap of the expected type
// the result is empty, so a comparison with real picture bytes fails instead of crashing.
std::vector<std::uint8_t> bitmapBytes() {
    const TestBitmap* b = dynamic_cast<const TestBitmap*>(CLIP_Bitmap());
    return b ? b->bytes : std::vector<std::uint8_t>();
}

TEST(Clipboard, CopyThenCloseThenPasteIntoAnother) {
    ClipFixture fx;
    BitmapHost host;
    std::vector<std::uint8_t> original;
    {
        ImageWindow w(&host);
        IMG_ReplaceDib(w, test::patternDib(12, 5, 8, 200));
        original = w.current->dib.bytes();
        ASSERT_TRUE(w.current->bitmap);
        CMD_Copy(w);
        // Promised: nothing copied yet.
        EXPECT_TRUE(CLIP_HasPromises());
        EXPECT_TRUE(CLIP_Has(kCfDib) && CLIP_Has(kCfBitmap) && CLIP_Has(kCfPalette));
    }
    // The window is gone: its promised objects moved to the clipboard.
    EXPECT_FALSE(CLIP_HasPromises());
    ASSERT_TRUE(CLIP_Dib());
    EXPECT_EQ(CLIP_Dib()->bytes(), original);
    EXPECT_EQ(bitmapBytes(), original);
    ASSERT_TRUE(CLIP_Palette());
    // The pattern was made with 200 colors, and the palette has that many entries, not the 256
    // that 8 bits allow.
    EXPECT_EQ(CLIP_Palette()->size(), 200u);

    ImageWindow other(&host);
    ASSERT_TRUE(CMD_Paste(other));
    EXPECT_EQ(other.current->dib.bytes(), original);
    EXPECT_EQ(other.current->bitDepth, 8);
    EXPECT_TRUE(IMG_TestFlag(other, kImgModified));
    // The clipboard keeps its own.
    EXPECT_EQ(CLIP_Dib()->bytes(), original);
}

TEST(Clipboard, ChangingTheImageKeepsTheCopiedPicture) {
    ClipFixture fx;
    BitmapHost host;
    ImageWindow w(&host);
    IMG_ReplaceDib(w, test::patternDib(6, 6, 24));
    const std::vector<std::uint8_t> copied = w.current->dib.bytes();
    CMD_Copy(w);
    SET_Set(kSetKeepUndo, 0);  // the old record is freed at once
    // With undo off, replacing the image frees the copied record, so the promise has to be met
    // before the old pixels go.
    IMG_ReplaceDib(w, test::patternDib(3, 3, 4));
    ASSERT_TRUE(CLIP_Dib());
    EXPECT_EQ(CLIP_Dib()->bytes(), copied);
    EXPECT_EQ(bitmapBytes(), copied);

    // Rendering on request gives a copy and leaves the image alone.
    ImageWindow v(&host);
    IMG_ReplaceDib(v, test::patternDib(4, 4, 8));
    CMD_Copy(v);
    ASSERT_TRUE(CLIP_Dib());
    // Moving the DIB out would do for a closing window, but this one stays open and must keep its
    // picture.
    EXPECT_TRUE(v.current->dib);
    EXPECT_EQ(CLIP_Dib()->bytes(), v.current->dib.bytes());
}

TEST(Clipboard, EmptiedByAnotherProgramDropsPromises) {
    ClipFixture fx;
    BitmapHost host;
    ImageWindow w(&host);
    IMG_ReplaceDib(w, test::patternDib(6, 6, 8));
    CMD_Copy(w);
    CLIP_ExternalChange();
    EXPECT_FALSE(CLIP_HasPromises());
    EXPECT_FALSE(CLIP_CanPaste());
    // Replacing the image is a moment at which a promise would be met. As the promises are gone,
    // the picture must not find its way back onto the clipboard.
    IMG_ReplaceDib(w, test::patternDib(2, 2, 8));
    EXPECT_FALSE(CLIP_Dib());
    ImageWindow other(&host);
    EXPECT_FALSE(CMD_Paste(other));
    EXPECT_FALSE(IMG_GetDib(other));
    EXPECT_TRUE(fx.ui.shown.empty());
}

TEST(Clipboard, CopyWithoutBitmapsAndUnopenableClipboard) {
    ClipFixture fx;
    BitmapHost host;
    host.makeBitmaps = false;
    ImageWindow w(&host);
    IMG_ReplaceDib(w, test::patternDib(6, 6, 8));
    CMD_Copy(w);
    // The failed bitmap is reported during the copy, while the DIB and palette are still supplied.
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, "Not enough memory to render bitmap to clipboard");
    EXPECT_TRUE(CLIP_Dib());
    EXPECT_TRUE(CLIP_Palette());  // given at once

    fx.ui.clear();
    CLIP_SetOpenable(false);
    // Cut is a copy followed by a delete. The copy fails with a message, and undo can still bring
    // the deleted image back.
    CMD_Cut(w);
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, "Cannot open clipboard, image not copied");
    EXPECT_FALSE(IMG_GetDib(w));  // Delete ran all the same
    CMD_Undo(w);
    EXPECT_TRUE(IMG_GetDib(w));
    fx.ui.clear();
    EXPECT_FALSE(CMD_Paste(w));  // unopenable: nothing, and nothing said
    EXPECT_TRUE(fx.ui.shown.empty());
}

TEST(Clipboard, UndoTwiceIsRedoAndDeleteIgnoresKeepUndo) {
    ClipFixture fx;
    ImageWindow w;
    IMG_ReplaceDib(w, test::patternDib(5, 5, 8));
    const std::vector<std::uint8_t> first = w.current->dib.bytes();
    IMG_ReplaceDib(w, test::patternDib(7, 3, 24));
    const std::vector<std::uint8_t> second = w.current->dib.bytes();
    // There is one undo state, and undoing swaps it with the current image. The first call brings
    // back the 5 by 5 picture, the second the 7 by 3 one.
    CMD_Undo(w);
    EXPECT_EQ(w.current->dib.bytes(), first);
    CMD_Undo(w);
    EXPECT_EQ(w.current->dib.bytes(), second);

    SET_Set(kSetKeepUndo, 0);
    // Dropping the state left by the earlier steps makes sure that the undo found below was stored
    // by the delete itself.
    IMG_DiscardUndo(w);
    CMD_Delete(w);
    EXPECT_FALSE(IMG_GetDib(w));
    EXPECT_TRUE(IMG_HasUndo(w));
    CMD_Undo(w);
    EXPECT_EQ(w.current->dib.bytes(), second);
}

// Color or Gray follows the pasted picture, into a new window and over a
// color or gray image alike.
TEST(Clipboard, PasteTakesColorOrGrayFromThePicture) {
    ClipFixture fx;
    Dib gray = test::patternDib(6, 4, 8, 16);
    // Equal parts make each entry a gray, and steps of 17 spread the 16 entries over the full
    // range, from 0 to 15 * 17 = 255.
    for (std::uint32_t i = 0; i < 16; ++i) gray.setColor(i, Rgb{std::uint8_t(i * 17), std::uint8_t(i * 17), std::uint8_t(i * 17)});
    // The color and gray 8-bit pictures are each tried with the window flag set both ways, so a
    // flag merely left as it was would fail one of the two.
    const struct {
        Dib picture;
        bool windowColor;
        bool wantColor;
    } cases[] = {
        {test::patternDib(6, 4, 8, 200), false, true},
        {test::patternDib(6, 4, 8, 200), true, true},
        {test::patternDib(6, 4, 4, 16), false, true},
        {gray.clone(), true, false},
        {gray.clone(), false, false},
        {test::patternDib(6, 4, 24), false, true},
    };
    for (const auto& c : cases) {
        CLIP_Empty();
        // The clipboard takes ownership of what it is given, so it gets a copy and the table entry
        // stays usable for the message below.
        CLIP_SetDib(c.picture.clone());
        ImageWindow w;
        IMG_SetFlag(w, kImgColor, c.windowColor);
        ASSERT_TRUE(CMD_Paste(w));
        EXPECT_EQ(IMG_TestFlag(w, kImgColor) != 0, c.wantColor) << c.picture.bitCount() << " bits";
    }
}

TEST(Clipboard, PastedBytesFromOtherPrograms) {
    ClipFixture fx;
    // A run-length coded DIB comes out plain.
    Dib plain = test::patternDib(9, 4, 8, 16);
    Dib coded = test::orNull(RLE_Recode(plain, kRle8));
    ASSERT_TRUE(coded);
    Dib back = CLIP_DibFromBytes(coded.span());
    ASSERT_TRUE(back);
    EXPECT_EQ(back.header().biCompression, 0u);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(back), test::dibToRgb(plain)), 0);

    // Hostile headers are refused before anything is allocated.
    std::vector<std::uint8_t> big = test::patternDib(4, 4, 24).bytes();
    // The width is the little-endian number in bytes 4 to 7, right behind the four-byte header
    // size.
    big[4] = 0xFF; big[5] = 0xFF; big[6] = 0xFF; big[7] = 0x7F;  // width 2^31-1
    EXPECT_FALSE(CLIP_DibFromBytes(big));
    // Ten bytes cannot even hold the 40-byte header.
    EXPECT_FALSE(CLIP_DibFromBytes(std::vector<std::uint8_t>(10, 0)));
    // A few run-length bytes claiming 757 million pixels a row.
    std::vector<std::uint8_t> claim = coded.bytes();
    // Read from the low byte up this is 0x2D2D2D2C, or 757,935,404. Run-length data has no fixed
    // size per row, so the width cannot be checked against the byte count as it can for plain
    // pixels.
    claim[4] = 0x2C; claim[5] = 0x2D; claim[6] = 0x2D; claim[7] = 0x2D;
    EXPECT_FALSE(CLIP_DibFromBytes(claim));
    std::vector<std::uint8_t> cut = plain.bytes();
    // A row of 9 pixels is padded to 12 bytes. Cutting 5 bytes therefore takes the 3 padding bytes
    // and 2 real pixels of the last stored row.
    cut.resize(cut.size() - 5);
    EXPECT_FALSE(CLIP_DibFromBytes(cut));

    // A 24-bit paste marks the image Color; a compressed one on the store
    // is expanded.
    CLIP_SetDib(Dib::fromBytes(coded.bytes()));
    ImageWindow w;
    ASSERT_TRUE(CMD_Paste(w));
    EXPECT_EQ(w.current->dib.header().biCompression, 0u);
    CLIP_Empty();
    CLIP_SetDib(test::patternDib(3, 3, 24));
    ASSERT_TRUE(CMD_Paste(w));
    EXPECT_TRUE(IMG_TestFlag(w, kImgColor));
    EXPECT_EQ(w.current->bitDepth, 24);
    CLIP_Empty();
    EXPECT_FALSE(CLIP_CanPaste());
}

// What ImageMagick puts on the clipboard: BMP files with the 124-byte header
// (24-bit, 32-bit bit fields with alpha, palettes), as a whole file (image/bmp)
// and as the packed DIB behind its file header. Each pastes the picture
// ImageMagick itself reads from the file.
TEST(Clipboard, PastedLargeHeaderDibsAsImageMagickWritesThem) {
    ClipFixture fx;
    if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick not installed";
    test::TempDir tmp;
    // A width of 23 needs row padding at several depths: 69 bytes become 72 at 24 bits, and 23
    // become 24 at 8 bits. A wrong row length would shift the picture.
    auto png = PNG_Encode(test::patternDib(23, 9, 24), 6);
    ASSERT_TRUE(png);
    test::writeFile(tmp.file("src.png"), *png);
    struct Case {
        const char* options;
        int bits;
    } cases[] = {{"", 24}, {"-alpha set", 24}, {"-colors 12", 4}, {"-colors 100", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string bmp = tmp.file("x.bmp"), back = tmp.file("x.png");
        // The second conversion reads the BMP back. Its result is the reference because reducing
        // colors changes the pixels, so the source picture would not match.
        ASSERT_EQ(std::system(("convert '" + tmp.file("src.png") + "' " + c.options + " 'bmp:" + bmp + "' && convert '" +
                               bmp + "' -alpha off '" + back + "'")
                                  .c_str()),
                  0);
        const std::vector<std::uint8_t> file = test::readFile(bmp);
        ASSERT_GT(file.size(), 14u + 124u);
        // The file header takes 14 bytes, and the DIB header begins with its own size. This stops
        // the test if the installed ImageMagick writes another header.
        ASSERT_EQ(loadU32le(file.data() + 14), 124u);
        auto want = test::readPng(back);
        ASSERT_TRUE(want);
        const std::vector<std::uint8_t> packed(file.begin() + 14, file.end());
        for (const auto* bytes : {&file, &packed}) {
            Dib d = CLIP_DibFromBytes(*bytes);
            ASSERT_TRUE(d) << (bytes == &file ? "file" : "packed DIB");
            // Whatever header came in, the DIB is kept with the plain 40-byte one.
            EXPECT_EQ(d.header().biSize, 40u);
            EXPECT_EQ(d.bitCount(), c.bits);
            EXPECT_EQ(test::dibToRgb(d), *want);
        }
        CLIP_Empty();
        CLIP_SetDib(CLIP_DibFromBytes(packed));
        ImageWindow w;
        ASSERT_TRUE(CMD_Paste(w));
        EXPECT_EQ(test::dibToRgb(w.current->dib), *want);
    }
    EXPECT_TRUE(fx.ui.shown.empty());
}

}  // namespace
}  // namespace hm
