#include "formats/content.h"

#include <cstring>

#include "codecs/png.h"
#include "codecs/pnm.h"
#include "formats/registry.h"

namespace hm {

namespace {

bool startsWith(std::span<const std::uint8_t> b, const char* magic, std::size_t n) {
    return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
}

// A PCX header has only a one-byte mark; its version, encoding and bits per
// pixel must also be ones that PCX writers use.
bool looksLikePcx(std::span<const std::uint8_t> b) {
    if (b.size() < 128 || b[0] != 0x0A) return false;
    const std::uint8_t version = b[1], encoding = b[2], bits = b[3];
    return (version == 0 || (version >= 2 && version <= 5)) && encoding <= 1 &&
           (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

}  // namespace

int FMT_FindByContent(std::span<const std::uint8_t> b) {
    // Longest signatures first; PCX, the weakest, last.
    if (PNG_HasSignature(b)) return kFmtPng;
    if (startsWith(b, "GIF87a", 6) || startsWith(b, "GIF89a", 6)) return kFmtGif;
    if (startsWith(b, "II*\0", 4) || startsWith(b, "MM\0*", 4)) return kFmtTif;
    if (startsWith(b, "\xFF\xD8\xFF", 3)) return FMT_FindByExtension("JPG");
    if (startsWith(b, "BM", 2) && b.size() >= 14) return kFmtBmp;
    if (PNM_HasSignature(b)) return kFmtPnm;
    if (looksLikePcx(b)) return kFmtPcx;
    return -1;
}

}  // namespace hm
