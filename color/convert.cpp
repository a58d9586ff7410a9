#include "color/convert.h"

#include <algorithm>
#include <vector>

#include "color/flat.h"
#include "color/median_cut.h"
#include "color/palette_map.h"
#include "platform/strings.h"
#include "platform/progress.h"
#include "color/pixels.h"
#include "color/quantize.h"
#include "color/tables.h"
#include "platform/errors.h"
#include "platform/ui.h"

namespace hm {

namespace {

constexpr MessageId kMsgNoMemoryForGray = 8199;

bool isColor(ImageWindow& w) { return IMG_TestFlag(w, kImgColor) != 0; }
int depthOf(ImageWindow& w) { return IMG_GetField(w, kFieldBitDepth); }
// A CEG-encoded image counts as 24 bits for the menus.
int menuDepth(ImageWindow& w) { return IMG_GetField(w, kFieldCegEncoded) == 1 ? 24 : depthOf(w); }

const Dib* source(ImageWindow& w) {
    const Dib* d = IMG_GetDib(w);
    if (!d) ERR_Report(2, kMsgIllegalImage);
    return d;
}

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
    if (target == 1) IMG_SetFlag(w, kImgColor, false);
    return true;
}

// The fitted palette; the halftone setting maps onto it as the median cut's
// palette is mapped, error diffusion through the fitted method's own.
// The thermometer's titles of an optimized reduction, plain and dithered.
constexpr MessageId kStrMedian = 1303, kStrMedianDither = 1304;

Result<Dib> fittedCut(const Dib& src, int colors, bool dither) {
    const int type = DITHER_Type();
    if (dither && type == kDitherHalftone) {
        Result<std::vector<Rgb>> pal = QUANT_Palette(src, colors);
        if (!pal) return pal.failure();
        Result<Dib> made = DIB_Create(src.width(), src.height(), colors > 16 ? 8 : 4, std::uint32_t(colors));
        if (!made) return made.failure();
        Dib out = made.take();
        for (std::size_t i = 0; i < pal->size(); ++i) out.setColor(std::uint32_t(i), (*pal)[i]);
        HM_TRY(PAL_MapImage(src, out, false));
        return out;
    }
    // The thermometer the median cut shows, in the three stages of the fit.
    THERMO_Open(0, STR_Load(dither ? kStrMedianDither : kStrMedian));
    THERMO_SetRange(0, 3);
    Result<Dib> out = QUANT_Reduce(src, colors, QuantMapping{dither, type}, [](int step) { THERMO_SetPos(step); });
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

// Unpacks a 1-, 4- or 8-bit row into one index per byte.
void unpackRow(const std::uint8_t* s, unsigned bits, std::uint32_t width, std::uint8_t* idx) {
    for (std::uint32_t x = 0; x < width; ++x) {
        if (bits == 8) idx[x] = s[x];
        else if (bits == 4) idx[x] = std::uint8_t((x & 1) ? s[x >> 1] & 0x0F : s[x >> 1] >> 4);
        else idx[x] = std::uint8_t((s[x >> 3] >> (7 - (x & 7))) & 1);
    }
}

}  // namespace

Result<Dib> GRAY_Convert(const Dib& dib) {
    if (!dib || dib.header().biCompression != kBiRgb) {
        return fail(kMsgIllegalImage);
    }
    const DibHeader sh = dib.header();
    if (DIB_NumColors(sh) > 0) {
        Dib out = dib.clone();
        if (!out) {
            return fail(kMsgNoMemoryForGray);
        }
        const std::size_t n = std::min<std::size_t>(DIB_NumColors(sh), (out.size() - kDibHeaderSize) / 4);
        std::uint8_t* t = out.colorTable();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t lum = std::uint8_t(LUM_Of(t[4 * i + 2], t[4 * i + 1], t[4 * i]));
            t[4 * i] = t[4 * i + 1] = t[4 * i + 2] = lum;
        }
        return out;
    }
    if (sh.biBitCount != 24) {
        return fail(kMsgIllegalImage);
    }
    Result<Dib> made = DIB_Create(sh.biWidth, sh.biHeight, 8, 256);
    if (!made) {
        return fail(kMsgNoMemoryForGray);
    }
    Dib out = made.take();
    DibHeader h = sh;
    h.biBitCount = 8;
    h.biSizeImage = std::uint32_t(out.rowBytes() * std::size_t(out.height()));
    h.biClrUsed = h.biClrImportant = 256;
    out.setHeader(h);
    for (unsigned i = 0; i < 256; ++i) out.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    const std::uint32_t w = out.width();
    for (std::uint32_t y = 0; y < out.height(); ++y) {
        const std::uint8_t* s = dib.row(y);
        std::uint8_t* d = out.row(y);
        for (std::uint32_t x = 0; x < w; ++x) d[x] = std::uint8_t(LUM_Of(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
    }
    return out;
}

Result<Dib> DEPTH_Convert(const Dib& dib, int target) {
    const unsigned sbits = dib ? dib.bitCount() : 0;
    const bool deeper = target == 16 || target == 24 || target == 32 || ((target == 4 || target == 8) && unsigned(target) > sbits);
    if (!dib || dib.header().biCompression != kBiRgb || (sbits != 1 && sbits != 4 && sbits != 8) || !deeper) {
        return fail(kMsgIllegalImage);
    }
    const std::uint16_t obits = target >= 16 ? 24 : std::uint16_t(target);
    Result<Dib> made = DIB_Create(dib.width(), dib.height(), obits, obits == 24 ? 0 : 1u << obits);
    if (!made) {
        return fail(kMsgNoMemory);
    }
    Dib out = made.take();
    // Entries the source's table does not hold are black (PIX_ColorTable),
    // which is also what the rest of a larger table holds.
    const ColorTable256 table = PIX_ColorTable(dib);
    if (obits <= 8) {
        std::uint8_t* t = out.colorTable();
        for (unsigned i = 0; i < (1u << sbits); ++i) std::copy_n(table[i].data(), 4, t + 4 * i);
    }
    const std::uint32_t w = dib.width();
    std::vector<std::uint8_t> idx(w);
    const std::uint8_t mask = target == 16 ? 0xF8 : 0xFF;
    for (std::uint32_t y = 0; y < dib.height(); ++y) {
        unpackRow(dib.row(y), sbits, w, idx.data());
        std::uint8_t* d = out.row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const unsigned v = idx[x];
            if (obits == 4) {
                d[x >> 1] = std::uint8_t(d[x >> 1] | ((x & 1) ? v : v << 4));
            } else if (obits == 8) {
                d[x] = std::uint8_t(v);
            } else {
                d[3 * x] = table[v][0] & mask;
                d[3 * x + 1] = table[v][1] & mask;
                d[3 * x + 2] = table[v][2] & mask;
            }
        }
    }
    return out;
}

bool CMD_SetColor(ImageWindow& w) {
    IMG_SetFlag(w, kImgColor, true);
    return true;
}

bool CMD_ToGray(ImageWindow& w) {
    const Dib* src = source(w);
    if (!src) return false;
    Dib out = ERR_TakeOrReport(GRAY_Convert(*src));
    if (!out) return false;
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

bool CMD_ColorsEnabled(ImageWindow& w, int cmd) {
    const int d = menuDepth(w);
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
        case kCmdInc24: return d < 24 || IMG_GetField(w, kFieldCegEncoded) == 1;
        case kCmdInc32: return d < 32;
        default: return false;
    }
}

bool CMD_RunColors(ImageWindow& w, int cmd) {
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

bool CNV_LosesColor(ImageWindow& w, bool color, int depth) {
    const int d = depthOf(w);
    const bool toGray = isColor(w) && !color;
    const bool lower = depth < d && !(d == 32 && depth == 24);
    return toGray || lower;
}

bool CNV_ConvertType(ImageWindow& w, bool color, int depth, bool colorcut, bool dither) {
    if (isColor(w) && !color) {
        if (!CMD_ToGray(w)) return false;
    } else if (!isColor(w) && color) {
        CMD_SetColor(w);
    }
    const int d = depthOf(w);
    if (depth > d) return DEPTH_Increase(w, depth);
    if (depth == d) return true;
    if (d == 32 && depth == 24) return CMD_DecreaseTo24(w);
    if (colorcut && depth != 16 && depth != 1)
        return dither ? CMD_OptimizedCutDither(w, 1 << depth) : CMD_OptimizedCut(w, 1 << depth);
    return dither ? CMD_FlatCutDither(w, depth) : CMD_FlatCut(w, depth);
}

}  // namespace hm
