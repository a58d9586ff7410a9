#include "codecs/bmp.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "codecs/codec.h"
#include "codecs/png.h"
#include "image/rle.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"

namespace hm {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint16_t kBmMagic = 0x4D42;
// Pixels that are a whole JPEG or PNG stream.
constexpr std::uint32_t kBiJpeg = 4, kBiPng = 5;
// A run-length stream that claims to expand beyond this many times its own
// size (and beyond a plain 64 MiB) is not believed.
constexpr std::uint64_t kRleMaxExpansion = 128;
constexpr std::uint64_t kPlausibleSlack = std::uint64_t(64) << 20;
// The pixels of a plain file are copied this many bytes at a time.
constexpr std::size_t kCopySlice = std::size_t(1) << 20;

struct Masks {
    std::uint32_t mask[3] = {0, 0, 0};  // red, green, blue
};

// One channel extracted by a bit mask and widened to 8 bits by repeating its bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    std::uint8_t get(std::uint32_t v) const {
        if (bits == 0) return 0;
        std::uint32_t c = (v & mask) >> shift;
        if (bits >= 8) return std::uint8_t(c >> (bits - 8));
        std::uint32_t out = 0;
        int have = 0;
        while (have < 8) {
            out = (out << bits) | c;
            have += bits;
        }
        return std::uint8_t(out >> (have - 8));
    }
    static Channel of(std::uint32_t mask) {
        Channel ch;
        ch.mask = mask;
        if (mask == 0) return ch;
        while (!((mask >> ch.shift) & 1)) ++ch.shift;
        std::uint32_t m = mask >> ch.shift;
        while (m & 1) {
            ++ch.bits;
            m >>= 1;
        }
        return ch;
    }
};

// The files the classic reader knows: the 40- and 12-byte headers, 1, 4, 8 or
// 24 bits, rows bottom-up, uncompressed or run-length coded.
// Run-length coded files with a larger header (V4, V5) are read the same way.
bool isClassic(std::uint32_t headerSize, const DibHeader& h) {
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24) return false;
    if (h.biHeight <= 0) return false;
    if (headerSize == 12) return true;
    // A table longer than the depth can index is read by the general path.
    if (h.biBitCount <= 8 && h.biClrUsed > (1u << h.biBitCount)) return false;
    const bool rle = (h.biCompression == kBiRle8 || h.biCompression == kBiRle4) && h.biBitCount <= 8;
    if (headerSize == 40) return h.biCompression == kBiRgb || rle;
    return headerSize > 40 && rle;
}

// The DIB of an uncompressed file: the header, the table and the pixels, the
// rows the file lacks zero. The block is allocated (progress step 2) from
// zero pages and first touched by the copy, which goes a slice at a time
// (progress step 3 at its end), so that a big image's load keeps the front
// end alive.
Result<Dib> plainDib(LoadContext& ctx, const DibHeader& h, const std::vector<std::uint8_t>& table,
                     std::span<const std::uint8_t> pixels) {
    const std::uint64_t total = kDibHeaderSize + table.size() + std::uint64_t(h.biSizeImage);
    if (total > kMaxDibBytes) return fail(kMsgNoMemoryToLoad);
    Dib dib = Dib::allocate(total);
    if (!dib) return fail(kMsgNoMemoryToLoad);
    h.write(dib.data());
    if (!table.empty()) std::memcpy(dib.data() + kDibHeaderSize, table.data(), table.size());
    ctx.progress(2);
    std::uint8_t* to = dib.data() + kDibHeaderSize + table.size();
    const std::size_t have = std::min<std::size_t>(pixels.size(), std::size_t(h.biSizeImage));
    for (std::size_t at = 0; at < have; at += kCopySlice) {
        const std::size_t n = std::min(kCopySlice, have - at);
        std::memcpy(to + at, pixels.data() + at, n);
        ctx.busy();
    }
    ctx.progress(3);
    return dib;
}

