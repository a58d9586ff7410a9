#include "image/rle.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/bytes.h"
#include "platform/message.h"

namespace hm {

namespace {

// State of one row's decode. A delta escape moves the position and may move
// it into a later row; those rows are reported back to the caller.
struct RowDecode {
    std::size_t consumed = 0;
    bool ok = true;
    bool endOfBitmap = false;
    std::uint32_t rowsDown = 0;   // delta: rows to move down (0: the row ended normally)
    std::size_t resumeX = 0;      // delta: pixel position in the row it moved to
};

void setNibble(std::uint8_t* line, std::size_t x, std::uint8_t v) {
    std::uint8_t& b = line[x >> 1];
    if (x & 1) b = std::uint8_t((b & 0xF0) | (v & 0x0F));
    else b = std::uint8_t((b & 0x0F) | (v << 4));
}

// Decodes from `src` into `line`, starting at pixel `x`. The row holds
// rowBytes bytes (padding included): rowBytes pixels for RLE8, twice that for RLE4.
RowDecode decodeRow(std::span<const std::uint8_t> src, std::uint8_t* line, int coding, std::size_t rowBytes,
                    std::size_t x) {
    RowDecode r;
    const std::size_t capacity = coding == kRle4 ? rowBytes * 2 : rowBytes;
    std::size_t p = 0;
    const std::size_t n = src.size();
    for (;;) {
        // A stream that stops without its end mark ends the bitmap there.
        if (p + 2 > n) {
            r.endOfBitmap = true;
            break;
        }
        std::uint8_t count = src[p], value = src[p + 1];
        p += 2;
        // Runs and deltas that reach past the row are cut at its end, as
        // other readers show such files.
        if (count > 0) {
            if (x + count > capacity) count = std::uint8_t(capacity - std::min(x, capacity));
            if (coding == kRle8) {
                std::memset(line + x, value, count);
            } else {
                for (unsigned i = 0; i < count; ++i) setNibble(line, x + i, std::uint8_t(i & 1 ? value : value >> 4));
            }
            x += count;
            continue;
        }
        if (value == 0) break;            // end of row
        if (value == 1) {                 // end of bitmap
            r.endOfBitmap = true;
            break;
        }
        if (value == 2) {                 // delta: right dx, down dy
            if (p + 2 > n) {
                r.endOfBitmap = true;
                break;
            }
            std::size_t dx = src[p], dy = src[p + 1];
            p += 2;
            dx = std::min(dx, capacity - std::min(x, capacity));
            // What a delta passes over holds index 0.
            const std::size_t skipEnd = dy > 0 ? capacity : x + dx;
            for (std::size_t i = x; i < skipEnd; ++i) {
                if (coding == kRle8) line[i] = 0;
                else setNibble(line, i, 0);
            }
            x += dx;
            if (dy > 0) {
                r.rowsDown = std::uint32_t(dy);
                r.resumeX = x;
                break;
            }
            continue;
        }
        // Absolute run of `value` pixels, padded to an even number of data bytes.
        std::size_t pixels = value;
        std::size_t dataBytes = coding == kRle8 ? pixels : (pixels + 1) / 2;
        std::size_t padded = dataBytes + (dataBytes & 1);
        if (p + dataBytes > n) {
            r.ok = false;
            return r;
        }
        const std::size_t shown = std::min(pixels, capacity - std::min(x, capacity));
        if (coding == kRle8) {
            std::memcpy(line + x, src.data() + p, shown);
        } else {
            for (std::size_t i = 0; i < shown; ++i) {
                std::uint8_t b = src[p + i / 2];
                setNibble(line, x + i, std::uint8_t(i & 1 ? b : b >> 4));
            }
        }
        x += shown;
        p += std::min(padded, n - p);
    }
    r.consumed = p;
    return r;
}

// The first j in [from, to) where three equal bytes start (the row being len
// bytes long), else to. Sixteen places are tested at a time where the loads fit.
std::size_t tripleFrom(const std::uint8_t* p, std::size_t len, std::size_t from, std::size_t to) {
    std::size_t j = from;
#if defined(__SSE2__)
    while (j + 16 <= to && j + 18 <= len) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j + 2));
        const int hits = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(a, c)));
        if (hits != 0) return j + std::size_t(__builtin_ctz(unsigned(hits)));
        j += 16;
    }
#endif
    for (; j < to; ++j)
        if (len - j >= 3 && p[j] == p[j + 1] && p[j] == p[j + 2]) return j;
    return to;
}

}  // namespace

std::size_t RLE_DecodeRow(std::span<const std::uint8_t> source, std::span<std::uint8_t> line, int coding,
                          std::size_t rowBytes) {
    if (coding == kRleNone) {
        std::size_t k = std::min({rowBytes, source.size(), line.size()});
        if (k) std::memcpy(line.data(), source.data(), k);
        return rowBytes;
    }
    if (coding != kRle8 && coding != kRle4) return rowBytes;
    if (line.size() < rowBytes) return 0;
    RowDecode r = decodeRow(source, line.data(), coding, rowBytes, 0);
    return r.ok ? r.consumed : 0;
}

