#include "codecs/sunras.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/codec.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr std::uint32_t kSunMagic = 0x59A66A95;
constexpr std::size_t kSunHeaderSize = 32;
enum : std::uint32_t { kSunTypeStandard = 1, kSunTypeByteEncoded = 2, kSunTypeRgb = 3 };
enum : std::uint32_t { kSunMapNone = 0, kSunMapRgb = 1 };
constexpr std::uint8_t kSunEscape = 0x80;
// Three bytes of the byte encoding stand for at most 256 pixel bytes.
constexpr std::uint64_t kSunMaxExpansion = 86;

constexpr MessageId kMsgIgnoringMap16 = 8240;  // "Ignoring colormap in 16-bit RAS image"
constexpr MessageId kMsgIgnoringMap24 = 8241;  // "Ignoring colormap in 24-bit RAS image"
constexpr MessageId kMsgContinueLoading = 1296;

struct SunHeader {
    std::uint32_t width = 0, height = 0, depth = 0, length = 0, type = 0, mapType = 0, mapLength = 0;
};

// What the file's depth and map make of the image in memory.
struct SunLayout {
    std::uint16_t dibBits = 0;
    std::uint32_t colors = 0;
    std::uint64_t fileRowBytes = 0;
};

// The byte encoding: 0x80 0 is a literal 0x80; 0x80 n v is n + 1 copies of
// v; any other byte is itself. A run may go on into the next row, so the
// decoder keeps what is left of it between rows.
class RunDecoder {
public:
    explicit RunDecoder(ByteReader& in) : in_(in) {}

    bool fill(std::span<std::uint8_t> row) {
        std::size_t i = 0;
        while (i < row.size()) {
            if (pending_ > 0) {
                std::size_t k = std::min<std::size_t>(pending_, row.size() - i);
                std::memset(row.data() + i, value_, k);
                i += k;
                pending_ -= std::uint32_t(k);
                continue;
            }
            // The bytes up to the next escape are themselves: one copy.
            const std::span<const std::uint8_t> rest = in_.rest();
            const std::size_t want = std::min(row.size() - i, rest.size());
            const std::size_t plain = copyPlain(row.data() + i, rest.data(), want);
            if (plain > 0) {
                in_.skip(plain);
                i += plain;
                continue;
            }
            in_.u8();  // an escape, or past the end
            if (in_.exhausted()) return false;
            std::uint8_t n = in_.u8();
            if (n == 0) {
                if (in_.exhausted()) return false;
                row[i++] = kSunEscape;
                continue;
            }
            value_ = in_.u8();
            if (in_.exhausted()) return false;
            pending_ = std::uint32_t(n) + 1;
        }
        return true;
    }
    bool carrying() const { return pending_ > 0; }

private:
    // Copies the bytes before the first escape among the next want and
    // returns how many. Escapes come every few dozen bytes in a photo, so the
    // search is inline, sixteen bytes at a time.
    static std::size_t copyPlain(std::uint8_t* out, const std::uint8_t* in, std::size_t want) {
        std::size_t n = 0;
#if defined(__SSE2__)
        const __m128i escape = _mm_set1_epi8(char(kSunEscape));
        while (n + 16 <= want) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
            const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(v, escape));
            if (hits != 0) {
                const std::size_t k = std::size_t(__builtin_ctz(unsigned(hits)));
                std::memcpy(out + n, in + n, k);
                return n + k;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), v);
            n += 16;
        }
#endif
        for (; n < want && in[n] != kSunEscape; ++n) out[n] = in[n];
        return n;
    }

    ByteReader& in_;
    std::uint8_t value_ = 0;
    std::uint32_t pending_ = 0;
};

Result<SunHeader> readHeader(ByteReader& in) {
    if (in.size() < kSunHeaderSize || in.u32be() != kSunMagic) return fail(kMsgFmtNotLegal);
    SunHeader h;
    h.width = in.u32be();
    h.height = in.u32be();
    h.depth = in.u32be();
    h.length = in.u32be();
    h.type = in.u32be();
    h.mapType = in.u32be();
    h.mapLength = in.u32be();
    // The header's sizes are 32-bit words; a DIB holds positive 31-bit ones.
    if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFF || h.height > 0x7FFFFFFF) return fail(kMsgFmtNotLegal);
    return h;
}