Result<Dib> readClassic(LoadContext& ctx, ByteReader& in, std::size_t start, std::uint32_t offBits, std::uint32_t headerSize,
                        DibHeader h) {
    const bool core = headerSize == 12;
    std::uint32_t colors = DIB_NumColors(h);
    if (core) {
        DibHeader w;
        w.biWidth = h.biWidth;
        w.biHeight = h.biHeight;
        w.biPlanes = h.biPlanes;
        w.biBitCount = h.biBitCount;
        w.biClrUsed = colors;
        h = w;
    }
    if (h.biWidth <= 0) return fail(kMsgNotDib);
    if (h.biBitCount < 24 && colors > (1u << h.biBitCount)) return fail(kMsgNotDib);
    const std::uint64_t rowBytes = DIB_RowBytes(std::uint32_t(h.biWidth), h.biBitCount);
    std::uint64_t plain;
    if (mulOverflows(rowBytes, std::uint32_t(h.biHeight), plain) || plain > 0xFFFFFFFFu) return fail(kMsgNoMemoryToLoad);
    if (h.biSizeImage == 0 || h.biCompression == kBiRgb) h.biSizeImage = std::uint32_t(plain);
    if (h.biClrUsed == 0) h.biClrUsed = colors;

    // A 24-bit file may carry a color table; the image is held without it.
    std::uint32_t fileColors = colors;
    if (h.biBitCount == 24) {
        colors = 0;
        h.biClrUsed = 0;
        h.biClrImportant = 0;
    }
    // The table of a 24-bit file is only a hint; where the file header says
    // where the pixels start it is not read at all.
    if (h.biBitCount == 24 && offBits != 0) fileColors = 0;
    std::vector<std::uint8_t> table(std::size_t(colors) * 4, 0);
    for (std::uint32_t i = 0; i < fileColors; ++i) {
        std::uint8_t b = in.u8(), g = in.u8(), r = in.u8();
        if (!core) in.u8();
        if (in.exhausted()) return fail(kMsgNotDib);
        if (i < colors) {
            table[4 * i] = b;
            table[4 * i + 1] = g;
            table[4 * i + 2] = r;
        }
    }
    if (offBits != 0 && !in.seek(start + offBits)) return fail(kMsgNotDib);

    std::uint64_t available = in.remaining();
    if (h.biSizeImage > available) {
        // Short pixel data: an error for a Windows file; an OS/2 file keeps
        // the missing rows zero, as long as it holds a believable part of them.
        if (!core) return fail(kMsgNotDib);
        if (h.biSizeImage > available * 16 + kPlausibleSlack) return fail(kMsgNotDib);
    }
    if (h.biCompression != kBiRgb && plain > kPlausibleSlack && plain > std::uint64_t(h.biSizeImage) * kRleMaxExpansion)
        return fail(kMsgNotDib);
    if (const MessageId refused = LDI_CheckPixels(h.biWidth, h.biHeight)) return fail(refused);
    BMP_FeedLoadInfo(ctx, h, h.biBitCount);

    h.biSize = 40;
    auto pixels = in.upTo(h.biSizeImage);
    Dib dib;
    if (h.biCompression != kBiRgb) {
        // The coded rows are expanded straight from the file's bytes.
        std::vector<std::uint8_t> head(kDibHeaderSize + table.size());
        h.write(head.data());
        std::copy(table.begin(), table.end(), head.begin() + kDibHeaderSize);
        ctx.progress(2);
        ctx.progress(3);
        ctx.progress(4);
        Result<Dib> expanded = RLE_RecodeParts(head, pixels, kRleNone);
        if (!expanded) return expanded;
        dib = expanded.take();
    } else {
        Result<Dib> copied = plainDib(ctx, h, table, pixels);
        if (!copied) return copied;
        dib = copied.take();
        ctx.progress(4);
    }
    return DIB_FixAlignment(std::move(dib), &ctx.notes);
}

