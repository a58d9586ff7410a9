/*
 * Reduces a DIB to 1, 4, 8, 16 or 24 bits by plain quantizing, by a 4 by 4 halftone matrix or by
 * error diffusion. Both entry points share the same start, which checks the input, opens the
 * thermometer and creates the output with its color table. The target and kernel, known only at
 * run time, are then turned into template arguments, so the pixel loops are compiled separately
 * for each combination. Error diffusion also carries rows of pending error from one picture row to
 * the next.
 */
#include "color/flat.h"

#include <array>

#include "color/dither.h"
#include "color/pixels.h"
#include "image/color_tables.h"
#include "platform/message.h"
#include "platform/progress.h"
#include "platform/strings.h"

namespace hm {

// Indexed by the top two bits of red, green and blue, red highest: pure red (255, 0, 0) is 3 * 16
// = 48, which holds color 9.
const std::uint8_t FLAT16_Map[64] = {
    0, 4, 4,  12, 2,  6, 6,  12, 2,  6,  6,  12, 10, 10, 14, 14,
    1, 5, 5,  12, 3,  0, 4,  12, 2,  2,  6,  12, 10, 10, 14, 14,
    1, 5, 5,  13, 3,  1, 5,  13, 3,  3,  15, 15, 11, 11, 15, 14,
    9, 13, 13, 13, 11, 9, 13, 13, 11, 11, 15, 15, 11, 11, 15, 15,
};

Rgb FLAT_Color256(unsigned i) {
    // Adding the level's upper two bits stretches 0..7 over the full range: level 7 gives 252 + 3
    // = 255, level 3 gives 108 + 1 = 109. Blue has only four levels, 85 apart.
    return Rgb{std::uint8_t((i & 7) * 36 + ((i >> 1) & 3)), std::uint8_t(((i >> 3) & 7) * 36 + ((i >> 4) & 3)),
               std::uint8_t(((i >> 6) & 3) * 85)};
}

namespace {

constexpr MessageId kStrFlat = 1300, kStrFlatDither = 1301, kStrFinished = 1302;
// The gray test of the 16-color reductions is looser under error diffusion.
constexpr int kGrayLimit = 50, kGrayLimitDiffused = 200;

bool takesSource(const Dib& src) {
    if (!src) return false;
    // The height test also refuses top-down DIBs, whose height is negative.
    const unsigned bits = src.bitCount();
    return (bits == 1 || bits == 4 || bits == 8 || bits == 24) && src.header().biCompression == kBiRgb &&
           src.header().biWidth > 0 && src.header().biHeight > 0;
}

bool validTarget(int t) { return t == 1 || t == 4 || t == 8 || t == 16 || t == 24; }

// The empty output of a target with its color table written.
Result<Dib> makeOutput(const Dib& src, int t) {
    // A 16-bit target is stored as 24 bits with coarser channel values, so it has no color table
    // either.
    const std::uint16_t bits = t >= 16 ? 24 : std::uint16_t(t);
    const std::uint32_t colors = t >= 16 ? 0 : 1u << t;
    Result<Dib> r = DIB_Create(src.width(), src.height(), bits, colors);
    if (!r) return fail(kMsgNoMemory);
    Dib& d = *r;
    if (t == 1) {
        d.setColor(0, Rgb{0, 0, 0});
        d.setColor(1, Rgb{255, 255, 255});
    } else if (t == 4) {
        for (unsigned i = 0; i < 16; ++i) d.setColor(i, DEFAULT16_Palette[i]);
    } else if (t == 8) {
        for (unsigned i = 0; i < 256; ++i) d.setColor(i, FLAT_Color256(i));
    }
    return r;
}

void progress(std::uint32_t y, std::uint32_t height) {
    // The thermometer moves on every 16th row and on the last: for 40 rows it is set to 1, 17, 33
    // and 40.
    if (y % 16 == 0 || y == height - 1) THERMO_SetPos(long(y) + 1);
}

template <int T>
inline void putIndex(std::span<std::uint8_t> out, int x, unsigned v) {
    // The 1- and 4-bit cases OR into a byte shared with other pixels, so the output must start
    // zeroed and each pixel may be written only once.
    if constexpr (T == 1) out[x >> 3] = std::uint8_t(out[x >> 3] | (v << (7 - (x & 7))));
    else if constexpr (T == 4) out[x >> 1] = std::uint8_t(out[x >> 1] | ((x & 1) ? v : v << 4));
    else out[x] = std::uint8_t(v);
}

inline void putBgr(std::span<std::uint8_t> out, int x, int b, int g, int r) {
    out[3 * x] = std::uint8_t(b);
    out[3 * x + 1] = std::uint8_t(g);
    out[3 * x + 2] = std::uint8_t(r);
}

inline unsigned index16(int r, int g, int b, bool gray, int limit) {
    // Red alone picks the gray, and a color that passes the gray test never reaches the map.
    if (gray || FLAT_IsGrayish(r, g, b, limit)) return FLAT_GrayIndex(r);
    return FLAT16_Map[(r >> 6) * 16 + (g >> 6) * 4 + (b >> 6)];
}

// Inverse of FLAT_Color256's layout: (200, 100, 50) gives 6 + 3 * 8 + 0 = 30, which is shown as
// (219, 109, 0).
inline unsigned index256(int r, int g, int b) { return unsigned((r >> 5) + (g >> 5) * 8 + (b >> 6) * 64); }

// Holds the same colors makeOutput writes to the 8-bit color table, so the diffused error is
// measured against what is displayed.
const std::array<Rgb, 256> kTable256 = [] {
    std::array<Rgb, 256> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = FLAT_Color256(i);
    return t;
}();

template <int T>
void reduceRow(std::span<const std::uint8_t> s, std::span<std::uint8_t> out, int width, bool gray) {
    for (int x = 0; x < width; ++x) {
        const int b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
        // Luminance 128 and above sets the bit, which is white in the color table.
        if constexpr (T == 1) putIndex<1>(out, x, LUM_Of(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)) >= 128);
        else if constexpr (T == 4) putIndex<4>(out, x, index16(r, g, b, gray, kGrayLimit));
        else if constexpr (T == 8) putIndex<8>(out, x, index256(r, g, b));
        else if constexpr (T == 16) putBgr(out, x, b & 0xF8, g & 0xF8, r & 0xF8);
        else putBgr(out, x, b, g, r);
    }
}

template <int T>
void halftoneRow(std::span<const std::uint8_t> s, std::span<std::uint8_t> out, int width, std::uint32_t y, bool gray) {
    // The matrix repeats every four pixels in both directions, and its value depends on position
    // alone.
    const std::int16_t* m = HALFTONE_Matrix[y & 3];
    for (int x = 0; x < width; ++x) {
        int b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
        const int mm = m[x & 3];
        const int lum = int(LUM_Of(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)));
        if constexpr (T == 1) {
            // With luminance 100, a matrix value of 2 gives 132 and a white pixel, while 1 gives
            // 116 and black. The clamp keeps the result to one bit; a sum of 256 would give 2 and
            // spill into the neighboring pixel.
            putIndex<1>(out, x, unsigned(DITHER_Clamp(lum + 16 * mm) >> 7));
        } else if constexpr (T == 4) {
            // The offset grows with brightness: luminance 200 gives 24 times the matrix value, and
            // anything below 16 gives none, so the darkest pixels are not dithered.
            const int offset = mm * 2 * (lum >> 4);
            if (gray) {
                putIndex<4>(out, x, FLAT_GrayIndex(DITHER_Clamp(r + offset)));
            } else {
                r = DITHER_Clamp(r + offset);
                g = DITHER_Clamp(g + offset);
                b = DITHER_Clamp(b + offset);
                // Colors here use the halftone's own map and skip the gray test that index16
                // makes.
                putIndex<4>(out, x, FLAT16_HalftoneMap[(r >> 6) * 16 + (g >> 6) * 4 + (b >> 6)]);
            }
        } else if constexpr (T == 8) {
            // A smaller step than for 16 colors: luminance 200 gives 6 times the matrix value, and
            // below 32 there is no offset.
            const int offset = mm * (lum >> 5);
            putIndex<8>(out, x, index256(DITHER_Clamp(r + offset), DITHER_Clamp(g + offset), DITHER_Clamp(b + offset)));
        } else if constexpr (T == 16) {
            // The matrix plays no part at 16 and 24 bits, so these rows come out as in reduceRow.
            putBgr(out, x, b & 0xF8, g & 0xF8, r & 0xF8);
        } else {
            putBgr(out, x, b, g, r);
        }
    }
}