std::size_t RLE_EncodeRow(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> line, int target,
                          std::size_t length) {
    const std::size_t start = out.size();
    if (target == kRleNone) {
        out.insert(out.end(), line.begin(), line.begin() + std::ptrdiff_t(std::min(length, line.size())));
        return out.size() - start;
    }
    if (target == kRle8) {
        const std::size_t len = std::min(length, line.size());
        std::size_t i = 0;
        while (i < len) {
            std::uint8_t v = line[i];
            std::size_t run = 1;
            while (i + run < len && run < 255 && line[i + run] == v) ++run;
            if (run >= 3) {
                out.push_back(std::uint8_t(run));
                out.push_back(v);
                i += run;
                continue;
            }
            // Absolute run: copy until 255 bytes, the line's end, or three
            // equal bytes ahead with at least three left.
            const std::size_t begin = i;
            i = tripleFrom(line.data(), len, begin + 1, std::min(begin + 255, len));
            const std::size_t copied = i - begin;
            if (copied >= 3) {
                out.push_back(0);
                out.push_back(std::uint8_t(copied));
                out.insert(out.end(), line.begin() + std::ptrdiff_t(begin), line.begin() + std::ptrdiff_t(i));
                if (copied & 1) out.push_back(0);
            } else {
                for (std::size_t k = begin; k < i; ++k) {
                    out.push_back(1);
                    out.push_back(line[k]);
                }
            }
        }
        out.push_back(0);
        out.push_back(0);
        return out.size() - start;
    }
    if (target == kRle4) {
        const std::size_t full = std::min(length / 2, line.size());
        std::size_t i = 0;
        while (full - i >= 4) {
            std::uint8_t a = line[i], b = line[i + 1], c = line[i + 2];
            if (a == b && b == c) {
                std::size_t run = 3;
                while (i + run < full && run < 127 && line[i + run] == a) ++run;
                out.push_back(std::uint8_t(2 * run));
                out.push_back(a);
                i += run;
                continue;
            }
            std::size_t begin = i, bytes = 3;
            i += 3;
            while (bytes < 127 && i < full &&
                   !(full - i >= 4 && line[i] == line[i + 1] && line[i] == line[i + 2])) {
                ++bytes;
                ++i;
            }
            out.push_back(0);
            out.push_back(std::uint8_t(2 * bytes));
            out.insert(out.end(), line.begin() + std::ptrdiff_t(begin), line.begin() + std::ptrdiff_t(i));
            if (bytes & 1) out.push_back(0);
        }
        for (; i < full; ++i) {
            out.push_back(2);
            out.push_back(line[i]);
        }
        if ((length & 1) && full < line.size()) {
            out.push_back(1);
            out.push_back(line[full]);
        }
        out.push_back(0);
        out.push_back(0);
        return out.size() - start;
    }
    return 0;
}

std::size_t RLE_EndOfBitmap(std::vector<std::uint8_t>& out, int target) {
    if (target == kRleNone) return 0;
    out.push_back(0);
    out.push_back(1);
    return 2;
}

Result<Dib> RLE_Recode(const Dib& source, int target) {
    if (source.size() < kDibHeaderSize) {
        return fail(kMsgRleError);
    }
    const std::uint64_t headerAndTable = kDibHeaderSize + std::uint64_t(DIB_PaletteSize(source.header()));
    if (headerAndTable > source.size()) {
        return fail(kMsgRleError);
    }
    return RLE_RecodeParts(source.span().first(std::size_t(headerAndTable)),
                           source.span().subspan(std::size_t(headerAndTable)), target);
}