// Everything else a modern program writes: larger headers, 16- and 32-bit
// pixels with or without bit fields, top-down rows. Palette images stay
// palette images; 16- and 32-bit pixels become a 24-bit DIB (alpha dropped).
Result<Dib> readExtended(LoadContext& ctx, ByteReader& in, std::size_t start, std::uint32_t offBits, std::uint32_t headerSize,
                         const DibHeader& h, std::span<const std::uint8_t> headerBytes) {
    const std::uint16_t bits = h.biBitCount;
    const bool topDown = h.biHeight < 0;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biPlanes > 1) return fail(kMsgNotDib);
    const std::uint32_t height = std::uint32_t(topDown ? -std::int64_t(h.biHeight) : h.biHeight);
    const std::uint32_t width = std::uint32_t(h.biWidth);

    Masks masks;
    // 2-bit pixels (Windows CE) are held as 4-bit ones.
    bool palette = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    if (palette || bits == 24) {
        if (h.biCompression != kBiRgb) return fail(kMsgNotDib);
    } else if (bits == 16 || bits == 32) {
        if (h.biCompression == kBiBitfields || h.biCompression == 6) {
            if (headerSize >= 52) {
                ByteReader m(headerBytes.subspan(40));
                for (auto& v : masks.mask) v = m.u32le();
            } else {
                for (auto& v : masks.mask) v = in.u32le();
                if (h.biCompression == 6) in.u32le();
                if (in.exhausted()) return fail(kMsgNotDib);
            }
        } else if (h.biCompression == kBiRgb) {
            if (bits == 16) masks = Masks{{0x7C00, 0x03E0, 0x001F}};
            else masks = Masks{{0xFF0000, 0x00FF00, 0x0000FF}};
        } else {
            return fail(kMsgNotDib);
        }
    } else {
        return fail(kMsgNotDib);
    }

    std::uint32_t colors = 0;
    const std::uint16_t held = bits == 2 ? 4 : palette ? bits : 24;
    if (palette) {
        colors = h.biClrUsed ? h.biClrUsed : (1u << bits);
        // A table longer than the depth can index: its first entries serve,
        // the pixels start where the file header says.
        if (colors > (1u << bits)) {
            if (offBits == 0 || colors > 65536) return fail(kMsgNotDib);
            colors = 1u << bits;
        }
    }
    std::vector<std::uint8_t> table(std::size_t(colors) * 4, 0);
    if (palette) {
        for (std::uint32_t i = 0; i < colors; ++i) {
            auto q = in.bytes(4);
            if (q.empty()) return fail(kMsgNotDib);
            table[4 * i] = q[0];
            table[4 * i + 1] = q[1];
            table[4 * i + 2] = q[2];
        }
    }
    if (offBits != 0 && !in.seek(start + offBits)) return fail(kMsgNotDib);

    const std::uint64_t srcRow = DIB_RowBytes(width, bits);
    std::uint64_t srcTotal;
    if (mulOverflows(srcRow, height, srcTotal) || srcTotal > in.remaining()) return fail(kMsgNotDib);

    DibHeader info = h;
    info.biHeight = std::int32_t(height);
    info.biClrUsed = colors;
    info.biCompression = 0;
    info.biSizeImage = std::uint32_t(DIB_RowBytes(width, held) * height);
    BMP_FeedLoadInfo(ctx, info, held);

    if (const MessageId refused = LDI_CheckPixels(width, height)) return fail(refused);
    Result<Dib> made = DIB_Create(width, height, held, colors);
    if (!made) return fail(kMsgNoMemoryToLoad);
    Dib dib = made.take();
    ctx.progress(2);
    DibHeader out = dib.header();
    out.biXPelsPerMeter = h.biXPelsPerMeter;
    out.biYPelsPerMeter = h.biYPelsPerMeter;
    dib.setHeader(out);
    std::copy(table.begin(), table.end(), dib.colorTable());

    std::span<const std::uint8_t> src = in.bytes(std::size_t(srcTotal));
    const Channel r = Channel::of(masks.mask[0]), g = Channel::of(masks.mask[1]), b = Channel::of(masks.mask[2]);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (y % 16 == 15) ctx.busy();
        const std::uint8_t* s = src.data() + std::size_t(y) * srcRow;
        std::span<std::uint8_t> d = topDown ? dib.row(height - 1 - y) : dib.row(y);
        if (held == bits) {
            std::copy_n(s, std::size_t(srcRow), d.begin());
        } else if (bits == 2) {
            for (std::uint32_t x = 0; x < width; x += 2) {
                const std::uint8_t v = s[x / 4], sh = std::uint8_t(6 - 2 * (x % 4));
                d[x / 2] = std::uint8_t(((v >> sh) & 3) << 4 | ((v >> (sh - 2)) & 3));
            }
        } else if (bits == 16) {
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint32_t v = loadU16le(s + 2 * x);
                d[3 * x] = b.get(v);
                d[3 * x + 1] = g.get(v);
                d[3 * x + 2] = r.get(v);
            }
        } else {
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint32_t v = loadU32le(s + 4 * x);
                d[3 * x] = b.get(v);
                d[3 * x + 1] = g.get(v);
                d[3 * x + 2] = r.get(v);
            }
        }
    }
    ctx.progress(3);
    ctx.progress(4);
    return dib;
}

