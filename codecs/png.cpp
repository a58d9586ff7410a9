#include "codecs/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <new>

#include "platform/message.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace hm {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int kDefaultLevel = 6;
const char kSection[] = "Tintor.PNG";
const char kLevelKey[] = "compression";
// Deflate expands by at most 1032:1, so a header whose rows could not come
// from the file's bytes is not believed (and nothing is allocated for it).
constexpr std::uint64_t kMaxInflate = 1032;
constexpr std::uint64_t kPlausibleSlack = 1 << 16;
// Pictures of at least this many pixels choose their coding from a sample:
// kSampleBands bands that together hold about 1/kSampleShare of the rows.
constexpr std::uint64_t kSampleFrom = 1 << 18;
constexpr std::uint32_t kSampleBands = 8;
constexpr std::uint32_t kSampleShare = 40;
// Palette images differ by a quarter or more between their two candidates,
// so a smaller sample decides as well.
constexpr std::uint32_t kPaletteSampleShare = 100;
// Rows handed to the library at a time between progress reports.
constexpr std::uint32_t kRowsPerStep = 64;

// What the library's callbacks need; lives in the frame that calls setjmp.
struct ReadState {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    bool ranOut = false;
};

struct WriteState {
    std::vector<std::uint8_t>* out = nullptr;
};

[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

void readBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
    if (n > s->bytes.size() - s->pos) {
        s->ranOut = true;
        png_error(png, "truncated");
    }
    std::memcpy(data, s->bytes.data() + s->pos, n);
    s->pos += n;
}

void writeBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* s = static_cast<WriteState*>(png_get_io_ptr(png));
    // No exception may cross the library's frames.
    bool grown = true;
    try {
        s->out->insert(s->out->end(), data, data + n);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) png_error(png, "out of memory");
}
void flushBytes(png_structp) {}

struct ReadGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};
struct WriteGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteGuard() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// How a file's pixels land in the DIB.
struct ReadPlan {
    std::uint16_t dibBits = 0;
    std::uint32_t colors = 0;
    bool twoBit = false;  // 2-bit samples, unpacked by the library and packed here into nibbles
};

ReadPlan planFor(int colorType, int depth) {
    ReadPlan p;
    switch (colorType) {
        case PNG_COLOR_TYPE_PALETTE:
        case PNG_COLOR_TYPE_GRAY:
            p.dibBits = depth == 1 ? 1 : depth <= 4 ? 4 : 8;
            p.twoBit = depth == 2;
            p.colors = colorType == PNG_COLOR_TYPE_GRAY ? (depth >= 8 ? 256u : 1u << depth) : 0;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            p.dibBits = 8;
            p.colors = 256;
            break;
        default:  // RGB, RGBA
            p.dibBits = 24;
            break;
    }
    return p;
}

