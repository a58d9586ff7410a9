#include "codecs/pcx.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "codecs/codec.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"

namespace hm {

namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::uint8_t kManufacturer = 10;
constexpr std::uint8_t kTailMarker = 12;
constexpr std::size_t kTailSize = 769;
constexpr std::uint8_t kRunMarker = 0xC0;
constexpr std::uint8_t kMaxRun = 63;
// Bytes past the end of the file read as 0xFF (a run of 63 times 0xFF), so a
// truncated file fills its missing lines; a header that claims far more lines
// than the file could hold even so is not believed.
constexpr std::uint8_t kPastEnd = 0xFF;
constexpr std::uint64_t kTruncationFactor = 4;
constexpr std::uint64_t kPlausibleSlack = 4096;

struct Header {
    std::uint8_t version = 0;
    std::uint8_t bits = 0;    // bits per pixel per plane
    std::uint8_t planes = 0;
    std::int32_t width = 0, height = 0;
    std::uint16_t bytesPerLine = 0;
    const std::uint8_t* palette = nullptr;  // 16 entries of red, green, blue
    bool raw = false;                        // lines stored without run-length coding
};

// The converters the reader knows, by planes and bits.
enum class Layout { Packed, TwoBit, Planar1, Rgb, Rgba };

struct Plan {
    Layout layout = Layout::Packed;
    std::uint16_t dibBits = 0;
    std::uint32_t colors = 0;
};

// The layouts PCX files really use; anything else would load as a black
// picture, so it is refused instead.
Result<Plan> planFor(const Header& h) {
    const int depth = h.bits * h.planes;
    Plan p;
    if (h.planes == 1 && (h.bits == 1 || h.bits == 4 || h.bits == 8)) p.layout = Layout::Packed;
    else if (h.planes == 1 && h.bits == 2) p.layout = Layout::TwoBit;
    else if (h.bits == 1 && h.planes >= 2 && h.planes <= 4) p.layout = Layout::Planar1;
    else if (h.bits == 8 && h.planes == 3) p.layout = Layout::Rgb;
    else if (h.bits == 8 && h.planes == 4) p.layout = Layout::Rgba;  // the fourth plane is alpha, dropped
    else return fail(kMsgFmtUnsupported);
    p.dibBits = depth == 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : 24;
    p.colors = p.dibBits == 24 ? 0 : 1u << p.dibBits;
    return p;
}

// Fills the color table; true when it is gray.
Result<bool> fillPalette(const Header& h, const Plan& plan, std::span<const std::uint8_t> file, Dib& dib) {
    const int depth = h.bits * h.planes;
    if (plan.dibBits == 24) return false;
    if (depth == 1) {
        dib.setColor(0, {0, 0, 0});
        dib.setColor(1, {255, 255, 255});
        return true;
    }
    if (h.version == 3) {
        // No palette information: gray levels. Sixteen levels step by 15, so
        // the lightest is 225, as these files have always been shown.
        if (depth == 4) {
            for (std::uint32_t i = 0; i < 16; ++i) dib.setColor(i, {std::uint8_t(i * 15), std::uint8_t(i * 15), std::uint8_t(i * 15)});
        } else if (depth == 8) {
            for (std::uint32_t i = 0; i < 256; ++i) dib.setColor(i, {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
        } else {
            // 2, 3, 5, 6 or 7 bits: an even ramp from black to white rather
            // than a black picture.
            const std::uint32_t n = 1u << depth;
            for (std::uint32_t i = 0; i < n; ++i) {
                auto v = std::uint8_t(i * 255 / (n - 1));
                dib.setColor(i, {v, v, v});
            }
        }
        return true;
    }
    if (depth == 8) {
        // A file too short to hold the tail palette is incomplete.
        if (file.size() < kTailSize) return fail(kMsgFmtIncomplete);
        const std::uint8_t* tail = file.data() + file.size() - kTailSize;
        if (tail[0] == kTailMarker) {
            for (std::uint32_t i = 0; i < 256; ++i)
                dib.setColor(i, {tail[1 + 3 * i], tail[2 + 3 * i], tail[3 + 3 * i]});
            return false;
        }
        for (std::uint32_t i = 0; i < 256; ++i) dib.setColor(i, {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
        return true;
    }
    const std::uint32_t n = std::min<std::uint32_t>(1u << std::min(depth, 4), 16);
    for (std::uint32_t i = 0; i < n; ++i)
        dib.setColor(i, {h.palette[3 * i], h.palette[3 * i + 1], h.palette[3 * i + 2]});
    return false;
}

class LineDecoder {
public:
    explicit LineDecoder(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t next() { return pos_ < data_.size() ? data_[pos_++] : kPastEnd; }

    // One line stored as it is; bytes past the end read as in coded data.
    void copy(std::span<std::uint8_t> line) {
        const std::size_t n = std::min(line.size(), data_.size() - pos_);
        std::memcpy(line.data(), data_.data() + pos_, n);
        std::memset(line.data() + n, kPastEnd, line.size() - n);
        pos_ += n;
    }

    // The set bits of a 16-bit mask (without the processor's own instruction,
    // which the baseline x86-64 target lacks, the builtin is a library call).
    static unsigned popcount16(unsigned x) {
        x = x - ((x >> 1) & 0x5555u);
        x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
        x = (x + (x >> 4)) & 0x0F0Fu;
        return (x + (x >> 8)) & 0x1Fu;
    }

    // Decodes one line. A run that overruns the line is cut at its end; the
    // first time in a load the user decides whether to go on. An id of 0
    // means the user said No. No byte past the line's end is written, so a
    // line can be a row of the bitmap itself.
    Result<void> decode(std::span<std::uint8_t> line, bool& warned, LoadContext& ctx) {
        std::uint8_t* const d = line.data();
        const std::size_t n = line.size();
        const std::uint8_t* const base = data_.data();
        const std::size_t size = data_.size();
        std::size_t at = 0;
        std::size_t pos = pos_;
        std::size_t blocks = 0, highBytes = 0;
        while (at < n) {
#if defined(__SSE2__)
            // Sixteen bytes at a time. Where markers are few, lone bytes up
            // to the first one are stored at once (what is written next
            // covers the spare ones) and the marker's run is read below.
            // Where they are many (a photograph of 256 colors codes each byte
            // from the marker up as a run of one), the tokens of the sixteen
            // are found at once: in a stretch of such bytes, which always
            // follows a token's end, markers and values alternate from its
            // first byte. They are then written in turn; a token the line has
            // no room for is left to the byte at a time path below.
            if (size - pos >= 17 && n - at >= 16) {
                const std::uint8_t* const s = base + pos;
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                const __m128i marker = _mm_set1_epi8(char(kRunMarker));
                const auto high = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, marker), marker)));
                ++blocks;
                highBytes += popcount16(high);
                // (The tokens' copies read up to 31 bytes ahead.)
                if (!dense_ || size - pos < 32 || (high & (high - 1)) == 0) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at), v);
                    const std::size_t k = high == 0 ? 16 : std::size_t(__builtin_ctz(high));
                    pos += k;
                    at += k;
                    if (high == 0) continue;
                } else {
                    const unsigned starts = high & ~(high << 1);
                    const unsigned evenStretches = high & ~(high + (starts & 0x5555u));
                    unsigned markers = (evenStretches & 0x5555u) | (high & ~evenStretches & 0xAAAAu);
                    std::size_t from = 0;  // the next token, from s
                    bool whole = true;
                    while (markers != 0) {
                        const auto k = std::size_t(__builtin_ctz(markers));
                        markers &= markers - 1;
                        if (n - at < 16) {
                            whole = false;
                            break;
                        }
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from)));
                        at += k - from;
                        from = k;
                        const std::size_t count = s[k] & 0x3F;
                        if (count > 16 || n - at < 16) {
                            whole = false;
                            break;
                        }
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at), _mm_set1_epi8(char(s[k + 1])));
                        at += count;
                        from = k + 2;
                    }
                    if (whole && from < 16 && n - at >= 16) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from)));
                        at += 16 - from;
                        from = 16;
                    }
                    pos += from;
                    // Nothing written: the first token is a long run, or one
                    // the line has no room for.
                    if (from > 0) continue;
                }
            }
