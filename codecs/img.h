// The three kinds of IMG file: GEM bit images (read only), and the DT-IRIS
// (one 8-bit gray plane) and Aurora (three color planes) images of an image
// processing system, which share the 512-byte "DT-IMAGE" header and reader.
#pragma once

#include "image/dib.h"

namespace hm {

int GEM_Load(const char* path, Dib* phDib);
int DT_Load(const char* path, Dib* phDib);
int DT_SaveIris(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);
int DT_SaveAurora(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);
// Which IMG row reads a file: the DT rows take files that begin "DT-IMAGE",
// the GEM row files that begin with the words 1 (version) and a header length
// below 256.
int DT_Validate(const char* path);
int GEM_Validate(const char* path);

}  // namespace hm
