#include "codecs/tga.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codecs/codec.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"

namespace hm {

namespace {

constexpr std::size_t kHeaderSize = 18;
constexpr std::uint8_t kTopDown = 0x20;
constexpr std::uint8_t kRightToLeft = 0x10;
constexpr std::uint8_t kRunBit = 0x80;
constexpr std::uint32_t kMaxPacket = 128;

struct Header {
    std::uint8_t idLength = 0, mapType = 0, type = 0;
    std::uint16_t mapOrigin = 0, mapLength = 0;
    std::uint8_t mapEntryBits = 0;
    std::uint16_t width = 0, height = 0;
    std::uint8_t depth = 0, descriptor = 0;
};

bool isPixelDepth(std::uint8_t d) { return d == 8 || d == 15 || d == 16 || d == 24 || d == 32; }

// The 5-5-5 word, each channel widened by repeating its top bits so that
// the full level 31 is white (255), as every other reader shows it.
std::uint8_t widen5(unsigned v) { return std::uint8_t((v << 3) | (v >> 2)); }
Rgb rgbFrom555(std::uint16_t w) { return {widen5((w >> 10) & 31), widen5((w >> 5) & 31), widen5(w & 31)}; }

// A run-length packet may continue from one row into the next; what is left
// of it is carried over.
struct Packets {
    std::uint32_t left = 0;
    bool run = false;
    std::array<std::uint8_t, 4> value{};
};

Result<void> readRleRow(ByteReader& in, std::span<std::uint8_t> row, std::uint32_t width, std::uint32_t bpp,
                        Packets& p) {
    std::uint32_t x = 0;
    while (x < width) {
        if (p.left == 0) {
            const std::uint8_t h = in.u8();
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            p.run = h & kRunBit;
            p.left = (h & 0x7F) + 1u;
            if (p.run) {
                auto v = in.bytes(bpp);
                if (v.empty()) return fail(kMsgFmtIncomplete);
                std::memcpy(p.value.data(), v.data(), bpp);
            }
        }
        const std::uint32_t take = std::min(p.left, width - x);
        if (p.run) {
            for (std::uint32_t i = 0; i < take; ++i) std::memcpy(&row[std::size_t(x + i) * bpp], p.value.data(), bpp);
        } else {
            auto v = in.bytes(std::size_t(take) * bpp);
            if (v.empty()) return fail(kMsgFmtIncomplete);
            std::copy(v.begin(), v.end(), row.begin() + std::ptrdiff_t(x) * bpp);
        }
        p.left -= take;
        x += take;
    }
    return {};
}

Result<Dib> readTga(std::span<const std::uint8_t> file, LoadContext& ctx) {
    if (file.size() < kHeaderSize) return fail(kMsgFmtIncomplete);
    ByteReader in(file);
    Header h;
    h.idLength = in.u8();
    h.mapType = in.u8();
    h.type = in.u8();
    h.mapOrigin = in.u16le();
    h.mapLength = in.u16le();
    h.mapEntryBits = in.u8();
    in.u16le();
    in.u16le();
    h.width = in.u16le();
    h.height = in.u16le();
    h.depth = in.u8();
    h.descriptor = in.u8();

    if (h.depth == 64) return fail(kMsgTga64BitUnsupported);
    if (h.depth == 8 && h.mapLength > 256) return fail(kMsgTgaTooManyMapEntries);
    const bool rle = h.type > 8;
    // Black-and-white files (as GraphicsMagick and Pillow write them): one
    // bit a pixel, rows padded to a byte, 1 white. Coded ones no reader
    // agrees on and are refused.
    const bool bilevel = h.depth == 1 && h.type == 3 && h.mapLength == 0;
    if (h.mapEntryBits != 0 && !isPixelDepth(h.depth)) return fail(kMsgFmtBadHeader);
    // Depths nothing writes would load as a black picture.
    if ((!isPixelDepth(h.depth) && !bilevel) || h.width == 0 || h.height == 0) return fail(kMsgFmtBadHeader);
    int base = rle ? h.type - 8 : h.type;
    if (base != 1 && base != 2 && base != 3) return fail(kMsgFmtBadHeader);
    // A gray file that carries a color map is read through its map.
    if (base == 3 && h.mapLength != 0) base = 1;
    const bool mapped = base == 1, gray = base == 3;
    const bool hasMap = h.mapType == 1 && h.mapLength != 0;
    // Color-mapped pixels are read as bytes into an 8-bit image; gray pixels
    // are a level, or a level and an alpha byte.
    if (mapped && h.depth != 8) return fail(kMsgFmtBadHeader);
    if (gray && h.depth != 8 && h.depth != 16 && !bilevel) return fail(kMsgFmtBadHeader);
    // Map entries are 5-5-5 words, BGR triples or quads, or (netpbm's maps
    // of a gray picture) single levels.
    if (hasMap && h.mapEntryBits != 8 && h.mapEntryBits != 15 && h.mapEntryBits != 16 && h.mapEntryBits != 24 && h.mapEntryBits != 32)
        return fail(kMsgFmtBadHeader);

    if (!in.skip(h.idLength)) return fail(kMsgFmtIncomplete);
    std::array<Rgb, 256> map{};
    if (hasMap) {
        const std::size_t entryBytes = (h.mapEntryBits + 7u) / 8u;
        auto raw = in.bytes(entryBytes * h.mapLength);
        if (raw.empty()) return fail(kMsgFmtIncomplete);
        if (mapped) {
            for (std::uint32_t k = 0; k < h.mapLength && h.mapOrigin + k < 256; ++k) {
                const std::uint8_t* e = raw.data() + k * entryBytes;
                map[h.mapOrigin + k] = entryBytes == 1   ? Rgb{e[0], e[0], e[0]}
                                       : entryBytes == 2 ? rgbFrom555(loadU16le(e))
                                                         : Rgb{e[2], e[1], e[0]};
            }
        }
    }

    const std::uint16_t bits = bilevel ? 1 : mapped || gray ? 8 : 24;
    const std::uint32_t bpp = (h.depth + 7u) / 8u;
    const std::uint32_t rowBytes = bilevel ? (std::uint32_t(h.width) + 7u) / 8u : std::uint32_t(h.width) * bpp;
    const std::uint32_t width = h.width, height = h.height;
    const std::uint64_t pixels = std::uint64_t(width) * height;
    // What the header claims against what the file can hold: raw pixels are
    // all there, and a packet of one header and one pixel yields at most 128.
    const std::uint64_t room = in.remaining();
    if (rle ? pixels > room / (1 + bpp) * kMaxPacket + kMaxPacket : std::uint64_t(rowBytes) * height > room)
        return fail(kMsgFmtIncomplete);

    Result<Dib> made = DIB_CreateForLoad(ctx, width, height, bits, bits == 8 ? 256 : bits == 1 ? 2 : 0);
    if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtOutOfMemory));
    Dib dib = made.take();
    ctx.describe({.planes = 1, .gray = gray ? 1 : 0, .compressed = rle ? 1 : 0,
                  .bits = h.depth, .type = kLdiTypeRaster, .version = 0, .creator = kMsgCreatorIbmPc});
    if (bilevel) {
        dib.setColor(0, {0, 0, 0});
        dib.setColor(1, {255, 255, 255});
    } else if (gray) {
        for (std::uint32_t i = 0; i < 256; ++i) dib.setColor(i, {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    } else if (mapped) {
        for (std::uint32_t i = 0; i < 256; ++i) dib.setColor(i, map[i]);
    }

    std::vector<std::uint8_t> buffer(std::size_t(rowBytes) + 4, 0);
    const bool topDown = h.descriptor & kTopDown;
    const bool mirrored = h.descriptor & kRightToLeft;
    ctx.setSteps(0, int(height));
    Packets packets;
    // Pixels already as the bitmap keeps them go straight into its rows.
    const bool direct = !mirrored && (bits == 8 ? bpp == 1 : bpp == 3);
    for (std::uint32_t i = 0; i < height; ++i) {
        if (i % 16 == 1 || i == height - 1) ctx.progress(int(i + 1));
        if (direct) {
            std::span<std::uint8_t> row = dib.row(topDown ? height - 1 - i : i);
            if (rle) {
                HM_TRY(readRleRow(in, row, width, bpp, packets));
            } else {
                auto raw = in.bytes(std::size_t(width) * bpp);
                if (raw.empty()) return fail(kMsgFmtIncomplete);
                std::copy(raw.begin(), raw.end(), row.begin());
            }
            continue;
        }
        if (rle) {
            HM_TRY(readRleRow(in, buffer, width, bpp, packets));
        } else {
            auto raw = in.bytes(rowBytes);
            if (raw.empty()) return fail(kMsgFmtIncomplete);
            std::memcpy(buffer.data(), raw.data(), raw.size());
        }
        std::span<std::uint8_t> row = dib.row(topDown ? height - 1 - i : i);
        const std::uint8_t* s = buffer.data();
        if (bilevel) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t at = mirrored ? width - 1 - x : x;
                if ((s[x >> 3] >> (7 - (x & 7))) & 1) row[at >> 3] |= std::uint8_t(0x80 >> (at & 7));
            }
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x, s += bpp) {
            const std::uint32_t at = mirrored ? width - 1 - x : x;
            if (bits == 8) {
                // The first byte is the index or level; a gray file's second
                // byte is alpha and is dropped.
                row[at] = s[0];
            } else if (bpp == 2) {
                const Rgb c = rgbFrom555(loadU16le(s));
                row[3 * at] = c.b;
                row[3 * at + 1] = c.g;
                row[3 * at + 2] = c.r;
            } else {
                row[3 * at] = s[0];
                row[3 * at + 1] = s[1];
                row[3 * at + 2] = s[2];
            }
        }
    }
    if (packets.left != 0) {
        if (!ctx.ask(LoadQuestion{kMsgContinueLoading})) return fail(0);
    }
    return dib;
}

