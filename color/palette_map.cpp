/*
 * Redraws a 4- or 8-bit image from a source of equal size, giving each pixel an index into the
 * table the image already has. PAL_MapImage checks the pair, allocates the working rows and picks
 * an answer cache; mapWith turns the dither type and depth into template arguments, and mapImage
 * walks the rows. Source pixels are first copied into the working rows, where error diffusion adds
 * the error of pixels already drawn, so a row must be loaded before error reaches it. Halftoning
 * shares the same loop with a single row and no error.
 */
#include "color/palette_map.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "color/pixels.h"
#include "image/color_tables.h"
#include "platform/message.h"
#include "platform/progress.h"
#include "platform/settings.h"

namespace hm {

namespace {

// The destination's table split by channel, so that the search runs over
// plain arrays.
struct SearchTable {
    unsigned count = 0;
    alignas(32) std::int16_t r[256], g[256], b[256];
    Rgb entry[256];
};

SearchTable searchTable(const Dib& dst) {
    SearchTable t;
    const ColorTable256 c = PIX_ColorTable(dst);
    // Capped by the pixel depth as well, so that an index found always fits its pixel: at 4 bits
    // no entry past 15 is searched.
    t.count = std::min<unsigned>(dst.numColors(), 1u << dst.bitCount());
    for (unsigned i = 0; i < 256; ++i) {
        // PIX_ColorTable keeps blue first, hence the reversed subscripts.
        t.entry[i] = Rgb{c[i][2], c[i][1], c[i][0]};
        t.r[i] = c[i][2];
        t.g[i] = c[i][1];
        t.b[i] = c[i][0];
    }
    return t;
}

// The distances first (a loop the compiler vectorizes), then the first
// smallest: the same answer as one scan keeping the lowest index.
unsigned nearest(const SearchTable& t, int r, int g, int b) {
    // With no entries d[0] would be read without having been set.
    if (t.count == 0) return 0;
    alignas(32) std::int16_t d[256];
    for (unsigned i = 0; i < t.count; ++i) {
        const int dr = r - t.r[i], dg = g - t.g[i], db = b - t.b[i];
        // For channels of 0 to 255 the sum is at most 3 * 255 = 765, well within 16 bits.
        d[i] = std::int16_t((dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) + (db < 0 ? -db : db));
    }
    std::int16_t best = d[0];
    for (unsigned i = 1; i < t.count; ++i) best = std::min(best, d[i]);
    // best was copied from d, so the scan stops before t.count without a bounds test.
    unsigned i = 0;
    while (d[i] != best) ++i;
    return i;
}

// The caches come from calloc, so they must go back through free and not delete[].
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// fast_dither on: one answer per 15-bit cell, the one found for the first
// color of the cell met.
class CellCache {
public:
    // Both arrays or neither: after a failure nothing stays held. A separate known_ flag is needed
    // because every byte value can be a real index.
    bool allocate() {
        known_.reset(static_cast<std::uint8_t*>(std::calloc(32768, 1)));
        answer_.reset(static_cast<std::uint8_t*>(std::calloc(32768, 1)));
        if (known_ && answer_) return true;
        known_.reset();
        answer_.reset();
        return false;
    }
    unsigned operator()(const SearchTable& t, int r, int g, int b) {
        // For example (100, 150, 200) and (103, 151, 207) both give 12, 18, 25 and so share key
        // 12889.
        const unsigned key = PIX_Key15(unsigned(r), unsigned(g), unsigned(b));
        if (!known_[key]) {
            answer_[key] = std::uint8_t(nearest(t, r, g, b));
            known_[key] = 1;
        }
        return answer_[key];
    }

private:
    std::unique_ptr<std::uint8_t[], FreeDeleter> known_, answer_;
};

// fast_dither off: every color gets its own nearest entry; the answers are
// remembered per exact color, which changes nothing but the time.
class ColorMemo {
public:
    // Takes 32 MiB of address space. The entries are 16 bits wide because index 255 is stored as
    // 256.
    bool allocate() {
        // Index + 1 per 24-bit color, 0 = not yet known. calloc leaves the
        // untouched pages unmapped.
        memo_.reset(static_cast<std::uint16_t*>(std::calloc(std::size_t(1) << 24, sizeof(std::uint16_t))));
        return bool(memo_);
    }
    unsigned operator()(const SearchTable& t, int r, int g, int b) {
        // The channels must lie in 0 to 255, or the key would run into a neighbouring channel or
        // past the table.
        const unsigned key = (unsigned(r) << 16) | (unsigned(g) << 8) | unsigned(b);
        std::uint16_t& m = memo_[key];
        if (!m) m = std::uint16_t(nearest(t, r, g, b) + 1);
        return m - 1u;
    }

private:
    std::unique_ptr<std::uint16_t[], FreeDeleter> memo_;
};

// The fallback when a cache cannot be allocated: same call, a full search for each pixel.
struct NoCache {
    unsigned operator()(const SearchTable& t, int r, int g, int b) { return nearest(t, r, g, b); }
};

// Overwrites the entries rather than adding to them, which also wipes whatever the reused row
// held.
void loadRow(SourceRows& src, std::uint32_t y, ErrorEntry* out) {
    std::span<const std::uint8_t> s = src.row(y);
    for (std::uint32_t x = 0, w = src.width(); x < w; ++x)
        out[x] = ErrorEntry{std::int16_t(s[3 * x]), std::int16_t(s[3 * x + 1]), std::int16_t(s[3 * x + 2])};
}

// Takes the place of a kernel type in mapImage; one row is enough because no error is passed down.
struct Halftone {
    static constexpr int kRows = 1;
};

template <int Bits, class Method, class Cache>
void mapImage(SourceRows& src, Dib& dst, ErrorRows& rows, const SearchTable& pal, Cache& cache, bool progress) {
    constexpr bool kHalftone = std::is_same_v<Method, Halftone>;
    constexpr int n = Method::kRows;
    const std::uint32_t h = dst.height();
    const int w = int(dst.width());
    for (int i = 0; i < n && std::uint32_t(i) < h; ++i) loadRow(src, std::uint32_t(i), rows[i]);
    ErrorEntry* r[4];
    for (std::uint32_t y = 0; y < h; ++y) {
        if (progress && (y % 16 == 0 || y == h - 1)) THERMO_SetPos(2 * long(h) + long(y) + 1);
        // Fetched anew for each row, since the rotation below changes which buffer comes first.
        for (int i = 0; i < n; ++i) r[i] = rows[i];
        const ErrorEntry* e0 = r[0];
        std::span<std::uint8_t> out = dst.row(y);
        const std::int16_t* m = HALFTONE_Matrix[y & 3];
        for (int x = 0; x < w; ++x) {
            // An entry holds the source value plus the error received, so it can lie outside the
            // channel range.
            int cr = DITHER_Clamp(e0[x].r), cg = DITHER_Clamp(e0[x].g), cb = DITHER_Clamp(e0[x].b);
            if constexpr (kHalftone) {
                const int lum = int(LUM_Of(std::uint8_t(cr), std::uint8_t(cg), std::uint8_t(cb)));
                // The offset grows with brightness: a luminance of 200 gives 24 at 4 bits and 3 at
                // 8 bits, while below 16 or 64 respectively it is 0 and the pixel is left alone.
                const int s = Bits == 4 ? 2 * (lum >> 4) : lum >> 6;
                const int offset = m[x & 3] * s;
                // One offset for all three channels. Clamping again matters because the caches use
                // these values as array subscripts.
                cr = DITHER_Clamp(cr + offset);
                cg = DITHER_Clamp(cg + offset);
                cb = DITHER_Clamp(cb + offset);
            }
            const unsigned idx = cache(pal, cr, cg, cb);
            if constexpr (Bits == 4) {
                // The even pixel writes the whole byte and so clears the old contents; only then
                // can the odd one be OR-ed in. Indexes 5 and 9 give 0x50, then 0x59.
                if (x & 1) out[x >> 1] = std::uint8_t(out[x >> 1] | idx);
                else out[x >> 1] = std::uint8_t(idx << 4);
            } else {
                out[x] = std::uint8_t(idx);
            }
            if constexpr (!kHalftone) {
                const Rgb& e = pal.entry[idx];
                // The error is taken against the entry really shown, so an answer shared by a cell
                // passes its inaccuracy on as well: 100 shown as 90 hands on 10.
                DITHER_Diffuse<Method, 1>(r, x, cr - e.r, cg - e.g, cb - e.b);
            }
        }
        DITHER_RotateRows(rows, n);
        // The row just finished has become the last one and is refilled with the row n below it;
        // near the end of the image there is none to load.
        if (y + n < h) loadRow(src, y + n, rows[n - 1]);
    }
}

template <class Cache>
void mapWith(int type, SourceRows& src, Dib& dst, ErrorRows& rows, const SearchTable& pal, Cache& cache,
             bool progress) {
    // The argument serves only for its type, which selects the mapImage instance.
    auto run = [&](auto method) {
        using M = decltype(method);
        if (dst.bitCount() == 4) mapImage<4, M>(src, dst, rows, pal, cache, progress);
        else mapImage<8, M>(src, dst, rows, pal, cache, progress);
    };
    if (type == kDitherHalftone) run(Halftone{});
    else DITHER_WithKernel(type, run);
}

bool takesSource(const Dib& src) {
    if (!src || src.header().biCompression != kBiRgb) return false;
    const unsigned bits = src.bitCount();
    return bits == 1 || bits == 4 || bits == 8 || bits == 24;
}

}  // namespace

unsigned PAL_Nearest(const Rgb* palette, unsigned count, int r, int g, int b) {
    unsigned best = 0;
    int bestD = 0;
    for (unsigned i = 0; i < count; ++i) {
        const int d = std::abs(r - palette[i].r) + std::abs(g - palette[i].g) + std::abs(b - palette[i].b);
        // The first entry is taken unconditionally, so the initial bestD is never compared; the
        // strict test then keeps the lower index on a tie.
        if (i == 0 || d < bestD) {
            best = i;
            bestD = d;
        }
    }
    return best;
}

// An unsuitable source or row number leaves `out` untouched and reports nothing. Each call sets up
// its own SourceRows, color table included.
void PAL_LoadRow(const Dib& src, std::uint32_t y, ErrorEntry* out) {
    if (!takesSource(src) || y >= src.height()) return;
    SourceRows rows(src);
    loadRow(rows, y, out);
}

Result<void> PAL_MapImage(const Dib& src, Dib& dst, bool progress) {
    if (!takesSource(src) || !dst || (dst.bitCount() != 4 && dst.bitCount() != 8) ||
        dst.header().biCompression != kBiRgb || src.width() != dst.width() || src.height() != dst.height()) {
        return fail(kMsgIllegalImage);
    }
    const int type = DITHER_Type();
    // Must cover the kRows of the method that mapWith selects, as mapImage uses that many rows.
    const int rowCount = type == kDitherHalftone ? 1 : DITHER_SelectKernel().rows;
    std::unique_ptr<ErrorRows> rows = DITHER_AllocRows(rowCount, std::int32_t(dst.width()));
    if (!rows) return fail(kMsgNoMemory);
    auto pal = std::make_unique<SearchTable>(searchTable(dst));
    SourceRows source(src);
    // A missing cache only costs time; no message.
    if (SET_Get(kSetFastDither) != 0) {
        CellCache cache;
        if (cache.allocate()) {
            mapWith(type, source, dst, *rows, *pal, cache, progress);
            return {};
        }
        NoCache none;
        mapWith(type, source, dst, *rows, *pal, none, progress);
        return {};
    }
    ColorMemo memo;
    if (memo.allocate()) {
        mapWith(type, source, dst, *rows, *pal, memo, progress);
        return {};
    }
    NoCache none;
    mapWith(type, source, dst, *rows, *pal, none, progress);
    return {};
}

}  // namespace hm
