// CEG files (the CEG display's own format: a 1000-byte header and the raw
// code rows) and CEB files (Windows bitmaps whose pixels are CEG codes).
#pragma once

#include "image/dib.h"

namespace hm {

int CEG_Load(const char* path, Dib* phDib);
int CEG_Save(const char* path, const Dib& encoded, int isColor, int compressed, int bitDepth);
int CEB_Load(const char* path, Dib* phDib);
int CEB_Save(const char* path, const Dib& encoded, int isColor, int compressed, int bitDepth);

}  // namespace hm
