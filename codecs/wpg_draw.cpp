#include "codecs/wpg_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "codecs/wmf.h"
#include "image/pixel_map.h"
#include "platform/bytes.h"
#include "codecs/meta_surface.h"

#include <dlfcn.h>

#include "codecs/wpg_module.h"
#include "platform/module.h"

namespace hm {

namespace {

constexpr std::uint8_t kMagic[4] = {0xFF, 'W', 'P', 'C'};
constexpr std::size_t kHeaderSize = 16;

// Record lengths: one byte; 0xFF announces a word; a word with its top bit
// set is the high half of a 31-bit length whose low half follows. Version 2
// files code their extension counts the same way.
std::uint32_t varLength(ByteReader& in) {
    std::uint32_t n = in.u8();
    if (n != 0xFF) return n;
    std::uint32_t w = in.u16le();
    if (!(w & 0x8000)) return w;
    return ((w & 0x7FFF) << 16) + in.u16le();
}

// One record of either version: its type and the bytes it holds (cut at the
// end of the file).
struct RawRecord {
    std::uint8_t type = 0;
    std::size_t start = 0, end = 0;
};

// Walks the records from the header's first-record offset; `visit` returns
// false to stop. Returns the number of records seen.
template <class Visit>
int walkRecords(std::span<const std::uint8_t> file, int version, Visit visit) {
    ByteReader in(file);
    in.seek(std::max<std::size_t>(loadU32le(file.data() + 4), kHeaderSize));
    int count = 0;
    while (!in.atEnd()) {
        RawRecord r;
        if (version >= 2) {
            in.u8();  // record class
            r.type = in.u8();
            varLength(in);  // extension
        } else {
            r.type = in.u8();
        }
        const std::uint32_t length = varLength(in);
        if (in.exhausted()) break;
        r.start = in.position();
        r.end = r.start + std::min<std::size_t>(length, in.remaining());
        ++count;
        if (!visit(r)) break;
        in.seek(r.end);
    }
    return count;
}

bool isDrawingRecord(int version, std::uint8_t t) {
    if (version >= 2) {
        // Polyline, polyspline, polycurve, rectangle, arc, compound polygon,
        // text line, text block, text path, chart, and the two ruled lines.
        return (t >= 0x15 && t <= 0x1A) || (t >= 0x1C && t <= 0x1F) || t == 0x36 || t == 0x37;
    }
    // Polymarker, line, polyline, rectangle, polygon, ellipse, the three
    // kinds of text, curve.
    return (t >= 4 && t <= 9) || t == 12 || t == 19 || t == 24 || t == 26;
}

}  // namespace

WpgSummary WPG_Summarize(std::span<const std::uint8_t> file) {
    WpgSummary s;
    if (file.size() < kHeaderSize || std::memcmp(file.data(), kMagic, 4) != 0) return s;
    s.valid = true;
    s.version = file[10];
    const int v = s.version;
    s.records = walkRecords(file, v, [&](const RawRecord& r) {
        if (v >= 2 ? r.type == 0x02 : r.type == 16) return false;
        if (v >= 2 ? r.type == 0x0E : (r.type == 11 || r.type == 20)) s.hasBitmap = true;
        if (isDrawingRecord(v, r.type)) s.hasDrawing = true;
        return true;
    });
    return s;
}

// ---------------------------------------------------------------------------
// Version 2 bitmaps.

namespace {

struct Wpg2Bitmap {
    std::uint16_t width = 0, height = 0;
    std::uint8_t depthCode = 0, compression = 0;
    std::size_t data = 0, end = 0;
};

int bitsOfDepthCode(std::uint8_t code) {
    switch (code) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    case 8: return 24;
    default: return 0;
    }
}

// Decodes the run-length coded rows of a version 2 bitmap into `out`
// (`rows` rows of `rowBytes` bytes). Tokens: 0x7D n sets the sample size;
// 0x7F n gives n + 1 samples of 0, 0xFF n of 0xFF bytes; 0xFD n repeats the
// last sample n + 1 times; 0xFE n repeats the previous row n + 1 times (at a
// row start only); 0x80 | n then a sample repeats it n + 1 times; n < 0x80
// then n + 1 samples are literal.
Result<void> unpackRows(ByteReader& in, std::size_t rowBytes, std::uint32_t rows, std::vector<std::uint8_t>& out) {
    out.assign(rowBytes * rows, 0);
    std::size_t x = 0, y = 0;
    std::size_t sampleSize = 1;
    std::uint8_t sample[8] = {0};
    auto put = [&](std::uint8_t b) {
        if (y >= rows) return;
        out[y * rowBytes + x] = b;
        if (++x == rowBytes) x = 0, ++y;
    };
    while (y < rows) {
        const std::uint8_t t = in.u8();
        if (in.exhausted()) return fail(kMsgFmtIncomplete);
        if (t == 0x7E) return fail(kMsgFmtDecompressError);  // exclusive-or rows: never written
        if (t == 0x7D || t == 0x7F || t >= 0xFD) {
            const std::size_t n = in.u8();
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            if (t == 0x7D) {
                if (n < 1 || n > 8) return fail(kMsgFmtDecompressError);
                sampleSize = n;
            } else if (t == 0x7F || t == 0xFF) {
                for (std::size_t i = 0; i < sampleSize * (n + 1) && y < rows; ++i) put(t == 0x7F ? 0 : 0xFF);
            } else if (t == 0xFD) {
                for (std::size_t i = 0; i <= n && y < rows; ++i)
                    for (std::size_t k = 0; k < sampleSize; ++k) put(sample[k]);
            } else {
                // A row repeat stands at a row start, after a row.
                if (x != 0 || y == 0) return fail(kMsgFmtDecompressError);
                for (std::size_t i = 0; i <= n && y < rows; ++i, ++y)
                    std::memcpy(out.data() + y * rowBytes, out.data() + (y - 1) * rowBytes, rowBytes);
            }
            continue;
        }
        const std::size_t count = std::size_t(t & 0x7F) + 1;
        if (t & 0x80) {
            for (std::size_t k = 0; k < sampleSize; ++k) sample[k] = in.u8();
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            for (std::size_t i = 0; i < count && y < rows; ++i)
                for (std::size_t k = 0; k < sampleSize; ++k) put(sample[k]);
        } else {
            auto lit = in.bytes(count * sampleSize);
            if (lit.empty()) return fail(kMsgFmtIncomplete);
            for (std::uint8_t v : lit) put(v);
            std::memcpy(sample, lit.data() + lit.size() - sampleSize, sampleSize);
        }
    }
    return {};
}

}  // namespace

