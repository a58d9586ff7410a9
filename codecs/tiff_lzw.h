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

// Bytes TIF_LzwDecodeStrip uses before `out` (for the strings of one byte),
// and may write past the `n` it is asked for (its copies go a word at a time).
constexpr std::size_t kLzwDecodeLead = 256;
constexpr std::size_t kLzwDecodeSlack = 16;

// Decodes the first `n` bytes a strip's codes make into `out`, which has
// kLzwDecodeLead bytes of room before it and kLzwDecodeSlack after the n. True
// when it read them exactly as libtiff reads them, without a word from
// libtiff: the strip starts with a clear code, every code is in the table or
// the one string it adds next, and the codes make n bytes before the data or
// an end code ends them. Anything else (and the bit-reversed codes of the
// oldest writers, which libtiff tells by the strip's first two bytes) gives
// false with `out` undefined: the caller then leaves the strip to libtiff,
// which says what is wrong with it.
bool TIF_LzwDecodeStrip(std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t n);

}  // namespace hm
