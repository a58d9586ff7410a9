// Super Video Windows frame-grabber files: 7-bit luminance per pixel and two
// chroma values shared by each group of four pixels, read as 24-bit RGB.
#pragma once

#include <cstdint>

#include "codecs/codec.h"

namespace hm {

Result<Dib> SVW_Read(std::span<const std::uint8_t> file, LoadContext& ctx);

// One group of four 16-bit words into four pixels of blue, green, red.
// `count` (1 to 4) is how many of the words the file holds: a row whose width
// is not a multiple of 4 ends in a short group, whose missing words count as 0.
void SVW_DecodeGroup(const std::uint16_t* words, int count, std::uint8_t* bgr);

}  // namespace hm
