/*
 * Maps the color commands of the menu to an image's depth and to the conversions that carry them
 * out. Both functions switch on the same command numbers but do not call each other: running a
 * command does not test whether it is offered, so that check is up to the caller. A new command
 * needs a case in both.
 */
#include "shell/colors_commands.h"

#include "color/convert.h"
#include "platform/ui.h"
#include "tasks/window_colors.h"

namespace hm {

// Cuts need more bits than their target and increases need fewer. At 8 bits the 16-color cuts are
// offered (8 > 4), the 256-color cuts are not (8 > 8 fails), and the steps up to 16, 24 and 32
// bits are.
bool CMD_ColorsEnabled(ImageWindow& w, int cmd) {
    // A CEG-encoded image counts as 24 bits for the menus.
    const int d = IMG_GetField(w, kFieldCegEncoded) == 1 ? 24 : IMG_GetField(w, kFieldBitDepth);
    switch (cmd) {
        case kCmdColor:
        case kCmdGray: return true;
        case kCmdMonoFlat:
        case kCmdMonoFlatDither: return d > 1;
        case kCmdInc16: return d < 4;
        case kCmd16Flat:
        case kCmd16Opt:
        case kCmd16FlatDither:
        case kCmd16OptDither: return d > 4;
        case kCmdInc256: return d < 8;
        case kCmd256Flat:
        case kCmd256Opt:
        case kCmd256FlatDither:
        case kCmd256OptDither: return d > 8;
        case kCmdInc16Bit: return d < 16;
        case kCmd16BitFlat:
        case kCmd16BitFlatDither: return d > 16;
        case kCmdDec24: return d > 24;
        // A CEG image has d = 24 here, which fails the first test, so the second keeps this step
        // open for it.
        case kCmdInc24: return d < 24 || IMG_GetField(w, kFieldCegEncoded) == 1;
        case kCmdInc32: return d < 32;
        default: return false;
    }
}

bool CMD_RunColors(ImageWindow& w, int cmd) {
    // These two return before the wait cursor is switched on; the rest run under it.
    switch (cmd) {
        case kCmdColor: return CMD_SetColor(w);
        case kCmdDec24: return CMD_DecreaseTo24(w);
        default: break;
    }
    bool ok = false;
    UI_WaitCursor();
    switch (cmd) {
        case kCmdGray: ok = CMD_ToGray(w); break;
        case kCmdMonoFlat: ok = CMD_FlatCut(w, 1); break;
        case kCmdMonoFlatDither: ok = CMD_FlatCutDither(w, 1); break;
        case kCmdInc16: ok = DEPTH_Increase(w, 4); break;
        // The flat cuts take bits per pixel (4), the optimized cuts a number of colors (16).
        case kCmd16Flat: ok = CMD_FlatCut(w, 4); break;
        case kCmd16Opt: ok = CMD_OptimizedCut(w, 16); break;
        case kCmd16FlatDither: ok = CMD_FlatCutDither(w, 4); break;
        case kCmd16OptDither: ok = CMD_OptimizedCutDither(w, 16); break;
        case kCmdInc256: ok = DEPTH_Increase(w, 8); break;
        case kCmd256Flat: ok = CMD_FlatCut(w, 8); break;
        case kCmd256Opt: ok = CMD_OptimizedCut(w, 256); break;
        case kCmd256FlatDither: ok = CMD_FlatCutDither(w, 8); break;
        case kCmd256OptDither: ok = CMD_OptimizedCutDither(w, 256); break;
        case kCmdInc16Bit: ok = DEPTH_Increase(w, 16); break;
        case kCmd16BitFlat: ok = CMD_FlatCut(w, 16); break;
        case kCmd16BitFlatDither: ok = CMD_FlatCutDither(w, 16); break;
        case kCmdInc24: ok = DEPTH_Increase(w, 24); break;
        case kCmdInc32: ok = DEPTH_Increase(w, 32); break;
        default: break;
    }
    UI_RestoreCursor();
    return ok;
}

}  // namespace hm
