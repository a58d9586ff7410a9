// The models of the program's own controls and small windows: the dialog
// base units and the conversion of dialog units, the thermometer's fill, the
// load window's bar and value texts, the picture button's press tracking,
// the slider's position, the logo's placement. The viewer's widgets draw
// and feed them; every rule the widgets follow is here and tested here.
#pragma once

#include <cstdint>
#include <string>

#include "formats/loadinfo.h"

namespace hm {

struct PixelBox {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// Dialog layouts are given in dialog units: a quarter of the dialog font's
// average character width across, an eighth of its height down. The base
// units start as the 8 x 16 system font gives them; the viewer sets them
// from the font it draws its dialogs with.
constexpr int kDialogBaseX = 8;
constexpr int kDialogBaseY = 16;
PixelBox DLG_ToPixels(int x, int y, int width, int height);
void DLG_SetBaseUnits(int x, int y);
int DLG_BaseX();
int DLG_BaseY();

// Thermometer: low, high and the current position; a value equal to the
// position draws nothing.
struct ThermoState {
    std::uint16_t low = 0, high = 0, pos = 0;
    bool redrawPending = true;
};
// Sets the position; true when something is to be drawn.
bool THERMO_Step(ThermoState& s, int value);
// Pixels of the bar's inner width filled red: inner x (pos - low) / (high - low),
// the differences taken as unsigned 16-bit values; 0 when low = high or low = pos.
int THERMO_FillWidth(const ThermoState& s, int innerWidth);

// Load window: the pixels of the bar's inner height filled blue.
int LDI_BarFill(const LoadInfo& info, int innerHeight);
// The value shown beside label row `row` (8 ... 21 of the layout), as the
// display rules say; `formatRow` is the current load format.
std::string LDI_ValueText(const LoadInfo& info, int row, int formatRow);
// Layout row (string number or 0, box in dialog units).
struct LayoutRow {
    int string;
    int x, y, width, height;
};
extern const LayoutRow kLoadInfoLayout[22];

// Picture button: pressed while the mouse button is held inside it; a click
// counts only when released with the pressed image shown.
struct ButtonPress {
    bool tracking = false;
    bool pressedShown = false;
};
void BTN_Down(ButtonPress& b);
// A mouse move; true when the image changes.
bool BTN_Move(ButtonPress& b, bool inside);
// The release; true when the click counts.
bool BTN_Up(ButtonPress& b);

// Slider: the track inset by a third of the height; the position of a press at x.
struct SliderGeometry {
    int trackLeft = 0, trackTop = 0, trackWidth = 0, trackHeight = 0, knob = 0;
};
SliderGeometry SLD_Geometry(int clientWidth, int clientHeight);
int SLD_PositionAt(const SliderGeometry& g, int x, std::uint16_t range);
int SLD_KnobLeft(const SliderGeometry& g, std::uint16_t pos, std::uint16_t range);

// Where the about box and logo stand on a screen of this size and depth.
PixelBox LOGO_Placement(int screenWidth, int screenHeight, int depth);

}  // namespace hm