// One row of source pixels as the writer reads them: an index byte, or the
// three bytes blue, green, red.
struct SourceRow {
    std::span<const std::uint8_t> data;
    std::uint32_t size;  // bytes per pixel: 1 or 3
};

// The most bytes one row can take: a packet header per pixel at worst (runs
// of two cost a header and one pixel), and four bytes a pixel.
std::size_t rowRoom(std::uint32_t width) { return std::size_t(width) * 5 + 16; }

// Writes `count` pixels from `p` at the file's depth; returns the end.
std::uint8_t* putPixels(const std::uint8_t* p, std::uint32_t count, std::uint32_t size, std::uint8_t depth,
                        std::uint8_t* o) {
    switch (depth) {
        case 8:
        case 24: {
            const std::size_t n = std::size_t(count) * size;
            std::memcpy(o, p, n);
            return o + n;
        }
        case 16:
            for (std::uint32_t i = 0; i < count; ++i, p += 3, o += 2)
                storeU16le(o, std::uint16_t((p[2] >> 3) << 10 | (p[1] >> 3) << 5 | (p[0] >> 3)));
            return o;
        default:
            for (std::uint32_t i = 0; i < count; ++i, p += 3, o += 4) {
                std::memcpy(o, p, 3);
                o[3] = 0;
            }
            return o;
    }
}

