/*
 * Applies color and depth changes to an image window. The reductions and the depth increase check
 * their target, read the window's DIB, compute a complete new DIB, and only then install it with
 * its new depth class. The class is a window field apart from the pixels, so some steps change
 * that field alone. Save As conversions go through CNV_ConvertType, which chains the same
 * commands: gray first, then one depth step. CEG conversion keeps an encoded and a decoded image
 * together and drops the undo state.
 */
#include "tasks/window_colors.h"

#include "color/ceg.h"
#include "color/convert.h"
#include "color/flat.h"
#include "color/median_cut.h"
#include "color/dither.h"
#include "color/palette_map.h"
#include "color/quantize.h"
#include "platform/progress.h"
#include "platform/strings.h"
#include "platform/errors.h"
#include "platform/settings.h"

namespace hm {

namespace {

bool isColor(ImageWindow& w) { return IMG_TestFlag(w, kImgColor) != 0; }
int depthOf(ImageWindow& w) { return IMG_GetField(w, kFieldBitDepth); }

// The pointer is borrowed from the window; callers read through it only until they replace the
// DIB.
const Dib* source(ImageWindow& w) {
    const Dib* d = IMG_GetDib(w);
    if (!d) ERR_Report(2, kMsgIllegalImage);
    return d;
}

// An empty DIB stands for a failed step and leaves window and class untouched, so callers can pass
// a result straight in.
bool install(ImageWindow& w, Dib dib, int bitDepth) {
    if (!dib) return false;
    IMG_ReplaceDib(w, std::move(dib));
    IMG_SetField(w, kFieldBitDepth, bitDepth);
    return true;
}

bool flatCut(ImageWindow& w, int target, bool dither) {
    if (target != 1 && target != 4 && target != 8 && target != 16) {
        ERR_Report(2, kMsgIllegalImage);
        return false;
    }
    const Dib* src = source(w);
    if (!src) return false;
    const bool gray = !isColor(w);
    Dib out = ERR_TakeOrReport(dither ? FLAT_ReduceDither(*src, target, gray) : FLAT_Reduce(*src, target, gray));
    if (!install(w, std::move(out), target)) return false;
    // Cleared only after the install, so a failed reduction keeps the Color flag.
    if (target == 1) IMG_SetFlag(w, kImgColor, false);
    return true;
}

// The fitted palette; the halftone setting maps onto it as the median cut's
// palette is mapped, error diffusion through the fitted method's own.
// The thermometer's titles of an optimized reduction, plain and dithered.
constexpr MessageId kStrMedian = 1303, kStrMedianDither = 1304;

// Halftone needs the palette first, then maps the pixels onto it; every other case leaves palette
// and mapping to QUANT_Reduce, which reports its stages through the callback.
Result<Dib> fittedCut(const Dib& src, int colors, bool dither) {
    const int type = DITHER_Type();
    if (dither && type == kDitherHalftone) {
        Result<std::vector<Rgb>> pal = QUANT_Palette(src, colors);
        if (!pal) return pal.failure();
        Result<Dib> made = DIB_Create(src.width(), src.height(), colors > 16 ? 8 : 4, std::uint32_t(colors));
        if (!made) return made.failure();
        Dib out = made.take();
        // Runs over the fitted palette's size, not `colors`, so a fit with fewer entries leaves
        // the rest of the table as created.
        for (std::size_t i = 0; i < pal->size(); ++i) out.setColor(std::uint32_t(i), (*pal)[i]);
        HM_TRY(PAL_MapImage(src, out, false));
        return out;
    }
    // The thermometer the median cut shows, in the three stages of the fit.
    THERMO_Open(0, STR_Load(dither ? kStrMedianDither : kStrMedian));
    THERMO_SetRange(0, 3);
    Result<Dib> out = QUANT_Reduce(src, colors, QuantMapping{dither, type}, [](int step) { THERMO_SetPos(step); });
    // Closed before the result is looked at, so a failed fit takes the thermometer down too.
    THERMO_Close();
    return out;
}

bool optimizedCut(ImageWindow& w, int colors, bool dither) {
    if (colors != 16 && colors != 256) {
        ERR_Report(2, kMsgIllegalImage);
        return false;
    }
    const Dib* src = source(w);
    if (!src) return false;
    if (QUANT_Method() == kPaletteBest)
        return install(w, ERR_TakeOrReport(fittedCut(*src, colors, dither)), colors > 16 ? 8 : 4);
    return install(w, ERR_TakeOrReport(MEDIAN_Reduce(*src, colors, dither)), colors > 16 ? 8 : 4);
}

}  // namespace

bool CMD_SetColor(ImageWindow& w) {
    IMG_SetFlag(w, kImgColor, true);
    return true;
}

bool CMD_ToGray(ImageWindow& w) {
    const Dib* src = source(w);
    if (!src) return false;
    Dib out = ERR_TakeOrReport(GRAY_Convert(*src));
    if (!out) return false;
    // Classes of 8 and below keep their value: a 4-bit image stays in class 4.
    const int d = depthOf(w);
    IMG_ReplaceDib(w, std::move(out));
    IMG_SetFlag(w, kImgColor, false);
    if (d == 16 || d == 24 || d == 32) IMG_SetField(w, kFieldBitDepth, 8);
    return true;
}

bool CMD_FlatCut(ImageWindow& w, int target) { return flatCut(w, target, false); }
bool CMD_FlatCutDither(ImageWindow& w, int target) { return flatCut(w, target, true); }
bool CMD_OptimizedCut(ImageWindow& w, int colors) { return optimizedCut(w, colors, false); }
bool CMD_OptimizedCutDither(ImageWindow& w, int colors) { return optimizedCut(w, colors, true); }

bool DEPTH_Increase(ImageWindow& w, int target) {
    if (target != 4 && target != 8 && target != 16 && target != 24 && target != 32) {
        ERR_Report(2, kMsgIllegalImage);
        return false;
    }
    // A CEG-encoded window already holds the RGB image it was encoded from.
    if (IMG_GetField(w, kFieldCegEncoded) == 1 && (target == 24 || target == 32)) {
        // Tested before the class, so an encoded window returns here with its depth field
        // unchanged.
        IMG_SetField(w, kFieldCegEncoded, 0);
        return true;
    }
    const int d = depthOf(w);
    if ((d == 16 && (target == 24 || target == 32)) || (d == 24 && target == 32)) {
        IMG_SetField(w, kFieldBitDepth, target);
        return true;
    }
    const Dib* src = source(w);
    if (!src) return false;
    return install(w, ERR_TakeOrReport(DEPTH_Convert(*src, target)), target);
}

bool CMD_DecreaseTo24(ImageWindow& w) {
    IMG_SetField(w, kFieldBitDepth, 24);
    return true;
}

bool CNV_LosesColor(ImageWindow& w, bool color, int depth) {
    const int d = depthOf(w);
    const bool toGray = isColor(w) && !color;
    // Going from 24 to 8 counts as lower; 32 to 24 does not.
    const bool lower = depth < d && !(d == 32 && depth == 24);
    return toGray || lower;
}

bool CNV_ConvertType(ImageWindow& w, bool color, int depth, bool colorcut, bool dither) {
    if (isColor(w) && !color) {
        if (!CMD_ToGray(w)) return false;
    } else if (!isColor(w) && color) {
        CMD_SetColor(w);
    }
    // Read after the gray step, which may have lowered it: color 24 to gray 8 is finished here,
    // while color 24 to gray 4 goes on as a cut from 8 to 4.
    const int d = depthOf(w);
    if (depth > d) return DEPTH_Increase(w, depth);
    if (depth == d) return true;
    if (d == 32 && depth == 24) return CMD_DecreaseTo24(w);
    // The optimized cut accepts only 16 or 256 colors, which 1 << 4 and 1 << 8 give; depths 1 and
    // 16 must take the flat cut.
    if (colorcut && depth != 16 && depth != 1)
        return dither ? CMD_OptimizedCutDither(w, 1 << depth) : CMD_OptimizedCut(w, 1 << depth);
    return dither ? CMD_FlatCutDither(w, depth) : CMD_FlatCut(w, depth);
}

int CEG_Convert(ImageWindow& window, int mode, int dither) {
    ImageRecord* r = window.current.get();
    if (!r || !r->dib) return 0;
    // An image already encoded in this mode and still 24-bit is only marked encoded again, which
    // reverses what DEPTH_Increase does when it drops the encoding.
    if (r->cegDib && r->cegMode == mode && r->dib.bitCount() == 24) {
        r->cegEncoded = 1;
        window.host().refreshStatus(window);
        return 1;
    }
    IMG_DiscardUndo(window);
    Dib encoded = ERR_TakeOrReport(CEG_Encode(r->dib, mode, dither));
    if (!encoded) return 0;
    // Both halves exist before anything is installed, so a failed decode leaves the current image
    // in place.
    Dib decoded = ERR_TakeOrReport(CEG_Decode(encoded, mode));
    if (!decoded) return 0;
    IMG_SetCeg(window, std::move(decoded), std::move(encoded), nullptr, mode);
    // Installing keeps the image before as an undo state; a conversion to
    // CEG cannot be undone, so it goes too.
    IMG_DiscardUndo(window);
    const int row = SET_Get(kSetCegSaveFileid);
    std::string ext = window.host().formatExtension(row);
    std::size_t slash = window.title.rfind('/');
    std::size_t dot = window.title.rfind('.');
    // The dot must follow the last slash to count as an extension: "a.b/pic" keeps its title,
    // while "a/pic.tga" keeps "a/pic." and gets the new ending.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        if (!ext.empty()) window.title = window.title.substr(0, dot + 1) + ext;
        window.current->formatIndex = std::int16_t(row);
    }
    return 1;
}

}  // namespace hm
