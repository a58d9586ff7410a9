// The Settings dialog (resource 304) as data: what its controls show when it
// opens, and the reading back on OK that stores and marks changed exactly
// the settings whose value differs. The viewer lays the controls out and
// copies their states in and out of this record.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace hm {

// Control ids of resource 304.
enum : int {
    kSdTifMono = 304, kSdTif16 = 305, kSdTif256 = 306, kSdTif16Bit = 307, kSdTif24Bit = 308,
    kSdFlatCut = 309, kSdOptimizedCut = 310, kSdSaveDither = 311, kSdWarnColorLoss = 312,
    kSdCegDriver = 316, kSdMetafileSize = 318, kSdCegFileType = 319, kSdCegDither = 323, kSdKeepUndo = 324,
    kSdScreenBitmaps = 327, kSdStatusBars = 328, kSdStartup = 331, kSdColorMatch = 336, kSdDitherType = 337,
    kSdMetafilePal = 338,
    kSdPaletteMethod = 339,  // which palette "Optimized" makes (palette_method)
};

struct SettingsDialogState {
    bool cegSaveDither = false;
    int cegFileType = 1;                // 0 "CEB", 1 "CEG"
    std::array<int, 5> tiff{};          // selected entry of each TIFF list, -1: none
    bool saveDither = false;
    bool optimizedCut = false;          // 310 checked (309 otherwise)
    bool warnColorLoss = true;
    int colorMatch = 0;
    int ditherType = 0;
    int paletteMethod = 1;              // 0 classic (median cut), 1 best
    bool keepUndo = true;
    int screenBitmaps = 0;
    int statusBars = 0;
    bool cegDriver = false;
    std::string metafileSize;           // the edit's text
    bool metafilePal = false;
    int startup = 0;
};

// The entries of a list control (by id).
std::vector<std::string> SETDLG_ListEntries(int control);
// The dialog's state as it opens, from the settings.
SettingsDialogState SETDLG_Open();

// What changed on OK, for the work the viewer does at once.
struct SettingsApplied {
    bool colorMatchChanged = false;  // repaint the image windows
    bool statusChanged = false;      // apply the status-bar mode
    bool cegDriverChanged = false;
};
// Reads the dialog back into the settings (stored and marked changed only
// where the value differs). The caller then writes the changed ones.
SettingsApplied SETDLG_Apply(const SettingsDialogState& s);

}  // namespace hm
