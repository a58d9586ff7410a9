/*
 * Holds the arithmetic and small state machines behind the dialogs, progress bars, picture button,
 * slider and logo, without drawing anything. Callers keep the state structs and pass them in; the
 * dialog base units are the one piece of state kept here, shared by every conversion. Functions
 * that return bool tell the caller whether to redraw or, on a button's release, whether to act.
 */
#include "shell/controls.h"

#include <algorithm>

#include "formats/registry.h"
#include "platform/strings.h"

namespace hm {

// The order is part of the contract: LDI_ValueText picks a value by the index of its label here,
// from 8 (file) to 21 (creator), so moving a row means changing its cases too.
const LayoutRow kLoadInfoLayout[22] = {
    {kMsgInfoAbortLoad, 74, 133, 46, 14},      {0, 162, 1, 26, 100},
    {0, 2, 1, 136, 14},                        {0, 2, 18, 136, 14},
    {0, 2, 35, 136, 66},                       {kMsgInfoScale100, 140, 1, 22, 8},
    {kMsgInfoScale50, 144, 47, 18, 8},         {kMsgInfoScale0, 148, 93, 14, 8},
    {kMsgInfoFileLabel, 5, 4, 16, 9},          {kMsgInfoFormatLabel, 5, 21, 25, 9},
    {kMsgInfoWidthLabel, 5, 40, 25, 9},        {kMsgInfoHeightLabel, 5, 50, 25, 9},
    {kMsgInfoPaletteLabel, 5, 60, 25, 9},      {kMsgInfoPlanesLabel, 5, 70, 25, 9},
    {kMsgInfoColorsLabel, 5, 80, 25, 9},       {kMsgInfoGrayLabel, 5, 90, 25, 9},
    {kMsgInfoMemoryLabel, 60, 40, 45, 9},      {kMsgInfoCompressedLabel, 60, 50, 45, 9},
    {kMsgInfoBitsLabel, 60, 60, 45, 9},        {kMsgInfoTypeLabel, 60, 70, 45, 9},
    {kMsgInfoVersionLabel, 60, 80, 45, 9},     {kMsgInfoCreatorLabel, 60, 90, 45, 9},
};

namespace {
int g_baseX = kDialogBaseX, g_baseY = kDialogBaseY;
}  // namespace

// Multiplies before dividing so that fractions are cut only once. With base units 8 and 16 the box
// 74, 133, 46, 14 becomes 148, 266, 92, 28.
PixelBox DLG_ToPixels(int x, int y, int width, int height) {
    return PixelBox{x * g_baseX / 4, y * g_baseY / 8, width * g_baseX / 4, height * g_baseY / 8};
}

// Affects later conversions only; boxes already computed keep their old size.
void DLG_SetBaseUnits(int x, int y) {
    g_baseX = x;
    g_baseY = y;
}
int DLG_BaseX() { return g_baseX; }
int DLG_BaseY() { return g_baseY; }

bool THERMO_Step(ThermoState& s, int value) {
    if (value == s.pos) return false;
    // -1 can never equal the unsigned position, so it serves as a request to redraw without moving
    // the bar.
    if (value == -1) {
        s.redrawPending = true;
        return true;
    }
    s.pos = std::uint16_t(value);
    return true;
}

// Low 0, high 50 and position 20 fill 80 of 200 pixels.
int THERMO_FillWidth(const ThermoState& s, int innerWidth) {
    if (s.low == s.high || s.low == s.pos) return 0;
    // The cast lets a range run past 65535: low 65530 and high 10 give a span of 16.
    const std::uint32_t span = std::uint16_t(s.high - s.low);
    const std::uint32_t done = std::uint16_t(s.pos - s.low);
    return int(std::uint32_t(std::max(innerWidth, 0)) * done / span);
}

// The early return also prevents a division by zero when first and last step are equal. Steps 0 to
// 8 with 2 reached fill 25 of 100 pixels.
int LDI_BarFill(const LoadInfo& info, int innerHeight) {
    if (info.lastStep == info.firstStep || info.currentStep == info.firstStep) return 0;
    const std::int32_t done = info.currentStep - info.firstStep;
    return int(done * std::int32_t(innerHeight) / (info.lastStep - info.firstStep));
}

namespace {

// In the load information -1 stands for a value that is not known; boolean() takes any negative
// number that way.
std::string number(int v) { return v == -1 ? STR_Load(kMsgInfoUnknown) : std::to_string(v); }
std::string boolean(int v) {
    return v > 0 ? STR_Load(kMsgInfoTrue) : v == 0 ? STR_Load(kMsgInfoFalse) : STR_Load(kMsgInfoUnknown);
}

}  // namespace

std::string LDI_ValueText(const LoadInfo& i, int row, int formatRow) {
    switch (row) {
        case 8: return i.fileName;
        case 9: return FMT_GetDescription(formatRow);
        case 10: return number(i.width);
        case 11: return number(i.height);
        case 12: return boolean(i.palette);
        case 13: return number(i.planes);
        case 14: return number(i.colors);
        case 15: return boolean(i.gray);
        case 16: return i.memory == -1 ? STR_Load(kMsgInfoUnknown) : std::to_string(i.memory);
        case 17: return boolean(i.compressed);
        case 18: return number(i.bitsPerPixel);
        case 19:
            switch (i.type) {
                case kLdiTypeRaster: return STR_Load(kMsgInfoRaster);
                case kLdiTypeVector: return STR_Load(kMsgInfoVector);
                case kLdiTypeCeg: return STR_Load(kMsgInfoCeg);
                default: {
                    // The loader named no type, so the kind of the format decides; raster wins
                    // when a format has both bits.
                    const std::uint16_t kind = FMT_GetKind(formatRow);
                    if (kind & kKindRaster) return STR_Load(kMsgInfoRaster);
                    if (kind & kKindMetafile) return STR_Load(kMsgInfoMetafile);
                    return STR_Load(kMsgInfoUnknown);
                }
            }
        case 20: return number(i.version);
        case 21: return i.creator ? *i.creator : STR_Load(kMsgInfoUnknown);
        default: return std::string();
    }
}

void BTN_Down(ButtonPress& b) {
    b.tracking = true;
    b.pressedShown = true;
}

// Moves without a preceding BTN_Down are ignored. Dragging out releases the image and dragging
// back in presses it again.
bool BTN_Move(ButtonPress& b, bool inside) {
    if (!b.tracking || b.pressedShown == inside) return false;
    b.pressedShown = inside;
    return true;
}

bool BTN_Up(ButtonPress& b) {
    // Read before the reset below, which ends the tracking whether or not the click counts.
    const bool counts = b.tracking && b.pressedShown;
    b = ButtonPress{};
    return counts;
}

// A control of 200 x 30 gets a knob of 10 and a track 180 wide and 10 high, starting at 10, 10.
// The track never goes negative in a tiny control.
SliderGeometry SLD_Geometry(int w, int h) {
    SliderGeometry g;
    const int a = h / 3;
    g.knob = a;
    g.trackLeft = a;
    g.trackTop = a;
    g.trackWidth = std::max(0, w - 2 * a);
    g.trackHeight = std::max(0, h - 2 * a);
    return g;
}

// Presses beyond the track count as its nearest end. With that track and range 100, x = 100 gives
// 90 * 100 / 180 = 50.
int SLD_PositionAt(const SliderGeometry& g, int x, std::uint16_t range) {
    if (range == 0 || g.trackWidth <= 0) return 0;
    const int right = g.trackLeft + g.trackWidth;
    const int cx = std::max(std::min(x, right), g.trackLeft);
    return int(std::int64_t(cx - g.trackLeft) * range / g.trackWidth);
}

// The inverse of SLD_PositionAt, with the knob centered on the point: position 50 of 100 gives 10
// + 90 - 5 = 95.
int SLD_KnobLeft(const SliderGeometry& g, std::uint16_t pos, std::uint16_t range) {
    const int offset = range == 0 ? 0 : int(std::int64_t(g.trackWidth) * pos / range);
    return g.trackLeft + offset - g.knob / 2;
}

// Below 8 bits the box scales with the screen; otherwise it is a fixed 320 x 200, set 50 pixels
// above the vertical center.
PixelBox LOGO_Placement(int w, int h, int depth) {
    if (depth < 8) return PixelBox{w / 4, h / 3, w / 2, h / 3 + 40};
    return PixelBox{w / 2 - 160, h / 2 - 150, 320, 200};
}

}  // namespace hm
