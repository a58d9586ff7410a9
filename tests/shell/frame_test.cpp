/*
 * Checks the frame's menu model, its message procedure and the handle table behind the ids those
 * messages carry. The menu tests fill a MenuContext and read back the enabled and checked states
 * that FRM_MenuStates works out from it. The message tests call MPFRAMEWNDPROC directly, with
 * small values packed into one integer and strings passed as addresses, while a recording host
 * stands in for the frame. Ids returned by one message are fed to the next, so the order of calls
 * inside those tests matters. The last test works on the handle table alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "formats/registry.h"
#include "image/image_record.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "shell/frame_menu.h"
#include "shell/frame_messages.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

TEST(FrameMenu, TextsIdsAndAccelerators) {
    const auto& bar = FRM_MenuBar();
    ASSERT_EQ(bar.size(), 6u);
    EXPECT_EQ(bar[0].id, kPopupFile);
    EXPECT_EQ(bar[1].id, kPopupEdit);
    EXPECT_EQ(bar[3].id, kPopupColors);
    EXPECT_EQ(bar[4].id, kPopupWindow);
    EXPECT_EQ(bar[3].children.size(), 11u) << "Colors has eleven positions";
    EXPECT_EQ(bar[3].children[10].id, kPopupCeg);
    for (auto [id, text] : std::initializer_list<std::pair<int, const char*>>{
             {256, "&New\tCtrl+N"}, {257, "&Open...\tCtrl+O"}, {259, "Save &As..."}, {512, "&Undo\tAlt+BkSp"},
             {515, "&Paste\tShift+Ins"}, {1889, "2,048 Colors"}, {2308, "Arrange &Icons"},
             {2563, "&About Huemason..."}}) {
        const MenuItem* m = FRM_FindItem(id);
        ASSERT_NE(m, nullptr) << id;
        EXPECT_EQ(m->text, text);
    }
    // Stays 0 when no accelerator has the key F1, so a missing entry fails the comparison too.
    int f1 = 0;
    for (const Accelerator& a : FRM_Accelerators())
        if (std::string(a.keys) == "F1") f1 = a.command;
    EXPECT_EQ(f1, kCmdHelpUsing) << "F1 is help on help, not the product's index";
}

TEST(FrameMenu, NoWindowDisablesColorsAndWindowCommands) {
    const MenuContext none;
    for (const auto& [id, st] : FRM_MenuStates(kPopupColors, none)) EXPECT_FALSE(st.enabled) << id;
    const auto w = FRM_MenuStates(kPopupWindow, none);
    EXPECT_FALSE(w.at(kCmdCloseAll).enabled);
    EXPECT_FALSE(w.at(kCmdTile).enabled);
    const auto f = FRM_MenuStates(kPopupFile, none);
    EXPECT_FALSE(f.at(kCmdClose).enabled);
    EXPECT_FALSE(f.at(kCmdSave).enabled);
    EXPECT_TRUE(f.at(kCmdOpen).enabled);
}

TEST(FrameMenu, EditWithoutImageOrUndo) {
    MenuContext c;
    // There is a window but no image in it: Cut, Copy and Delete have nothing to act on. Paste and
    // Undo follow their own two fields, so they become enabled below although hasImage is still
    // false.
    c.hasWindow = true;
    auto e = FRM_MenuStates(kPopupEdit, c);
    EXPECT_FALSE(e.at(kCmdCut).enabled);
    EXPECT_FALSE(e.at(kCmdCopy).enabled);
    EXPECT_FALSE(e.at(kCmdDelete).enabled);
    EXPECT_FALSE(e.at(kCmdUndo).enabled);
    EXPECT_FALSE(e.at(kCmdPaste).enabled);
    c.clipboardHasImage = true;
    c.hasUndo = true;
    e = FRM_MenuStates(kPopupEdit, c);
    EXPECT_TRUE(e.at(kCmdPaste).enabled);
    EXPECT_TRUE(e.at(kCmdUndo).enabled);
}

TEST(FrameMenu, DepthRulesAndChecks) {
    MenuContext c;
    c.hasWindow = c.hasImage = true;
    c.flags = kImgColor;
    // At 32 bits the way down to 24 is open, and an increase to 32 is refused because the image is
    // already there.
    c.bitDepth = 32;
    auto s = FRM_MenuStates(kPopupColors, c);
    EXPECT_TRUE(s.at(kCmdDec24).enabled);
    EXPECT_FALSE(s.at(kCmdInc32).enabled);
    EXPECT_TRUE(s.at(kPopup32Bit).checked);
    EXPECT_TRUE(s.at(kCmdColor).checked);
    EXPECT_FALSE(s.at(kCmdGray).checked);
    c.bitDepth = 24;  // after the decrease
    s = FRM_MenuStates(kPopupColors, c);
    EXPECT_TRUE(s.at(kPopup24Bit).checked);
    EXPECT_FALSE(s.at(kPopup32Bit).checked);
    // At exactly 24 bits both commands that lead to 24 are disabled, the decrease as well as the
    // increase.
    EXPECT_FALSE(s.at(kCmdDec24).enabled);
    EXPECT_FALSE(s.at(kCmdInc24).enabled);
    c.bitDepth = 1;
    // With kImgColor cleared the image counts as gray, so the check mark moves from kCmdColor to
    // kCmdGray.
    c.flags = 0;
    s = FRM_MenuStates(kPopupColors, c);
    EXPECT_FALSE(s.at(kCmdMonoFlat).enabled);
    EXPECT_TRUE(s.at(kCmdInc16).enabled);
    EXPECT_TRUE(s.at(kCmdGray).checked);
    // kCmdInc16Bit, refused here, is not the kCmdInc16 that was enabled at depth 1; the two names
    // differ only in their ending.
    c.bitDepth = 16;
    s = FRM_MenuStates(kPopupColors, c);
    EXPECT_FALSE(s.at(kCmd16BitFlat).enabled);
    EXPECT_FALSE(s.at(kCmdInc16Bit).enabled);
    EXPECT_TRUE(s.at(kCmd256Flat).enabled);
}

TEST(FrameMenu, CegImageChecksItsMode) {
    MenuContext c;
    c.hasWindow = c.hasImage = true;
    c.bitDepth = 24;
    // The encoding takes precedence over the depth: with bitDepth 24 the check mark sits on
    // kPopupCeg and not on kPopup24Bit. Increase to 24 is enabled too, while a plain 24-bit image
    // has it disabled.
    c.cegEncoded = 1;
    c.cegMode = 5;
    auto s = FRM_MenuStates(kPopupColors, c);
    EXPECT_TRUE(s.at(kCmdCeg2048).checked);
    EXPECT_FALSE(s.at(kCmdCeg700).checked);
    EXPECT_TRUE(s.at(kPopupCeg).checked);
    EXPECT_FALSE(s.at(kPopup24Bit).checked);
    EXPECT_TRUE(s.at(kCmdInc24).enabled);
    // Several modes can share one item: 1 and 9 both check 1889, the item whose text is "2,048
    // Colors".
    for (auto [mode, item] : std::initializer_list<std::pair<int, int>>{{253, 1888}, {1, 1889}, {9, 1889}, {13, 1890}, {15, 1891}}) {
        c.cegMode = mode;
        EXPECT_TRUE(FRM_MenuStates(kPopupColors, c).at(item).checked) << mode;
    }
}

// A frame that records what the interface asked of it.
class RecordingHost : public FrameHost {
public:
    ImageWindow* activeWindow() override { return active; }
    // The host owns the windows. Callers get a bare pointer, which stays good when the vector
    // grows because only the unique_ptrs move. The new window does not become the active one; a
    // test sets that itself.
    ImageWindow* newWindow() override {
        windows.push_back(std::make_unique<ImageWindow>());
        return windows.back().get();
    }
    // Nothing is read from disk. The path and the format row are noted and an empty window is
    // returned, which the message procedure reports as a nonzero result.
    ImageWindow* openFile(const std::string& path, int row) override {
        openedPath = path;
        openedRow = row;
        return newWindow();
    }
    ImageWindow* active = nullptr;
    std::vector<std::unique_ptr<ImageWindow>> windows;
    std::string openedPath;
    // Keeps -2 until openFile is called, a value that is neither a row nor the -1 used for no
    // format.
    int openedRow = -2;
};

class FrameMessages : public ::testing::Test {
protected:
    void SetUp() override { FRM_SetHost(&host); }
    void TearDown() override {
        // The ids are dropped while the windows still exist. They are destroyed with the host,
        // after TearDown, and the handle table would otherwise keep addresses of windows that are
        // gone.
        for (auto& w : host.windows) FRM_ForgetWindow(w.get());
        FRM_SetHost(nullptr);
    }
    // Passes the address of the characters, not a copy, so the string must live until the call
    // returns. A temporary such as ptr(sample + ".missing") does, because it lasts to the end of
    // the full expression.
    static std::intptr_t ptr(const std::string& s) { return reinterpret_cast<std::intptr_t>(s.c_str()); }
    test::Fixture fx;
    RecordingHost host;
    // Used as the first argument when no format row is named; the .bmp sample then ends up in row
    // kFmtBmp.
    const std::uintptr_t kMinusOne = std::uintptr_t(-1);
};

TEST_F(FrameMessages, VersionAndUnknownWindows) {
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgVersion, 0, 0), 16843018);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgGetField, 999, kFieldBitDepth), 0) << "not a window";
    ImageWindow w;
    // Asking for the id enters this window in the table. It lives on the stack and the host does
    // not own it, so TearDown will not remove it and the test has to forget it itself.
    const std::uintptr_t id = FRM_WindowId(&w);
    IMG_SetField(w, kFieldBitDepth, 8);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgGetField, id, kFieldBitDepth), 8);
    // A refused selector answers 0, the same as an unknown window or a field that holds 0, so
    // callers cannot tell these apart by the result.
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgGetField, id, 13), 0) << "odd selector";
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgGetField, id, 26), 0) << "past the record";
    // The low 16 bits carry the selector and the high 16 bits the value, here 40.
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgSetField, id, kFieldScrollX | (40 << 16)), 1);
    EXPECT_EQ(w.current->scrollX, 40);
    // Packed the same way: the low word 1 switches the flag on and the high word is the mask.
    // Testing a flag takes the mask unshifted.
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgSetFlag, id, 1 | (kImgColor << 16)), 1);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgTestFlag, id, kImgColor), 1);
    FRM_ForgetWindow(&w);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgTestFlag, id, kImgColor), 0) << "a window that went is not found";
}

TEST_F(FrameMessages, RegistersA226ByteRecord) {
    std::uint8_t rec[kFormatRecordSize] = {};
    // Four bytes, so the terminator after "XYZ" is copied as well; the field is four bytes long
    // and must contain it.
    std::memcpy(rec, "XYZ", 4);
    std::strcpy(reinterpret_cast<char*>(rec + 4), "XYZ - A Plugin Format");
    // Registration succeeds although this file does not exist, so naming a library here does not
    // require that it can be opened.
    std::strcpy(reinterpret_cast<char*>(rec + 84), "/nonexistent/xyz.so");
    rec[212] = 1;                       // can load
    rec[214] = 0;                       // cannot save
    rec[216] = kSaveColor;              // mono slot
    rec[220] = kSaveColor | kSaveGray;  // 24-bit slot
    // The id is stored with its low byte first: 78 56 34 12 reads as 0x12345678.
    rec[222] = 0x78, rec[223] = 0x56, rec[224] = 0x34, rec[225] = 0x12;
    const int before = FMT_Count();
    const std::intptr_t row = MPFRAMEWNDPROC(kMsgRegisterFormat, 0, reinterpret_cast<std::intptr_t>(rec));
    // A new format goes to the end of the table, so its row equals the count before the call.
    ASSERT_EQ(row, before);
    EXPECT_EQ(FMT_GetExtension(int(row)), "XYZ");
    EXPECT_EQ(FMT_GetDescription(int(row)), "XYZ - A Plugin Format");
    EXPECT_TRUE(FMT_CanLoad(int(row)));
    EXPECT_FALSE(FMT_CanSave(int(row)));
    // Slot 4 is the byte at 216 + 4 = 220, the one filled with both options above.
    EXPECT_EQ(FMT_SaveOptions(int(row), 4), kSaveColor | kSaveGray);
    EXPECT_EQ(FMT_GetFormatId(int(row)), 0x12345678u);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgFindFormatId, 0, 0x12345678), row);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgFormatId, std::uintptr_t(row), 0), 0x12345678);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgFormatId, std::uintptr_t(FMT_Count()), 0), 0);
    // An extension that fills its field without a terminator is refused.
    std::memcpy(rec, "ABCD", 4);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgRegisterFormat, 0, reinterpret_cast<std::intptr_t>(rec)), 0);
    // The count shows that the refused record added no row; one more than before is the first,
    // accepted record.
    EXPECT_EQ(FMT_Count(), before + 1);
}

TEST_F(FrameMessages, OpenLoadAndSaveByFileName) {
    const std::string sample = std::string(HM_SOURCE_DIR) + "/samples/gradient.bmp";
    EXPECT_NE(MPFRAMEWNDPROC(kMsgOpenFile, kMinusOne, ptr(sample)), 0);
    EXPECT_EQ(host.openedPath, sample);
    EXPECT_EQ(host.openedRow, kFmtBmp);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgOpenFile, kMinusOne, ptr(sample + ".missing")), 0);

    // Loads a block that belongs to no window yet. The result is an id, which FRM_FindDib turns
    // into the block.
    const std::intptr_t dib = MPFRAMEWNDPROC(kMsgLoadDib, kMinusOne, ptr(sample));
    ASSERT_NE(dib, 0);
    ASSERT_NE(FRM_FindDib(std::uintptr_t(dib)), nullptr);
    EXPECT_EQ(FRM_FindDib(std::uintptr_t(dib))->width(), 96u);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgLoadDib, kMinusOne, ptr(sample + ".missing")), 0);

    test::TempDir tmp;
    const std::string out = tmp.file("copy.bmp");
    // Must come before the save message, which carries only a file name: this call names the block
    // to write. The three settings are packed as 0 in the low byte, 1 from bit 8 and 24 from bit
    // 16.
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgSaveParams, std::uintptr_t(dib), (0) | (1 << 8) | (24 << 16)), 1);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgSaveFile, kMinusOne, ptr(out)), 1);
    EXPECT_EQ(FMT_GetSaveFormat(), kFmtBmp);
    Dib back;
    FMT_SetLoadFormat(kFmtBmp);
    ASSERT_TRUE(test::loadFile(out, &back));
    EXPECT_EQ(test::maxDifference(test::dibToRgb(back), test::dibToRgb(*FRM_FindDib(std::uintptr_t(dib)))), 0);
    // Without an extension there is nothing to choose a format by, so the save is refused.
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgSaveFile, kMinusOne, ptr(tmp.file("noext"))), 0);

    // The block goes into a window and its id is spent.
    ImageWindow* w = host.newWindow();
    const std::uintptr_t wid = FRM_WindowId(w);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgReplaceDib, wid, dib), 1);
    EXPECT_NE(IMG_GetDib(*w), nullptr);
    EXPECT_EQ(FRM_FindDib(std::uintptr_t(dib)), nullptr);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgReplaceDib, wid, dib), 0);
    const std::intptr_t view = MPFRAMEWNDPROC(kMsgGetDib, wid, 0);
    EXPECT_NE(view, 0);
    // Asking for the window's block and asking for a copy give different ids. The copy belongs to
    // the caller, who has to free it; the first id refers to what the window holds and is not
    // freed here.
    const std::intptr_t copy = MPFRAMEWNDPROC(kMsgCopyDib, wid, 0);
    ASSERT_NE(copy, 0);
    EXPECT_NE(copy, view);
    FRM_FreeDib(std::uintptr_t(copy));
}

TEST_F(FrameMessages, TextsMustEndWithinTheirBound) {
    std::string longText(kFrameMaxText + 10, 'a');
    // The text does have a terminator, but five characters past the limit, so it must be refused
    // just like one that never ends.
    longText[kFrameMaxText + 5] = 0;
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgStatusText, 0, ptr(longText)), 0);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgStatusText, 0, 0), 0);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgStatusText, 0, ptr("hello")), 1);
}

TEST_F(FrameMessages, WindowsAndBatchState) {
    const std::intptr_t w = MPFRAMEWNDPROC(kMsgNewWindow, 0, 0);
    ASSERT_NE(w, 0);
    host.active = host.windows.back().get();
    // The active window is reported under the id it got when it was created: a window keeps one id
    // however often it is asked for.
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgActiveWindow, 0, 0), w);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgBatchRunning, 0, 0), 0);
    EXPECT_EQ(MPFRAMEWNDPROC(kMsgBatchCancel, 1, 0), 1);
    EXPECT_EQ(ERR_GetBatchCancel(), 1);
    // The cancel flag is global and would still be set for the tests that follow.
    ERR_ClearBatchCancel();
}

TEST(Handles, StaleAndWrongKindFindNothing) {
    int a = 0, b = 0;
    const std::uint16_t ia = HDL_Add(HandleKind::ImageWindow, &a);
    const std::uint16_t ib = HDL_Add(HandleKind::Dib, &b);
    EXPECT_EQ(HDL_Get(HandleKind::ImageWindow, ia), &a);
    // The id exists, but it was added under another kind, so the lookup finds nothing.
    EXPECT_EQ(HDL_Get(HandleKind::Dib, ia), nullptr);
    HDL_Remove(ia);
    EXPECT_EQ(HDL_Get(HandleKind::ImageWindow, ia), nullptr);
    const std::uint16_t again = HDL_Add(HandleKind::ImageWindow, &a);
    EXPECT_NE(again, ia) << "a freed id is not handed out again at once";
    // Cut down to 16 bits this number would equal the valid id. The lookup has to look at the full
    // value to refuse it.
    EXPECT_EQ(HDL_Get(HandleKind::ImageWindow, 0x10000 + again), nullptr);
    HDL_Remove(again);
    HDL_Remove(ib);
}

}  // namespace
}  // namespace hm
