// PC Paintbrush images (ZSoft PCX, version 3 and later) and their clipboard
// variant PCC: read in every common plane layout, written as 1-bit, 4-plane
// 16-color, 8-bit with the 256-color tail palette, or 3-plane 24-bit.
#pragma once

#include "image/dib.h"

namespace hm {

// The PCX and PCC rows share the reader; its messages always name PCX.
int PCX_Load(const char* path, Dib* phDib);
int PCX_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

}  // namespace hm
