// PackBits strips as TIFF files hold them: a header byte n, then n + 1 bytes
// taken as they are (n of 0 to 127) or one byte repeated 1 - n times (n of
// -1 to -127); -128 is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hm {

// Bytes the decoders may write past the rows they are asked for.
constexpr std::size_t kPackBitsSlack = 16;

// Decodes `rows` rows of `rowBytes` bytes each from one strip into `out`
// (the rows back to back, kPackBitsSlack bytes of room after them), as libtiff reads the strip row by row: a run or a
// literal that reaches past the end of a row is cut there, and the bytes of
// the literal past the cut are read as the next headers. False when the data
// ends before the last row is full (libtiff then reports the strip); `out`
// is undefined then.
bool TIF_PackBitsDecodeStrip(std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t rowBytes,
                             std::size_t rows);

// One row of such a strip: decodes `rowBytes` bytes from `at` (which moves on
// past what the row used, up to `end`) into `out`, which has kPackBitsSlack
// bytes of room after the row. False as above.
bool TIF_PackBitsDecodeRow(const std::uint8_t*& at, const std::uint8_t* end, std::uint8_t* out,
                           std::size_t rowBytes);

}  // namespace hm