#endif
            std::size_t count;
            std::uint8_t value;
            if (size - pos >= 2) {
                const std::uint8_t b = base[pos];
                const bool run = b >= kRunMarker;
                count = run ? b & 0x3F : 1;
                value = run ? base[pos + 1] : b;
                pos += run ? 2 : 1;
                if (count <= n - at) [[likely]] {
                    // Most runs are short: one word covers them where the
                    // line has room for it.
                    if (n - at >= 8) {
                        const std::uint64_t word = value * 0x0101010101010101ull;
                        std::memcpy(d + at, &word, 8);
                        if (count > 8) std::memset(d + at, value, count);
                    } else {
                        std::memset(d + at, value, count);
                    }
                    at += count;
                    continue;
                }
            } else {
                pos_ = pos;
                const std::uint8_t b = next();
                if (b < kRunMarker) {
                    d[at++] = b;
                    pos = pos_;
                    continue;
                }
                // A marker with count 0 still eats its value byte.
                count = b & 0x3F;
                value = next();
                pos = pos_;
            }
            if (at + count > n) {
                count = n - at;
                if (!warned) {
                    if (!ctx.ask(LoadQuestion{kMsgPcxOverrunQuestion, kMsgPcxWarningCaption, true})) return fail(0);
                    warned = true;
                }
            }
            std::memset(d + at, value, count);
            at += count;
        }
        pos_ = pos;
        dense_ = 4 * highBytes >= 16 * blocks && blocks > 0;
        return {};
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    // Whether a quarter or more of the last line's bytes were from the
    // marker up: the next line then takes the tokens sixteen bytes at a time.
    bool dense_ = false;
};

