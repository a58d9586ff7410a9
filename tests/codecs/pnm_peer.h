// Reading files back through a netpbm converter (rasttopnm, sgitopnm), so
// tests can show that what we write is what other programs read.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace hm::test {

// The shell does the lookup, so the answer holds for the same PATH that later std::system calls
// use.
inline bool toolAvailable(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A binary PBM, PGM or PPM (maxval 255 or 1) as 8-bit RGB.
inline std::optional<RgbImage> parsePnm(const std::vector<std::uint8_t>& f) {
    // Read position shared by both lambdas; each leaves it on the first byte it did not use.
    std::size_t p = 0;
    auto skipSpace = [&] {
        // Loops because a comment may be followed by more space or another comment. The newline
        // ending a comment is taken as space on the next pass.
        for (;;) {
            while (p < f.size() && std::isspace(f[p])) ++p;
            if (p < f.size() && f[p] == '#') {
                while (p < f.size() && f[p] != '\n') ++p;
                continue;
            }
            return;
        }
    };
    auto number = [&]() -> long {
        skipSpace();
        long v = 0;
        bool any = false;
        while (p < f.size() && std::isdigit(f[p])) {
            v = v * 10 + (f[p++] - '0');
            any = true;
        }
        // -1 stands for "no digits here", which the size and maxval checks below turn into a
        // failure.
        return any ? v : -1;
    };
    if (f.size() < 2 || f[0] != 'P') return std::nullopt;
    const char kind = char(f[1]);
    p = 2;
    RgbImage img;
    img.width = int(number());
    img.height = int(number());
    // A PBM header has no maxval; asking for one would read into the pixels.
    long maxval = kind == '4' ? 1 : number();
    if (img.width <= 0 || img.height <= 0 || maxval != (kind == '4' ? 1 : 255)) return std::nullopt;
    // Exactly one byte: skipSpace here would also swallow pixel bytes that happen to equal a space
    // or newline.
    ++p;  // the single white space before the raster
    img.rgb.resize(std::size_t(img.width) * std::size_t(img.height) * 3);
    const std::size_t w = std::size_t(img.width);
    for (std::size_t y = 0; y < std::size_t(img.height); ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t r, g, b;
            if (kind == '4') {
                // PBM rows start on a byte, leftmost pixel in the high bit. With w = 41 a row
                // takes 6 bytes, and x = 10 is bit 5 of its second byte. A set bit is black.
                std::size_t at = p + y * ((w + 7) / 8) + x / 8;
                if (at >= f.size()) return std::nullopt;
                r = g = b = (f[at] >> (7 - x % 8)) & 1 ? 0 : 255;
            } else if (kind == '5') {
                std::size_t at = p + y * w + x;
                if (at >= f.size()) return std::nullopt;
                r = g = b = f[at];
            } else if (kind == '6') {
                std::size_t at = p + 3 * (y * w + x);
                if (at + 2 >= f.size()) return std::nullopt;
                r = f[at], g = f[at + 1], b = f[at + 2];
            } else {
                // Plain kinds end here, since only raw pixels are read.
                return std::nullopt;
            }
            std::uint8_t* o = img.rgb.data() + 3 * (y * w + x);
            o[0] = r, o[1] = g, o[2] = b;
        }
    return img;
}

// Runs `tool file > out` and reads what it wrote.
inline std::optional<RgbImage> readWithTool(const std::string& tool, const std::string& file, const TempDir& tmp) {
    const std::string out = tmp.file("peer.pnm");
    const std::string cmd = tool + " '" + file + "' > '" + out + "' 2>/dev/null";
    // The output name is the same on each call, so a later call in the same TempDir overwrites it.
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return parsePnm(readFile(out));
}

}  // namespace hm::test
