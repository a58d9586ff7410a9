// The LZW coding of TIFF strips: codes 9 to 12 bits wide, most significant
// bit first, the width growing one code early, a clear code at the start of
// each strip and whenever the table fills or the compression ratio stops
// improving. The bytes are those libtiff's own coder writes for the same
// strip, so a file saved through either is the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hm {

// Codes one strip (its rows back to back, as the file holds them) with a
// fresh table into `out`, which has room for TIF_LzwBound(strip.size())
// bytes; returns how many it holds, the end code the last.
std::size_t TIF_LzwEncodeStrip(std::span<const std::uint8_t> strip, std::uint8_t* out);

// The room TIF_LzwEncodeStrip needs for a strip of `n` bytes.
std::size_t TIF_LzwBound(std::size_t n);

}  // namespace hm