void convertLine(const Header& h, const Plan& plan, const std::uint8_t* line, std::span<std::uint8_t> row) {
    const std::size_t stride = row.size();
    const std::size_t bpl = h.bytesPerLine;
    const auto width = std::size_t(h.width);
    switch (plan.layout) {
        case Layout::Packed:
            std::copy_n(line, std::min(bpl, stride), row.begin());
            break;
        case Layout::TwoBit:
            for (std::size_t i = 0; i < bpl && 2 * i < stride; ++i) {
                const std::uint8_t b = line[i];
                row[2 * i] = std::uint8_t(((b >> 6) & 3) << 4 | ((b >> 4) & 3));
                if (2 * i + 1 < stride) row[2 * i + 1] = std::uint8_t(((b >> 2) & 3) << 4 | (b & 3));
            }
            break;
        case Layout::Planar1:
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
                std::uint8_t index = 0;
                for (std::size_t k = 0; k < h.planes; ++k)
                    if (line[k * bpl + (x >> 3)] & mask) index |= std::uint8_t(1u << k);
                if (x & 1) row[x >> 1] |= index;
                else row[x >> 1] = std::uint8_t(index << 4);
            }
            break;
        case Layout::Rgb:
        case Layout::Rgba:
            for (std::size_t x = 0; x < width; ++x) {
                row[3 * x] = line[2 * bpl + x];
                row[3 * x + 1] = line[bpl + x];
                row[3 * x + 2] = line[x];
            }
            break;
    }
}