// One row of error diffusion. The rows hold their entries by picture column
// and Dir says which way this row runs (+1 left to right, -1 right to left).
// That is the serpentine order over all error rows: each row of the picture
// runs against the one before it, and the error it leaves for any later row
// lands on the same columns as it would had every pending row been reversed
// at the end of each row.
template <int T, class K, int Dir>
void diffuseRow(std::span<const std::uint8_t> s, std::span<std::uint8_t> out, ErrorEntry* const* rows, int width,
                bool gray) {
    const ErrorEntry* e0 = rows[0];
    for (int p = 0; p < width; ++p) {
        // The kernel's direction must match this order, so that error within the row reaches
        // columns still to be visited.
        const int x = Dir > 0 ? p : width - 1 - p;
        if constexpr (T == 1) {
            // The error of a monochrome pixel is its luminance's, the same in
            // every channel, so the rows carry it once.
            const int e = e0[x].r;
            // The one error is added to each channel and clamped before the luminance tables are
            // indexed, which keeps the index within 0..255.
            const int lum = int(LUM_Red[DITHER_Clamp(s[3 * x + 2] + e)] + LUM_Green[DITHER_Clamp(s[3 * x + 1] + e)] +
                                LUM_Blue[DITHER_Clamp(s[3 * x] + e)]);
            const unsigned bit = lum >= 128;
            putIndex<1>(out, x, bit);
            // A luminance of 100 turns black and passes on 100; 200 turns white and passes on -55.
            DITHER_DiffuseGray<K, Dir>(rows, x, lum - (bit ? 255 : 0));
            continue;
        }
        // Clamping before the color is chosen keeps the index calculations in range and each
        // channel's error within 255 either way, the limit the kernels count on.
        int b = DITHER_Clamp(s[3 * x] + e0[x].b);
        int g = DITHER_Clamp(s[3 * x + 1] + e0[x].g);
        int r = DITHER_Clamp(s[3 * x + 2] + e0[x].r);
        int qr, qg, qb;
        if constexpr (T == 4) {
            const unsigned i = index16(r, g, b, gray, kGrayLimitDiffused);
            putIndex<4>(out, x, i);
            // The error is taken against the palette entry that makeOutput stored under this
            // index.
            qr = DEFAULT16_Palette[i].r;
            qg = DEFAULT16_Palette[i].g;
            qb = DEFAULT16_Palette[i].b;
        } else if constexpr (T == 8) {
            // The entry shown, not the truncated levels: those sit below the
            // entries (224 shows as 255), and an error measured against them
            // brightens the whole picture.
            const unsigned i = index256(r, g, b);
            putIndex<8>(out, x, i);
            const Rgb& q = kTable256[i];
            qr = q.r;
            qg = q.g;
            qb = q.b;
        } else if constexpr (T == 16) {
            // Dropping the low three bits leaves an error of 0 to 7: 205 is stored as 200 and
            // passes on 5.
            qr = r & 0xF8;
            qg = g & 0xF8;
            qb = b & 0xF8;
            putBgr(out, x, qb, qg, qr);
        } else {
            putBgr(out, x, b, g, r);
            // Nothing is lost at 24 bits, so the error is zero, the rows stay zero and the picture
            // is copied unchanged.
            qr = r;
            qg = g;
            qb = b;
        }
        DITHER_Diffuse<K, Dir>(rows, x, r - qr, g - qg, b - qb);
    }
}

