/*
 * Keeps the options in one process-wide array, filled with the defaults from kSettingDefs on first
 * access. Slots are byte offsets of 16-bit values, so slot 28 is index 14. An invalid slot reads
 * as 0 or unchanged, and writes to it are ignored. Changed flags are separate from values: code
 * that stores a value with SET_Set() must also call SET_MarkChanged() to flag it.
 */
#include "platform/settings.h"

#include "platform/message_ids.h"

namespace hm {

// The CEG registry row is the default of ceg_save_fileid.
constexpr std::int16_t kCegRow = 6;

// The extra element is the row with key 0 that stops the walk in reset(). A new option needs its
// slot, a row above that one and a higher kSettingCount.
const SettingDef kSettingDefs[kSettingCount + 1] = {
    {kMsgKeyCegSaveMethod, 0, kSetCegSaveMethod, 1},
    {kMsgKeyCegSaveDither, 0, kSetCegSaveDither, 0},
    {kMsgKeyTif1BitCompression, 0, kSetTif1BitCompression, 0},
    {kMsgKeyTif4BitCompression, 0, kSetTif4BitCompression, 0},
    {kMsgKeyTif8BitCompression, 0, kSetTif8BitCompression, 0},
    {kMsgKeyTif16BitCompression, 0, kSetTif16BitCompression, 0},
    {kMsgKeyTif24BitCompression, 0, kSetTif24BitCompression, 0},
    {kMsgKeySaveDither, 0, kSetSaveDither, 0},
    {kMsgKeySaveColorcut, 0, kSetSaveColorcut, 0},
    {kMsgKeySaveWarnColorloss, 0, kSetSaveWarnColorloss, 1},
    {kMsgKeyPalFastmatch, 0, kSetPalFastmatch, 1},
    {kMsgKeyScreenBitmaps, 0, kSetScreenBitmaps, 0},
    {kMsgKeyCegDriver, 0, kSetCegDriver, 0},
    {kMsgKeyCegSaveFileid, 0, kSetCegSaveFileid, kCegRow},
    {kMsgKeyMetafileSize, 0, kSetMetafileSize, 100},
    {kMsgKeyFastDither, 0, kSetFastDither, 1},
    {kMsgKeyCaptureKey, 0, kSetCaptureKey, 122},
    {kMsgKeyKeepUndo, 0, kSetKeepUndo, 1},
    {kMsgKeyStatusWnd, 0, kSetStatusWnd, 3},
    {kMsgKeyCaptureMode, 0, kSetCaptureMode, 514},
    {kMsgKeyLoadProc, 0, kSetLoadProc, -1},
    {kMsgKeySaveProc, 0, kSetSaveProc, -1},
    {kMsgKeyStartup, 0, kSetStartup, 0},
    {kMsgKeyColorMatch, 0, kSetColorMatch, 1},
    {kMsgKeyDitherType, 0, kSetDitherType, 2},
    {kMsgKeyMetafilePal, 0, kSetMetafilePal, 0},
    {kMsgKeyCaptureKeyAlt, 0, kSetCaptureKeyAlt, 0},
    {kMsgKeyCaptureKeyCtrl, 0, kSetCaptureKeyCtrl, 0},
    {kMsgKeyPaletteMethod, 0, kSetPaletteMethod, 1},
    {kMsgKeyMaxMegapixels, 0, kSetMaxMegapixels, kDefaultMaxMegapixels},
    {0, 0, 0, 0},
};

namespace {

struct Values {
    std::int16_t value[kSettingCount];
    bool changed[kSettingCount];
    Values() { reset(); }
    void reset() {
        for (int i = 0; i < kSettingCount; ++i) {
            value[i] = 0;
            changed[i] = false;
        }
        // Defaults are placed by slot and not by row position; a slot without a row would keep the
        // 0 set above.
        for (const SettingDef* d = kSettingDefs; d->key != 0; ++d) value[d->slot / 2] = d->defaultValue;
    }
};

Values& values() {
    static Values v;
    return v;
}

// Valid slots are the even numbers 0 to 58. Without the parity test, slot 29 would silently share
// index 14 with slot 28.
bool inRange(int slot) { return slot >= 0 && slot < 2 * kSettingCount && slot % 2 == 0; }

}  // namespace

std::int16_t SET_Get(int slot) { return inRange(slot) ? values().value[slot / 2] : 0; }

void SET_Set(int slot, std::int16_t value) {
    if (inRange(slot)) values().value[slot / 2] = value;
}

void SET_MarkChanged(int slot, bool changed) {
    if (inRange(slot)) values().changed[slot / 2] = changed;
}

bool SET_IsChanged(int slot) { return inRange(slot) && values().changed[slot / 2]; }

void SET_ResetDefaults() { values().reset(); }

}  // namespace hm
