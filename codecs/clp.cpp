/*
 * Turns a clipboard viewer file into a single DIB. CLP_Read hands readClp to BMP_ReadDibFile as
 * the parsing step. readClp walks the entry table, remembers one entry for each format it knows,
 * and passes the chosen entry's bytes, once entryData has checked them, to readDib, readBitmap or
 * readPicture. The result then goes through a common tail: the load record is fed, compressed
 * pixels are expanded, and the row alignment is repaired, in that order. If the chosen entry
 * cannot be read, the load fails; another format is not tried.
 */
#include "codecs/clp.h"

#include <algorithm>
#include <cstring>

#include "codecs/bmp.h"
#include "codecs/codec.h"
#include "codecs/wmf.h"
#include "image/color_tables.h"
#include "image/pixel_map.h"
#include "image/rle.h"
#include "platform/bytes.h"
#include "platform/display.h"
#include "platform/message.h"
#include "platform/files.h"

namespace hm {

namespace {

constexpr std::uint16_t kClpFileId = 0xC350;
constexpr std::size_t kEntrySize = 89;
// The sum of the fields readBitmap takes before the pixels: 2+2+2+2+1+1+4 = 14 bytes. As
// entryData's minimum, it keeps those reads inside the entry.
constexpr std::size_t kBitmapInfoSize = 14;
constexpr std::size_t kPictureHeaderSize = 8;
constexpr std::uint16_t kCfBitmap = 2, kCfMetafilePict = 3, kCfDib = 8;
// A run-length stream is not believed to expand beyond this many times its
// own size (and beyond a plain 64 MiB).
constexpr std::uint64_t kRleMaxExpansion = 128;
constexpr std::uint64_t kPlausibleSlack = std::uint64_t(64) << 20;

struct Entry {
    bool present = false;
    std::uint32_t length = 0, offset = 0;
};

// The entry's data, checked against the file.
Result<std::span<const std::uint8_t>> entryData(std::span<const std::uint8_t> file, const Entry& e,
                                                std::size_t minimum) {
    // The offset is tested first so that the subtraction cannot wrap. In a 1000-byte file an entry
    // at 900 with length 200 fails, because only 100 bytes follow the offset.
    if (e.offset > file.size() || e.length > file.size() - e.offset || e.length < minimum)
        return fail(kMsgFmtIncomplete);
    return file.subspan(e.offset, e.length);
}

// A packed DIB from the file: the DIB gate, or a DIB whose rows are packed
// tighter than 4 bytes (which the alignment repair fixes).
Result<Dib> readDib(std::span<const std::uint8_t> data) {
    if (data.size() < kDibHeaderSize) return fail(kMsgFmtIncomplete);
    if (!DIB_Validate(data, true)) {
        const DibHeader h = DibHeader::read(data.data());
        // Tight rows are recognized by an image size that divides evenly by the height. A 24-bit
        // image 3 wide and 2 high may give biSizeImage 18, which is 9 bytes a row where aligned
        // rows would take 12. The final sum is done in 64 bits, so large header values cannot wrap
        // past the size check.
        const bool tight = h.biSize == kDibHeaderSize && h.biPlanes == 1 && h.biCompression == kBiRgb &&
                           (h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8 || h.biBitCount == 24) &&
                           h.biWidth > 0 && h.biHeight > 0 && h.biSizeImage > 0 &&
                           h.biSizeImage % std::uint32_t(h.biHeight) == 0 &&
                           (h.biBitCount == 24 || DIB_NumColors(h) <= (1u << h.biBitCount)) &&
                           kDibHeaderSize + std::uint64_t(DIB_PaletteSize(h)) + h.biSizeImage <= data.size();
        if (!tight) return fail(kMsgFmtBadHeader);
    }
    const DibHeader h = DibHeader::read(data.data());
    if (const MessageId refused = LDI_CheckPixels(h.biWidth, h.biHeight)) return fail(refused);
    if (h.biCompression != kBiRgb) {
        // Compressed pixels are expanded later, so the expanded size is judged here, before
        // anything is allocated. With biSizeImage at 1 MiB, up to 128 MiB is accepted; an expanded
        // size of 64 MiB or less passes this ratio test whatever biSizeImage says.
        const std::uint64_t plain = DIB_RowBytes(std::uint32_t(h.biWidth), h.biBitCount) * std::uint64_t(h.biHeight);
        if (plain > kMaxDibBytes ||
            (plain > kPlausibleSlack && plain > std::uint64_t(h.biSizeImage) * kRleMaxExpansion))
            return fail(kMsgNoMemoryToLoad);
    }
    Dib dib = Dib::allocate(data.size());
    if (!dib) return fail(kMsgNoMemoryToLoad);
    std::memcpy(dib.data(), data.data(), data.size());
    return dib;
}

// A device-dependent bitmap: rows top first, each padded to 16 bits, one
// row per plane for planar bitmaps. Its colors are those of the display it
// was made on: black and white, the 16 standard colors, the system palette,
// or the pixels' own.
Result<Dib> readBitmap(std::span<const std::uint8_t> data) {
    ByteReader in(data);
    in.skip(2);
    const std::int16_t width = in.i16le(), height = in.i16le();
    in.skip(2);
    const int planes = in.u8(), bits = in.u8();
    in.skip(4);
    const DisplayCaps& caps = DISP_Caps();
    // The entry stores no palette, so the pixels are decoded only when their plane and bit counts
    // equal those of the present display.
    if (planes != caps.planes || bits != caps.bitsPerPixel) return fail(kMsgClpDeviceBitmap);
    if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > kWmfMaxPixels)
        return fail(kMsgFmtBadHeader);
    const int perPlane = planes == 1 ? bits : 1;
    if ((planes != 1 && !(planes == 4 && bits == 1) && !(planes == 3 && bits == 1)) ||
        (planes == 1 && bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return fail(kMsgClpDeviceBitmap);
    // Rounds a row up to whole 16-bit words: 10 pixels at 1 bit give (10+15)/16*2 = 2 bytes, and 3
    // pixels at 24 bits give (72+15)/16*2 = 10.
    const std::uint64_t stride = (std::uint64_t(width) * perPlane + 15) / 16 * 2;
    const std::uint64_t need = stride * std::uint64_t(planes) * std::uint64_t(height);
    auto rows = in.rest();
    // The pixel loop below uses plain pointers without bounds checks and relies on this test.
    if (need > rows.size()) return fail(kMsgFmtIncomplete);

    const std::vector<Rgb> system = PIX_Palette332();
    std::vector<std::uint32_t> px(std::size_t(width) * std::size_t(height));
    auto rgb = [](Rgb c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; };
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rows.data() + std::size_t(y) * std::size_t(stride * planes);
        std::uint32_t* out = px.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            std::uint32_t v = 0;
            if (planes > 1) {
                std::uint32_t index = 0;
                // Plane p supplies bit p of the color index, so a pixel set in planes 0 and 2 only
                // has index 5. The leftmost pixel is the highest bit of its byte.
                for (int p = 0; p < planes; ++p)
                    index |= std::uint32_t((row[std::size_t(p) * stride + std::size_t(x) / 8] >> (7 - (x & 7))) & 1)
                             << p;
                v = rgb(DEFAULT16_Palette[index & 15]);
            } else if (bits == 1) {
                v = ((row[x / 8] >> (7 - (x & 7))) & 1) ? 0xFFFFFF : 0;
            } else if (bits == 4) {
                v = rgb(DEFAULT16_Palette[(x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4]);
            } else if (bits == 8) {
                v = rgb(system[row[x]]);
            } else if (bits == 16) {
                const std::uint16_t w = loadU16le(row + 2 * x);
                const std::uint32_t r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
                // Widens 5 bits to 8 by repeating the top bits at the bottom, so that full
                // intensity stays full: 31 becomes 248|7 = 255, and 16 becomes 128|4 = 132.
                v = (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
            } else {
                // Bytes are stored blue, green, red; the fourth byte of a 32-bit pixel is ignored.
                const std::uint8_t* p = row + std::size_t(x) * (bits / 8);
                v = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
            }
            out[x] = v;
        }
    }
    int held = caps.depth();
    // Depths above 8 bits have no palette to keep, so they are built as 24-bit DIBs.
    if (held > 8) held = 24;
    auto dib = PIX_DibFromPixels(std::uint32_t(width), std::uint32_t(height), px, held, system);
    if (!dib) return fail(kMsgNoMemory);
    return dib;
}

// The first 6 bytes go to the renderer as the picture header, bytes 6 and 7 are skipped, and the
// metafile starts at byte 8. The iterator arithmetic needs at least 8 bytes, which the caller
// ensures through entryData's minimum.
Result<Dib> readPicture(std::span<const std::uint8_t> data, LoadContext& ctx) {
    std::vector<std::uint8_t> header(data.begin(), data.begin() + 6);
    auto mf = WMF_SetMetaFileBits(std::vector<std::uint8_t>(data.begin() + kPictureHeaderSize, data.end()));
    if (!mf) return fail(kMsgNoMemoryToLoad);
    return WMF_Render(*mf, header, kWmfPicture, kWmfLoadInfo, &ctx);
}

Result<Dib> readClp(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    const std::uint16_t id = in.u16le();
    const std::uint16_t count = in.u16le();
    if (in.exhausted() || id != kClpFileId) return fail(kMsgFmtBadHeader);
    // Checking the whole table here means the loop's reads cannot run out of data.
    if (std::uint64_t(count) * kEntrySize > in.remaining()) return fail(kMsgFmtIncomplete);
    Entry dib, bitmap, picture;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t format = in.u16le();
        // Braced initializers are evaluated left to right, so the length is read before the
        // offset. A constructor call with parentheses would not guarantee that order.
        Entry e{true, in.u32le(), in.u32le()};
        // 10 bytes of the entry have been read (2+4+4); the other 79 are skipped to reach the next
        // one.
        in.skip(kEntrySize - 10);
        // If a format occurs twice, the later entry replaces the earlier one.
        if (format == kCfDib) dib = e;
        if (format == kCfBitmap) bitmap = e;
        if (format == kCfMetafilePict) picture = e;
    }
    Dib out;
    if (dib.present) {
        auto data = entryData(file, dib, kDibHeaderSize);
        if (!data) return fail(data.error());
        auto r = readDib(*data);
        if (!r) return fail(r.error());
        out = r.take();
    } else if (bitmap.present) {
        auto data = entryData(file, bitmap, kBitmapInfoSize);
        if (!data) return fail(data.error());
        auto r = readBitmap(*data);
        if (!r) return fail(r.error());
        out = r.take();
    } else if (picture.present) {
        auto data = entryData(file, picture, kPictureHeaderSize);
        if (!data) return fail(data.error());
        auto r = readPicture(*data, ctx);
        if (!r) return fail(r.error());
        out = r.take();
    } else {
        return fail(kMsgClpNoImage);
    }

    DibHeader h;
    DIB_GetInfo(out, h);
    // Fed before the expansion below, so the facts come from the header as the file stored it,
    // compression included.
    BMP_FeedLoadInfo(ctx, h, h.biBitCount);
    if (h.biCompression != kBiRgb) {
        Result<Dib> plain = RLE_Recode(out, kRleNone);
        if (!plain) return plain;
        out = plain.take();
    }
    return DIB_FixAlignment(std::move(out), &ctx.notes);
}

}  // namespace

Result<Dib> CLP_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    return BMP_ReadDibFile(file, ctx, kMsgCreatorClpbrd, readClp);
}

}  // namespace hm
