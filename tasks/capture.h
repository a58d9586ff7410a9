// Screen capture without any window: the capture state, the area commands
// and their settings, the naming of capture files, the rectangle maths of
// the drag, the DIB made from grabbed pixels, delivery to a file, the rules
// of the Capture Options dialog, and the binding of the hot-key plugin
// (capture.so). The viewer grabs the pixels and runs the dialog and the drag;
// everything that decides is here so it is tested without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/dib.h"
#include "platform/result.h"

namespace hm {

// Areas (low byte of mode), their commands 768..772 in the same order.
enum : int {
    kCapAreaWindow = 1,
    kCapAreaApplication = 2,
    kCapAreaScreen = 4,
    kCapAreaRectangle = 8,
    kCapAreaUnderMouse = 16,
};
// Destinations (high byte of mode).
enum : int { kCapToFile = 0x0100, kCapToClipboard = 0x0200, kCapToWindow = 0x0400 };
constexpr int kCapDefaultMode = 0x0202;  // Active Application to the clipboard
// Virtual-key codes of F1 .. F12.
constexpr int kCapKeyF1 = 112, kCapKeyF12 = 123;
// What the hot-key plugin delivers to the frame.
constexpr unsigned kCapHotKeyMessage = 0x0400;

// Screen coordinates; right and bottom are exclusive.
struct CapRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return width() <= 0 || height() <= 0; }
    friend bool operator==(const CapRect&, const CapRect&) = default;
};
struct CapPoint {
    int x = 0, y = 0;
    friend bool operator==(const CapPoint&, const CapPoint&) = default;
};

struct CaptureState {
    int mode = kCapDefaultMode;
    int format = 10;  // the DIB row
    bool contentsOnly = false;
    bool increment = false;
    std::uint16_t nextNumber = 0;
    std::uint16_t previewNumber = 0;
    std::string directory;  // "" = the current folder
    std::string name;
    int hotKey = 122;
    bool hotKeyAlt = false, hotKeyCtrl = false;
    CapRect rectangle;  // the last dragged one
};

// The program-wide state.
CaptureState& CAP_State();

int CAP_Area();
int CAP_Destination();
void CAP_SetDestination(int destination);

// Start-up: the DIB row as file format, hot key and area from the settings;
// an unknown area becomes the default mode. Leaves the plugin alone.
void CAP_Startup();
// The command (768..772) whose menu item carries the check mark.
int CAP_CheckedCommand();
// Area command 768..772: the area changes, the destination stays, and the
// stored capture_mode becomes the area with the clipboard as destination
// (marked changed), so every start begins with the clipboard.
void CAP_AreaCommand(int command);
// The display's CEG driver came or went: files follow to CEB, or back from
// CEB and CEG to DIB.
void CAP_CegDriverChanged(int on);

// ---- naming
// The file name of the next capture (incrementing nextNumber when numbered),
// without the directory. `formatExt` is the format's extension without dot.
std::string CAP_NextFileName(CaptureState& s, const std::string& formatExt);
// The dialog's preview of the text of its name box, case kept.
std::string CAP_PreviewName(const std::string& text, const std::string& formatExt, bool increment,
                            unsigned number);
// The path a capture is saved to: directory joined with the next file name.
std::string CAP_NextFilePath(CaptureState& s, const std::string& formatExt);

// ---- rectangles
// The rectangle spanned by two drag points (min x, min y, max x, max y).
CapRect CAP_RectFromPoints(CapPoint a, CapPoint b);
// The end point of a drag held with Shift: a square whose side is the larger
// extent, in the direction of the drag.
CapPoint CAP_SquareEnd(CapPoint start, CapPoint end);
// `r` clipped to the screen on every side (possibly empty).
CapRect CAP_ClipToScreen(CapRect r, int screenWidth, int screenHeight);
// The drag label: "%dx%d" of the absolute extents.
std::string CAP_SizeLabel(CapPoint start, CapPoint end);

// ---- pixels
// The display's palette on displays of at most 8 bits (black and white, the
// 16 standard colors, the 3-3-2 palette), empty on deeper ones.
std::vector<Rgb> CAP_DisplayPalette(int displayBits);
// The DIB of grabbed pixels (0xFFRRGGBB, top row first): the display's depth
// (1, 4 or 8 bits, 24 for deeper displays), or with the CEG driver an 8-bit
// encoded picture of mode 253. Fails with 8198.
Result<Dib> CAP_MakeDib(const std::uint32_t* pixels, int width, int height, std::size_t stride, int displayBits,
                        bool cegDriver);

// Saves a capture under the next file name through the current format; 1
// when written. The SaveProc reports its failures.
int CAP_SaveToFile(const Dib& dib);

// ---- Capture Options dialog
struct CaptureOptions {
    int destination = kCapToClipboard;
    std::string fileText;  // directory and name, "dir/name"
    int format = 0;        // a registry row
    bool increment = false;
    std::string numberText;
    bool contentsOnly = false;
    int keyIndex = 10;  // 0 = F1
    bool alt = false, ctrl = false;
};
// What the dialog shows when it opens ("untitled" becomes the name when empty).
CaptureOptions CAP_OptionsOpen();
// The rows the format list offers: formats that save something at the
// display's depth class, CEG and CEB exactly when the driver is on.
std::vector<int> CAP_OptionFormats(int displayBits, bool cegDriver);
// OK: checks the file part (message 8218 and false when it is illegal), then
// stores everything and the hot-key settings (marked changed). The caller
// tells the plugin and writes the profile.
bool CAP_OptionsApply(const CaptureOptions& o);

// ---- the hot-key plugin
// How the plugin delivers its message: called on the plugin's own thread.
using CapPostProc = void (*)(std::uintptr_t window, unsigned message);
// Loads `path` (by default capture.so in the plugin folder) and installs the
// hook for `window`; false when there is no plugin (no hot key then,
// nothing reported).
bool CAP_LoadLibrary(std::uintptr_t window, CapPostProc post, const std::string& path = std::string());
bool CAP_LibraryLoaded();
// After the dialog's OK: the new key and modifiers.
void CAP_UpdateHotKey();
// Removes the hook and unloads the plugin.
void CAP_UnloadLibrary();
// Asks the plugin for a window of another program: the active one (area 1
// or 2) or the one under the pointer (16), whole or its client area, and
// the id of that program's window. False when the plugin cannot tell.
bool CAP_LibraryWindowRect(int area, bool contentsOnly, CapRect& r, unsigned long& window);

}  // namespace hm