// OS/2 2.x run-length coded 24-bit pixels: the packets of RLE8 with a
// pixel of three bytes (a count and one pixel; 0 and a count of 3 or more
// and that many pixels, padded to a word; end of row, end of bitmap, delta).
// Runs that pass the end of a row are cut there; what no packet reaches is
// black.
Result<Dib> readRle24(LoadContext& ctx, std::span<const std::uint8_t> file, std::size_t pixelsAt, const DibHeader& h) {
    if (h.biWidth <= 0 || h.biHeight <= 0 || pixelsAt > file.size()) return fail(kMsgNotDib);
    const std::uint32_t width = std::uint32_t(h.biWidth), height = std::uint32_t(h.biHeight);
    std::span<const std::uint8_t> coded = file.subspan(pixelsAt);
    if (h.biSizeImage != 0 && h.biSizeImage < coded.size()) coded = coded.first(h.biSizeImage);
    // A packet of 4 bytes makes at most 255 pixels.
    if (std::uint64_t(width) * height > std::uint64_t(coded.size()) * 64 + kPlausibleSlack) return fail(kMsgNotDib);
    Result<Dib> made = DIB_Create(width, height, 24, 0);
    if (!made) return fail(kMsgNoMemoryToLoad);
    Dib dib = made.take();
    DibHeader info = h;
    info.biClrUsed = 0;
    info.biSizeImage = std::uint32_t(dib.rowBytes() * height);
    BMP_FeedLoadInfo(ctx, info, 24);
    ctx.progress(2);
    ByteReader in(coded);
    std::uint32_t x = 0, y = 0;
    auto put = [&](const std::uint8_t* px) {
        if (x < width && y < height) std::copy_n(px, 3, dib.row(y).subspan(3 * std::size_t(x)).begin());
        ++x;
    };
    while (y < height) {
        const std::uint8_t n = in.u8(), v = in.u8();
        if (in.exhausted()) break;
        if (n > 0) {
            std::uint8_t px[3] = {v, in.u8(), in.u8()};
            if (in.exhausted()) break;
            for (int i = 0; i < n; ++i) put(px);
        } else if (v == 0) {
            x = 0;
            ++y;
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            const std::uint8_t dx = in.u8(), dy = in.u8();
            if (in.exhausted()) break;
            x += dx;
            y += dy;
        } else {
            auto run = in.bytes(std::size_t(v) * 3);
            if (run.empty()) break;
            for (int i = 0; i < v; ++i) put(run.data() + 3 * i);
            if ((std::size_t(v) * 3) & 1) in.u8();
        }
    }
    ctx.progress(3);
    ctx.progress(4);
    return dib;
}

