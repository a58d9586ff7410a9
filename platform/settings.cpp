#include "platform/settings.h"

namespace hm {

// The CEG registry row is the default of ceg_save_fileid.
constexpr std::int16_t kCegRow = 6;

const SettingDef kSettingDefs[kSettingCount + 1] = {
    {20759, 0, kSetCegSaveMethod, 1},
    {20760, 0, kSetCegSaveDither, 0},
    {20761, 0, kSetTif1BitCompression, 0},
    {20762, 0, kSetTif4BitCompression, 0},
    {20763, 0, kSetTif8BitCompression, 0},
    {20764, 0, kSetTif16BitCompression, 0},
    {20765, 0, kSetTif24BitCompression, 0},
    {20766, 0, kSetSaveDither, 0},
    {20767, 0, kSetSaveColorcut, 0},
    {20768, 0, kSetSaveWarnColorloss, 1},
    {20769, 0, kSetPalFastmatch, 1},
    {20770, 0, kSetScreenBitmaps, 0},
    {20772, 0, kSetCegDriver, 0},
    {20773, 0, kSetCegSaveFileid, kCegRow},
    {20774, 0, kSetMetafileSize, 100},
    {20775, 0, kSetFastDither, 1},
    {20776, 0, kSetCaptureKey, 122},
    {20777, 0, kSetKeepUndo, 1},
    {20778, 0, kSetStatusWnd, 3},
    {20779, 0, kSetCaptureMode, 514},
    {20780, 0, kSetLoadProc, -1},
    {20781, 0, kSetSaveProc, -1},
    {20782, 0, kSetStartup, 0},
    {20783, 0, kSetColorMatch, 1},
    {20784, 0, kSetDitherType, 2},
    {20785, 0, kSetMetafilePal, 0},
    {20786, 0, kSetCaptureKeyAlt, 0},
    {20787, 0, kSetCaptureKeyCtrl, 0},
    {20788, 0, kSetPaletteMethod, 1},
    {20791, 0, kSetMaxMegapixels, kDefaultMaxMegapixels},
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
        for (const SettingDef* d = kSettingDefs; d->key != 0; ++d) value[d->slot / 2] = d->defaultValue;
    }
};

Values& values() {
    static Values v;
    return v;
}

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
