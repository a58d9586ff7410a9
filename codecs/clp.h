// Clipboard viewer files: several clipboard formats of one clipboard's
// contents; the reader takes the device-independent bitmap, else the device
// bitmap, else the metafile picture.
#pragma once

#include "image/dib.h"

namespace hm {

int CLP_Load(const char* path, Dib* phDib);

}  // namespace hm