// A file whose pixels are a JPEG or PNG stream: the stream is decoded by
// that format's reader (PNG here, JPEG by the JPG row, a plugin) and the
// image shown as that reader gives it; the record says what the header does.
Result<Dib> readEmbedded(LoadContext& ctx, std::span<const std::uint8_t> file, std::size_t pixelsAt, const DibHeader& h) {
    if (h.biWidth <= 0 || h.biHeight == 0 || pixelsAt >= file.size()) return fail(kMsgNotDib);
    std::span<const std::uint8_t> stream = file.subspan(pixelsAt);
    if (h.biSizeImage != 0 && h.biSizeImage < stream.size()) stream = stream.first(h.biSizeImage);
    ctx.record.width = clampWord(h.biWidth);
    ctx.record.height = clampWord(h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight);
    ctx.describe({.gray = 0, .compressed = 1});
    ctx.progress(1);
    Result<Dib> r = fail(kMsgNotDib);
    if (h.biCompression == kBiJpeg) {
        r = ctx.readEmbedded("JPG", stream);
    } else if (PNG_HasSignature(stream)) {
        r = PNG_Decode(stream);
        if (!r) return withFormatName(r.failure(), "PNG");
    }
    if (!r) return r;
    Dib dib = r.take();
    DibHeader out = dib.header();
    ctx.record.bitsPerPixel = clampWord(out.biBitCount);
    ctx.record.palette = clampWord(out.biBitCount <= 8 ? 1 : 0);
    ctx.record.colors = clampWord(int(DIB_NumColors(out)));
    ctx.record.memory = std::int32_t(out.biSizeImage);
    ctx.ready();
    ctx.progress(4);
    return dib;
}

Result<Dib> readBmp(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    const std::size_t start = 0;
    if (file.size() < kFileHeaderSize) return fail(kMsgNotDib);
    std::uint32_t offBits = 0;
    if (loadU16le(file.data()) == kBmMagic) {
        in.skip(10);
        offBits = in.u32le();
    }
    const std::size_t headerAt = in.position();
    std::uint32_t headerSize = in.u32le();
    if (in.exhausted()) return fail(kMsgNotDib);
    if (headerSize != 12 && (headerSize < 40 || headerSize > 124) && headerSize != 16)
        return fail(kMsgNotDib);
    std::uint8_t raw[124] = {};
    in.seek(headerAt);
    auto hb = in.bytes(headerSize);
    if (hb.empty()) return fail(kMsgNotDib);
    std::memcpy(raw, hb.data(), hb.size());
    DibHeader h;
    if (headerSize == 12) {
        h = DibHeader::read(raw);
    } else if (headerSize == 16) {
        // OS/2 2.x short header: 32-bit width and height, planes, bits.
        h.biSize = 16;
        h.biWidth = std::int32_t(loadU32le(raw + 4));
        h.biHeight = std::int32_t(loadU32le(raw + 8));
        h.biPlanes = loadU16le(raw + 12);
        h.biBitCount = loadU16le(raw + 14);
    } else {
        h = DibHeader::read(raw);
    }
    // Headers of 16 to 64 bytes other than the Windows ones are OS/2 2.x
    // headers, where compression 4 is run-length coded 24-bit pixels.
    const bool os2 = headerSize >= 16 && headerSize <= 64 && headerSize != 40 && headerSize != 52 && headerSize != 56;
    if (os2 && h.biCompression == kBiJpeg && h.biBitCount == 24)
        return readRle24(ctx, file, offBits != 0 ? offBits : headerAt + headerSize, h);
    if ((h.biCompression == kBiJpeg || h.biCompression == kBiPng) && headerSize >= 40)
        return readEmbedded(ctx, file, offBits != 0 ? offBits : headerAt + headerSize, h);
    if (isClassic(headerSize, h)) return readClassic(ctx, in, start, offBits, headerSize, h);
    return readExtended(ctx, in, start, offBits, headerSize, h, std::span<const std::uint8_t>(raw, headerSize));
}

bool writeAll(OutputFile& out, const std::uint8_t* data, std::size_t n) {
    // Written in pieces of at most 32768 bytes, as the format's writers always did.
    while (n > 0) {
        std::size_t k = std::min<std::size_t>(n, 32768);
        if (!out.write(data, k)) return false;
        data += k;
        n -= k;
    }
    return true;
}

}  // namespace

void BMP_FeedLoadInfo(LoadContext& ctx, const DibHeader& h, std::uint16_t heldBits) {
    ctx.describe({.gray = 0, .compressed = h.biCompression != 0 ? 1 : 0, .bits = heldBits});
    ctx.record.width = clampWord(h.biWidth);
    ctx.record.height = clampWord(h.biHeight);
    ctx.record.palette = clampWord(heldBits != 24 ? 1 : 0);
    ctx.record.colors = clampWord(int(h.biClrUsed));
    ctx.record.memory = std::int32_t(h.biSizeImage);
    ctx.ready();
    ctx.progress(1);
}

