// The optional add-on library: bound by name at start-up when present, it
// sees every frame and image-window message first. Without it every entry is
// a call that does nothing and returns 0, and the program runs with its
// built-in formats.
#pragma once

#include <cstdint>
#include <string>

namespace hm {

// Results of the message handlers.
enum : int { kAddonHandled = 2 };

// The window messages the two handlers are given, by their old numbers; the
// frame's numbered interface (5684 to 5733) reaches LIB_MessageHandler too.
// Windows cross as interface ids (the frame is 1). wParam and lParam:
// size: 0 restored, 1 minimised, 2 maximised / width low, height high;
// key down: the key's old virtual-key code; command: the id / low: value,
// high: code (the metafile control's); scroll: the scroll code / low: the
// thumb position; buttons: 1 left, 2 right, 4 Shift, 8 Ctrl / low: x, high:
// y; menu popup: the popup's id; menu select: the item id / low: 0x0010
// for a popup, 0xFFFF when the menu closes; MDI activation: 1 activated,
// 0 deactivated / low: the activated window, high: the deactivated one.
enum : unsigned {
    kWmCreate = 0x0001, kWmDestroy = 0x0002, kWmSize = 0x0005, kWmPaint = 0x000F, kWmClose = 0x0010,
    kWmQueryEndSession = 0x0011, kWmKeyDown = 0x0100, kWmCommand = 0x0111, kWmHScroll = 0x0114,
    kWmVScroll = 0x0115, kWmInitMenuPopup = 0x0117, kWmMenuSelect = 0x011F, kWmLButtonDown = 0x0201,
    kWmRButtonDown = 0x0204, kWmMdiActivate = 0x0222, kWmUser = 0x0400,
};

// Binds the library from the program's plugin folder (file name
// "opalkit.so"); false when it is absent or lacks either message handler.
bool LIB_Bind(std::uintptr_t frame, std::uintptr_t mdiClient, bool logoShown);
// Binds the library at `path` (tests and the plugin folder lookup).
bool LIB_BindPath(const std::string& path, std::uintptr_t frame, std::uintptr_t mdiClient, bool logoShown);
void LIB_Unbind();
bool LIB_IsBound();

int LIB_MessageHandler(std::uintptr_t window, unsigned message, std::uintptr_t wParam, std::int32_t lParam,
                       std::int32_t* result);
int LIB_MDIMessageHandler(std::uintptr_t window, unsigned message, std::uintptr_t wParam, std::int32_t lParam,
                          std::int32_t* result);
int LIB_InitOpalKitFinish();
int LIB_MDIChangeProc(std::uintptr_t window);
int LIB_MDIDeleteProc(std::uintptr_t window, std::uintptr_t dib);
int LIB_MDIRenameProc(std::uintptr_t window, const char* newTitle);
int LIB_CountFunctionDLLs();
std::uintptr_t LIB_GetFunctionDLLHandle(int index);
// The library's module handle as plugins receive it: 0 when absent.
std::uintptr_t LIB_ModuleHandle();

}  // namespace hm
