// netpbm files: PBM, PGM and PPM in their plain (text) and raw forms, and
// PAM. Every kind is read by one reader, whatever the file's name: bitmaps
// become 1-bit black and white, gray maps 8-bit gray, pixel maps 24-bit;
// samples of any maxval are scaled to 0..255 (rounded), and a PAM's alpha
// channel is dropped. The writers write maxval 255 (1 for bitmaps), in the
// raw forms unless "plain" is 1 in the profile section [Tintor.PNM].
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codecs/codec.h"

namespace hm {

enum class PnmKind {
    Pbm,     // P4: black where the pixel's color is darker than middle gray
    Pgm,     // P5: the luminance of each pixel
    Ppm,     // P6: red, green, blue
    Pam,     // P7: BLACKANDWHITE, GRAYSCALE or RGB, as the image is
    Natural  // PBM, PGM or PPM, as the image is
};

// "P1" to "P7" followed by white space.
bool PNM_HasSignature(std::span<const std::uint8_t> bytes);

// Called with the number of picture rows decoded so far (top down).
using PnmProgress = std::function<void(std::uint32_t rowsDone, std::uint32_t rows)>;

Result<Dib> PNM_Decode(std::span<const std::uint8_t> bytes, const PnmProgress& progress = nullptr);
// Encodes a DIB (validated by the caller or made by DIB_Create); `plain`
// asks for the text forms P1, P2 and P3 (PAM has none).
Result<std::vector<std::uint8_t>> PNM_Encode(const Dib& dib, PnmKind kind, bool plain = false);

Result<Dib> PNM_Read(std::span<const std::uint8_t> bytes, LoadContext& ctx);
Result<void> PBM_Write(const std::string& path, const Dib& dib, const SaveOptions& options);
Result<void> PGM_Write(const std::string& path, const Dib& dib, const SaveOptions& options);
Result<void> PPM_Write(const std::string& path, const Dib& dib, const SaveOptions& options);
Result<void> PNM_Write(const std::string& path, const Dib& dib, const SaveOptions& options);
Result<void> PAM_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