Result<Dib> BMP_ReadDibFile(std::span<const std::uint8_t> file, LoadContext& ctx, MessageId creator, ReadFn body) {
    ctx.setSteps(0, 5);
    ctx.describe({.planes = 1, .type = kLdiTypeRaster, .version = 3, .creator = creator});
    Result<Dib> r = body(file, ctx);
    if (r) ctx.progress(5);
    return r;
}

Result<Dib> BMP_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    return BMP_ReadDibFile(file, ctx, kMsgCreatorIbmPc, readBmp);
}

Result<void> BMP_Write(const std::string& path, const Dib& dib, const SaveOptions& options) {
    const int compressed = options.compressed;
    const int bitDepth = options.bitDepth;
    if (dib.size() < kDibHeaderSize) {
        return fail(kMsgCannotWriteFile);
    }
    const DibHeader h = dib.header();
    Dib coded;
    if (compressed && h.biBitCount <= 8 && h.biCompression == kBiRgb) {
        Result<Dib> r = RLE_Recode(dib, bitDepth == 4 && h.biBitCount == 4 ? kRle4 : kRle8);
        if (!r) return r.failure();
        coded = r.take();
    }
    const Dib& block = coded ? coded : dib;
    const DibHeader bh = block.header();
    ByteWriter fh;
    fh.u16le(kBmMagic);
    fh.u32le(std::uint32_t(block.size() + kFileHeaderSize));
    fh.u16le(0);
    fh.u16le(0);
    fh.u32le(std::uint32_t(bh.biSize + DIB_PaletteSize(bh) + kFileHeaderSize));
    OutputFile out;
    bool ok = out.open(path) && out.write(fh.buffer()) && writeAll(out, block.data(), block.size()) && out.commit();
    if (!ok) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

Result<void> BMP_WriteOs2(const std::string& path, const Dib& dib, const SaveOptions&) {
    if (dib.size() < kDibHeaderSize) {
        return fail(kMsgCannotWriteToDisk);
    }
    const DibHeader h = dib.header();
    OutputFile out;
    // The core header holds 16-bit sizes.
    if (h.biWidth > 0xFFFF || h.biHeight > 0xFFFF || !out.open(path)) {
        return out.failure(kMsgCannotWriteToDisk);
    }
    // An OS/2 reader takes 2^bits entries from the file, so a shorter table
    // is padded with black to keep the pixels where bfOffBits says.
    const std::uint32_t c = h.biBitCount >= 24 ? 0 : 1u << h.biBitCount;
    const std::uint32_t have = std::min(c, DIB_NumColors(h));
    const std::size_t pixelsAt = kDibHeaderSize + DIB_PaletteSize(h);
    const std::size_t pixelBytes = dib.size() > pixelsAt ? dib.size() - pixelsAt : 0;
    ByteWriter w;
    w.u16le(kBmMagic);
    w.u32le(std::uint32_t(kFileHeaderSize + 12 + 3 * std::size_t(c) + pixelBytes));
    w.u16le(0);
    w.u16le(0);
    w.u32le(3 * c + 26);
    w.u32le(12);
    w.u16le(std::uint16_t(h.biWidth));
    w.u16le(std::uint16_t(h.biHeight));
    w.u16le(h.biPlanes);
    w.u16le(h.biBitCount);
    for (std::uint32_t i = 0; i < c; ++i) {
        if (i < have) {
            const std::uint8_t* q = dib.colorTable() + 4 * std::size_t(i);
            w.u8(q[0]);
            w.u8(q[1]);
            w.u8(q[2]);
        } else {
            w.fill(0, 3);
        }
    }
    bool ok = out.write(w.buffer()) && writeAll(out, dib.data() + pixelsAt, pixelBytes) && out.commit();
    if (!ok) {
        return out.failure(kMsgCannotWriteToDisk);
    }
    return {};
}

}  // namespace hm