Result<SunLayout> chooseLayout(const SunHeader& h) {
    SunLayout l;
    if (h.depth == 24 || h.depth == 32) {
        l.dibBits = 24;
    } else {
        if (h.mapType == kSunMapRgb && h.mapLength / 3 > 0) {
            const std::uint32_t entries = h.mapLength / 3;
            if (entries == 256) {
                l.dibBits = 8;
                l.colors = 256;
            } else if (h.depth == 1 || h.depth == 8) {
                l.dibBits = std::uint16_t(h.depth);
                l.colors = entries;
            }
        }
        if (l.dibBits == 0 && h.depth == 1) {
            l.dibBits = 1;
            l.colors = 2;
        } else if (l.dibBits == 0 && h.depth == 8) {
            l.dibBits = 8;
            l.colors = 256;
        }
    }
    // Only 16-bit files with a full map are read (their pixels index it).
    if (l.dibBits == 0 || (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 24 && h.depth != 32))
        return fail(kMsgFmtUnsupported);
    if (h.mapType != kSunMapNone && l.dibBits < 24 && h.mapLength > 3u * (1u << l.dibBits))
        return fail(kMsgFmtIllegalColormap);
    l.fileRowBytes = (std::uint64_t(h.depth) * h.width + 15) / 16 * 2;
    return l;
}

// The palette: the map's planes of reds, greens and blues where the file has
// one; else white and black for a 1-bit file and a gray ramp for an 8-bit one.
void fillPalette(Dib& dib, const SunHeader& h, const SunLayout& l, std::span<const std::uint8_t> map) {
    const std::uint32_t mapEntries = h.mapType != kSunMapNone ? h.mapLength / 3 : 0;
    if (mapEntries == 0) {
        for (std::uint32_t i = 0; i < l.colors; ++i) {
            std::uint8_t v = l.colors == 2 ? std::uint8_t(i == 0 ? 255 : 0) : std::uint8_t(i);
            dib.setColor(i, Rgb{v, v, v});
        }
        return;
    }
    const std::uint32_t n = std::min(mapEntries, l.colors);
    for (std::uint32_t i = 0; i < n; ++i)
        dib.setColor(i, Rgb{map[i], map[mapEntries + i], map[2 * std::size_t(mapEntries) + i]});
}

// One file row into one DIB row.
void storeRow(std::span<std::uint8_t> d, std::span<const std::uint8_t> s, const SunHeader& h, const SunLayout& l) {
    const std::uint32_t w = h.width;
    if (h.depth == 24) {
        if (h.type == kSunTypeRgb) {
            for (std::uint32_t x = 0; x < w; ++x) {
                d[3 * std::size_t(x)] = s[3 * std::size_t(x) + 2];
                d[3 * std::size_t(x) + 1] = s[3 * std::size_t(x) + 1];
                d[3 * std::size_t(x) + 2] = s[3 * std::size_t(x)];
            }
        } else {
            std::copy_n(s.begin(), 3 * std::size_t(w), d.begin());
        }
    } else if (h.depth == 32) {
        // A pad or alpha byte, then the channels in the order of 24-bit
        // pixels; alpha is dropped and the colors shown as stored.
        const bool rgb = h.type == kSunTypeRgb;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = s.data() + 4 * std::size_t(x) + 1;
            d[3 * std::size_t(x)] = rgb ? p[2] : p[0];
            d[3 * std::size_t(x) + 1] = p[1];
            d[3 * std::size_t(x) + 2] = rgb ? p[0] : p[2];
        }
    } else if (h.depth == 16) {
        for (std::uint32_t x = 0; x < w; ++x) d[x] = std::uint8_t(s[2 * std::size_t(x) + 1] * 17);
    } else if (h.depth == l.dibBits) {
        std::ranges::copy(s, d.begin());
    } else {
        // A 1-bit file with a 256-entry map: each bit indexes the map.
        for (std::uint32_t x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

struct SunImage {
    Dib dib;
    bool carried = false;
};

Result<SunImage> readPixels(LoadContext& ctx, ByteReader& in, const SunHeader& h, const SunLayout& l) {
    // The map lies between the header and the pixels, whatever its type.
    std::span<const std::uint8_t> map = in.bytes(h.mapLength);
    if (in.exhausted()) return fail(kMsgFmtIncomplete);

    const bool coded = h.type == kSunTypeByteEncoded;
    std::uint64_t total;
    if (mulOverflows(l.fileRowBytes, h.height, total)) return fail(kMsgFmtNoMemory);
    const std::uint64_t available = in.remaining();
    if (coded ? total > available * kSunMaxExpansion : total > available) return fail(kMsgFmtIncomplete);

    ctx.setSteps(0, int(std::min<std::uint32_t>(h.height, 0x7FFF)));
    ctx.record.planes = clampWord(1);
    ctx.record.gray = clampWord(h.depth == 1 ? 1 : 0);
    ctx.record.compressed = clampWord(coded ? 1 : 0);
    ctx.record.bitsPerPixel = clampWord(l.dibBits);
    ctx.record.type = clampWord(kLdiTypeRaster);
    ctx.record.version = clampWord(1);
    ctx.record.creator = STR_Load(kMsgCreatorSun);
    Result<Dib> made = DIB_CreateForLoad(ctx, h.width, h.height, l.dibBits, l.colors);
    if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtNoMemory));
    SunImage img;
    img.dib = made.take();
    fillPalette(img.dib, h, l, map);

    std::vector<std::uint8_t> row(std::size_t(l.fileRowBytes));
    RunDecoder runs(in);
    // Rows stored as they are in the file are decoded straight into the bitmap.
    const bool direct = h.depth != 24 && h.depth != 16 && h.depth == l.dibBits && row.size() <= img.dib.rowBytes();
    for (std::uint32_t y = 0; y < h.height; ++y) {
        if (coded && direct) {
            if (!runs.fill(img.dib.topRow(y).first(row.size()))) return fail(kMsgFmtIncomplete);
        } else if (coded) {
            if (!runs.fill(row)) return fail(kMsgFmtIncomplete);
            storeRow(img.dib.topRow(y), row, h, l);
        } else {
            std::span<const std::uint8_t> s = in.bytes(row.size());
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            storeRow(img.dib.topRow(y), s, h, l);
        }
        if (y % 16 == 1 || y + 1 == h.height) ctx.progress(int(std::min<std::uint32_t>(y, 0x7FFF)));
    }
    img.carried = runs.carrying();
    return img;
}

