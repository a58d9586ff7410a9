/*
 * Keeps one program-wide capture state and derives from it the names, pictures, saved files and
 * plugin calls of a screen capture. Startup fills the state from the settings, and the area
 * commands and the options dialog change it afterwards. Grabbed pixels become a DIB in
 * CAP_MakeDib, and CAP_SaveToFile writes a DIB under the next name in the state's format. The
 * plugin is told the hot key only when it is loaded and when CAP_UpdateHotKey runs, so a change to
 * the state alone does not reach it. Nothing here locks the state.
 */
#include "tasks/capture.h"

#include "color/convert.h"

#include <algorithm>
#include <cstdlib>

#include "color/ceg.h"
#include "color/convert.h"
#include "image/color_tables.h"
#include "formats/image_type.h"
#include "formats/registry.h"
#include "image/render.h"
#include "platform/errors.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "platform/text.h"

namespace hm {

namespace {

constexpr int kCegCaptureMode = 253;

CaptureState g_state;

struct Library {
    Module module;
};
Library g_library;

using SetHookProcFn = void (*)(std::uintptr_t window, int key, CapPostProc post);
using SetHookKeyModFn = void (*)(int alt, int ctrl);
using ResetHookKeyFn = void (*)(int key);
using UnsetHookProcFn = void (*)();
using GetWindowRectFn = int (*)(int area, int contentsOnly, int* rect, unsigned long* window);

// Exactly one area bit must be set: 3, window and application together, is refused.
bool knownArea(int area) {
    return area == kCapAreaWindow || area == kCapAreaApplication || area == kCapAreaScreen ||
           area == kCapAreaRectangle || area == kCapAreaUnderMouse;
}

bool knownDestination(int d) { return d == kCapToFile || d == kCapToClipboard || d == kCapToWindow; }

bool isCegRow(int row) { return row == kFmtCeb || row == kFmtCeg; }

std::string upperAscii(std::string s) { return TXT_Upper(std::move(s)); }

// Names are cut by characters, never inside a UTF-8 sequence.
void cutChars(std::string& s, std::size_t n) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops at the
    // first byte of character n + 1, so "untitled" cut to 6 becomes "untitl", and a shorter name
    // runs to its end and stays whole.
    std::size_t i = 0;
    for (std::size_t chars = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars++ == n) break;
    }
    if (i < s.size()) s.resize(i);
}

// Pads to at least two digits but never cuts: 7 gives "07", 123 gives "123".
std::string numbered(unsigned n) { return (n <= 9 ? "0" : "") + std::to_string(n); }

// The depth class of captures: the display's, or 8 bits under the CEG
// driver, whose pictures are 8-bit code images whatever the screen is.
int captureDepthSlot(int displayBits, bool cegDriver) {
    if (cegDriver) return 2;
    if (displayBits <= 1) return 0;
    if (displayBits <= 4) return 1;
    if (displayBits <= 8) return 2;
    if (displayBits <= 16) return 3;
    if (displayBits <= 24) return 4;
    return 5;
}

}  // namespace

CaptureState& CAP_State() { return g_state; }

int CAP_Area() { return g_state.mode & 0xFF; }
int CAP_Destination() { return g_state.mode & 0xFF00; }
// The mask keeps a stray low byte in the argument from altering the area.
void CAP_SetDestination(int destination) { g_state.mode = CAP_Area() | (destination & 0xFF00); }

void CAP_Startup() {
    g_state.format = kFmtDib;
    const int key = SET_Get(kSetCaptureKey);
    // A key outside F1..F12 cannot be shown or grabbed: the default stands in.
    g_state.hotKey = key >= kCapKeyF1 && key <= kCapKeyF12 ? key : 122;
    g_state.hotKeyAlt = SET_Get(kSetCaptureKeyAlt) != 0;
    g_state.hotKeyCtrl = SET_Get(kSetCaptureKeyCtrl) != 0;
    const int mode = SET_Get(kSetCaptureMode) & 0xFFFF;
    // Both halves must be valid. One bad byte discards the other as well, because the default
    // replaces the whole mode.
    g_state.mode = knownArea(mode & 0xFF) && knownDestination(mode & 0xFF00) ? mode : kCapDefaultMode;
    // Runs after the format was set to DIB above, since it only swaps between that and the CEG
    // rows; with the driver on, the format ends as CEB.
    CAP_CegDriverChanged(SET_Get(kSetCegDriver));
}