template <std::uint32_t Size>
bool samePixel(const std::uint8_t* a, const std::uint8_t* b) {
    if constexpr (Size == 1) {
        return *a == *b;
    } else {
        std::uint16_t x, y;
        std::memcpy(&x, a, 2);
        std::memcpy(&y, b, 2);
        return x == y && a[2] == b[2];
    }
}

// Packets never cross a row: runs of two or more equal pixels, raw packets
// for the rest, each of at most 128 pixels. `o` has rowRoom(width) bytes.
template <std::uint32_t Size>
std::uint8_t* encodeRow(const std::uint8_t* row, std::uint32_t width, std::uint8_t depth, std::uint8_t* o) {
    auto at = [row](std::uint32_t i) { return row + std::size_t(i) * Size; };
    std::uint32_t p = 0, n = width;
    while (n > 0) {
        if (n <= 2) {
            *o++ = std::uint8_t(n - 1);
            return putPixels(at(p), n, Size, depth, o);
        }
        std::uint32_t count;
        if (samePixel<Size>(at(p), at(p + 1))) {
            count = 2;
            while (count < n && count < kMaxPacket && samePixel<Size>(at(p + count), at(p + count - 1))) ++count;
            *o++ = std::uint8_t(kRunBit | (count - 1));
            o = putPixels(at(p), 1, Size, depth, o);
        } else {
            count = 1;
            while (n - count > 1 && count < kMaxPacket) {
                if (samePixel<Size>(at(p + count), at(p + count + 1))) break;
                ++count;
            }
            if (n - count == 1 && count < kMaxPacket) ++count;
            *o++ = std::uint8_t(count - 1);
            o = putPixels(at(p), count, Size, depth, o);
        }
        p += count;
        n -= count;
    }
    return o;
}

}  // namespace

