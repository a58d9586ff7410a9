// The LZW and PackBits strips of a TIFF file decoded by the program's own
// decoders (codecs/tiff_lzw.h, codecs/tiff_packbits.h) rather than libtiff's:
// the strips come straight from the file's bytes and only those the decoders
// can vouch for are taken. A damaged strip, or a layout they do not cover, is
// left to libtiff, which reads it (and reports what is wrong) as it always has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <tiffio.h>

namespace hm {

// Takes row `v` of the image (the top row 0) as its scanline's bytes.
using TiffRowStore = std::function<void(std::uint32_t v, const std::uint8_t* samples)>;

// Decodes the strips of an image of one plane of 1 to 8-bit samples (LZW,
// with or without the horizontal predictor, or PackBits, in either fill
// order), each row of `scan` bytes handed to `store` with the predictor
// undone. Returns one flag per row, 1 where the row was stored; empty when
// no strip was taken.
std::vector<std::uint8_t> TIF_DecodeOwnStrips(TIFF* tif, std::span<const std::uint8_t> file, std::size_t scan,
                                              std::uint32_t h, const TiffRowStore& store);

// Pixels of 8-bit red, green and blue stored as the DIB's blue, green, red.
void TIF_RgbToBgr(const std::uint8_t* rgb, std::uint8_t* bgr, std::size_t pixels);

}  // namespace hm
