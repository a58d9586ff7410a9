// PNG files through libpng. Every color type and bit depth is read:
// palette images keep their palette (1-bit as 1-bit, 2- and 4-bit as 4-bit,
// 8-bit as 8-bit), gray images become gray palette images of the same kind,
// truecolor images 24-bit; 16-bit samples are scaled to 8, alpha and tRNS
// transparency are dropped and the colors shown as stored. Images are written
// at their own depth: gray when the palette is the gray ramp of the depth (or,
// at 8 bits, any set of grays), else a palette of the DIB's colors; 24-bit
// DIBs as 8-bit RGB.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codecs/codec.h"

namespace hm {

// What a PNG's header says, for the load record.
struct PngInfo {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0;   // per sample: 1, 2, 4, 8 or 16
    int colorType = 0;  // as the file numbers it (0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA)
    bool interlaced = false;
    int channels = 0;
};

// Called with the number of picture rows decoded so far (top down).
using PngProgress = std::function<void(std::uint32_t rowsDone, std::uint32_t rows)>;

// The eight bytes every PNG begins with.
bool PNG_HasSignature(std::span<const std::uint8_t> bytes);

// Decodes a whole PNG held in memory.
Result<Dib> PNG_Decode(std::span<const std::uint8_t> bytes, PngInfo* info = nullptr,
                       const PngProgress& progress = nullptr);
// Encodes a DIB (validated by the caller or made by DIB_Create) at zlib
// level 0 (stored) to 9 (smallest).
Result<std::vector<std::uint8_t>> PNG_Encode(const Dib& dib, int level);

// The zlib level the writer uses: `asked` when it is 0..9 (a save's
// pngLevel, as the command line's --compress 0..9 sets it), else
// "compression" in the profile section [Tintor.PNG], else 6.
int PNG_CompressionLevel(int asked = -1);

Result<Dib> PNG_Read(std::span<const std::uint8_t> bytes, LoadContext& ctx);
Result<void> PNG_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
