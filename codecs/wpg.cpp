#include "codecs/wpg.h"

#include "codecs/wpg_draw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/codec.h"
#include "image/pixel_map.h"
#include "platform/display.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace hm {

namespace {

constexpr std::uint8_t kMagic[4] = {0xFF, 'W', 'P', 'C'};
constexpr std::size_t kHeaderSize = 16;

enum : std::uint8_t {
    kRecBitmap1 = 11,
    kRecColorMap = 14,
    kRecStart = 15,
    kRecEnd = 16,
    kRecBitmap2 = 20,
};

// Pictures are sized for a screen of this many pixels per inch, so that a
// file does not depend on the display it was written on.
constexpr std::uint32_t kScreenDpi = 96;

struct Bitmap {
    std::uint16_t width = 0, height = 0, depth = 0;
    std::size_t data = 0, end = 0;  // pixel data and the end of its record
};

struct ColorMap {
    std::uint16_t first = 0;
    std::size_t data = 0, length = 0;
};

// Bytes of one pixel row: 4-bit rows are padded to 32 bits like DIB rows.
std::size_t rowLength(std::uint32_t width, std::uint32_t depth) {
    if (depth == 4) return std::size_t(DIB_RowBytes(width, 4));
    return (std::size_t(depth) * width + 7) / 8;
}

// A record's length: one byte; 0xFF announces a word; a word with its top
// bit set is the high half of a 31-bit length whose low half follows.
std::uint32_t recordLength(ByteReader& in) {
    std::uint32_t n = in.u8();
    if (n != 0xFF) return n;
    std::uint32_t w = in.u16le();
    if (!(w & 0x8000)) return w;
    return ((w & 0x7FFF) << 16) + in.u16le();
}

// Decodes one row into `row`; returns how many rows it stands for (a repeat
// packet leaves the previous row in place), 0 for a repeat count of 0.
Result<std::uint32_t> decodeRow(ByteReader& in, std::span<std::uint8_t> row) {
    std::size_t x = 0;
    while (x < row.size()) {
        std::uint8_t p = in.u8();
        if (in.exhausted()) return fail(kMsgFmtIncomplete);
        if (p == 0x00) {
            std::uint8_t n = in.u8();
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            // A repeat belongs at the start of a row.
            if (x != 0) return fail(kMsgFmtDecompressError);
            return std::uint32_t(n);
        }
        if (p == 0x80) {
            std::size_t n = in.u8();
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            if (n > row.size() - x) return fail(kMsgFmtDecompressError);
            std::memset(row.data() + x, 0xFF, n);
            x += n;
        } else if (p & 0x80) {
            std::size_t n = p & 0x7F;
            std::uint8_t v = in.u8();
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            if (n > row.size() - x) return fail(kMsgFmtDecompressError);
            std::memset(row.data() + x, v, n);
            x += n;
        } else {
            std::size_t n = p;
            if (n > row.size() - x) return fail(kMsgFmtDecompressError);
            auto lit = in.bytes(n);
            if (lit.empty()) return fail(kMsgFmtIncomplete);
            std::memcpy(row.data() + x, lit.data(), n);
            x += n;
        }
    }
    return std::uint32_t(1);
}

Result<Dib> readWpg(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    auto magic = in.bytes(4);
    if (magic.empty() || std::memcmp(magic.data(), kMagic, 4) != 0) return fail(kMsgFmtNotLegal);
    std::uint32_t first = in.u32le();
    in.skip(2);
    std::uint8_t major = in.u8();
    in.skip(5);
    if (in.exhausted()) return fail(kMsgFmtNotLegal);
    // Version 2 files code their records differently.
    if (major >= 2) return fail(kMsgFmtUnsupported);

    std::optional<Bitmap> bitmap;
    std::optional<ColorMap> cmap;
    in.seek(std::max<std::size_t>(first, kHeaderSize));
    while (!in.atEnd()) {
        std::uint8_t type = in.u8();
        std::uint32_t length = recordLength(in);
        if (in.exhausted()) break;
        // A record cannot hold more than the file has left.
        const std::size_t start = in.position();
        const std::size_t end = start + std::min<std::size_t>(length, in.remaining());
        if (type == kRecEnd) break;
        if (type == kRecBitmap1 || type == kRecBitmap2) {
            ByteReader r(file.subspan(0, end));
            r.seek(start);
            if (type == kRecBitmap2) r.skip(10);
            Bitmap b;
            b.width = r.u16le();
            b.height = r.u16le();
            b.depth = r.u16le();
            r.skip(4);
            if (!r.exhausted()) {
                b.data = r.position();
                b.end = end;
                bitmap = b;
            }
        } else if (type == kRecColorMap && end - start >= 4) {
            ColorMap c;
            c.first = loadU16le(file.data() + start);
            c.data = start + 4;
            c.length = end - start - 4;
            cmap = c;
        }
        in.seek(end);
    }
    if (!bitmap) return fail(kMsgFmtNotRaster);
    const Bitmap& b = *bitmap;
    if (b.depth == 2) return fail(kMsgFmtUnsupported);
    if (b.depth != 1 && b.depth != 4 && b.depth != 8) return fail(kMsgFmtIllegalOrUnsupported);
    if (b.width == 0 || b.height == 0) return fail(kMsgFmtIllegalOrUnsupported);

    // Every fresh row costs at least one packet pair per 255 bytes, and one
    // pair repeats at most 255 rows: a bitmap that claims more rows than its
    // data could code is damaged.
    const std::size_t len = rowLength(b.width, b.depth);
    const std::uint64_t data = b.end - b.data;
    if (data < 2 * ((len + 254) / 255) || b.height > (data / 2) * 255 + 1) return fail(kMsgFmtIncomplete);

    ctx.describe({.planes = 1, .gray = 0, .compressed = 1,
                  .bits = b.depth, .type = kLdiTypeRaster, .version = file[10], .creator = kMsgCreatorIbmPc});
    const std::uint32_t colors = 1u << b.depth;
    Result<Dib> made = DIB_CreateForLoad(ctx, b.width, b.height, b.depth, colors);
    if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtNoMemory));
    Dib dib = made.take();
    ctx.setSteps(0, b.height);

    if (cmap) {
        ByteReader c(file.subspan(0, cmap->data + cmap->length));
        c.seek(cmap->data);
        for (std::size_t i = 0; i < cmap->length / 3; ++i) {
            std::uint8_t r = c.u8(), g = c.u8(), bl = c.u8();
            if (cmap->first + i < colors) dib.setColor(std::uint32_t(cmap->first + i), Rgb{r, g, bl});
        }
    } else {
        for (std::uint32_t i = 0; i < colors; ++i) {
            std::uint8_t v = std::uint8_t(b.depth == 1 ? i * 255 : b.depth == 4 ? i * 17 : i);
            dib.setColor(i, Rgb{v, v, v});
        }
    }

    ByteReader px(file.subspan(0, b.end));
    px.seek(b.data);
    std::vector<std::uint8_t> row(len, 0);
    std::uint32_t pending = 0;
    for (std::uint32_t y = 0; y < b.height; ++y) {
        if (y % 16 == 0 || y == b.height - 1u) ctx.progress(int(y));
        if (pending == 0) {
            Result<std::uint32_t> n = decodeRow(px, row);
            if (!n) return fail(n.error());
            if (*n == 0) return fail(0);
            pending = *n;
        }
        std::copy_n(row.begin(), std::min(len, dib.rowBytes()), dib.topRow(y).begin());
        --pending;
    }
    return dib;
}

}  // namespace

