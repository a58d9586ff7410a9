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

namespace hm {

namespace {

constexpr std::uint32_t kSunMagic = 0x59A66A95;
constexpr std::size_t kSunHeaderSize = 32;
enum : std::uint32_t { kSunTypeStandard = 1, kSunTypeByteEncoded = 2, kSunTypeRgb = 3 };
enum : std::uint32_t { kSunMapNone = 0, kSunMapRgb = 1 };
constexpr std::uint8_t kSunEscape = 0x80;
// Three bytes of the byte encoding stand for at most 256 pixel bytes.
constexpr std::uint64_t kSunMaxExpansion = 86;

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

    // Decodes one row in place, straight from the input bytes. False when the
    // input ends first.
    bool fill(std::span<std::uint8_t> row) {
        std::uint8_t* d = row.data();
        std::uint8_t* const end = d + row.size();
        if (pending_ > 0) {
            const std::size_t k = std::min<std::size_t>(pending_, row.size());
            std::memset(d, value_, k);
            d += k;
            pending_ -= std::uint32_t(k);
        }
        const std::span<const std::uint8_t> rest = in_.rest();
        const std::uint8_t* s = rest.data();
        const std::uint8_t* const last = s + rest.size();
        while (d < end) {
#if defined(__SSE2__)
            // Escapes come every few dozen bytes in a photo: 64 bytes are
            // stored as they are, and the decoder moves past those before the
            // first escape among them (what it writes next covers the rest).
            if (last - s >= 64 && end - d >= 64) {
                const __m128i escape = _mm_set1_epi8(char(kSunEscape));
                std::uint64_t hits = 0;
                for (int i = 0; i < 4; ++i) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), v);
                    hits |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, escape)))) << (16 * i);
                }
                if (hits == 0) {
                    s += 64;
                    d += 64;
                    continue;
                }
                const unsigned k = unsigned(__builtin_ctzll(hits));
                s += k;
                d += k;
                // A run, stored sixteen copies at a time where the row has
                // room for the last sixteen (most runs are a few bytes long).
                if (last - s >= 3 && s[1] != 0) {
                    const std::size_t count = std::size_t(s[1]) + 1;
                    if (std::size_t(end - d) >= ((count + 15) & ~std::size_t(15))) {
                        const __m128i copies = _mm_set1_epi8(char(s[2]));
                        for (std::size_t i = 0; i < count; i += 16)
                            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), copies);
                        s += 3;
                        d += count;
                        continue;
                    }
                }
            }
#endif
            // Near the end of the row or of the input: the bytes up to the
            // next escape in one copy.
            const std::size_t want = std::min(std::size_t(end - d), std::size_t(last - s));
            const void* escape = std::memchr(s, kSunEscape, want);
            const std::size_t plain = escape ? std::size_t(static_cast<const std::uint8_t*>(escape) - s) : want;
            if (plain > 0) {
                std::memcpy(d, s, plain);
                d += plain;
                s += plain;
                continue;
            }
            if (s == last) return false;
            if (last - s < 2) return false;
            const std::uint8_t n = s[1];
            if (n == 0) {
                *d++ = kSunEscape;
                s += 2;
                continue;
            }
            if (last - s < 3) return false;
            const std::uint8_t value = s[2];
            s += 3;
            const std::size_t count = std::size_t(n) + 1;
            const std::size_t room = std::size_t(end - d);
            if (count <= room) {
                std::memset(d, value, count);
                d += count;
            } else {
                std::memset(d, value, room);
                d = end;
                value_ = value;
                pending_ = std::uint32_t(count - room);
            }
        }
        in_.skip(std::size_t(s - rest.data()));
        return true;
    }
    bool carrying() const { return pending_ > 0; }

private:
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
        std::copy(s.begin(), s.end(), d.begin());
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
    ctx.describe({.planes = 1, .gray = h.depth == 1 ? 1 : 0, .compressed = coded ? 1 : 0,
                  .bits = l.dibBits, .type = kLdiTypeRaster, .version = 1, .creator = kMsgCreatorSun});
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
