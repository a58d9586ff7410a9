#include "addons/format_plugin.h"

#include <climits>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <memory>
#include <unordered_map>
#include <vector>

#include "addons/addon_library.h"
#include "addons/plugin_abi.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/ui.h"
#include "tasks/batch_state.h"

namespace hm {

namespace {

// The blocks handed out to plugins, each the storage a DIB can take over: a
// pointer that comes back is trusted only when it is one of them. Plugins
// run on batch worker threads at once: the map is used under its lock.
std::mutex g_blocksLock;
struct Block {
    Dib dib;               // at least one byte, so that every block has an address
    std::size_t size = 0;  // the size the plugin asked for
};
std::unordered_map<const void*, Block>& blocks() {
    static std::unordered_map<const void*, Block> b;
    return b;
}

// The bytes of a block a plugin returned, taken over without a copy when the
// block is one of ours; copied when it is not.
Dib takeBlock(void* block, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(g_blocksLock);
        auto it = blocks().find(block);
        if (it != blocks().end() && it->second.size == size && it->second.dib.size() == size) {
            Dib dib = std::move(it->second.dib);
            blocks().erase(it);
            return dib;
        }
    }
    return Dib::copyOf({static_cast<const std::uint8_t*>(block), size});
}

std::atomic<int> g_abandoned{0};

// A plugin may keep state from one save to the next (the EXE writer keeps the
// quality it asked for): saves through plugins go one at a time. Loads and
// checks run on as many threads as call them.
std::mutex g_saveLock;
// The profile as plugins read and write it.
std::mutex g_profileLock;
// The frame the plugins' messages go to (set once, by PLG_Install).
FrameLink* g_frame = nullptr;

// Messages a plugin showed through the host in this thread (or the user's
// stopping it), so that a save that fails without a word can be told apart
// from one that said why.
thread_local int t_shown = 0;

// A plugin's save failed and it said nothing: what the system says of the
// place, else that the file could not be written. The target is opened (and
// discarded) only where that cannot block or change anything: a missing name
// or a regular file.
void reportSilentSave(const std::string& path) {
    Failure f = fail(kMsgCannotWriteFile);
    struct stat st;
    const bool plain = ::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    if (plain) {
        OutputFile probe;
        if (!probe.open(path)) f = probe.failure(kMsgCannotOpenOutput);
    }
    ERR_ReportMessage(FMT_FailureMessage(f, -1, path));
}

// DIBs lent to a plugin for one save on this thread: the plugin sees them as
// blocks (their size answers HM_GlobalSize) without a copy; freeing one does
// nothing.
struct Lent {
    const void* data;
    std::size_t size;
};
thread_local std::vector<Lent> g_lent;

struct LendScope {
    explicit LendScope(const Dib& d) { g_lent.push_back({d.data(), d.size()}); }
    ~LendScope() { g_lent.pop_back(); }
    LendScope(const LendScope&) = delete;
    LendScope& operator=(const LendScope&) = delete;
};

const Lent* lentBlock(const void* p) {
    for (const Lent& l : g_lent)
        if (l.data == p) return &l;
    return nullptr;
}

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
    Dib dib = takeBlock(block, size);
    // The plugin is code we did not build with the program: its DIB is
    // checked like any DIB from outside.
    if (!DIB_Validate(dib.span())) {
        ERR_Report(kErrError, kMsgIllegalImage);
        return 0;
    }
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
    std::lock_guard<std::mutex> one(g_saveLock);
    LendScope lend(dib);
    const int before = t_shown;
    const int ok = fn(LIB_ModuleHandle(), path.c_str(), dib.data(), isColor, compressed, bitDepth) ? 1 : 0;
    if (!ok && t_shown == before) reportSilentSave(path);
    return ok;
}

int PLG_Validate(const std::string& dll, const std::string& path) {
    Module m = openPlugin(dll);
    auto fn = entry<HM_FmtValidateFn>(m, "HM_Fmt_Validate");
    if (!fn) return 0;
    return fn(LIB_ModuleHandle(), path.c_str()) ? 1 : 0;
}

