#include "addons/format_plugin.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "addons/addon_library.h"
#include "addons/plugin_abi.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/errors.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/ui.h"
#include "shell/frame_messages.h"
#include "tasks/batch_state.h"

namespace hm {

namespace {

// Blocks handed to plugins carry their size and a tag in front, so a pointer
// that comes back can be checked before its bytes are trusted.
constexpr std::uint64_t kBlockTag = 0x48554542'4C4F434BULL;
struct BlockHead {
    std::uint64_t tag;
    std::uint64_t size;
};
static_assert(sizeof(BlockHead) == 16);

BlockHead* headOf(const void* block) {
    if (!block) return nullptr;
    auto* h = reinterpret_cast<BlockHead*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(BlockHead));
    return h->tag == kBlockTag ? h : nullptr;
}

int g_abandoned = 0;

std::string realDir(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::string();
    std::string s(r);
    std::free(r);
    return s;
}

template <class F>
F entry(const Module& m, const char* name) {
    return reinterpret_cast<F>(m.symbolNoCase(name));
}

Module openPlugin(const std::string& dll) {
    if (!PLG_InPluginDir(dll)) return Module();
    return Module::open(dll);
}

// A copy of the DIB in a block of the exported allocator.
void* toBlock(const Dib& dib) {
    void* b = HM_GlobalAlloc(dib.size());
    if (b && dib.size()) std::memcpy(b, dib.data(), dib.size());
    return b;
}

}  // namespace

bool PLG_InPluginDir(const std::string& dll) {
    const std::string dir = realDir(MOD_PluginDir());
    if (dir.empty()) return false;
    const std::string file = realDir(dll);
    const std::size_t slash = file.rfind('/');
    return slash != std::string::npos && file.substr(0, slash) == dir;
}

int PLG_Load(const std::string& dll, const std::string& path, Dib* phDib) {
    *phDib = Dib();
    Module m = openPlugin(dll);
    auto fn = entry<HM_FmtLoadFn>(m, "HM_Fmt_Load");
    if (!fn) return 0;
    void* block = nullptr;
    const int ok = fn(LIB_ModuleHandle(), path.c_str(), &block);
    if (!block) return 0;
    const std::size_t size = HM_GlobalSize(block);
    if (!ok || size == 0) {
        HM_GlobalFree(block);
        return 0;
    }
    const auto* p = static_cast<const std::uint8_t*>(block);
    std::vector<std::uint8_t> bytes(p, p + size);
    HM_GlobalFree(block);
    // The plugin is code we did not build with the program: its DIB is
    // checked like any DIB from outside.
    if (!DIB_Validate(bytes)) {
        ERR_Report(kErrError, kMsgIllegalImage);
        return 0;
    }
    Dib dib = Dib::fromBytes(std::move(bytes));
    const DibHeader h = dib.header();
    DibHeader fed = h;
    DIB_InitHeader(fed, h.biWidth, h.biHeight, h.biBitCount, std::uint32_t(dib.rowBytes()), DIB_NumColors(h));
    *phDib = std::move(dib);
    return 1;
}

int PLG_Save(const std::string& dll, const std::string& path, const Dib& dib, int isColor, int compressed,
             int bitDepth) {
    Module m = openPlugin(dll);
    auto fn = entry<HM_FmtSaveFn>(m, "HM_Fmt_Save");
    if (!fn || !dib) return 0;
    void* block = toBlock(dib);
    if (!block) {
        ERR_Report(kErrError, kMsgNoMemory);
        return 0;
    }
    const int ok = fn(LIB_ModuleHandle(), path.c_str(), block, isColor, compressed, bitDepth);
    HM_GlobalFree(block);
    return ok ? 1 : 0;
}

int PLG_Validate(const std::string& dll, const std::string& path) {
    Module m = openPlugin(dll);
    auto fn = entry<HM_FmtValidateFn>(m, "HM_Fmt_Validate");
    if (!fn) return 0;
    return fn(LIB_ModuleHandle(), path.c_str()) ? 1 : 0;
}

void PLG_Install() {
    DllDispatch d;
    d.load = PLG_Load;
    d.save = PLG_Save;
    d.validate = PLG_Validate;
    FMT_SetDllDispatch(d);
}

int PLG_AbandonedReason() { return g_abandoned; }
void PLG_ClearAbandoned() { g_abandoned = 0; }

}  // namespace hm

// The services plugins link against; the executables export these names
// (addons/host_exports.list).
extern "C" {

void* HM_GlobalAlloc(size_t bytes) {
    if (bytes > hm::kMaxDibBytes) return nullptr;
    void* raw = std::calloc(1, sizeof(hm::BlockHead) + bytes);
    if (!raw) return nullptr;
    auto* h = static_cast<hm::BlockHead*>(raw);
    h->tag = hm::kBlockTag;
    h->size = bytes;
    return static_cast<char*>(raw) + sizeof(hm::BlockHead);
}

void HM_GlobalFree(void* block) {
    hm::BlockHead* h = hm::headOf(block);
    if (!h) return;
    h->tag = 0;
    std::free(h);
}

size_t HM_GlobalSize(const void* block) {
    const hm::BlockHead* h = hm::headOf(block);
    return h ? size_t(h->size) : 0;
}

intptr_t HM_FrameMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    return hm::MPFRAMEWNDPROC(message, wParam, lParam);
}

size_t HM_PluginDir(char* buf, size_t size) {
    const std::string d = hm::MOD_PluginDir();
    if (!buf || d.size() + 1 > size) return 0;
    std::memcpy(buf, d.c_str(), d.size() + 1);
    return d.size();
}

int HM_ProfileInt(const char* section, const char* key, int def) {
    if (!section || !key) return def;
    return hm::PRO_GetProfileInt(section, key, def);
}

int HM_ProfileWrite(const char* section, const char* key, const char* value) {
    if (!section || !key || !value) return 0;
    return hm::PRO_WriteProfileString(section, key, value) ? 1 : 0;
}

void HM_ReportMessage(int type, int id, const char* arg) {
    if (type != hm::kErrError && type != hm::kErrWarning) type = hm::kErrError;
    if (arg) hm::ERR_Report(type, hm::MessageId(id), std::string(arg));
    else hm::ERR_Report(type, hm::MessageId(id));
}

void HM_ShowText(const char* text) {
    hm::MessageBox box;
    box.text = text ? text : "";
    box.buttons = hm::MsgButtons::Ok;
    hm::UI_Service().messageBox(box);
}

int HM_BatchRunning(void) { return hm::BAT_IsRunning() ? 1 : 0; }
int HM_BatchRunsCount(void) { return hm::BAT_GetRunsCount(); }
void HM_NoteAbandoned(int reason) { hm::g_abandoned = reason; }

}  // extern "C"