int CAP_CheckedCommand() {
    switch (CAP_Area()) {
        case kCapAreaWindow: return 768;
        case kCapAreaApplication: return 769;
        case kCapAreaScreen: return 770;
        case kCapAreaRectangle: return 771;
        case kCapAreaUnderMouse: return 772;
        default: return 769;
    }
}

void CAP_AreaCommand(int command) {
    if (command < 768 || command > 772) return;
    // The commands follow the order of the area bits: 771 gives 1 << 3 = 8, the rectangle.
    const int area = 1 << (command - 768);
    g_state.mode = area | CAP_Destination();
    SET_Set(kSetCaptureMode, std::int16_t(area | kCapToClipboard));
    SET_MarkChanged(kSetCaptureMode, true);
}

void CAP_CegDriverChanged(int on) {
    // A format that already suits the driver is left alone, so a chosen CEG row is not turned into
    // CEB when the driver is reported on again.
    if (on && !isCegRow(g_state.format)) g_state.format = kFmtCeb;
    else if (!on && isCegRow(g_state.format)) g_state.format = kFmtDib;
}

// ---- naming

std::string CAP_NextFileName(CaptureState& s, const std::string& formatExt) {
    std::string name = s.name;
    if (s.increment) {
        // Only numbered names are upper-cased, along with an extension typed in the name; one
        // taken from the format keeps its case. With number 7, "capture.gif" becomes
        // "CAPTUR07.GIF".
        name = upperAscii(name);
        std::string ext = "." + formatExt;
        if (const auto dot = name.find('.'); dot != std::string::npos) {
            ext = name.substr(dot);
            name.resize(dot);
        }
        cutChars(name, 6);
        name += numbered(s.nextNumber) + ext;
        // The number is used up as soon as the name is made, whatever happens to the save. Being
        // 16 bits wide, it goes from 65535 back to 0.
        ++s.nextNumber;
        return name;
    }
    if (name.find('.') != std::string::npos) return name;
    cutChars(name, 8);
    return name + "." + formatExt;
}

// Follows the cutting and numbering of CAP_NextFileName, but takes the number as an argument and
// leaves the state alone, so it can be called for each keystroke. The two must be changed
// together, or the dialog shows a name that is not the one saved.
std::string CAP_PreviewName(const std::string& text, const std::string& formatExt, bool increment,
                            unsigned number) {
    std::string file = text.substr(text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1);
    const auto dot = file.find('.');
    // Shown as it will be saved: an unnumbered name with an extension is
    // used whole.
    if (!increment && dot != std::string::npos) return file;
    std::string ext = dot == std::string::npos ? "." + formatExt : file.substr(dot);
    if (dot != std::string::npos) file.resize(dot);
    if (increment) {
        cutChars(file, 6);
        file += numbered(number);
    } else {
        cutChars(file, 8);
    }
    return file + ext;
}

std::string CAP_NextFilePath(CaptureState& s, const std::string& formatExt) {
    const std::string file = CAP_NextFileName(s, formatExt);
    if (s.directory.empty()) return file;
    if (s.directory.back() == '/') return s.directory + file;
    return s.directory + "/" + file;
}

// ---- rectangles

CapRect CAP_RectFromPoints(CapPoint a, CapPoint b) {
    return CapRect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

CapPoint CAP_SquareEnd(CapPoint start, CapPoint end) {
    const int dx = end.x - start.x, dy = end.y - start.y;
    // The larger extent sets the side and each axis keeps its own sign. From (10, 10) to (4, 30)
    // the side is 20 and the end becomes (-10, 30), which may lie off the screen; an extent of
    // zero counts as positive.
    const int side = std::max(std::abs(dx), std::abs(dy));
    return CapPoint{start.x + (dx < 0 ? -side : side), start.y + (dy < 0 ? -side : side)};
}

CapRect CAP_ClipToScreen(CapRect r, int screenWidth, int screenHeight) {
    CapRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, screenWidth),
              std::min(r.bottom, screenHeight)};
    // A rectangle wholly off the screen would come out with negative extents. With left 900 on a
    // screen 800 wide, right is raised from 800 to 900, which makes it empty.
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

std::string CAP_SizeLabel(CapPoint start, CapPoint end) {
    return std::to_string(std::abs(end.x - start.x)) + "x" + std::to_string(std::abs(end.y - start.y));
}

