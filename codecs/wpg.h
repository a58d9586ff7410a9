// WordPerfect graphics files (WPG version 1): the last bitmap of a file read
// into a packed DIB, and 1-, 4- and 8-bit images written as one bitmap with
// its color map.
#pragma once

#include "image/dib.h"

namespace hm {

int WPG_Load(const char* path, Dib* phDib);
int WPG_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

}  // namespace hm