template <int T>
void reduceImage(SourceRows& src, Dib& out, bool gray) {
    const std::uint32_t h = src.height();
    for (std::uint32_t y = 0; y < h; ++y) {
        progress(y, h);
        reduceRow<T>(src.row(y), out.row(y), int(src.width()), gray);
    }
}

template <int T>
void halftoneImage(SourceRows& src, Dib& out, bool gray) {
    const std::uint32_t h = src.height();
    for (std::uint32_t y = 0; y < h; ++y) {
        progress(y, h);
        halftoneRow<T>(src.row(y), out.row(y), int(src.width()), y, gray);
    }
}

template <int T, class K>
void diffuseImage(SourceRows& src, Dib& out, ErrorRows& rows, bool gray) {
    const std::uint32_t h = src.height();
    const int w = int(src.width());
    ErrorEntry* r[4];
    for (std::uint32_t y = 0; y < h; ++y) {
        progress(y, h);
        // Fetched again for each picture row because the rotation below changes which slice is row
        // 0. Each pointer is at entry 0, past the left margin.
        for (int i = 0; i < K::kRows; ++i) r[i] = rows[i];
        if (y % 2 == 0) diffuseRow<T, K, 1>(src.row(y), out.row(y), r, w, gray);
        else diffuseRow<T, K, -1>(src.row(y), out.row(y), r, w, gray);
        DITHER_RotateRows(rows, K::kRows);
        // The row just used is now last and still holds spent errors; uncleared, they would be
        // added again to a later picture row.
        rows.clear(K::kRows - 1);
    }
}

