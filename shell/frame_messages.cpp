/*
 * Answers numbered messages by reading and changing image windows, DIBs, progress displays and the
 * format registry, mostly through calls into other modules. A message goes from the entry point to
 * the add-on library and, if not handled there, through three switch functions in turn; the first
 * to return a value ends the search. Callers hold ids instead of pointers: a window id, a stored
 * DIB id that owns its block, or a view id that stands for a window's current DIB. Saving and CEG
 * assignment take two messages, since their parameters are sent first and kept in globals until
 * the second arrives.
 */
#include "shell/frame_messages.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>

#include "addons/addon_library.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "image/image_record.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/progress.h"
#include "platform/strings.h"
#include "shell/status_bar.h"

namespace hm {

namespace {

FrameHost* g_host = nullptr;
// Stands in while no host is set, so the dispatch needs no null tests: its default methods answer
// nullptr or 0 and the messages simply fail.
FrameHost g_nullHost;

// Owns the stored DIBs, while the handle table only holds plain pointers to them. Each entry must
// therefore appear and disappear together with its handle.
std::unordered_map<std::uint16_t, std::unique_ptr<Dib>> g_dibs;

// Filled by kMsgSaveParams and read by a later kMsgSaveFile. It keeps the id, not the DIB, so the
// id is looked up again at each save and a DIB taken or freed in between makes that save answer 0.
struct SaveParams {
    std::uintptr_t dib = 0;
    int isColor = 0, compressed = 0, bitDepth = 0;
} g_save;

// Set by kMsgCegParams and used by every kMsgSetCeg that follows, until it is set again.
int g_cegMode = 0;

FrameHost& host() { return g_host ? *g_host : g_nullHost; }

// Two 16-bit values travel packed in lParam. For 0x0003FFFE, lo gives 65534, hi gives 3 and slo
// gives -2.
inline int lo(std::intptr_t l) { return int(std::uint32_t(l) & 0xFFFF); }
inline int hi(std::intptr_t l) { return int((std::uint32_t(l) >> 16) & 0xFFFF); }
inline int slo(std::intptr_t l) { return std::int16_t(lo(l)); }

// -1 as a full word or as a 16-bit word.
inline bool isMinusOne(std::uintptr_t w) { return std::intptr_t(w) == -1 || w == 0xFFFF || w == 0xFFFFFFFFu; }

ImageWindow* window(std::uintptr_t id) { return static_cast<ImageWindow*>(HDL_Get(HandleKind::ImageWindow, id)); }

// Selectors are even numbers from 0 to 24, so 7 and 26 are both refused.
bool validField(int f) { return f >= 0 && f <= 24 && f % 2 == 0; }

// A text read through a pointer: it must end within the bound.
bool readText(std::intptr_t p, std::string& out) {
    const char* s = reinterpret_cast<const char*>(p);
    if (!s) return false;
    // Looking one byte past the limit tells a text of exactly 4096 characters, which passes, from
    // one that has no end by then, which gives 4097 and is refused. `out` is left as it was on
    // failure.
    const std::size_t n = ::strnlen(s, kFrameMaxText + 1);
    if (n > kFrameMaxText) return false;
    out.assign(s, n);
    return true;
}

bool existingFile(const std::string& p) {
    // The error_code overload does not throw, so a path that can't be examined counts as no file.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// The DIB of an id: a stored block, or the current DIB of a window view.
const Dib* anyDib(std::uintptr_t id) {
    // The result is borrowed from the store or the window, and can be null even for a live view
    // whose window holds no DIB.
    if (const Dib* d = FRM_FindDib(id)) return d;
    if (auto* w = static_cast<ImageWindow*>(HDL_Get(HandleKind::DibView, id))) return IMG_GetDib(*w);
    return nullptr;
}

std::uintptr_t viewId(ImageWindow& w) {
    if (!IMG_GetDib(w)) return 0;
    // The handle refers to the window, not to its DIB, so the id stays good when the DIB is
    // replaced and repeated requests get the same id.
    if (std::uint16_t id = HDL_Find(HandleKind::DibView, &w)) return id;
    return HDL_Add(HandleKind::DibView, &w);
}

// Messages about an image window: its fields and flags, its DIB and its CEG
// companion. Each *Message returns nothing for a message of another kind.
std::optional<std::intptr_t> windowMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
        case kMsgGetField: {
            ImageWindow* w = window(wParam);
            return w && validField(lo(lParam)) ? IMG_GetField(*w, lo(lParam)) : 0;
        }
        case kMsgSetField: {
            ImageWindow* w = window(wParam);
            if (!w || !validField(lo(lParam))) return 0;
            // The high word is sign-extended: 0xFFFF stores -1.
            IMG_SetField(*w, lo(lParam), std::int16_t(hi(lParam)));
            return 1;
        }
        case kMsgTestFlag: {
            ImageWindow* w = window(wParam);
            return w ? IMG_TestFlag(*w, std::uint16_t(lo(lParam))) : 0;
        }
        case kMsgSetFlag: {
            ImageWindow* w = window(wParam);
            if (!w) return 0;
            // The flag bits come in the high word. Only a low word of exactly 1 sets them; any
            // other value clears them.
            IMG_SetFlag(*w, std::uint16_t(hi(lParam)), lo(lParam) == 1);
            return 1;
        }
        case kMsgGetDib: {
            ImageWindow* w = window(wParam);
            return w ? std::intptr_t(viewId(*w)) : 0;
        }
        case kMsgCopyDib: {
            ImageWindow* w = window(wParam);
            if (!w || !IMG_GetDib(*w)) return 0;
            // The copy becomes a stored block of its own, which stays in memory until its id is
            // taken or freed.
            return std::intptr_t(FRM_StoreDib(IMG_CopyDib(*w)));
        }
        // Device bitmaps and palettes are display objects of the viewer; they
        // are not handed across the interface.
        case kMsgGetBitmap:
        case kMsgGetPalette:
        case kMsgCopyBitmap:
        case kMsgCopyPalette: return 0;
        case kMsgSetDib:
        case kMsgReplaceDib: {
            ImageWindow* w = window(wParam);
            // Everything is checked before the DIB is taken, so a refused message leaves it in the
            // store under its id. A view id is refused here, because a window's own DIB can't be
            // moved out through it.
            if (!w || !FRM_FindDib(std::uintptr_t(lo(lParam)))) return 0;
            Dib d = FRM_TakeDib(std::uintptr_t(lo(lParam)));
            if (msg == kMsgSetDib) {
                IMG_SetDib(*w, std::move(d));
            } else {
                IMG_ReplaceDib(*w, std::move(d));
                host().updateScrollBars(*w);
            }
            return 1;
        }
        case kMsgCegParams:
            if (wParam != 0) return 0;
            g_cegMode = lo(lParam);
            return 1;
        case kMsgSetCeg: {
            ImageWindow* w = window(wParam);
            const auto ceg = std::uintptr_t(lo(lParam)), rgb = std::uintptr_t(hi(lParam));
            // Both blocks must exist before either is taken, or a failure would lose the first.
            // Equal ids are refused because the first take removes the block and the second would
            // yield an empty DIB.
            if (!w || !FRM_FindDib(ceg) || !FRM_FindDib(rgb) || ceg == rgb) return 0;
            Dib cegDib = FRM_TakeDib(ceg);
            IMG_SetCeg(*w, FRM_TakeDib(rgb), std::move(cegDib), nullptr, g_cegMode);
            return 1;
        }
        default: return std::nullopt;
    }
}

// The thermometer and the load record.
std::optional<std::intptr_t> progressMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
        case kMsgThermoRange: THERMO_SetRange(hi(lParam), lo(lParam)); return 1;
        case kMsgThermoOpen:
        case kMsgThermoText: {
            std::string t;
            if (!readText(lParam, t)) return 0;
            if (msg == kMsgThermoOpen) THERMO_Open(wParam, t);
            else THERMO_SetText(t);
            return 1;
        }
        case kMsgThermoPos: THERMO_SetPos(long(std::int16_t(wParam))); return 1;
        case kMsgThermoClose: THERMO_Close(); return 1;
        case kMsgLdiSteps: LDI_SetSteps(slo(lParam), std::int16_t(hi(lParam))); return 1;
        case kMsgLdiWord: LDI_SetWord(int(wParam), slo(lParam)); return 1;
        case kMsgLdiText: {
            std::string t;
            if (!readText(lParam, t)) return 0;
            LDI_SetText(int(wParam), t);
            return 1;
        }
        case kMsgLdiProgress: LDI_Progress(std::int16_t(wParam)); return 1;
        case kMsgLdiLong: LDI_SetLong(int(wParam), std::int32_t(lParam)); return 1;
        case kMsgLdiReady: LDI_Ready(); return 1;
        default: return std::nullopt;
    }
}