Result<Dib> readPcx(std::span<const std::uint8_t> file, LoadContext& ctx) {
    if (file.size() < kHeaderSize) return fail(kMsgFmtNotLegal);
    ByteReader in(file);
    if (in.u8() != kManufacturer) return fail(kMsgFmtNotLegalFormat);
    Header h;
    h.version = in.u8();
    // Version 2 files carry their palette as version 5 does; version 0
    // (the first) was never written with more than a header palette either.
    if (h.version != 0 && h.version != 2 && h.version < 3) return fail(kMsgFmtUnsupported);
    // Encoding 1 is run-length coded; 0 stores the lines as they are.
    h.raw = in.u8() == 0;
    h.bits = in.u8();
    const std::int32_t xmin = in.u16le(), ymin = in.u16le(), xmax = in.u16le(), ymax = in.u16le();
    in.skip(4);
    h.palette = file.data() + 16;
    in.seek(65);
    h.planes = in.u8();
    h.bytesPerLine = in.u16le();
    h.width = xmax - xmin + 1;
    h.height = ymax - ymin + 1;
    if (h.width <= 0 || h.height <= 0) return fail(kMsgFmtBadHeader);
    Result<Plan> planned = planFor(h);
    if (!planned) return fail(planned.error());
    const Plan plan = *planned;
    // Each plane of a line must hold the line's pixels.
    if (std::uint64_t(h.bytesPerLine) * 8 < std::uint64_t(h.width) * h.bits) return fail(kMsgFmtUnsupported);

    const std::uint64_t lineBytes = std::uint64_t(h.planes) * h.bytesPerLine;
    const std::uint64_t minCoded =
        (h.raw ? lineBytes : 2 * ((lineBytes + kMaxRun - 1) / kMaxRun)) * std::uint64_t(h.height);
    if (minCoded > (file.size() - kHeaderSize) * kTruncationFactor + kPlausibleSlack) return fail(kMsgFmtIncomplete);

    Result<Dib> made = DIB_CreateForLoad(ctx, h.width, h.height, plan.dibBits, plan.colors);
    if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtNoMemory));
    Dib dib = made.take();
    Result<bool> gray = fillPalette(h, plan, file, dib);
    if (!gray) return fail(gray.error());

    // Lines of one plane that fit a row are decoded straight into the bitmap;
    // the others into one line, then spread into the row.
    const bool direct = plan.layout == Layout::Packed && h.bytesPerLine <= dib.rowBytes();
    std::vector<std::uint8_t> line(direct ? 0 : std::size_t(lineBytes), 0);
    ctx.setSteps(0, h.height);
    ctx.describe({.planes = h.planes, .gray = plan.dibBits != 24 && *gray ? 1 : 0, .compressed = h.raw ? 0 : 1,
                  .bits = h.bits, .type = kLdiTypeRaster, .version = h.version, .creator = kMsgCreatorIbmPc});

    LineDecoder decoder(file.subspan(kHeaderSize));
    bool warned = false;
    const auto height = std::uint32_t(h.height);
    for (std::uint32_t i = 0; i < height; ++i) {
        if (i % 16 == 1 || i == height - 1) ctx.progress(int(i));
        const std::span<std::uint8_t> row = dib.row(height - 1 - i);
        const std::span<std::uint8_t> target = direct ? row.first(h.bytesPerLine) : line;
        if (h.raw) {
            decoder.copy(target);
        } else {
            HM_TRY(decoder.decode(target, warned, ctx));
        }
        if (!direct) convertLine(h, plan, line.data(), row);
    }
    return dib;
}

// The run-length coding of one line (all its planes): runs of up to 63, and
// a single byte that could be taken for a marker is written as a run of one.
// `out` has room for twice the line; returns the bytes written.
std::size_t encodeLine(std::span<const std::uint8_t> line, std::uint8_t* out) {
    std::uint8_t* o = out;
    const std::uint8_t* const p = line.data();
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Photographs are mostly bytes unlike the next: sixteen at a time, how
        // many lone bytes come first, and whether any of them needs a count.
        const __m128i marker = _mm_set1_epi8(char(kRunMarker));
        while (i + 17 <= n) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
            const int equal = _mm_movemask_epi8(_mm_cmpeq_epi8(a, next));
            const int counted = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, marker), marker));
            const unsigned lone = equal ? unsigned(__builtin_ctz(unsigned(equal))) : 16u;
            if (lone == 16 && counted == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
                o += 16;
                i += 16;
                continue;
            }
            // A lone byte from the marker up is a run of one; the spare
            // store fits, the buffer holding two bytes per input byte.
            for (unsigned k = 0; k < lone; ++k) {
                const std::uint8_t v = p[i + k];
                const bool big = v >= kRunMarker;
                o[0] = big ? std::uint8_t(kRunMarker | 1) : v;
                o[1] = v;
                o += 1 + int(big);
            }
            i += lone;
            if (lone < 16) break;
        }
        if (i >= n) break;
#endif
        const std::uint8_t b = p[i];
        std::size_t q = i + 1;
        while (q < n && p[q] == b) ++q;
        std::size_t count = q - i;
        i = q;
        for (; count >= kMaxRun; count -= kMaxRun) {
            *o++ = std::uint8_t(kRunMarker | kMaxRun);
            *o++ = b;
        }
        if (count == 1 && b < kRunMarker) {
            *o++ = b;
        } else if (count != 0) {
            *o++ = std::uint8_t(kRunMarker | count);
            *o++ = b;
        }
    }
    return std::size_t(o - out);
}

}  // namespace