Result<Dib> RLE_RecodeParts(std::span<const std::uint8_t> headerAndTable, std::span<const std::uint8_t> src, int target) {
    if (headerAndTable.size() < kDibHeaderSize) {
        return fail(kMsgRleError);
    }
    DibHeader h = DibHeader::read(headerAndTable.data());
    const int coding = int(h.biCompression);
    const std::uint64_t rowBytes64 = DIB_RowBytes(std::uint32_t(std::max(h.biWidth, 0)), h.biBitCount);
    std::uint64_t pixels;
    if (h.biSize != kDibHeaderSize || h.biWidth <= 0 || h.biHeight <= 0 ||
        headerAndTable.size() != kDibHeaderSize + std::uint64_t(DIB_PaletteSize(h)) ||
        mulOverflows(rowBytes64, std::uint32_t(h.biHeight), pixels) || pixels + headerAndTable.size() > kMaxDibBytes) {
        return fail(kMsgRleError);
    }
    const std::size_t rowBytes = std::size_t(rowBytes64);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> line;
    try {
        // Coded rows take at most two bytes a pixel byte and their end mark:
        // that much is reserved where it can be (pages never written cost
        // nothing), so the block is never moved while it grows.
        const std::uint64_t estimate = target == kRleNone ? pixels : pixels / 2 + 2 * std::uint64_t(h.biHeight) + 2;
        const std::uint64_t most = target == kRleNone ? pixels : 2 * pixels + 2 * std::uint64_t(h.biHeight) + 2;
        try {
            out.reserve(std::size_t(headerAndTable.size() + most));
        } catch (const std::bad_alloc&) {
            out.reserve(std::size_t(headerAndTable.size() + estimate));
        }
        out.assign(headerAndTable.begin(), headerAndTable.end());
        line.assign(rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return fail(kMsgNoMemory);
    }

    if (coding == kRleNone && src.size() > pixels) src = src.first(std::size_t(pixels));
    const std::size_t encodeLength = target == kRle4 ? std::size_t(h.biWidth) : rowBytes;
    // Pixels the coded data does not reach (a row ended early, rows after the
    // end of the bitmap, what a delta passes over) hold index 0, as other
    // readers of these files show them.
    bool ended = false;
    std::size_t resumeX = 0;
    std::uint32_t skipRows = 0;
    std::span<const std::uint8_t> lastRow;  // the last plain row coded in place
    try {
        for (std::uint32_t y = 0; y < std::uint32_t(h.biHeight); ++y) {
            if (coding == kRle8 || coding == kRle4) std::fill(line.begin(), line.end(), 0);
            if (skipRows > 0) {
                --skipRows;
            } else if (!ended) {
                if (coding == kRle8 || coding == kRle4) {
                    RowDecode r = decodeRow(src, line.data(), coding, rowBytes, resumeX);
                    if (!r.ok) {
                        return fail(kMsgRleError);
                    }
                    src = src.subspan(r.consumed);
                    resumeX = r.rowsDown > 0 ? r.resumeX : 0;
                    skipRows = r.rowsDown > 0 ? r.rowsDown - 1 : 0;
                    if (r.endOfBitmap) ended = true;
                } else if (src.size() >= rowBytes) {
                    // A whole row of plain pixels is coded where it is.
                    lastRow = src.first(rowBytes);
                    RLE_EncodeRow(out, lastRow, target, encodeLength);
                    src = src.subspan(rowBytes);
                    continue;
                } else {
                    // A short row keeps the bytes of the row before past its end.
                    std::copy(lastRow.begin(), lastRow.end(), line.begin());
                    lastRow = {};
                    std::size_t k = std::min(rowBytes, src.size());
                    if (k) std::memcpy(line.data(), src.data(), k);
                    src = src.subspan(k);
                }
            }
            RLE_EncodeRow(out, line, target, encodeLength);
        }
        RLE_EndOfBitmap(out, target);
    } catch (const std::bad_alloc&) {
        return fail(kMsgNoMemory);
    }
    Dib result = Dib::fromBytes(std::move(out));
    DibHeader rh = h;
    rh.biCompression = std::uint32_t(target);
    rh.biSizeImage = std::uint32_t(result.size() - headerAndTable.size());
    result.setHeader(rh);
    return result;
}

Result<Dib> DIB_FixAlignment(Dib dib, std::vector<Message>* notes) {
    if (dib.size() < kDibHeaderSize) return dib;
    DibHeader h = dib.header();
    if (h.biSize != kDibHeaderSize || h.biCompression != kBiRgb) return dib;
    if (h.biHeight <= 0) {
        return fail(kMsgIllegalImage);
    }
    const std::uint32_t height = std::uint32_t(h.biHeight);
    const std::uint64_t actual = h.biSizeImage / height;
    const std::uint64_t correct = DIB_RowBytes(std::uint32_t(std::max(h.biWidth, 0)), h.biBitCount);
    if (actual == correct) return dib;
    const std::uint64_t offset = kDibHeaderSize + std::uint64_t(DIB_PaletteSize(h));
    const std::uint64_t need = offset + correct * height;
    if (dib.size() >= need) {
        h.biSizeImage = std::uint32_t(correct * height);
        dib.setHeader(h);
        return dib;
    }
    if (h.biSizeImage % height != 0) {
        return fail(kMsgUnknownError);
    }
    if (actual > correct) {
        return fail(kMsgIllegalImage);
    }
    if (need > kMaxDibBytes || !dib.resize(need)) {
        return fail(kMsgNoMemory);
    }
    h.biSizeImage = std::uint32_t(correct * height);
    dib.setHeader(h);
    if (notes) notes->push_back(Message{Message::Kind::Warning, kMsgFixingAlignment, {}, {}, false});
    // Rows move from the last to the first; memmove handles the overlap.
    std::uint8_t* bits = dib.data() + offset;
    for (std::uint32_t i = height; i-- > 0;) {
        std::memmove(bits + i * correct, bits + i * actual, std::size_t(actual));
        std::memset(bits + i * correct + actual, 0, std::size_t(correct - actual));
    }
    return dib;
}

}  // namespace hm