// The frame: formats, windows, files, the batch facility, the status bar.
std::optional<std::intptr_t> frameMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
        case kMsgVersion: return kFrameInterfaceVersion;
        case kMsgRegisterFormat: {
            if (!lParam) return 0;
            const int row = FRM_RegisterFormatRecord(reinterpret_cast<const std::uint8_t*>(lParam));
            // Failure is -1 inside the program but 0 across the interface.
            return row < 0 ? 0 : row;
        }
        case kMsgNewWindow: return std::intptr_t(FRM_WindowId(host().newWindow()));
        case kMsgStatusText: {
            std::string t;
            if (!readText(lParam, t)) return 0;
            STB_ShowHelp(t);
            return 1;
        }
        case kMsgMdiClient: return std::intptr_t(host().mdiClient());
        case kMsgOpenFile: {
            std::string path;
            if (!readText(lParam, path) || !existingFile(path)) return 0;
            // Here wParam is a format id, or -1 to choose by file name; the registry row is looked
            // up from it.
            const int row = isMinusOne(wParam) ? FMT_FindByFileName(path) : FMT_FindByFormatId(std::uint32_t(wParam));
            if (row < 0) return 0;
            return std::intptr_t(FRM_WindowId(host().openFile(path, row)));
        }
        case kMsgBatchRunning: return ERR_BatchRunning() ? 1 : 0;
        case kMsgActiveWindow: return std::intptr_t(FRM_WindowId(host().activeWindow()));
        case kMsgPaintDib: return 0;  // display contexts do not cross the interface
        case kMsgBatchCancel: ERR_SetBatchCancel(wParam ? 1 : 0); return 1;
        case kMsgFitToDib: {
            ImageWindow* w = window(wParam);
            const Dib* d = anyDib(std::uintptr_t(lo(lParam)));
            if (!w || !d) return 0;
            host().fitToDib(*w, *d);
            return 1;
        }
        case kMsgLoadDib: {
            std::string path;
            if (!readText(lParam, path) || !existingFile(path)) return 0;
            // Unlike kMsgOpenFile, wParam is the registry row itself, so it needs the range check
            // below.
            const int row = isMinusOne(wParam) ? FMT_FindByFileName(path) : int(wParam);
            if (row < 0 || row >= FMT_Count()) return 0;
            // FMT_LoadFile is not told the row, so it has to be made the load format first.
            FMT_SetLoadFormat(row);
            Dib d;
            if (!FMT_LoadFile(path, &d)) return 0;
            return std::intptr_t(FRM_StoreDib(std::move(d)));
        }
        case kMsgFindFormatId: return FMT_FindByFormatId(std::uint32_t(lParam));
        case kMsgFormatId: return wParam < std::uintptr_t(FMT_Count()) ? std::intptr_t(FMT_GetFormatId(int(wParam))) : 0;
        case kMsgSaveFile: {
            std::string path;
            const Dib* d = anyDib(g_save.dib);
            if (!d || !readText(lParam, path)) return 0;
            int row;
            if (isMinusOne(wParam)) {
                // Only the last path component is searched, so a dot in a directory name doesn't
                // count: "/a.b/pic" has no extension and fails, while "/a.b/pic.x.bmp" gives
                // "bmp".
                const std::string base = std::filesystem::path(path).filename().string();
                const std::size_t dot = base.rfind('.');
                row = dot == std::string::npos ? -1 : FMT_FindByExtension(base.substr(dot + 1));
            } else {
                row = FMT_FindByFormatId(std::uint32_t(wParam));
            }
            // Row 0 is refused along with the negative results of a failed lookup.
            if (row <= 0 || !FMT_CanSave(row)) return 0;
            FMT_SetSaveFormat(row);
            return FMT_Save(path, *d, g_save.isColor, g_save.compressed, g_save.bitDepth) ? 1 : 0;
        }
        case kMsgSaveParams:
            // For lParam 0x00180100, compressed is 0, isColor is 1 and bitDepth is 24. Nothing is
            // checked until the save itself.
            g_save.dib = wParam;
            g_save.compressed = int(std::uint32_t(lParam) & 0xFF);
            g_save.isColor = int((std::uint32_t(lParam) >> 8) & 0xFF);
            g_save.bitDepth = hi(lParam);
            return 1;
        case kMsgSaveAs: {
            ImageWindow* w = window(wParam);
            return w ? host().saveAs(*w) : 0;
        }
        default: return std::nullopt;
    }
}

