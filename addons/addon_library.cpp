/*
 * Binds an optional shared library at run time and forwards calls to the entry points found in it.
 * LIB_Bind builds the path and LIB_BindPath opens the module, runs its init entry and looks up the
 * rest by name. The result sits in one file-wide binding that the forwarding functions read. With
 * nothing bound, or an entry missing, they return 0, so callers need no check first.
 */
#include "addons/addon_library.h"

#include "platform/module.h"

namespace hm {

namespace {

using MessageHandlerFn = int (*)(std::uintptr_t, unsigned, std::uintptr_t, std::int32_t, std::int32_t*);
using InitFn = int (*)(std::uintptr_t, std::uintptr_t, int);
using VoidFn = int (*)();
using WindowFn = int (*)(std::uintptr_t);
using DeleteFn = int (*)(std::uintptr_t, std::uintptr_t);
using RenameFn = int (*)(std::uintptr_t, const char*);
using HandleFn = std::uintptr_t (*)(int);

// The pointers lead into code that `module` holds loaded, so they are replaced and cleared
// together with it.
struct Binding {
    Module module;
    MessageHandlerFn message = nullptr;
    MessageHandlerFn mdiMessage = nullptr;
    VoidFn initFinish = nullptr;
    WindowFn change = nullptr;
    DeleteFn del = nullptr;
    RenameFn rename = nullptr;
    VoidFn countDlls = nullptr;
    HandleFn dllHandle = nullptr;
};

Binding g_lib;

}  // namespace

bool LIB_BindPath(const std::string& path, std::uintptr_t frame, std::uintptr_t mdiClient, bool logoShown) {
    // Dropping the old binding first means that a failure below leaves nothing bound, not the
    // previous library.
    LIB_Unbind();
    Module m = Module::open(path);
    if (!m) return false;
    // The init entry is optional and its result is ignored, so it cannot stop the binding.
    if (auto init = m.function<InitFn>("LIB_InitOpalKit")) init(frame, mdiClient, logoShown ? 1 : 0);
    Binding b;
    b.message = m.function<MessageHandlerFn>("LIB_MessageHandler");
    b.mdiMessage = m.function<MessageHandlerFn>("LIB_MDIMessageHandler");
    b.initFinish = m.function<VoidFn>("LIB_InitOpalKitFinish");
    // Only these two handlers are required; any other pointer may stay null.
    if (!b.message || !b.mdiMessage) return false;
    b.change = m.function<WindowFn>("LIB_MDIChangeProc");
    b.del = m.function<DeleteFn>("LIB_MDIDeleteProc");
    b.rename = m.function<RenameFn>("LIB_MDIRenameProc");
    b.countDlls = m.function<VoidFn>("LIB_CountFunctionDLLs");
    b.dllHandle = m.function<HandleFn>("LIB_GetFunctionDLLHandle");
    b.module = std::move(m);
    g_lib = std::move(b);
    return true;
}

bool LIB_Bind(std::uintptr_t frame, std::uintptr_t mdiClient, bool logoShown) {
    std::string dir = MOD_PluginDir();
    // Returns before LIB_BindPath, so an earlier binding stays in place here.
    if (dir.empty()) return false;
    return LIB_BindPath(dir + "/opalkit.so", frame, mdiClient, logoShown);
}

void LIB_Unbind() { g_lib = Binding{}; }
bool LIB_IsBound() { return bool(g_lib.module); }

int LIB_MessageHandler(std::uintptr_t w, unsigned msg, std::uintptr_t wp, std::int32_t lp, std::int32_t* result) {
    // 0 differs from kAddonHandled (2), so an unbound library never claims a message.
    return g_lib.message ? g_lib.message(w, msg, wp, lp, result) : 0;
}
int LIB_MDIMessageHandler(std::uintptr_t w, unsigned msg, std::uintptr_t wp, std::int32_t lp, std::int32_t* result) {
    return g_lib.mdiMessage ? g_lib.mdiMessage(w, msg, wp, lp, result) : 0;
}
int LIB_InitOpalKitFinish() { return g_lib.initFinish ? g_lib.initFinish() : 0; }
int LIB_MDIChangeProc(std::uintptr_t w) { return g_lib.change ? g_lib.change(w) : 0; }
int LIB_MDIDeleteProc(std::uintptr_t w, std::uintptr_t dib) { return g_lib.del ? g_lib.del(w, dib) : 0; }
int LIB_MDIRenameProc(std::uintptr_t w, const char* t) { return g_lib.rename ? g_lib.rename(w, t) : 0; }
int LIB_CountFunctionDLLs() { return g_lib.countDlls ? g_lib.countDlls() : 0; }
std::uintptr_t LIB_GetFunctionDLLHandle(int i) { return g_lib.dllHandle ? g_lib.dllHandle(i) : 0; }
// A marker for "bound", not a real handle: 1 or 0.
std::uintptr_t LIB_ModuleHandle() { return g_lib.module ? std::uintptr_t(1) : 0; }

}  // namespace hm