// The body of the decoder: every libpng call that can fail runs here, below
// the setjmp, with nothing on this frame that needs a destructor after it.
bool decodeInto(ReadGuard& g, ReadState& st, Result<Dib>& result, PngInfo& info, const PngProgress& progress,
                std::vector<std::uint8_t>& scratch, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(g.png))) return false;
    png_set_read_fn(g.png, &st, readBytes);
    // Ancillary chunks with a bad checksum are skipped, as other readers do.
    png_set_crc_action(g.png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
    png_read_info(g.png, g.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(g.png, g.info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    info.width = w;
    info.height = h;
    info.bitDepth = depth;
    info.colorType = colorType;
    info.interlaced = interlace != PNG_INTERLACE_NONE;
    info.channels = png_get_channels(g.png, g.info);

    const std::uint64_t fileRow = (std::uint64_t(w) * info.channels * depth + 7) / 8 + 1;
    if (fileRow * h > std::uint64_t(st.bytes.size()) * kMaxInflate + kPlausibleSlack) {
        result = fail(kMsgFmtIncomplete);
        return true;
    }
    const ReadPlan plan = planFor(colorType, depth);
    std::uint32_t colors = plan.colors;
    png_colorp palette = nullptr;
    int paletteSize = 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        if (!png_get_PLTE(g.png, g.info, &palette, &paletteSize) || paletteSize <= 0) {
            result = fail(kMsgFmtIllegalColormap);
            return true;
        }
        colors = std::min<std::uint32_t>(std::uint32_t(paletteSize), 1u << plan.dibBits);
    }
    result = DIB_Create(w, h, plan.dibBits, colors);
    if (!result) {
        result = fail(result.error() == kMsgNoMemory ? kMsgFmtNoMemory : kMsgFmtIllegalOrUnsupported);
        return true;
    }
    Dib& dib = *result;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        for (std::uint32_t i = 0; i < colors; ++i) dib.setColor(i, Rgb{palette[i].red, palette[i].green, palette[i].blue});
    } else if (plan.dibBits <= 8) {
        const std::uint32_t top = colors - 1;
        for (std::uint32_t i = 0; i < colors; ++i) {
            const auto v = std::uint8_t(i * 255 / top);
            dib.setColor(i, Rgb{v, v, v});
        }
    }
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(g.png, g.info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER &&
        resX <= png_uint_32(std::numeric_limits<std::int32_t>::max()) &&
        resY <= png_uint_32(std::numeric_limits<std::int32_t>::max())) {
        DibHeader hd = dib.header();
        hd.biXPelsPerMeter = std::int32_t(resX);
        hd.biYPelsPerMeter = std::int32_t(resY);
        dib.setHeader(hd);
    }

    // Colors as stored: no gamma, no background, transparency dropped.
    if (depth == 16) png_set_scale_16(g.png);
    if (colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(g.png);
    if (colorType & PNG_COLOR_MASK_COLOR && colorType != PNG_COLOR_TYPE_PALETTE) png_set_bgr(g.png);
    if (plan.twoBit) png_set_packing(g.png);
    const int passes = png_set_interlace_handling(g.png);
    png_read_update_info(g.png, g.info);
    const std::size_t libRow = png_get_rowbytes(g.png, g.info);

    rows.resize(h);
    if (plan.twoBit) {
        scratch.resize(std::size_t(w) * h);
        for (std::uint32_t y = 0; y < h; ++y) rows[y] = scratch.data() + std::size_t(y) * w;
    } else {
        if (libRow > dib.rowBytes()) png_error(g.png, "row size");
        for (std::uint32_t y = 0; y < h; ++y) rows[y] = dib.topRow(y).data();
    }
    if (passes > 1) {
        png_read_image(g.png, rows.data());
        if (progress) progress(h, h);
    } else {
        for (std::uint32_t y = 0; y < h; y += kRowsPerStep) {
            const std::uint32_t n = std::min(kRowsPerStep, h - y);
            png_read_rows(g.png, rows.data() + y, nullptr, n);
            if (progress) progress(y + n, h);
        }
    }
    if (plan.twoBit) {
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* s = rows[y];
            std::span<std::uint8_t> d = dib.topRow(y);
            for (std::uint32_t x = 0; x + 1 < w; x += 2) d[x >> 1] = std::uint8_t(s[x] << 4 | s[x + 1]);
            if (w & 1) d[w >> 1] = std::uint8_t(s[w - 1] << 4);
        }
    }
    return true;
}

// How a DIB is stored.
struct WritePlan {
    int colorType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool mapToGray = false;  // 8-bit palette of grays written as the gray values
    std::vector<png_color> palette;
};

WritePlan writePlanFor(const Dib& dib) {
    WritePlan p;
    const int bits = dib.bitCount();
    if (bits == 24) return p;
    p.depth = bits;
    const std::uint32_t slots = 1u << bits;
    const std::uint32_t n = std::min(dib.numColors(), slots);
    bool ramp = n == slots, allGray = n > 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Rgb c = dib.color(i);
        const bool gray = c.r == c.g && c.g == c.b;
        allGray = allGray && gray;
        ramp = ramp && gray && c.r == i * 255 / (slots - 1);
    }
    if (ramp) {
        p.colorType = PNG_COLOR_TYPE_GRAY;
        return p;
    }
    if (bits == 8 && allGray) {
        p.colorType = PNG_COLOR_TYPE_GRAY;
        p.mapToGray = true;
        return p;
    }
    p.colorType = PNG_COLOR_TYPE_PALETTE;
    // Pixel values past a short table show black; the palette covers them so
    // that every reader accepts the file.
    std::uint32_t used = n;
    if (n < slots) {
        for (std::uint32_t y = 0; y < dib.height() && used < slots; ++y) {
            std::span<const std::uint8_t> r = dib.row(y);
            for (std::uint32_t x = 0; x < dib.width(); ++x) {
                const std::uint32_t v = bits == 8 ? r[x]
                                      : bits == 4 ? (r[x >> 1] >> (x & 1 ? 0 : 4)) & 0x0F
                                                  : (r[x >> 3] >> (7 - (x & 7))) & 1;
                used = std::max(used, v + 1);
            }
        }
    }
    p.palette.resize(std::max<std::uint32_t>(used, 1));
    for (std::uint32_t i = 0; i < p.palette.size(); ++i) {
        const Rgb c = i < n ? dib.color(i) : Rgb{};
        p.palette[i] = png_color{c.r, c.g, c.b};
    }
    return p;
}

