// Small read-only formats of paint programs: MacPaint pages, Microsoft Paint
// (MSP versions 1 and 2), Dr. Halo CUT and Lotus Manuscript BIT.
#pragma once

#include "image/dib.h"

namespace hm {

int MCP_Load(const char* path, Dib* phDib);
int MSP_Load(const char* path, Dib* phDib);
int CUT_Load(const char* path, Dib* phDib);
int BIT_Load(const char* path, Dib* phDib);

}  // namespace hm
