// The program's options: a fixed table of 29 signed 16-bit values, each
// addressed by its slot (a byte offset, as the profile layer and the add-on
// interface name them), each with a changed flag. The values start at their
// defaults; the shell reads them from the profile at start-up and writes the
// changed ones back. Every layer reads them here.
#pragma once

#include <cstdint>

namespace hm {

enum SettingSlot : int {
    kSetCegSaveMethod = 0,
    kSetCegSaveDither = 2,
    kSetTif1BitCompression = 4,
    kSetTif4BitCompression = 6,
    kSetTif8BitCompression = 8,
    kSetTif16BitCompression = 10,
    kSetTif24BitCompression = 12,
    kSetSaveDither = 14,
    kSetSaveColorcut = 16,
    kSetSaveWarnColorloss = 18,
    kSetPalFastmatch = 20,
    kSetScreenBitmaps = 22,
    kSetCegDriver = 24,
    kSetCegSaveFileid = 26,
    kSetMetafileSize = 28,
    kSetFastDither = 30,
    kSetCaptureKey = 32,
    kSetKeepUndo = 34,
    kSetStatusWnd = 36,
    kSetCaptureMode = 38,
    kSetLoadProc = 40,
    kSetSaveProc = 42,
    kSetStartup = 44,
    kSetColorMatch = 46,
    kSetDitherType = 48,
    kSetMetafilePal = 50,
    kSetCaptureKeyAlt = 52,
    kSetCaptureKeyCtrl = 54,
    // Which palette "Optimized" builds: 0 the median cut, 1 the fitted one.
    kSetPaletteMethod = 56,
    // The most pixels a loaded image may have, in millions (a reader refuses
    // a larger one before it allocates anything for it).
    kSetMaxMegapixels = 58,
};

constexpr int kSettingCount = 30;
constexpr std::int16_t kDefaultMaxMegapixels = 256;

// One row of the settings table; the table ends with a row whose key is 0.
struct SettingDef {
    std::uint16_t key;   // string number of the profile key
    std::uint16_t kind;  // 0: an integer kept in the profile
    std::uint16_t slot;
    std::int16_t defaultValue;
};

// The table in its fixed order, ending with the {0, ...} row.
extern const SettingDef kSettingDefs[kSettingCount + 1];

std::int16_t SET_Get(int slot);
void SET_Set(int slot, std::int16_t value);  // does not mark the value changed
void SET_MarkChanged(int slot, bool changed);
bool SET_IsChanged(int slot);
// Every value back to its default and every changed flag cleared.
void SET_ResetDefaults();

}  // namespace hm
