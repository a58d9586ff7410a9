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