namespace {

// A version 2 bitmap, with the record a raster load gives.
Result<Dib> readWpg2Raster(std::span<const std::uint8_t> file, LoadContext& ctx) {
    Result<Wpg2Raster> r = WPG2_ReadRaster(file);
    if (!r) return fail(r.error());
    ctx.describe({.planes = 1, .gray = 0, .compressed = r->compressed ? 1 : 0,
                  .bits = r->depth, .type = kLdiTypeRaster, .version = file[10], .creator = kMsgCreatorIbmPc});
    const Dib& d = r->dib;
    DibHeader h = d.header();
    DIB_InitHeader(ctx, h, std::int32_t(d.width()), std::int32_t(d.height()), d.bitCount(),
                   std::uint32_t(d.rowBytes()), d.bitCount() <= 8 ? 1u << d.bitCount() : 0);
    return std::move(r->dib);
}

// A drawing, drawn as a placeable metafile is: at 67 pixels per inch and
// the metafile size percentage, read back at the display's depth.
Result<Dib> drawWpg(std::span<const std::uint8_t> file, LoadContext& ctx) {
    const DisplayCaps caps = DISP_Caps();
    ctx.describe({.planes = caps.planes, .gray = 0, .compressed = 0,
                  .bits = caps.bitsPerPixel, .type = kLdiTypeRaster, .version = file[10], .creator = kMsgCreatorIbmPc});
    WpgDrawOptions o;
    o.percent = SET_Get(kSetMetafileSize);
    o.bits = caps.depth() > 8 ? 24 : caps.depth();
    o.palette = PIX_Palette332();
    Result<Dib> r = WPG_DrawPicture(file, o);
    if (!r) return r;
    ctx.record.width = clampWord(r->width());
    ctx.record.height = clampWord(r->height());
    ctx.ready();
    return r;
}

}  // namespace