void PLG_Install(FrameLink& frame) {
    g_frame = &frame;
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
    // Zeroed, with huge pages when large, like any DIB.
    hm::Dib d = hm::Dib::allocate(bytes ? bytes : 1);
    if (!d) return nullptr;
    void* p = d.data();
    std::lock_guard<std::mutex> lock(hm::g_blocksLock);
    hm::blocks()[p] = hm::Block{std::move(d), bytes};
    return p;
}

void HM_GlobalFree(void* block) {
    std::lock_guard<std::mutex> lock(hm::g_blocksLock);
    auto it = hm::blocks().find(block);
    if (it == hm::blocks().end()) return;  // lent, foreign or already freed
    hm::blocks().erase(it);
}

size_t HM_GlobalSize(const void* block) {
    if (const hm::Lent* l = hm::lentBlock(block)) return l->size;
    std::lock_guard<std::mutex> lock(hm::g_blocksLock);
    auto it = hm::blocks().find(block);
    return it == hm::blocks().end() ? 0 : it->second.size;
}

intptr_t HM_FrameMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    return hm::g_frame ? hm::g_frame->message(message, wParam, lParam) : 0;
}

size_t HM_PluginDir(char* buf, size_t size) {
    const std::string d = hm::MOD_PluginDir();
    if (!buf || d.size() + 1 > size) return 0;
    std::memcpy(buf, d.c_str(), d.size() + 1);
    return d.size();
}

int HM_ProfileInt(const char* section, const char* key, int def) {
    if (!section || !key) return def;
    std::lock_guard<std::mutex> lock(hm::g_profileLock);
    return hm::PRO_GetProfileInt(section, key, def);
}

int HM_ProfileWrite(const char* section, const char* key, const char* value) {
    if (!section || !key) return 0;
    std::lock_guard<std::mutex> lock(hm::g_profileLock);
    if (!value) {
        hm::PRO_User().remove(section, key);
        return hm::PRO_User().save() ? 1 : 0;
    }
    return hm::PRO_WriteProfileString(section, key, value) ? 1 : 0;
}

void HM_ReportMessage(int type, int id, const char* arg) {
    ++hm::t_shown;
    if (type != hm::kErrError && type != hm::kErrWarning) type = hm::kErrError;
    if (arg) hm::ERR_Report(type, hm::MessageId(id), std::string(arg));
    else hm::ERR_Report(type, hm::MessageId(id));
}

void HM_ShowText(const char* text) {
    ++hm::t_shown;
    hm::MessageBox box;
    box.text = text ? text : "";
    box.buttons = hm::MsgButtons::Ok;
    hm::UI_Service().messageBox(box);
}

int HM_BatchRunning(void) { return hm::BAT_IsRunning() ? 1 : 0; }
int HM_BatchRunsCount(void) { return hm::BAT_GetRunsCount(); }
void HM_NoteAbandoned(int reason) {
    ++hm::t_shown;  // the user chose to stop: nothing more to say
    hm::g_abandoned = reason;
}

int HM_PixelLimit(std::uint32_t width, std::uint32_t height) { return int(hm::LDI_CheckPixels(width, height)); }

void* HM_OutputOpen(const char* path, int program) {
    if (!path) return nullptr;
    auto out = std::make_unique<hm::OutputFile>();
    if (!out->open(path, hm::OutputFile::Links::Follow, program != 0)) return nullptr;
    return out.release();
}

FILE* HM_OutputStream(void* out) { return out ? static_cast<hm::OutputFile*>(out)->stream() : nullptr; }

int HM_OutputCommit(void* out) {
    if (!out) return 0;
    std::unique_ptr<hm::OutputFile> f(static_cast<hm::OutputFile*>(out));
    return f->commit() ? 1 : 0;
}

void HM_OutputDiscard(void* out) { delete static_cast<hm::OutputFile*>(out); }

}  // extern "C"
