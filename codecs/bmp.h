// Windows and OS/2 bitmap files, bare DIBs and run-length coded bitmaps.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> BMP_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
// The BMP, DIB and RLE rows: the DIB behind a file header, RLE-coded when
// `compressed` (RLE4 for the 16-color class, RLE8 otherwise).
Result<void> BMP_Write(const std::string& path, const Dib& dib, const SaveOptions& options);
// The OS/2 row: a 12-byte core header and 3-byte color entries.
Result<void> BMP_WriteOs2(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