Result<Dib> WPG_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    // Files with a bitmap are read as rasters (the last bitmap); drawings
    // without one are drawn.
    const WpgSummary s = WPG_Summarize(file);
    if (s.valid) ctx.record.records = s.records;
    Result<Dib> r = fail(0);
    if (s.valid && s.hasDrawing && !s.hasBitmap)
        r = drawWpg(file, ctx);
    else if (s.valid && s.version >= 2)
        r = readWpg2Raster(file, ctx);
    else
        r = readWpg(file, ctx);
    if (!r)
        return r.error() == kMsgMetafileTooLarge || r.error() == kMsgDrawModuleMissing ||
                       r.error() == kMsgWpgModuleMissing
                   ? r.failure()
                   : withFormatName(r.failure(), "WPG");
    return r;
}

Result<void> WPG_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    if (!DIB_Validate(dib.span()) || dib.bitCount() > 8) {
        return fail(kMsgCannotWriteFile);
    }
    const std::uint32_t w = dib.width(), h = dib.height();
    const std::uint16_t depth = dib.bitCount();
    if (w > 0xFFFF || h > 0xFFFF) {
        return fail(kMsgFmtCannotWrite);
    }
    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    auto picture = [](std::uint32_t pixels) {
        return std::uint16_t(std::min<std::uint32_t>(pixels * 1200 / kScreenDpi, 0xFFFF));
    };
    const std::uint16_t pw = picture(w), ph = picture(h);
    ByteWriter hw;
    hw.bytes(kMagic);
    hw.u32le(kHeaderSize);
    hw.u8(1);   // product type
    hw.u8(22);  // file type
    hw.u8(1);   // major version
    hw.u8(0);
    hw.u16le(0);
    hw.u16le(0);
    hw.u8(kRecStart);
    hw.u8(6);
    hw.u8(1);
    hw.u8(0);
    hw.u16le(pw);
    hw.u16le(ph);
    if (!out.write(hw.buffer())) {
        return out.failure(kMsgCannotWriteHeader);
    }

    const std::uint32_t colors = 1u << depth;
    ByteWriter w2;
    w2.u8(kRecColorMap);
    w2.u8(0xFF);
    w2.u16le(std::uint16_t(3 * colors + 4));
    w2.u16le(0);
    w2.u16le(std::uint16_t(colors));
    for (std::uint32_t i = 0; i < colors; ++i) {
        Rgb c = i < dib.numColors() ? dib.color(i) : Rgb{};
        w2.u8(c.r);
        w2.u8(c.g);
        w2.u8(c.b);
    }
    // Rows are written as literal packets of at most 127 bytes, so the
    // record's length is known before its rows are written.
    const std::size_t len = rowLength(w, depth);
    const std::uint64_t packetBytes = std::uint64_t(len + len / 127 + (len % 127 ? 1 : 0)) * h;
    const std::uint64_t recordBytes = 20 + packetBytes;
    if (recordBytes > 0x7FFFFFFF) {
        return fail(kMsgFmtCannotWrite);
    }
    w2.u8(kRecBitmap2);
    w2.u8(0xFF);
    w2.u16le(std::uint16_t(0x8000 | (recordBytes >> 16)));
    w2.u16le(std::uint16_t(recordBytes & 0xFFFF));
    for (std::uint16_t v : {std::uint16_t(0), std::uint16_t(0), ph, pw, std::uint16_t(0), std::uint16_t(w),
                            std::uint16_t(h), depth, std::uint16_t(kScreenDpi), std::uint16_t(kScreenDpi)})
        w2.u16le(v);
    bool ok = out.write(w2.buffer());
    std::vector<std::uint8_t> coded;
    for (std::uint32_t y = 0; y < h && ok; ++y) {
        coded.clear();
        std::span<const std::uint8_t> s = dib.topRow(y);
        for (std::size_t x = 0; x < len;) {
            std::size_t n = std::min<std::size_t>(127, len - x);
            coded.push_back(std::uint8_t(n));
            const std::span<const std::uint8_t> part = s.subspan(x, n);
            coded.insert(coded.end(), part.begin(), part.end());
            x += n;
        }
        ok = out.write(coded.data(), coded.size());
    }
    const std::uint8_t end[2] = {kRecEnd, 0};
    ok = ok && out.write(end, 2);
    if (!ok || !out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

}  // namespace hm
