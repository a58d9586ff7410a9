// What a loaded image is (its depth class, color or gray, compressed) and how
// a save through a format row converts it. The viewer's open and Save As, the
// batch facility and the command line all decide by these functions.
#pragma once

#include "codecs/codec.h"
#include "image/dib.h"

namespace hm {

// The depth class (1, 4, 8, 16, 24 or 32) of `bits` bits per pixel (planes
// times bits): 1 bit is monochrome, 0 and 2 to 4 bits are 16 colors, then
// the first class that holds them.
int FMT_DepthClassOfBits(int bits);

struct ImageType {
    int depth = 0;  // depth class
    bool color = true;
    bool compressed = false;
};

// The type of an image as its load found it. Planes times bits of the
// record give the class (the DIB's own bits where the reader left them
// unset, or where the record claims more colors than a palette DIB holds);
// gray when the record says so or when every color of a palette DIB is gray.
ImageType FMT_LoadedType(const LoadRecord& record, const Dib& dib);

// The depth class the row stores in place of `depth`: `depth` itself when
// it can, else the next deeper class it stores, else the next shallower one;
// 0 when it stores none (the rule of the Save As dialog).
int FMT_StorableDepth(int row, int depth);

// How a save through `row` converts an image of type `t`: the depth class
// and color state to convert to (depth 0: the row saves no images), and
// whether anything changes. A cell that stores only gray takes the image as
// gray; a gray image goes to a color cell as it is.
struct SavePlan {
    int depth = 0;
    bool color = true;
    bool changes = false;
};
SavePlan FMT_PlanSave(int row, const ImageType& t);

}  // namespace hm
