// Interleaved bitmaps in EA IFF 85 files (form ILBM): Amiga programs, Deluxe
// Paint (LBM) and Computer Eyes digitizers. The IFF, LBM and CE rows share
// this reader; none of them writes.
#pragma once

#include "image/dib.h"

namespace hm {

int IFF_Load(const char* path, Dib* phDib);

}  // namespace hm