// ---- pixels

std::vector<Rgb> CAP_DisplayPalette(int displayBits) {
    std::vector<Rgb> p;
    if (displayBits <= 1) {
        p = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    } else if (displayBits <= 4) {
        p.assign(DEFAULT16_Palette, DEFAULT16_Palette + 16);
    } else if (displayBits <= 8) {
        for (std::uint32_t i = 0; i < 256; ++i) p.push_back(DIB_Palette332(i));
    }
    return p;
}

Result<Dib> CAP_MakeDib(const std::uint32_t* pixels, int width, int height, std::size_t stride, int displayBits,
                        bool cegDriver) {
    if (width <= 0 || height <= 0) return fail(kMsgCaptureNoMemory);
    // The CEG encoder is fed a 24-bit picture, whatever depth the display reports.
    const int bits = cegDriver ? 24 : displayBits;
    Result<Dib> made = DIB_FromPixels(pixels, width, height, stride, bits, CAP_DisplayPalette(bits));
    if (!made) return fail(kMsgCaptureNoMemory);
    if (!cegDriver) return made;
    // The CEG display's frame buffer holds codes: what the screen gives is
    // the encoded picture of the display's own mode.
    return CEG_Encode(*made, kCegCaptureMode, 0);
}

int CAP_SaveToFile(const Dib& dib) {
    CaptureState& s = g_state;
    // Taken once, before the save: a second call would skip a number when captures are numbered.
    const std::string path = CAP_NextFilePath(s, FMT_GetExtension(s.format));
    FMT_SetSaveFormat(s.format);
    // Depths above 8 bits share the 24-bit class when the save options are looked up, while the
    // DIB's real bit count still goes to FMT_Save.
    int slot = FMT_DepthSlot(dib.bitCount() <= 8 ? FMT_DepthClassOfBits(dib.bitCount()) : 24);
    std::uint8_t options = FMT_SaveOptions(s.format, slot);
    if (options & kSaveColor)
        return FMT_Save(path, dib, 1, (options & kSaveCompressed) ? 1 : 0, dib.bitCount());
    // A format that stores no color at the capture's depth gets a gray copy.
    Dib gray = ERR_TakeOrReport(GRAY_Convert(dib));
    if (!gray) return 0;
    // The gray copy is what is written, so its depth and options describe it.
    slot = FMT_DepthSlot(gray.bitCount() <= 8 ? FMT_DepthClassOfBits(gray.bitCount()) : 24);
    options = FMT_SaveOptions(s.format, slot);
    return FMT_Save(path, gray, 0, (options & kSaveCompressed) ? 1 : 0, gray.bitCount());
}

// ---- Capture Options dialog

CaptureOptions CAP_OptionsOpen() {
    CaptureState& s = g_state;
    // The default name is stored in the state, not just shown, so it stays even when the dialog is
    // cancelled.
    if (s.name.empty()) s.name = STR_Load(kMsgUntitled);
    CaptureOptions o;
    o.destination = CAP_Destination();
    o.fileText = s.directory.empty() ? s.name
                 : s.directory.back() == '/' ? s.directory + s.name
                                             : s.directory + "/" + s.name;
    o.format = s.format;
    o.increment = s.increment;
    o.numberText = std::to_string(s.nextNumber);
    o.contentsOnly = s.contentsOnly;
    o.keyIndex = s.hotKey - kCapKeyF1;
    o.alt = s.hotKeyAlt;
    o.ctrl = s.hotKeyCtrl;
    return o;
}

std::vector<int> CAP_OptionFormats(int displayBits, bool cegDriver) {
    const int slot = captureDepthSlot(displayBits, cegDriver);
    std::vector<int> rows;
    // The last test compares two booleans, so CEG rows pass only with the driver on and the other
    // rows only with it off.
    for (int i = 0; i < FMT_Count(); ++i)
        if (FMT_CanSave(i) && FMT_SaveOptions(i, slot) != 0 && isCegRow(i) == cegDriver) rows.push_back(i);
    return rows;
}