Result<Dib> TGA_Read(std::span<const std::uint8_t> file, LoadContext& ctx) { return readTga(file, ctx); }

Result<void> TGA_Write(const std::string& path, const Dib& dib, const SaveOptions& options) {
    const int isColor = options.isColor;
    const int compressed = options.compressed;
    const int bitDepth = options.bitDepth;
    if (!DIB_Validate(dib.span()) || dib.width() > 0xFFFF || dib.height() > 0xFFFF) {
        return fail(kMsgIllegalImage);
    }
    const std::uint16_t bits = dib.bitCount();
    const bool palette = bits <= 8;
    // Pixels of a palette image are written as index bytes; a true-color
    // image at the requested size.
    const std::uint8_t depth = palette ? 8 : bitDepth == 16 || bitDepth == 32 ? std::uint8_t(bitDepth) : 24;
    const std::uint32_t width = dib.width(), height = dib.height();

    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    // A gray file is only written for a palette image: gray true-color
    // pixels have no meaning in the format.
    std::uint8_t type = palette ? (isColor ? 1 : 3) : 2;
    if (compressed) type += 8;
    std::uint8_t header[kHeaderSize] = {};
    header[1] = palette ? 1 : 0;
    header[2] = type;
    storeU16le(header + 5, palette ? 256 : 0);
    header[7] = 24;
    storeU16le(header + 12, std::uint16_t(width));
    storeU16le(header + 14, std::uint16_t(height));
    header[16] = depth;
    if (!out.write(header, kHeaderSize)) {
        return out.failure(kMsgCannotWriteHeader);
    }
    if (palette) {
        const std::uint32_t have = std::min(dib.numColors(), 256u);
        std::uint8_t map[256 * 3] = {};
        for (std::uint32_t i = 0; i < have; ++i) {
            const Rgb c = dib.color(i);
            map[3 * i] = c.b;
            map[3 * i + 1] = c.g;
            map[3 * i + 2] = c.r;
        }
        if (!out.write(map, sizeof map)) {
            return out.failure(kMsgCannotWriteFileToDisk);
        }
    }

    std::vector<std::uint8_t> indices(palette ? width : 0);
    std::vector<std::uint8_t> coded(rowRoom(width));
    for (std::uint32_t y = 0; y < height; ++y) {
        std::span<const std::uint8_t> row = dib.row(y);
        SourceRow src{row, palette ? 1u : 3u};
        if (palette && bits < 8) {
            for (std::uint32_t x = 0; x < width; ++x)
                indices[x] = std::uint8_t(bits == 4 ? ((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4)
                                                    : (row[x >> 3] >> (7 - (x & 7))) & 1);
            src.data = indices;
        }
        std::span<const std::uint8_t> bytes;
        if (compressed) {
            std::uint8_t* end = src.size == 1 ? encodeRow<1>(src.data.data(), width, depth, coded.data())
                                              : encodeRow<3>(src.data.data(), width, depth, coded.data());
            bytes = {coded.data(), end};
        } else if (depth == 8 * src.size) {
            bytes = src.data.first(std::size_t(width) * src.size);
        } else {
            bytes = {coded.data(), putPixels(src.data.data(), width, src.size, depth, coded.data())};
        }
        if (!out.write(bytes.data(), bytes.size())) {
            return out.failure(compressed ? kMsgCannotWriteFileToDisk : kMsgFmtCannotWrite);
        }
    }
    if (!out.commit()) {
        return out.failure(kMsgCannotWriteFileToDisk);
    }
    return {};
}

}  // namespace hm
