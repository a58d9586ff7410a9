// The run-length coder of DIBs: whole-DIB recoding between no coding, RLE8
// and RLE4, one row at a time through a line buffer, and the repair of DIBs
// whose rows are not padded to 4 bytes.
//
// The coder works on a row's packed bytes: it also RLE8-codes 1-bit and 4-bit
// rows byte by byte, and its RLE4 coder finds runs of equal bytes (pixel
// pairs), not of single pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/dib.h"
#include "platform/message.h"
#include "platform/result.h"

namespace hm {

enum : int { kRleNone = 0, kRle8 = 1, kRle4 = 2 };

// A new DIB with the pixels of `source` in coding `target` (0 none, 1 RLE8,
// 2 RLE4). The source is left unchanged. Fails with 8204 or 8246.
Result<Dib> RLE_Recode(const Dib& source, int target);

// The same, from a header and color table and a separate pixel stream (the
// coded bytes of a file, read in place).
Result<Dib> RLE_RecodeParts(std::span<const std::uint8_t> headerAndTable, std::span<const std::uint8_t> pixels,
                            int target);

// Decodes one row of coding `coding` from `source` into `line` (rowBytes
// long). Returns the source bytes consumed, or 0 when a run would pass the end
// of the row. Any other coding leaves the line alone and returns rowBytes.
std::size_t RLE_DecodeRow(std::span<const std::uint8_t> source, std::span<std::uint8_t> line, int coding,
                          std::size_t rowBytes);

// Appends the coding of one row to `destination` and returns the bytes
// written. `length` is the row's byte count for RLE8 and none, its pixel count
// for RLE4.
std::size_t RLE_EncodeRow(std::vector<std::uint8_t>& destination, std::span<const std::uint8_t> line, int target,
                          std::size_t length);

// Appends the end-of-bitmap mark (0, 1) for a coded target; returns its size.
std::size_t RLE_EndOfBitmap(std::vector<std::uint8_t>& destination, int target);

// Repairs an uncompressed DIB whose rows are packed tighter than 4 bytes, or
// whose biSizeImage disagrees with its rows. Returns the repaired DIB (the
// same block when nothing was wrong), or why not. A repair that moved rows
// adds the warning 8227 to `notes`.
Result<Dib> DIB_FixAlignment(Dib dib, std::vector<Message>* notes = nullptr);

}  // namespace hm
