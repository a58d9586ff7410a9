// The geometry rules of an image window: one scroll step, the scroll bars
// after a size or image change, and the size that shows the whole image
// within the frame. Plain functions over numbers, used by the viewer's image
// windows and tested on their own.
#pragma once

namespace hm {

enum class ScrollCode { LineUp, LineDown, PageUp, PageDown, Thumb, End };

// The new position of one axis after `code` (line 10 pixels, page the client
// extent, thumb the given position), clamped to 0 ... max.
int WIN_ScrollStep(ScrollCode code, int pos, int max, int clientExtent, int thumb = 0);

// One axis of the scroll state.
struct ScrollAxis {
    int pos = 0;
    int max = 0;
    bool shown = false;
};

// The axis after an update: `imageExtent` against `clientExtent` (the
// client's extent with a bar the window shows now counted in, as bar size
// + 1). When the bar's range shrinks while the image end is no longer
// reached, the position moves back by the shrink, not below 0.
ScrollAxis WIN_UpdateAxis(ScrollAxis axis, int imageExtent, int clientExtent);

struct FitInput {
    int availWidth = 0, availHeight = 0;  // the frame's client area less the status bars
    int left = 0, top = 0;                // the window's top-left corner in that area
    int borderWidth = 0, borderHeight = 0;  // window size less client size, without any scroll bar
    int imageWidth = 0, imageHeight = 0;
    int vBarWidth = 16, hBarHeight = 16;
};
struct FitSize {
    int width = 0, height = 0;
};
// The window size that shows the image, limited to the available area from
// the window's corner, with room for the bars that are then needed.
FitSize WIN_FitSize(const FitInput& in);

}  // namespace hm

namespace hm {

// Both bars of a window at once: a bar is needed when the image passes the
// client area with no bars, or with the other bar once that one is needed;
// each range is then the image extent less the extent left visible, so the
// image's last rows and columns can always be scrolled into view.
struct ScrollBars {
    ScrollAxis x, y;
};
ScrollBars WIN_UpdateBars(ScrollBars bars, int imageWidth, int imageHeight, int clientWidth, int clientHeight,
                          int vBarWidth, int hBarHeight);

}  // namespace hm