std::intptr_t dispatch(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    // An optional holding 0 still tests true, so a recognised message that was refused stops here;
    // only nullopt moves on to the next function.
    if (auto r = windowMessage(msg, wParam, lParam)) return *r;
    if (auto r = progressMessage(msg, wParam, lParam)) return *r;
    if (auto r = frameMessage(msg, wParam, lParam)) return *r;
    // The color engine, the batch facility, the metafile operation and
    // the TIFF reader's special mode answer through their own parts.
    return 0;
}

}  // namespace

void FRM_SetHost(FrameHost* h) { g_host = h; }
FrameHost* FRM_Host() { return g_host; }

std::intptr_t MPFRAMEWNDPROC(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::int32_t result = 0;
    // `result` counts only when the library reports the message as handled; otherwise it is
    // dropped and the frame answers itself.
    if (LIB_MessageHandler(host().frameId(), message, wParam, std::int32_t(lParam), &result) == kAddonHandled)
        return result;
    return dispatch(message, wParam, lParam);
}

std::uintptr_t FRM_WindowId(ImageWindow* w) {
    // Null becomes 0, so the host's answers can be passed in unchecked and a failed open or
    // creation reports 0.
    if (!w) return 0;
    if (std::uint16_t id = HDL_Find(HandleKind::ImageWindow, w)) return id;
    return HDL_Add(HandleKind::ImageWindow, w);
}