Result<Wpg2Raster> WPG2_ReadRaster(std::span<const std::uint8_t> file) {
    if (file.size() < kHeaderSize || std::memcmp(file.data(), kMagic, 4) != 0) return fail(kMsgFmtNotLegal);
    std::optional<Wpg2Bitmap> bitmap;
    std::vector<Rgb> palette(256);
    bool havePalette = false;
    walkRecords(file, 2, [&](const RawRecord& r) {
        if (r.type == 0x02) return false;
        ByteReader in(file.subspan(0, r.end));
        in.seek(r.start);
        if (r.type == 0x0C) {
            const std::uint16_t first = in.u16le(), count = in.u16le();
            for (std::uint32_t i = 0; i < count; ++i) {
                auto e = in.bytes(4);  // red, green, blue, opacity
                if (e.empty()) break;
                if (first + i < palette.size()) palette[first + i] = Rgb{e[0], e[1], e[2]};
            }
            havePalette = true;
        } else if (r.type == 0x0E) {
            Wpg2Bitmap b;
            b.width = in.u16le();
            b.height = in.u16le();
            b.depthCode = in.u8();
            b.compression = in.u8();
            if (!in.exhausted()) {
                b.data = in.position();
                b.end = r.end;
                bitmap = b;
            }
        }
        return true;
    });
    if (!bitmap) return fail(kMsgFmtNotRaster);
    const Wpg2Bitmap& b = *bitmap;
    const int bits = bitsOfDepthCode(b.depthCode);
    if (bits == 0 || b.compression > 1) return fail(kMsgFmtIllegalOrUnsupported);
    if (b.width == 0 || b.height == 0) return fail(kMsgFmtIllegalOrUnsupported);
    const std::size_t rowBytes = (std::size_t(bits) * b.width + 7) / 8;
    // Coded data cannot stand for more than 256 rows per byte (a row repeat
    // token), nor plain data for more rows than it holds.
    const std::uint64_t data = b.end - b.data;
    if (b.compression == 0 ? data < rowBytes * b.height : std::uint64_t(b.height) > data * 256)
        return fail(kMsgFmtIncomplete);

    std::vector<std::uint8_t> rows;
    ByteReader in(file.subspan(0, b.end));
    in.seek(b.data);
    if (b.compression == 0) {
        auto plain = in.bytes(rowBytes * b.height);
        rows.assign(plain.begin(), plain.end());
    } else {
        HM_TRY(unpackRows(in, rowBytes, b.height, rows));
    }

    // Two-bit pixels have no DIB of their own: they widen to four bits.
    const std::uint16_t dibBits = std::uint16_t(bits == 2 ? 4 : bits);
    const std::uint32_t colors = dibBits <= 8 ? 1u << dibBits : 0;
    Result<Dib> made = DIB_Create(b.width, b.height, dibBits, colors);
    if (!made) return fail(kMsgFmtNoMemory);
    Dib dib = made.take();
    const std::uint32_t used = bits <= 8 ? 1u << bits : 0;
    for (std::uint32_t i = 0; i < used; ++i) {
        Rgb c = palette[i];
        if (!havePalette) {
            const std::uint8_t v = std::uint8_t(i * 255 / (used - 1));
            c = Rgb{v, v, v};
        }
        dib.setColor(i, c);
    }
    for (std::uint32_t y = 0; y < b.height; ++y) {
        const std::uint8_t* s = rows.data() + std::size_t(y) * rowBytes;
        std::span<std::uint8_t> d = dib.topRow(y);
        if (bits == 24) {
            for (std::uint32_t x = 0; x < b.width; ++x) {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        } else if (bits == 2) {
            for (std::uint32_t x = 0; x < b.width; ++x) {
                const std::uint8_t v = (s[x / 4] >> (6 - 2 * (x & 3))) & 3;
                d[x / 2] = std::uint8_t(x & 1 ? (d[x / 2] | v) : v << 4);
            }
        } else {
            std::copy_n(s, rowBytes, d.begin());
        }
    }
    Wpg2Raster out;
    out.dib = std::move(dib);
    out.depth = bits;
    out.compressed = b.compression != 0;
    return out;
}

// ---------------------------------------------------------------------------
// Drawings.

#if HM_HAVE_LIBWPG

namespace {

struct WpgModule {
    Module module;
    const HM_WpgModule* calls = nullptr;
    std::string path;
    std::string error;
};

WpgModule* openWpgModule() {
    auto* m = new WpgModule;
    const std::string dir = MOD_PluginDir();
    m->path = (dir.empty() ? std::string(".") : dir) + "/" HM_WPG_MODULE_FILE;
    m->module = Module::open(m->path);
    if (!m->module) {
        const char* why = ::dlerror();
        m->error = why ? why : "not found";
        return m;
    }
    auto entry = m->module.function<HM_WpgEntryFn>(HM_WPG_ENTRY);
    const HM_WpgModule* calls = entry ? entry(HM_WPG_CONTRACT_VERSION) : nullptr;
    if (!calls || calls->version != HM_WPG_CONTRACT_VERSION || calls->size != sizeof(HM_WpgModule)) {
        m->error = "it is of another build";
        return m;
    }
    m->calls = calls;
    return m;
}

// Loaded once, by whichever thread asks first, and kept (libwpg and the
// libraries it brings are not made to be unloaded).
const WpgModule& wpgModule() {
    static const WpgModule* m = openWpgModule();
    return *m;
}

// The program's side of the module's canvas: the metafile surface.
struct Canvas {
    std::unique_ptr<MetaSurface> surface;

    static int begin(void* self, int width, int height) {
        auto* c = static_cast<Canvas*>(self);
        if (c->surface) return 0;
        try {
            c->surface = std::make_unique<MetaSurface>(width, height);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (!c->surface->ok() || c->surface->width() == 0) {
            c->surface.reset();
            return 0;
        }
        c->surface->fillWhite();
        return 1;
    }
    static void play(void* self, std::uint16_t function, const std::uint8_t* params, std::size_t size) {
        auto* c = static_cast<Canvas*>(self);
        if (!c->surface) return;
        MetaRecord r;
        r.function = function;
        r.params = {params, size};
        c->surface->play(r);
    }
    static void textExtent(void* self, const std::uint8_t* text, std::size_t size, int* width, int* height) {
        auto* c = static_cast<Canvas*>(self);
        *width = *height = 0;
        if (c->surface) c->surface->textExtent({text, size}, *width, *height);
    }
};

}  // namespace

Result<void> WPG_LoadDrawingModule() {
    const WpgModule& m = wpgModule();
    if (m.calls) return {};
    return fail(kMsgWpgModuleMissing, {m.path, HM_WPG_PACKAGE, m.error});
}

Result<Dib> WPG_DrawPicture(std::span<const std::uint8_t> file, const WpgDrawOptions& options) {
    HM_TRY(SURF_Load());
    HM_TRY(WPG_LoadDrawingModule());
    SURF_EnsureFonts();
    Canvas canvas;
    const HM_WpgCanvas c = {&canvas, Canvas::begin, Canvas::play, Canvas::textExtent};
    HM_WpgOutcome out{};
    wpgModule().calls->draw(file.data(), file.size(), options.percent, &c, &out);
    if (!out.supported) return fail(kMsgFmtNotLegal);
    if (out.error) return fail(MessageId(out.error));
    if (!canvas.surface || (!out.parsed && out.drawn == 0)) return fail(kMsgFmtNotRaster);
    if (out.drawn == 0) return fail(kMsgFmtNotRaster);
    const std::vector<std::uint32_t> px = canvas.surface->pixels();
    Result<Dib> dib = PIX_DibFromPixels(std::uint32_t(out.width), std::uint32_t(out.height), px, options.bits,
                                        options.palette);
    if (!dib) return fail(kMsgMetafileTooLarge);
    return dib;
}

#else

Result<void> WPG_LoadDrawingModule() { return fail(kMsgFmtNotRaster); }
Result<Dib> WPG_DrawPicture(std::span<const std::uint8_t>, const WpgDrawOptions&) { return fail(kMsgFmtNotRaster); }

#endif

}  // namespace hm
