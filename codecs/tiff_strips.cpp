#include "codecs/tiff_strips.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "codecs/tiff_lzw.h"
#include "codecs/tiff_packbits.h"
#include "platform/bytes.h"

namespace hm {

namespace {

// Undoes horizontal differencing on one row of 8-bit samples, `step` of them
// a pixel.
void undoPredictor(std::uint8_t* row, std::size_t bytes, unsigned step) {
    if (step == 3) {
        for (std::size_t i = 3; i < bytes; i += 3) {
            row[i] = std::uint8_t(row[i] + row[i - 3]);
            row[i + 1] = std::uint8_t(row[i + 1] + row[i - 2]);
            row[i + 2] = std::uint8_t(row[i + 2] + row[i - 1]);
        }
    } else {
        for (std::size_t i = step; i < bytes; ++i) row[i] = std::uint8_t(row[i] + row[i - step]);
    }
}

}  // namespace

namespace {

void rgbToBgrBytes(const std::uint8_t* __restrict rgb, std::uint8_t* __restrict bgr, std::size_t pixels) {
    for (std::size_t x = 0; x < pixels; ++x, rgb += 3, bgr += 3) {
        const std::uint8_t r = rgb[0], g = rgb[1], b = rgb[2];
        bgr[0] = b;
        bgr[1] = g;
        bgr[2] = r;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Five pixels a step, one shuffle of 16 bytes: the 16th byte stored is the
// next step's first, written again by it (or by the bytewise tail, which
// always has at least one pixel left).
__attribute__((target("ssse3"))) void rgbToBgrShuffled(const std::uint8_t* __restrict rgb,
                                                       std::uint8_t* __restrict bgr, std::size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t x = 0;
    for (; x + 6 <= pixels; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 3 * x), _mm_shuffle_epi8(v, order));
    }
    rgbToBgrBytes(rgb + 3 * x, bgr + 3 * x, pixels - x);
}

const bool g_shuffles = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

void TIF_RgbToBgr(const std::uint8_t* __restrict rgb, std::uint8_t* __restrict bgr, std::size_t pixels) {
#if defined(__x86_64__) || defined(__i386__)
    if (g_shuffles) return rgbToBgrShuffled(rgb, bgr, pixels);
#endif
    rgbToBgrBytes(rgb, bgr, pixels);
}

std::vector<std::uint8_t> TIF_DecodeOwnStrips(TIFF* tif, std::span<const std::uint8_t> file, std::size_t scan,
                                              std::uint32_t h, const TiffRowStore& store) {
    std::vector<std::uint8_t> done;
    std::uint16_t comp = COMPRESSION_NONE, bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG;
    std::uint16_t fill = FILLORDER_MSB2LSB, predictor = PREDICTOR_NONE;
    std::uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    if (comp != COMPRESSION_LZW && comp != COMPRESSION_PACKBITS) return done;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    // The predictor is LZW's own field, present only when the file has it.
    if (comp == COMPRESSION_LZW) TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
    if (bps == 0 || bps > 8 || spp == 0 || spp > 4 || (planar != PLANARCONFIG_CONTIG && spp != 1) ||
        TIFFIsTiled(tif) || rps == 0 || scan == 0 || h == 0)
        return done;
    if (fill != FILLORDER_MSB2LSB && fill != FILLORDER_LSB2MSB) return done;
    // Other predictors, and differencing of samples below 8 bits, are refused
    // by libtiff with its own message.
    const bool differenced = predictor == PREDICTOR_HORIZONTAL;
    if (predictor != PREDICTOR_NONE && !(differenced && bps == 8)) return done;
    if (differenced && scan % spp != 0) return done;

    const std::uint64_t stripRows = std::min<std::uint64_t>(rps, h);
    const std::uint64_t stripBytes = stripRows * scan;  // as libtiff figures a strip's size
    const std::uint64_t strips = std::min<std::uint64_t>((std::uint64_t(h) + rps - 1) / rps, TIFFNumberOfStrips(tif));
    const bool reversed = fill == FILLORDER_LSB2MSB;

    // A count libtiff would refuse, or cut down (with a message), and a strip
    // past the end of the file, are left to it.
    const auto usable = [&](std::uint64_t at, std::uint64_t bytes) {
        return bytes != 0 && bytes <= file.size() && at <= file.size() - bytes &&
               !(bytes > 1024 * 1024 && (bytes - 4096) / 10 > stripBytes);
    };
    // One strip in the oldest LZW bit order and libtiff reads the file with
    // that reader from then on: all of it is left to libtiff.
    if (comp == COMPRESSION_LZW) {
        for (std::uint32_t s = 0; s < strips; ++s) {
            const std::uint64_t at = TIFFGetStrileOffset(tif, s), bytes = TIFFGetStrileByteCount(tif, s);
            if (!usable(at, bytes) || bytes < 2) continue;
            const std::uint8_t b0 = file[std::size_t(at)], b1 = file[std::size_t(at) + 1];
            if (b0 == 0 && ((reversed ? kBitReversed[b1] : b1) & 1)) return done;
        }
    }

    std::unique_ptr<std::uint8_t[]> rows, flipped;
    try {
        const std::uint64_t room = comp == COMPRESSION_LZW ? stripBytes : scan;
        rows.reset(new std::uint8_t[kLzwDecodeLead + std::size_t(room) + std::max(kLzwDecodeSlack, kPackBitsSlack)]);
        done.assign(h, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    std::uint64_t flippedSize = 0;
    bool any = false;
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint64_t at = TIFFGetStrileOffset(tif, s), bytes = TIFFGetStrileByteCount(tif, s);
        if (!usable(at, bytes)) continue;
        std::span<const std::uint8_t> in = file.subspan(std::size_t(at), std::size_t(bytes));
        if (reversed) {
            if (bytes > flippedSize) {
                try {
                    flipped.reset(new std::uint8_t[std::size_t(bytes)]);
                } catch (const std::bad_alloc&) {
                    continue;
                }
                flippedSize = bytes;
            }
            for (std::size_t i = 0; i < in.size(); ++i) flipped[i] = kBitReversed[in[i]];
            in = std::span<const std::uint8_t>(flipped.get(), in.size());
        }
        const std::uint64_t first = std::uint64_t(s) * rps;
        const std::size_t count = std::size_t(std::min<std::uint64_t>(rps, h - first));
        std::uint8_t* const strip = rows.get() + kLzwDecodeLead;
        if (comp == COMPRESSION_PACKBITS) {
            // Row by row through one row's room, which stays in the cache;
            // the rows a damaged strip stored already libtiff stores again.
            const std::uint8_t* cursor = in.data();
            bool ok = true;
            for (std::size_t r = 0; r < count && ok; ++r) {
                ok = TIF_PackBitsDecodeRow(cursor, in.data() + in.size(), strip, scan);
                if (ok) store(std::uint32_t(first + r), strip);
            }
            if (!ok) continue;
        } else {
            if (!TIF_LzwDecodeStrip(in, strip, count * scan)) continue;
            for (std::size_t r = 0; r < count; ++r) {
                std::uint8_t* const row = strip + r * scan;
                if (differenced) undoPredictor(row, scan, spp);
                store(std::uint32_t(first + r), row);
            }
        }
        std::fill_n(done.begin() + std::ptrdiff_t(first), count, std::uint8_t(1));
        any = true;
    }
    if (!any) done.clear();
    return done;
}

}  // namespace hm