template <class F>
void withTarget(int t, F&& f) {
    // Passes the target as a type, so the callback can use its value as a template argument.
    // Anything unlisted runs as 24, so the target has to be checked beforehand.
    switch (t) {
        case 1: f(std::integral_constant<int, 1>{}); break;
        case 4: f(std::integral_constant<int, 4>{}); break;
        case 8: f(std::integral_constant<int, 8>{}); break;
        case 16: f(std::integral_constant<int, 16>{}); break;
        default: f(std::integral_constant<int, 24>{}); break;
    }
}

// The checks, the thermometer and the output block both reductions start
// with; the failure (thermometer closed) when they fail.
Result<Dib> startReduction(const Dib& src, int target, MessageId title) {
    if (!takesSource(src) || !validTarget(target)) {
        return fail(kMsgIllegalImage);
    }
    // Opened only once the checks have passed, so the earlier failure has nothing to close. After
    // a successful return, closing it is up to the caller.
    THERMO_Open(0, STR_Load(title));
    // The range matches progress, which sets the row number plus one and so ends at the height.
    THERMO_SetRange(0, long(src.height()));
    Result<Dib> r = makeOutput(src, target);
    if (!r) {
        THERMO_Close();
        return fail(kMsgNoMemory);
    }
    return r.take();
}

}  // namespace

Result<Dib> FLAT_Reduce(const Dib& src, int target, bool gray) {
    Result<Dib> started = startReduction(src, target, kStrFlat);
    if (!started) return started;
    Dib out = started.take();
    SourceRows rows(src);
    withTarget(target, [&](auto t) { reduceImage<decltype(t)::value>(rows, out, gray); });
    THERMO_SetText(STR_Load(kStrFinished));
    THERMO_Close();
    return out;
}

Result<Dib> FLAT_ReduceDither(const Dib& src, int target, bool gray) {
    Result<Dib> started = startReduction(src, target, kStrFlatDither);
    if (!started) return started;
    Dib out = started.take();
    SourceRows rows(src);
    const int type = DITHER_Type();
    if (type == kDitherHalftone) {
        withTarget(target, [&](auto t) { halftoneImage<decltype(t)::value>(rows, out, gray); });
    } else {
        // Used here only for its row count, which must agree with the kernel chosen by type below,
        // since diffuseImage takes K::kRows rows from err.
        const DitherKernelRow k = DITHER_SelectKernel();
        std::unique_ptr<ErrorRows> err = DITHER_AllocRows(k.rows, std::int32_t(src.width()));
        if (!err) {
            // The thermometer is already open, so this early exit has to close it.
            THERMO_Close();
            return fail(kMsgNoMemory);
        }
        // The nested callbacks pair one of seven kernels with one of five targets, and each pair
        // has its own compiled diffuseImage.
        DITHER_WithKernel(type, [&](auto kernel) {
            withTarget(target, [&](auto t) { diffuseImage<decltype(t)::value, decltype(kernel)>(rows, out, *err, gray); });
        });
    }
    THERMO_Close();
    return out;
}

}  // namespace hm
