/*
 * Computes scroll positions, scroll bar ranges and window sizes from the numbers passed in,
 * keeping no state between calls. WIN_UpdateBars settles which bars are needed, then sends each
 * axis through WIN_UpdateAxis. WIN_ScrollStep and WIN_FitSize stand alone.
 */
#include "shell/window_rules.h"

#include <algorithm>

namespace hm {

int WIN_ScrollStep(ScrollCode code, int pos, int max, int clientExtent, int thumb) {
    int p = pos;
    switch (code) {
        case ScrollCode::LineUp: p -= 10; break;
        case ScrollCode::LineDown: p += 10; break;
        case ScrollCode::PageUp: p -= clientExtent; break;
        case ScrollCode::PageDown: p += clientExtent; break;
        case ScrollCode::Thumb: p = thumb; break;
        case ScrollCode::End: break;
    }
    // A negative max counts as 0, since std::clamp needs its bounds in order.
    return std::clamp(p, 0, std::max(max, 0));
}

ScrollAxis WIN_UpdateAxis(ScrollAxis a, int imageExtent, int clientExtent) {
    const int excess = imageExtent - clientExtent;
    if (excess > 0) {
        // Image 500, client 200, old max 400, pos 350: excess is 300 and 550 passes 500, so pos
        // becomes 250.
        if (a.shown && a.max > excess && a.pos + clientExtent > imageExtent) a.pos = std::max(0, a.pos - (a.max - excess));
        a.pos = std::min(a.pos, excess);
        a.max = excess;
        a.shown = true;
    } else {
        a.pos = 0;
        a.max = 0;
        a.shown = false;
    }
    return a;
}

FitSize WIN_FitSize(const FitInput& in) {
    const int maxW = std::max(0, in.availWidth - in.left);
    const int maxH = std::max(0, in.availHeight - in.top);
    int w = std::min(in.imageWidth + in.borderWidth, maxW);
    int h = std::min(in.imageHeight + in.borderHeight, maxH);
    // A bar that is needed takes room from the other axis.
    if (w - in.borderWidth < in.imageWidth) h += in.hBarHeight - 1;
    if (h - in.borderHeight < in.imageHeight) w += in.vBarWidth - 1;
    // Room added for bars may pass the limits, so both sides are capped again.
    return FitSize{std::min(w, maxW), std::min(h, maxH)};
}

}  // namespace hm

namespace hm {

ScrollBars WIN_UpdateBars(ScrollBars b, int imageWidth, int imageHeight, int clientWidth, int clientHeight,
                          int vBarWidth, int hBarHeight) {
    bool needX = imageWidth > clientWidth, needY = imageHeight > clientHeight;
    // With 16-pixel bars, a 120x90 image in a 100x100 client needs both, as only 84 rows stay
    // visible.
    if (needX && !needY) needY = imageHeight > clientHeight - hBarHeight;
    if (needY && !needX) needX = imageWidth > clientWidth - vBarWidth;
    const int visibleW = clientWidth - (needY ? vBarWidth : 0);
    const int visibleH = clientHeight - (needX ? hBarHeight : 0);
    b.x = WIN_UpdateAxis(b.x, needX ? imageWidth : 0, visibleW);
    b.y = WIN_UpdateAxis(b.y, needY ? imageHeight : 0, visibleH);
    return b;
}

}  // namespace hm
