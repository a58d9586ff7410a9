// Windows and OS/2 bitmap files, bare DIBs and run-length coded bitmaps.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> BMP_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
// What the readers of files that hold a DIB (BMP, CLP) share: five steps, the
// record of a Windows 3 raster made by `creator`, the DIB read by `body`.
Result<Dib> BMP_ReadDibFile(std::span<const std::uint8_t> file, LoadContext& ctx, MessageId creator, ReadFn body);
// Feeds the record from the DIB header `h` held at `heldBits`, marks it
// complete and takes the first step.
void BMP_FeedLoadInfo(LoadContext& ctx, const DibHeader& h, std::uint16_t heldBits);
// The BMP, DIB and RLE rows: the DIB behind a file header, RLE-coded when
// `compressed` (RLE4 for the 16-color class, RLE8 otherwise).
Result<void> BMP_Write(const std::string& path, const Dib& dib, const SaveOptions& options);
// The OS/2 row: a 12-byte core header and 3-byte color entries.
Result<void> BMP_WriteOs2(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