// How the rows are filtered and the filtered bytes deflated.
struct Coding {
    int filters = PNG_FILTER_NONE;
    int strategy = Z_DEFAULT_STRATEGY;
};

// Writes picture rows `rows` (top-down indices; all rows when empty) of the
// DIB as one PNG.
bool encodeInto(WriteGuard& g, WriteState& st, const Dib& dib, const WritePlan& plan, int level, Coding coding,
                const std::vector<std::uint32_t>& rows, std::vector<std::uint8_t>& grayRow) {
    if (setjmp(png_jmpbuf(g.png))) return false;
    png_set_write_fn(g.png, &st, writeBytes, flushBytes);
    const std::uint32_t w = dib.width(), h = rows.empty() ? dib.height() : std::uint32_t(rows.size());
    png_set_IHDR(g.png, g.info, w, h, plan.depth, plan.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (plan.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(g.png, g.info, plan.palette.data(), int(plan.palette.size()));
    const DibHeader hd = dib.header();
    if (hd.biXPelsPerMeter > 0 && hd.biYPelsPerMeter > 0)
        png_set_pHYs(g.png, g.info, png_uint_32(hd.biXPelsPerMeter), png_uint_32(hd.biYPelsPerMeter),
                     PNG_RESOLUTION_METER);
    png_set_compression_level(g.png, level);
    png_set_compression_strategy(g.png, coding.strategy);
    png_set_filter(g.png, PNG_FILTER_TYPE_BASE, coding.filters);
    png_write_info(g.png, g.info);
    if (plan.colorType == PNG_COLOR_TYPE_RGB) png_set_bgr(g.png);
    std::uint8_t map[256];
    if (plan.mapToGray) {
        for (std::uint32_t i = 0; i < 256; ++i) map[i] = dib.color(i).r;
        grayRow.resize(w);
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        std::span<const std::uint8_t> s = dib.topRow(rows.empty() ? y : rows[y]);
        if (plan.mapToGray) {
            for (std::uint32_t x = 0; x < w; ++x) grayRow[x] = map[s[x]];
            s = grayRow;
        }
        png_write_row(g.png, const_cast<std::uint8_t*>(s.data()));
    }
    png_write_end(g.png, nullptr);
    return true;
}

// Bytes of one encoding of `rows`, or 0 when it failed.
std::size_t sampleSize(const Dib& dib, const WritePlan& plan, int level, Coding coding,
                       const std::vector<std::uint32_t>& rows) {
    WriteGuard g;
    g.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!g.png) return 0;
    g.info = png_create_info_struct(g.png);
    if (!g.info) return 0;
    std::vector<std::uint8_t> out, grayRow;
    WriteState st{&out};
    return encodeInto(g, st, dib, plan, level, coding, rows, grayRow) ? out.size() : 0;
}

// Photographs lose nothing to run-only matching after the per-row filter
// choice, and deflate several times faster so; drawings want the full match
// search, and mostly the vertical filter; dithered pictures compress best
// unfiltered (8-bit palette images choose between the last two). The
// candidates are tried on a few bands of rows spread over the picture, and
// the first (in order of speed) within a hair of the smallest is taken, so
// the same image always gives the same file.
Coding chooseCoding(const Dib& dib, const WritePlan& plan, int level) {
    const Coding adaptive{PNG_ALL_FILTERS, Z_FILTERED}, unfiltered{PNG_FILTER_NONE, Z_DEFAULT_STRATEGY};
    const bool palette = plan.colorType == PNG_COLOR_TYPE_PALETTE;
    if (level == 0 || plan.depth != 8) return unfiltered;
    const std::uint32_t h = dib.height();
    if (std::uint64_t(dib.width()) * h < kSampleFrom) return palette ? unfiltered : adaptive;
    std::vector<Coding> candidates;
    if (palette) candidates = {{PNG_FILTER_UP, Z_DEFAULT_STRATEGY}, unfiltered};
    else candidates = {{PNG_ALL_FILTERS, Z_RLE}, {PNG_FILTER_UP, Z_FILTERED}, unfiltered, adaptive};
    const Coding fallback = candidates.back();
    std::vector<std::uint32_t> rows;
    const std::uint32_t band =
        std::max<std::uint32_t>(h / (kSampleBands * (palette ? kPaletteSampleShare : kSampleShare)), 4);
    for (std::uint32_t b = 0; b < kSampleBands; ++b)
        for (std::uint32_t y = b * (h / kSampleBands), i = 0; i < band && y < h; ++i, ++y) rows.push_back(y);
    std::vector<std::size_t> sizes;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const Coding& c : candidates) {
        sizes.push_back(sampleSize(dib, plan, level, c, rows));
        if (sizes.back() == 0) return fallback;
        best = std::min(best, sizes.back());
    }
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (sizes[i] <= best + best / 100) return candidates[i];
    return fallback;
}