Result<Dib> PCX_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    Result<Dib> r = readPcx(file, ctx);
    if (!r) return withFormatName(r.failure(), "PCX");
    return r;
}

Result<void> PCX_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    if (!DIB_Validate(dib.span())) {
        return fail(kMsgIllegalImage);
    }
    const std::uint16_t depth = dib.bitCount();
    const std::uint32_t width = dib.width(), height = dib.height();
    if (width > 0x10000 || height > 0x10000) {
        return fail(kMsgIllegalImage);
    }
    const std::uint8_t bits = depth == 1 || depth == 4 ? 1 : 8;
    const std::uint8_t planes = depth == 4 ? 4 : depth == 24 ? 3 : 1;
    std::uint32_t bpl = (width * bits + 7) / 8;
    bpl += bpl & 1;
    const std::uint32_t tableColors = std::min<std::uint32_t>(dib.numColors(), depth == 24 ? 0 : 1u << depth);

    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    std::uint8_t header[kHeaderSize] = {};
    header[0] = kManufacturer;
    header[1] = 5;
    header[2] = 1;
    header[3] = bits;
    storeU16le(header + 8, std::uint16_t(width - 1));
    storeU16le(header + 10, std::uint16_t(height - 1));
    if (depth == 1 || depth == 4) {
        for (std::uint32_t i = 0; i < tableColors; ++i) {
            const Rgb c = dib.color(i);
            header[16 + 3 * i] = c.r;
            header[17 + 3 * i] = c.g;
            header[18 + 3 * i] = c.b;
        }
    }
    header[65] = planes;
    storeU16le(header + 66, std::uint16_t(bpl));
    storeU16le(header + 68, 2);
    if (!out.write(header, kHeaderSize)) {
        return out.failure(kMsgCannotWriteHeader);
    }

    const std::size_t stride = dib.rowBytes();
    const std::size_t planeBytes = std::size_t(planes) * bpl;
    std::vector<std::uint8_t> row(std::max(stride, planeBytes), 0);
    std::vector<std::uint8_t> plane(planeBytes, 0);
    std::vector<std::uint8_t> coded(2 * planeBytes);
    // Rows are read where they are, unless a plane reads past the row's end
    // (an odd width's last byte): such a row is copied out first.
    const bool copyRows = (depth == 24 ? 3 * std::size_t(bpl) : planeBytes) > stride;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::span<const std::uint8_t> source = dib.topRow(y);
        const std::uint8_t* px = source.data();
        if (copyRows) {
            std::memcpy(row.data(), source.data(), source.size());
            px = row.data();
        }
        if (depth == 4) {
            std::fill(plane.begin(), plane.end(), 0);
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t index = (x & 1) ? px[x >> 1] & 0x0F : px[x >> 1] >> 4;
                const std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
                for (std::uint32_t k = 0; k < 4; ++k)
                    if (index & (1u << k)) plane[k * bpl + (x >> 3)] |= mask;
            }
        } else if (depth == 24) {
            // Every plane is bytes-per-line long, so for an odd width its last
            // byte comes from just past the last pixel.
            for (std::uint32_t x = 0; x < bpl; ++x) {
                plane[x] = px[3 * x + 2];
                plane[bpl + x] = px[3 * x + 1];
                plane[2 * bpl + x] = px[3 * x];
            }
        }
        const std::span<const std::uint8_t> line = depth == 4 || depth == 24 ? std::span<const std::uint8_t>(plane)
                                                                             : std::span(px, planeBytes);
        if (!out.write(coded.data(), encodeLine(line, coded.data()))) {
            return out.failure(kMsgCannotWriteFile);
        }
    }
    if (depth == 8) {
        std::uint8_t tail[kTailSize] = {};
        tail[0] = kTailMarker;
        for (std::uint32_t i = 0; i < tableColors; ++i) {
            const Rgb c = dib.color(i);
            tail[1 + 3 * i] = c.r;
            tail[2 + 3 * i] = c.g;
            tail[3 + 3 * i] = c.b;
        }
        if (!out.write(tail, kTailSize)) {
            return out.failure(kMsgCannotWriteFile);
        }
    }
    if (!out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

}  // namespace hm