void putRow(std::span<std::uint8_t> out, std::span<const std::uint8_t> src, std::uint32_t width, std::uint16_t bits) {
    if (bits == 4) {
        for (std::uint32_t x = 0; x < width; ++x) out[x] = (src[x >> 1] >> (x & 1 ? 0 : 4)) & 0x0F;
    } else {
        const std::size_t n = bits == 24 ? 3 * std::size_t(width) : (std::size_t(width) * bits + 7) / 8;
        std::copy_n(src.begin(), n, out.begin());
    }
}

}  // namespace

bool SUN_DecodeRuns(std::span<const std::uint8_t> coded, std::span<std::uint8_t> out, bool* carried) {
    ByteReader in(coded);
    RunDecoder runs(in);
    bool ok = runs.fill(out);
    if (carried) *carried = runs.carrying();
    return ok;
}

Result<Dib> SUN_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    Result<SunHeader> h = readHeader(in);
    if (!h) return withFormatName(h.failure(), "RAS");
    Result<SunLayout> l = chooseLayout(*h);
    if (!l) return withFormatName(l.failure(), "RAS");
    if (h->mapLength > 0 && h->depth == 16) ctx.error(kMsgIgnoringMap16);
    if (h->mapLength > 0 && (h->depth == 24 || h->depth == 32)) ctx.error(kMsgIgnoringMap24);
    Result<SunImage> img = readPixels(ctx, in, *h, *l);
    if (!img) return withFormatName(img.failure(), "RAS");
    // The last run went on past the image: the file may be damaged.
    if (img->carried && !ctx.ask(LoadQuestion{kMsgContinueLoading})) return fail(0);
    return std::move(img->dib);
}

Result<void> SUN_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    if (!DIB_Validate(dib.span())) {
        return fail(kMsgCannotWriteFile);
    }
    const DibHeader dh = dib.header();
    const std::uint16_t bits = dh.biBitCount;
    const std::uint32_t width = std::uint32_t(dh.biWidth), height = std::uint32_t(dh.biHeight);
    const std::uint32_t depth = bits == 4 ? 8 : bits;
    const std::uint32_t colors = bits <= 8 ? DIB_NumColors(dh) : 0;
    const std::uint64_t fileRow = (std::uint64_t(depth) * width + 15) / 16 * 2;

    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    ByteWriter w;
    w.u32be(kSunMagic);
    w.u32be(width);
    w.u32be(height);
    w.u32be(depth);
    w.u32be(std::uint32_t(fileRow * height));
    w.u32be(kSunTypeStandard);
    w.u32be(colors > 0 ? kSunMapRgb : kSunMapNone);
    w.u32be(3 * colors);
    if (!out.write(w.buffer())) {
        return out.failure(kMsgCannotWriteHeader);
    }
    w.clear();
    for (int plane = 0; plane < 3; ++plane)
        for (std::uint32_t i = 0; i < colors; ++i) {
            const Rgb c = dib.color(i);
            w.u8(plane == 0 ? c.r : plane == 1 ? c.g : c.b);
        }
    bool ok = out.write(w.buffer());
    std::vector<std::uint8_t> row(std::size_t(fileRow), 0);
    for (std::uint32_t y = 0; ok && y < height; ++y) {
        putRow(row, dib.topRow(y), width, bits);
        ok = out.write(row);
    }
    if (!ok || !out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

}  // namespace hm
