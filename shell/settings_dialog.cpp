/*
 * Translates between the stored settings and the plain record behind the Settings dialog.
 * SETDLG_Open turns each setting into a check state, a list position or text, and SETDLG_Apply
 * turns the record back into setting values through put, which marks a slot changed only when its
 * value differs. The TIFF lists hold different subsets in different orders, so both directions
 * rebuild the list with SETDLG_ListEntries and match a compression by its text, not its position.
 * Nothing reaches the profile here; saving is left to the caller.
 */
#include "shell/settings_dialog.h"

#include <cerrno>
#include <cstdlib>

#include "formats/registry.h"
#include "platform/settings.h"
#include "platform/strings.h"

namespace hm {

namespace {

// Paired by index with kTiffLists and with the record's tiff array, so a change of order has to be
// made in all of them.
constexpr int kTiffSlots[5] = {kSetTif1BitCompression, kSetTif4BitCompression, kSetTif8BitCompression,
                               kSetTif16BitCompression, kSetTif24BitCompression};
constexpr int kTiffLists[5] = {kSdTifMono, kSdTif16, kSdTif256, kSdTif16Bit, kSdTif24Bit};
// The texts of the compressions, by number (0 LZW, 1 PackBits, 2 RLE, 3 and 4
// the fax groups).
constexpr int kTiffText = kMsgTiffCompressionLzw;

// Both ends are included, and the ids between them must be consecutive with no foreign text among
// them.
std::vector<std::string> strings(int first, int last) {
    std::vector<std::string> v;
    for (int i = first; i <= last; ++i) v.push_back(STR_Load(MessageId(i)));
    return v;
}

int indexOf(const std::vector<std::string>& v, const std::string& s) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] == s) return int(i);
    return -1;
}

// Store `value` and mark it changed only when it differs.
bool put(int slot, int value) {
    // The comparison uses the full int, before the narrowing to 16 bits, so callers must pass
    // values that fit in an int16_t.
    if (SET_Get(slot) == value) return false;
    SET_Set(slot, std::int16_t(value));
    SET_MarkChanged(slot, true);
    return true;
}

// An index out of range becomes 0, not the nearest end: 9 in a list of 8 gives 0.
int clampIndex(int v, std::size_t n) { return v >= 0 && std::size_t(v) < n ? v : 0; }

}  // namespace

std::vector<std::string> SETDLG_ListEntries(int control) {
    switch (control) {
        // The order differs from the stored numbers: entry 0 here is Group 3 (number 3) and entry
        // 2 is LZW (number 0).
        case kSdTifMono:
            return {STR_Load(kMsgTiffCompressionGroup3), STR_Load(kMsgTiffCompressionGroup4),
                    STR_Load(kMsgTiffCompressionLzw), STR_Load(kMsgTiffCompressionPackBits)};
        case kSdTif16: case kSdTif256: case kSdTif16Bit: case kSdTif24Bit:
            return {STR_Load(kMsgTiffCompressionLzw), STR_Load(kMsgTiffCompressionPackBits)};
        case kSdCegFileType: return {STR_Load(kMsgCegFileTypeCeb), STR_Load(kMsgCegFileTypeCeg)};
        case kSdColorMatch: return strings(kMsgColorMatchBest, kMsgColorMatchHalftone);
        case kSdDitherType: return strings(kMsgDitherTypeFirst, kMsgDitherTypeLast);
        case kSdPaletteMethod: return strings(kMsgPaletteMethodClassic, kMsgPaletteMethodBest);
        case kSdScreenBitmaps: return strings(kMsgScreenBitmapsAll, kMsgScreenBitmapsNone);
        case kSdStatusBars: return strings(kMsgStatusBarsNone, kMsgStatusBarsBoth);
        case kSdStartup: return strings(kMsgStartupNone, kMsgStartupBatch);
        default: return {};
    }
}

