// CEG encoding and decoding. The CEG display shows an 8-bit frame buffer in
// which some codes are base colors from the palette and others mix the
// neighbouring base colors, so 256 entries show thousands of colors. An
// image window holding a CEG conversion keeps the decoded RGB image as its
// image and the encoded 8-bit image as its companion.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "image/dib.h"

namespace hm {


enum : int {
    kCegMode700 = 253,    // 16 base colors, 8 mix levels, two registers
    kCegMode2048 = 5,     // as 253, choosing between two candidates per pixel
    kCegMode1 = 1,        // decode only
    kCegMode9 = 9,        // neither encoded nor decoded
    kCegMode7000 = 13,    // 224 fixed base colors, 32 mix levels
    kCegMode700000 = 15,  // adaptive palette loaded inside the pixel stream
};

// Linear palette values as the decoder holds them; mode 15 reloads entries.
using CegPalette = std::array<Rgb, 256>;

// One mode's encoder: prepared once per image, then fed rows of (red, green,
// blue) display values from the top of the picture down.
class CegEncoder {
public:
    virtual ~CegEncoder() = default;
    // Writes the mode's base colors into the encoded table (256 RGBQUADs);
    // false after reporting when memory runs out.
    virtual bool start(int width, int height, bool dither, std::uint8_t* encodedTable) = 0;
    // `rgb` holds width triples (it may be changed); `codes` receives the
    // encoded row (CEG_EncodedWidth bytes).
    virtual void encodeRow(std::span<std::uint8_t> rgb, std::span<std::uint8_t> codes) = 0;
};

// One row of the mode table.
struct CegModeRow {
    int mode;
    std::unique_ptr<CegEncoder> (*makeEncoder)();  // null: the mode is not encoded
    // Decodes one row of codes into blue, green, red triples (3 * codes.size()).
    void (*decodeRow)(CegPalette& palette, std::span<const std::uint8_t> codes, std::span<std::uint8_t> bgr);
};

// The row of `mode`; a mode not in the table is treated as mode 5.
const CegModeRow& CEG_ModeRow(int mode);
int CEG_EncodedWidth(int mode, int width);

// The encoders (in ceg_encoders.cpp).
std::unique_ptr<CegEncoder> CEG_MakeEncoder253();
std::unique_ptr<CegEncoder> CEG_MakeEncoder5();
std::unique_ptr<CegEncoder> CEG_MakeEncoder13();
std::unique_ptr<CegEncoder> CEG_MakeEncoder15();
// The table path of mode 253 for an 8-bit source without dither.
Result<Dib> CEG_Encode253Fast(const Dib& source);

// A new encoded DIB (8 bits, 256 entries, biClrImportant = mode), or a null
// DIB after a report.
Result<Dib> CEG_Encode(const Dib& source, int mode, int dither);
// The 24-bit image the CEG display would show, or a null DIB after a report.
Result<Dib> CEG_Decode(const Dib& encoded, int mode);
// 1 when the DIB is 8-bit and adjacent pixels always differ in bit 4.
int CEG_IsEncoded(const Dib& dib);
// The decoder palette of an encoded DIB's color table.
CegPalette CEG_PaletteOf(const Dib& encoded);

}  // namespace hm