// The window pointer may be registered under both kinds, and each loop runs until no id is left.
// An id that remained would lead later messages to a window that is gone.
void FRM_ForgetWindow(ImageWindow* w) {
    while (std::uint16_t id = HDL_Find(HandleKind::ImageWindow, w)) HDL_Remove(id);
    while (std::uint16_t id = HDL_Find(HandleKind::DibView, w)) HDL_Remove(id);
}

std::uintptr_t FRM_StoreDib(Dib dib) {
    if (!dib) return 0;
    // The DIB moves to the heap before it is registered, so the address in the handle table stays
    // valid once the map takes ownership. If no id is available, the DIB is destroyed on return
    // and the answer is 0.
    auto owned = std::make_unique<Dib>(std::move(dib));
    const std::uint16_t id = HDL_Add(HandleKind::Dib, owned.get());
    if (id) g_dibs[id] = std::move(owned);
    return id;
}

const Dib* FRM_FindDib(std::uintptr_t id) { return static_cast<const Dib*>(HDL_Get(HandleKind::Dib, id)); }

Dib FRM_TakeDib(std::uintptr_t id) {
    // This check guards the iterator used below: every DIB handle was added together with a map
    // entry. An unknown id gives an empty DIB.
    if (!FRM_FindDib(id)) return Dib();
    auto it = g_dibs.find(std::uint16_t(id));
    Dib d = std::move(*it->second);
    g_dibs.erase(it);
    HDL_Remove(id);
    return d;
}

// The returned DIB is a temporary and is destroyed at once; an unknown id does nothing.
void FRM_FreeDib(std::uintptr_t id) { FRM_TakeDib(id); }

int FRM_RegisterFormatRecord(const std::uint8_t* rec) {
    auto text = [rec](std::size_t at, std::size_t len, std::string& out) {
        const char* s = reinterpret_cast<const char*>(rec + at);
        const std::size_t n = ::strnlen(s, len);
        // No terminator within the field. The 4-byte extension can thus have at most 3 characters.
        if (n == len) return false;
        out.assign(s, n);
        return true;
    };
    std::string ext, desc, dll;
    // Fixed offsets: three texts at 0, 4 and 84, two 16-bit switches at 212 and 214, six option
    // bytes at 216 and a 32-bit id at 222, which ends at 226. An empty extension is refused too.
    if (!text(0, 4, ext) || !text(4, 80, desc) || !text(84, 128, dll) || ext.empty()) return -1;
    const bool canLoad = loadU16le(rec + 212) != 0;
    const bool canSave = loadU16le(rec + 214) != 0;
    std::uint8_t options[6];
    std::memcpy(options, rec + 216, 6);
    const std::uint32_t formatId = loadU32le(rec + 222);
    // A direction the record doesn't offer is registered with a null procedure.
    return FMT_Register(kKindRaster, ext, desc, canLoad ? FMT_DllLoad : nullptr, canSave ? FMT_DllSave : nullptr,
                        nullptr, options, &dll, formatId);
}

FrameLink& FRM_Link() {
    struct Link : FrameLink {
        std::intptr_t message(unsigned m, std::uintptr_t wParam, std::intptr_t lParam) override {
            return MPFRAMEWNDPROC(m, wParam, lParam);
        }
    };
    static Link link;
    return link;
}

}  // namespace hm