bool CAP_OptionsApply(const CaptureOptions& o) {
    CaptureState& s = g_state;
    if (o.destination == kCapToFile) {
        // Undoes the joining in CAP_OptionsOpen. "/shot" splits into "/" and "shot", so the root
        // is not mistaken for the current folder, which is the empty string.
        const auto slash = o.fileText.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string()
                                : slash == 0               ? std::string("/")
                                                           : o.fileText.substr(0, slash);
        const std::string file = slash == std::string::npos ? o.fileText : o.fileText.substr(slash + 1);
        // A numbered capture may have no name, because the number alone makes one. The check comes
        // before anything is stored, so a refusal leaves the state as it was.
        if (!o.increment && (file.empty() || file[0] == '.')) {
            ERR_Report(2, kMsgIllegalOutputName);
            return false;
        }
        s.directory = dir;
        s.name = file;
    }
    s.format = o.format;
    const int dest = knownDestination(o.destination) ? o.destination : kCapToWindow;
    s.mode = CAP_Area() | dest;
    s.increment = o.increment;
    unsigned long n = 0;
    bool digits = !o.numberText.empty();
    for (char c : o.numberText) {
        // Testing n before it grows keeps a long text from overflowing. "65536" passes the loop
        // but fails the range test below, and like any text that is not a number it gives 0.
        if (c < '0' || c > '9' || n > 0xFFFF) {
            digits = false;
            break;
        }
        n = n * 10 + unsigned(c - '0');
    }
    s.nextNumber = digits && n <= 0xFFFF ? std::uint16_t(n) : 0;
    s.contentsOnly = o.contentsOnly;
    // The index counts from F1, so 10 gives 122; clamping keeps the key within F1 to F12.
    s.hotKey = kCapKeyF1 + std::clamp(o.keyIndex, 0, kCapKeyF12 - kCapKeyF1);
    s.hotKeyAlt = o.alt;
    s.hotKeyCtrl = o.ctrl;
    SET_Set(kSetCaptureKey, std::int16_t(s.hotKey));
    SET_Set(kSetCaptureKeyAlt, s.hotKeyAlt ? 1 : 0);
    SET_Set(kSetCaptureKeyCtrl, s.hotKeyCtrl ? 1 : 0);
    for (int slot : {kSetCaptureKey, kSetCaptureKeyAlt, kSetCaptureKeyCtrl}) SET_MarkChanged(slot, true);
    return true;
}

// ---- the hot-key plugin

bool CAP_LoadLibrary(std::uintptr_t window, CapPostProc post, const std::string& path) {
    // The old hook has to go before its module is replaced.
    CAP_UnloadLibrary();
    g_library.module = Module::open(path.empty() ? MOD_PluginDir() + "/capture.so" : path);
    if (!g_library.module) return false;
    // Each entry point is optional: a module without one still counts as loaded, and just that
    // step is skipped.
    if (auto f = g_library.module.function<SetHookProcFn>("CAP_SetHookProc")) f(window, g_state.hotKey, post);
    if (auto f = g_library.module.function<SetHookKeyModFn>("CAP_SetHookKeyMod"))
        f(g_state.hotKeyAlt ? 1 : 0, g_state.hotKeyCtrl ? 1 : 0);
    return true;
}

bool CAP_LibraryLoaded() { return bool(g_library.module); }

// Sends what the state holds now, so CAP_OptionsApply must have stored the new key first.
void CAP_UpdateHotKey() {
    if (!g_library.module) return;
    if (auto f = g_library.module.function<ResetHookKeyFn>("CAP_ResetHookKey")) f(g_state.hotKey);
    if (auto f = g_library.module.function<SetHookKeyModFn>("CAP_SetHookKeyMod"))
        f(g_state.hotKeyAlt ? 1 : 0, g_state.hotKeyCtrl ? 1 : 0);
}

void CAP_UnloadLibrary() {
    if (!g_library.module) return;
    // The unhook function lives in the module, so it must run before the module is closed.
    if (auto f = g_library.module.function<UnsetHookProcFn>("CAP_UnsetHookProc")) f();
    g_library.module.close();
}

bool CAP_LibraryWindowRect(int area, bool contentsOnly, CapRect& r, unsigned long& window) {
    auto f = g_library.module ? g_library.module.function<GetWindowRectFn>("CAP_GetWindowRect") : nullptr;
    int rect[4] = {0, 0, 0, 0};
    unsigned long id = 0;
    // A missing plugin, a missing function and a zero answer all end here, with the caller's r and
    // window untouched.
    if (!f || !f(area, contentsOnly ? 1 : 0, rect, &id)) return false;
    r = CapRect{rect[0], rect[1], rect[2], rect[3]};
    window = id;
    return true;
}

}  // namespace hm