SettingsDialogState SETDLG_Open() {
    SettingsDialogState s;
    s.cegSaveDither = SET_Get(kSetCegSaveDither) != 0;
    // Any stored format other than CEB shows as CEG.
    s.cegFileType = SET_Get(kSetCegSaveFileid) == kFmtCeb ? 0 : 1;
    for (int k = 0; k < 5; ++k) {
        const std::vector<std::string> list = SETDLG_ListEntries(kTiffLists[k]);
        // A stored number that is not in this list selects nothing, and
        // stays as it is unless an entry is chosen.
        s.tiff[std::size_t(k)] = indexOf(list, STR_Load(MessageId(kTiffText + SET_Get(kTiffSlots[k]))));
    }
    s.saveDither = SET_Get(kSetSaveDither) != 0;
    s.optimizedCut = SET_Get(kSetSaveColorcut) != 0;
    s.warnColorLoss = SET_Get(kSetSaveWarnColorloss) != 0;
    s.colorMatch = clampIndex(SET_Get(kSetColorMatch), 2);
    s.ditherType = clampIndex(SET_Get(kSetDitherType), 8);
    // Any nonzero method shows as 1.
    s.paletteMethod = SET_Get(kSetPaletteMethod) == 0 ? 0 : 1;
    s.keepUndo = SET_Get(kSetKeepUndo) != 0;
    s.screenBitmaps = clampIndex(SET_Get(kSetScreenBitmaps), 3);
    s.statusBars = clampIndex(SET_Get(kSetStatusWnd), 4);
    s.cegDriver = SET_Get(kSetCegDriver) != 0;
    s.metafileSize = std::to_string(SET_Get(kSetMetafileSize));
    s.metafilePal = SET_Get(kSetMetafilePal) != 0;
    s.startup = clampIndex(SET_Get(kSetStartup), 3);
    return s;
}

SettingsApplied SETDLG_Apply(const SettingsDialogState& s) {
    SettingsApplied a;
    put(kSetCegSaveDither, s.cegSaveDither ? 1 : 0);
    put(kSetCegSaveFileid, s.cegFileType == 0 ? kFmtCeb : kFmtCeg);
    for (int k = 0; k < 5; ++k) {
        const std::vector<std::string> list = SETDLG_ListEntries(kTiffLists[k]);
        const int sel = s.tiff[std::size_t(k)];
        // With nothing selected the stored number is left alone. This keeps RLE (2), which no list
        // offers, through an OK.
        if (sel < 0 || std::size_t(sel) >= list.size()) continue;
        const std::size_t at = std::size_t(sel);
        // Finds the number that has the chosen text: entry 1 of the mono list is Group 4, which
        // matches at n = 4, so 4 is stored.
        for (int n = 0; n <= 4; ++n)
            if (STR_Load(MessageId(kTiffText + n)) == list[at]) put(kTiffSlots[k], n);
    }
    put(kSetSaveDither, s.saveDither ? 1 : 0);
    put(kSetSaveColorcut, s.optimizedCut ? 1 : 0);
    put(kSetSaveWarnColorloss, s.warnColorLoss ? 1 : 0);
    a.colorMatchChanged = put(kSetColorMatch, s.colorMatch);
    put(kSetDitherType, s.ditherType);
    // Any other value, such as -1 for no selection, leaves the stored method as it is.
    if (s.paletteMethod == 0 || s.paletteMethod == 1) put(kSetPaletteMethod, s.paletteMethod);
    put(kSetKeepUndo, s.keepUndo ? 1 : 0);
    put(kSetScreenBitmaps, s.screenBitmaps);
    a.statusChanged = put(kSetStatusWnd, s.statusBars);
    a.cegDriverChanged = put(kSetCegDriver, s.cegDriver ? 1 : 0);
    put(kSetMetafilePal, s.metafilePal ? 1 : 0);
    // The size is taken only as a whole number from 1 to 32767.
    const std::string& t = s.metafileSize;
    // strtoul would accept a minus sign and wrap the number round, so only digits and spaces get
    // this far. Text of spaces alone reads as 0 and fails the range test.
    if (!t.empty() && t.find_first_not_of("0123456789 ") == std::string::npos) {
        errno = 0;
        // errno is cleared first because strtoul sets it on overflow but does not reset it on
        // success. A refused size, such as 70000, leaves the old setting in place.
        const unsigned long v = std::strtoul(t.c_str(), nullptr, 10);
        if (errno == 0 && v >= 1 && v <= 32767) put(kSetMetafileSize, int(v));
    }
    put(kSetStartup, s.startup);
    return a;
}

}  // namespace hm