Result<void> saveTo(const char* path, const Dib& dib, int level) {
    if (!DIB_Validate(dib.span())) return fail(kMsgIllegalImage);
    Result<std::vector<std::uint8_t>> bytes = PNG_Encode(dib, level);
    if (!bytes) return fail(bytes.error());
    return FILE_WriteWhole(path, *bytes);
}

}  // namespace

bool PNG_HasSignature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

Result<Dib> PNG_Decode(std::span<const std::uint8_t> bytes, PngInfo* infoOut, const PngProgress& progress) {
    if (!PNG_HasSignature(bytes)) return fail(bytes.size() < sizeof kSignature ? kMsgFmtNotLegal : kMsgFmtNotLegalFormat);
    ReadGuard g;
    g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!g.png) return fail(kMsgFmtNoMemory);
    g.info = png_create_info_struct(g.png);
    if (!g.info) return fail(kMsgFmtNoMemory);
    ReadState st;
    st.bytes = bytes;
    Result<Dib> result = fail(kMsgFmtDamaged);
    PngInfo info;
    std::vector<std::uint8_t> scratch;
    std::vector<png_bytep> rows;
    if (!decodeInto(g, st, result, info, progress, scratch, rows))
        return fail(st.ranOut ? kMsgFmtIncomplete : kMsgFmtDamaged);
    if (infoOut) *infoOut = info;
    return result;
}

Result<std::vector<std::uint8_t>> PNG_Encode(const Dib& dib, int level) {
    const int bits = dib.bitCount();
    if (!dib || (bits != 1 && bits != 4 && bits != 8 && bits != 24) || dib.width() == 0 || dib.height() == 0)
        return fail(kMsgIllegalImage);
    level = std::clamp(level, 0, 9);
    const WritePlan plan = writePlanFor(dib);
    WriteGuard g;
    g.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!g.png) return fail(kMsgFmtNoMemoryToSave);
    g.info = png_create_info_struct(g.png);
    if (!g.info) return fail(kMsgFmtNoMemoryToSave);
    std::vector<std::uint8_t> out;
    // Most pictures shrink; reserving a part of the raw size saves regrowing.
    out.reserve(std::min<std::size_t>(dib.size() / 2 + 1024, std::size_t(64) << 20));
    WriteState st{&out};
    std::vector<std::uint8_t> grayRow;
    const Coding coding = chooseCoding(dib, plan, level);
    if (!encodeInto(g, st, dib, plan, level, coding, {}, grayRow)) return fail(kMsgFmtNoMemoryToSave);
    return out;
}

int PNG_CompressionLevel(int asked) {
    if (asked >= 0 && asked <= 9) return asked;
    return std::clamp(PRO_GetProfileInt(kSection, kLevelKey, kDefaultLevel), 0, 9);
}

Result<Dib> PNG_Read(std::span<const std::uint8_t> bytes, LoadContext& ctx) {
    // The height, for the load record's steps, before the rows arrive.
    if (bytes.size() >= 24) {
        const std::uint32_t rows = std::uint32_t(bytes[20]) << 24 | std::uint32_t(bytes[21]) << 16 |
                                   std::uint32_t(bytes[22]) << 8 | bytes[23];
        ctx.setSteps(0, int(std::min<std::uint32_t>(rows, 0x7FFF)));
    }
    PngInfo info;
    Result<Dib> r = PNG_Decode(bytes, &info, [&ctx](std::uint32_t done, std::uint32_t) {
        ctx.progress(int(std::min<std::uint32_t>(done, 0x7FFF)));
    });
    if (!r) return withFormatName(r.failure(), "PNG");
    Dib dib = r.take();
    DIB_InitRecord(ctx, dib);
    const bool gray = (info.colorType & PNG_COLOR_MASK_COLOR) == 0;
    ctx.describe({.planes = 1, .gray = gray ? 1 : 0, .compressed = 1, .bits = dib.bitCount(), .type = kLdiTypeRaster});
    return dib;
}

Result<void> PNG_Write(const std::string& path, const Dib& dib, const SaveOptions& options) {
    return saveTo(path.c_str(), dib, PNG_CompressionLevel(options.pngLevel));
}

}  // namespace hm
