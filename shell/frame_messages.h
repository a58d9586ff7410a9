// The frame's numbered message interface (5684 to 5733), through which the
// add-on library and format plugins read and change images, feed the
// progress windows and register formats. One dispatch function in the
// shape of a window procedure; every message is first offered to the
// add-on library. Windows and DIBs cross it as small ids from the handle
// table; a message whose window is not a live image window, whose field
// selector is not one of the record's, or whose text has no end within its
// bound does nothing and answers 0.
#pragma once

#include <cstdint>
#include <string>

#include "image/dib.h"

#include "addons/frame_link.h"

namespace hm {

class ImageWindow;

enum : unsigned {
    kMsgGetField = 5684, kMsgSetField = 5685, kMsgTestFlag = 5686, kMsgSetFlag = 5687,
    kMsgGetDib = 5688, kMsgGetBitmap = 5689, kMsgGetPalette = 5690,
    kMsgCopyDib = 5691, kMsgCopyBitmap = 5692, kMsgCopyPalette = 5693,
    kMsgSetDib = 5694, kMsgReplaceDib = 5695, kMsgCegParams = 5696, kMsgSetCeg = 5697,
    kMsgThermoRange = 5698, kMsgThermoOpen = 5699, kMsgThermoText = 5700, kMsgThermoPos = 5701,
    kMsgThermoClose = 5702, kMsgVersion = 5704,
    kMsgLdiSteps = 5705, kMsgLdiWord = 5706, kMsgLdiText = 5707, kMsgLdiProgress = 5708, kMsgLdiLong = 5709,
    kMsgLdiReady = 5710, kMsgRegisterFormat = 5711, kMsgNewWindow = 5712, kMsgStatusText = 5713,
    kMsgMdiClient = 5714, kMsgOpenFile = 5715, kMsgBatchRunning = 5716, kMsgActiveWindow = 5717,
    kMsgPaintDib = 5719, kMsgBatchCancel = 5720, kMsgFitToDib = 5721, kMsgLoadDib = 5722,
    kMsgFindFormatId = 5723, kMsgFormatId = 5724, kMsgOptimizedCut = 5725, kMsgBatchCount = 5726,
    kMsgFlatCut = 5727, kMsgFlatCutDither = 5728, kMsgMetafileOp = 5729, kMsgTiffSpecial = 5730,
    kMsgSaveFile = 5731, kMsgSaveParams = 5732, kMsgSaveAs = 5733,
};

constexpr std::int32_t kFrameInterfaceVersion = 0x0101010A;
constexpr std::size_t kFormatRecordSize = 226;
// The longest text or path the interface reads through a pointer.
constexpr std::size_t kFrameMaxText = 4096;

// What the dispatch needs from the frame around it.
class FrameHost {
public:
    virtual ~FrameHost() = default;
    virtual ImageWindow* activeWindow() { return nullptr; }
    // A new empty image window (as the New command), or nullptr.
    virtual ImageWindow* newWindow() { return nullptr; }
    // Opens `path` with registry row `row` in a new window; nullptr on failure.
    virtual ImageWindow* openFile(const std::string& /*path*/, int /*row*/) { return nullptr; }
    virtual void updateScrollBars(ImageWindow&) {}
    virtual void fitToDib(ImageWindow&, const Dib&) {}
    virtual int saveAs(ImageWindow&) { return 0; }
    virtual std::uintptr_t mdiClient() { return 0; }
    virtual std::uintptr_t frameId() { return 0; }
};

void FRM_SetHost(FrameHost* host);  // not owned
FrameHost* FRM_Host();

// The dispatch: `wParam` and `lParam` as the message table gives them; a
// pointer travels in lParam whole.
std::intptr_t MPFRAMEWNDPROC(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
// The frame as the add-on interface sees it: MPFRAMEWNDPROC.
FrameLink& FRM_Link();

// The id of an image window for the interface (registered on first use), and
// the forgetting of it and of its DIB views when the window goes.
std::uintptr_t FRM_WindowId(ImageWindow* w);
void FRM_ForgetWindow(ImageWindow* w);
// A DIB handed to the interface's owner-side store: its new id. The id's
// block is taken by 5694, 5695 and 5697, or freed by FRM_FreeDib.
std::uintptr_t FRM_StoreDib(Dib dib);
const Dib* FRM_FindDib(std::uintptr_t id);
Dib FRM_TakeDib(std::uintptr_t id);
void FRM_FreeDib(std::uintptr_t id);

// Registers a format from the 226-byte record of message 5711; the new row,
// or -1 when the record's texts are not terminated in their fields.
int FRM_RegisterFormatRecord(const std::uint8_t* record);

}  // namespace hm
