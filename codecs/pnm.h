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

#include "image/dib.h"
#include "platform/result.h"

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

int PNM_Load(const char* path, Dib* phDib);
int PBM_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);
int PGM_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);
int PPM_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);
int PNM_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);
int PAM_Save(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);

}  // namespace hm
