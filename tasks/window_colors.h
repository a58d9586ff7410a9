// The color engine applied to an image window: the Colors commands, the
// conversion Save As and the batch make before saving, and the CEG
// conversion. Each changes the window as one Undo step; a failure leaves it
// unchanged and has been reported.
#pragma once

#include <functional>

#include "image/image_record.h"

namespace hm {

// How a long color reduction runs: given the work and a call to make on the
// calling thread now and then while it runs (it shows the progress), runs
// the work to its end. The viewer runs the work on a worker thread while its
// windows stay alive; without a runner it runs on the calling thread and
// shows its progress as it goes. Returns the previous runner.
using ColorRunner = std::function<void(const std::function<void()>& work, const std::function<void()>& meanwhile)>;
ColorRunner CLR_SetRunner(ColorRunner runner);

// "Color": marks the image Color; no pixel changes.
bool CMD_SetColor(ImageWindow& w);
// "Gray": GRAY_Convert, clears Color; a class of 16, 24 or 32 becomes 8.
bool CMD_ToGray(ImageWindow& w);
// "Flat Cut" and "Flat Cut with Dither" to target 1, 4, 8 or 16; the class
// becomes the target, and monochrome clears Color.
bool CMD_FlatCut(ImageWindow& w, int target);
bool CMD_FlatCutDither(ImageWindow& w, int target);
// "Optimized Cut" and "Optimized Cut with Dither" to 16 or 256 colors.
bool CMD_OptimizedCut(ImageWindow& w, int colors);
bool CMD_OptimizedCutDither(ImageWindow& w, int colors);
// "Increase colors to 16 / 256", "Increase color to 16-bit / 24-bit /
// 32-bit": target 4, 8, 16, 24 or 32. A CEG-encoded image asked for 24 or 32
// only drops the encoding; 16 to 24 or 32 and 24 to 32 change only the class.
bool DEPTH_Increase(ImageWindow& w, int target);
// "Decrease color to 24-bit": the class of a 32-bit image becomes 24.
bool CMD_DecreaseTo24(ImageWindow& w);

// ------------------------------------------------------------ Save As
// Whether saving the window as (color, depth) loses color information and so
// asks before it: a Color image to become Gray, or a lower depth, except the
// step from 32 to 24 bits.
bool CNV_LosesColor(ImageWindow& w, bool color, int depth);
// The conversion Save As and the batch make before saving as (color, depth):
// gray first, then a depth increase, or for a lower depth the optimized cut
// (targets 4 and 8, when `colorcut`) or the flat cut, dithered when `dither`;
// 32 to 24 changes only the class. False when a step failed (what was done
// before it stays).
bool CNV_ConvertType(ImageWindow& w, bool color, int depth, bool colorcut, bool dither);

// Encodes the window's image, decodes it and installs the pair; 1 when done.
int CEG_Convert(ImageWindow& window, int mode, int dither);

}  // namespace hm
