#include "codecs/img.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codecs/codec.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace hm {

namespace {


constexpr std::size_t kGemHeaderBytes = 16;
constexpr char kDtMagic[] = "DT-IMAGE";
constexpr std::size_t kDtMagicSize = 8;
constexpr std::size_t kDtHeaderSize = 512;
constexpr std::size_t kDtFirstRead = 21;

bool isDtMagic(std::span<const std::uint8_t> b) {
    return b.size() >= kDtMagicSize && std::memcmp(b.data(), kDtMagic, kDtMagicSize) == 0;
}

// ---- GEM bit images ----

struct GemHeader {
    std::uint16_t planes = 0, patternLength = 0, width = 0, height = 0;
    std::size_t dataAt = 0;
    bool trueColor = false;
};

Result<GemHeader> readGemHeader(ByteReader& in) {
    auto head = in.bytes(kGemHeaderBytes);
    if (head.empty()) return fail(kMsgFmtIncomplete);
    ByteReader h(head);
    GemHeader g;
    const std::uint16_t version = h.u16be();
    const std::uint16_t headerWords = h.u16be();
    g.planes = h.u16be();
    g.patternLength = h.u16be();
    h.skip(4);
    g.width = h.u16be();
    g.height = h.u16be();
    if (version != 1 || (headerWords != 8 && headerWords != 9) || g.planes == 6 || g.planes == 7 || g.planes > 8)
        return fail(kMsgFmtUnsupported);
    std::uint16_t model = g.planes == 1 ? 0 : 1;
    if (headerWords == 9) {
        model = in.u16be();
        if (in.exhausted()) return fail(kMsgFmtIncomplete);
        if (model != 0 && model != 1 && model != 3) return fail(kMsgFmtUnsupported);
    }
    if (g.planes == 0) return fail(kMsgFmtUnknownSubFormat);
    g.trueColor = model == 3 && g.planes == 1;
    g.dataAt = std::size_t(headerWords) * 2;
    return g;
}

// Decodes one row of codes into `row` (inverted, so that 0 is black). Runs
// and pattern repeats that would pass the end of the row are damage; nothing
// is written past it. Returns the vertical replication count (1 without one).
Result<int> decodeGemRow(ByteReader& in, std::span<std::uint8_t> row, const GemHeader& g) {
    const std::size_t mult = g.trueColor ? g.patternLength : 1;
    std::size_t at = 0;
    int repeat = 1;
    auto room = [&](std::uint64_t n) { return n <= row.size() - at; };
    while (at < row.size()) {
        if (in.atEnd()) return fail(kMsgFmtIncomplete);
        const std::uint8_t b = in.u8();
        if (b == 0x00) {
            const std::uint8_t n = in.u8();
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            if (n == 0x00) {
                in.u8();
                const std::uint8_t count = in.u8();
                if (in.exhausted()) return fail(kMsgFmtIncomplete);
                repeat = count;
            } else {
                auto pattern = in.bytes(g.patternLength);
                if (in.exhausted()) return fail(kMsgFmtIncomplete);
                if (!room(std::uint64_t(pattern.size()) * n)) return fail(kMsgFmtDamagedCannotLoad);
                for (int i = 0; i < n; ++i)
                    for (std::uint8_t v : pattern) row[at++] = std::uint8_t(~v);
            }
        } else if (b == 0x80) {
            const std::uint8_t n = in.u8();
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            const std::uint64_t k = std::uint64_t(n) * mult;
            if (!room(k)) return fail(kMsgFmtDamagedCannotLoad);
            auto bits = in.bytes(std::size_t(k));
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            for (std::uint8_t v : bits) row[at++] = std::uint8_t(~v);
        } else {
            const std::uint64_t k = std::uint64_t(b & 0x7F) * mult;
            if (!room(k)) return fail(kMsgFmtDamagedCannotLoad);
            std::memset(row.data() + at, (b & 0x80) ? 0x00 : 0xFF, std::size_t(k));
            at += std::size_t(k);
        }
    }
    return repeat;
}

// Index of a 2-plane value in the 16-level gray ramp.
constexpr std::uint8_t kGem2PlaneIndex[4] = {0, 7, 11, 15};

void convertGemRow(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, const GemHeader& g) {
    const std::uint32_t width = g.width;
    const std::size_t planeBytes = (std::size_t(width) + 7) / 8;
    if (g.trueColor) {
        // Each pixel's three bytes keep their file order in the DIB row.
        for (std::size_t i = 0; i < std::size_t(width) * 3; ++i) dst[i] = std::uint8_t(~src[i]);
        return;
    }
    if (g.planes == 1) {
        std::copy_n(src.begin(), planeBytes, dst.begin());
        return;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t v = 0;
        for (int p = 0; p < g.planes; ++p)
            v = (v << 1) | ((src[p * planeBytes + x / 8] >> (7 - x % 8)) & 1);
        switch (g.planes) {
        case 2: v = kGem2PlaneIndex[v]; break;
        case 3: v = 2 * v + 1; break;
        case 5: v = v * 255 / 31; break;
        default: break;
        }
        if (g.planes <= 4) dst[x / 2] |= std::uint8_t((x & 1) ? v : v << 4);
        else dst[x] = std::uint8_t(v);
    }
}

Result<Dib> readGem(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    Result<GemHeader> hr = readGemHeader(in);
    if (!hr) return fail(hr.error());
    const GemHeader g = *hr;
    in.seek(g.dataAt);
    const std::uint16_t depth = g.trueColor ? 24 : g.planes == 1 ? 1 : g.planes <= 4 ? 4 : 8;
    const std::size_t rowLength =
        g.trueColor ? std::size_t(g.width) * 3 : std::size_t(g.planes) * ((std::size_t(g.width) + 7) / 8);
    if (g.width == 0 || g.height == 0) return fail(kMsgFmtBadHeader);
    // A code byte yields at most 127 bytes of a row (times the pattern length
    // in a true-color file) and a replication 255 rows: a header claiming
    // more than that of the data left is damaged.
    const std::uint64_t mult = g.trueColor ? std::max<std::uint64_t>(g.patternLength, 1) : 1;
    const std::uint64_t data = std::min<std::uint64_t>(in.remaining(), std::uint64_t(1) << 32);
    if (std::uint64_t(rowLength) * g.height > data * 127 * 255 * mult + rowLength)
        return fail(kMsgFmtDamagedCannotLoad);
    const std::uint32_t colors = depth == 24 ? 0 : 1u << depth;
    Result<Dib> made = DIB_CreateForLoad(ctx, g.width, g.height, depth, colors);
    if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtNoMemory));
    Dib dib = made.take();
    for (std::uint32_t i = 0; i < colors; ++i) {
        const std::uint8_t level = depth == 1 ? std::uint8_t(i * 255) : depth == 4 ? std::uint8_t(17 * i) : std::uint8_t(i);
        dib.setColor(i, Rgb{level, level, level});
    }
    ctx.describe({.planes = depth, .gray = colors != 0 ? 1 : 0, .compressed = 1,
                  .bits = 1, .type = kLdiTypeRaster, .version = 1, .creator = kMsgCreatorIbmPc});
    ctx.setSteps(0, g.height);

    std::vector<std::uint8_t> row(rowLength);
    std::uint32_t y = 0;
    while (y < g.height) {
        std::fill(row.begin(), row.end(), 0);
        Result<int> rep = decodeGemRow(in, row, g);
        if (!rep) return fail(rep.error());
        std::span<std::uint8_t> d = dib.topRow(y);
        convertGemRow(row, d, g);
        if (y % 16 == 1 || y + 1 == g.height) ctx.progress(int(y));
        ++y;
        for (int i = 1; i < *rep && y < g.height; ++i, ++y) {
            std::copy(d.begin(), d.end(), dib.topRow(y).begin());
            if (y % 16 == 1 || y + 1 == g.height) ctx.progress(int(y));
        }
    }
    return dib;
}

// ---- DT-IRIS and Aurora ----

MessageId creatorOf(std::uint8_t machine) {
    switch (machine) {
    case 1: return kMsgCreatorVideoLab;
    case 2: case 4: case 6: return kMsgCreatorPcAt;
    case 3: return kMsgCreatorMicroVax;
    case 5: return kMsgCreatorSun3;
    default: return kMsgCreatorUnknown;
    }
}

std::uint8_t clampByte(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// Lightness, saturation, hue (0-255 each) to red, green, blue.
void hlsToRgb(int l, int s, int h, std::span<std::uint8_t> bgr) {
    int m2 = l < 128 ? l * (s + 255) / 255 : l + s - l * s / 255;
    if (m2 <= 0) {
        bgr[0] = bgr[1] = bgr[2] = 0;
        return;
    }
    const int m1 = 2 * l - m2;
    int sector = 6 * h / 255;
    const int f = 6 * h % 255;
    // Hue 255 comes out as sector 6: the same place as hue 0 on the circle.
    if (sector == 6) sector = 0;
    const int t = (m2 - m1) * f / 255;
    const int up = m1 + t, down = m2 - t;
    int r, g, b;
    switch (sector) {
    case 0: r = m2, g = up, b = m1; break;
    case 1: r = down, g = m2, b = m1; break;
    case 2: r = m1, g = m2, b = up; break;
    case 3: r = m1, g = down, b = m2; break;
    case 4: r = up, g = m1, b = m2; break;
    default: r = m2, g = m1, b = down; break;
    }
    bgr[0] = clampByte(b);
    bgr[1] = clampByte(g);
    bgr[2] = clampByte(r);
}

struct DtOutcome {
    bool loadAsGem = false;
};

Result<Dib> readDt(std::span<const std::uint8_t> file, LoadContext& ctx, DtOutcome& outcome) {
    ByteReader in(file);
    auto first = in.upTo(kDtFirstRead);
    if (!isDtMagic(first)) {
        if (first.size() >= 4 && first[0] == 0 && first[1] == 1 && first[2] == 0 && (first[3] == 8 || first[3] == 9)) {
            if (ctx.ask(LoadQuestion{kMsgLoadAsGem})) outcome.loadAsGem = true;
            return fail(0);
        }
        return fail(kMsgFmtNotLegalFormat);
    }
    if (file.size() < kDtHeaderSize) return fail(kMsgFmtDamaged);
    const std::uint8_t* h = file.data();
    if (h[8] != 1) return fail(kMsgFmtUnrecognized);
    const std::uint32_t bytesPerPixel = h[30];
    const std::uint32_t width = loadU16le(h + 43), height = loadU16le(h + 45);
    const std::uint64_t planeSize = std::uint64_t(width) * height;
    const int planes = file.size() == kDtHeaderSize + 3 * planeSize ? 3 : 1;
    int bits = h[41];
    if (bits == 0 || (bits >= 5 && bits <= 8)) bits = 8;
    else if (bits >= 2 && bits <= 4) bits = 4;
    else if (bits >= 9 && bits <= 24) bits = 24;
    // Only depths a DIB holds can be shown, and rows without bytes hold no
    // picture (they would let any size pass the check against the file).
    if (bits > 24 || (planes == 3 && bits != 8) || bytesPerPixel == 0) return fail(kMsgFmtUnrecognized);
    const int depth = planes * bits;
    const std::uint32_t colors = depth == 24 ? 0 : 1u << depth;
    const std::size_t fileRow = std::size_t(bytesPerPixel) * width;
    if (width == 0 || height == 0) return fail(kMsgFmtDamaged);
    // Every row of every plane must be in the file.
    if (std::uint64_t(fileRow) * height * planes > file.size() - kDtHeaderSize) return fail(kMsgFmtIncomplete);
    Result<Dib> made = DIB_CreateForLoad(ctx, width, height, std::uint16_t(depth), colors);
    if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtNoMemory));
    Dib dib = made.take();
    for (std::uint32_t i = 0; i < colors; ++i) dib.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    ctx.describe({.planes = planes, .gray = planes == 1 ? 1 : 0, .compressed = 0,
                  .bits = bits, .type = kLdiTypeRaster, .version = 1, .creator = creatorOf(h[9])});
    ctx.setSteps(0, int(std::min<std::uint64_t>(std::uint64_t(height) * planes, 32767)));

    const bool hls = h[51] == 1;
    const std::size_t dibRow = dib.rowBytes();
    in.seek(kDtHeaderSize);
    for (int p = 0; p < planes; ++p) {
        for (std::uint32_t y = 0; y < height; ++y) {
            if (y % 32 == 1 || y + 1 == height) ctx.progress(int(p * height + y));
            auto src = in.bytes(fileRow);
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            std::span<std::uint8_t> d = dib.topRow(y);
            if (planes == 1) {
                std::copy_n(src.begin(), std::min(fileRow, dibRow), d.begin());
                continue;
            }
            const std::size_t n = std::min<std::size_t>(src.size(), width);
            for (std::size_t x = 0; x < n; ++x) d[3 * x + 2 - p] = src[x];
            if (hls && p == 2)
                for (std::size_t x = 0; x < width; ++x)
                    hlsToRgb(d[3 * x + 2], d[3 * x + 1], d[3 * x], d.subspan(3 * x, 3));
        }
    }
    return dib;
}

// The 512-byte header of both writers.
std::vector<std::uint8_t> dtHeader(std::uint32_t width, std::uint32_t height, bool aurora) {
    std::vector<std::uint8_t> h(kDtHeaderSize, 0);
    std::memcpy(h.data(), kDtMagic, kDtMagicSize);
    h[8] = 1;
    h[9] = 2;
    h[11] = 1;
    h[30] = 1;
    storeU32le(h.data() + 31, width * height * (aurora ? 3 : 1));
    h[35] = 1, h[36] = 1, h[37] = 0, h[38] = 1;
    h[39] = 4, h[40] = 3;
    h[41] = 8;
    h[42] = 1;
    storeU16le(h.data() + 43, std::uint16_t(width));
    storeU16le(h.data() + 45, std::uint16_t(height));
    storeU16le(h.data() + 47, 512);
    storeU16le(h.data() + 49, 512);
    if (aurora) {
        h[51] = 2;
        std::fill(h.begin() + 52, h.begin() + 60, 2);
        std::fill(h.begin() + 69, h.begin() + 78, 2);
    }
    const std::string text = STR_Load(kMsgCreatedBy);
    std::memcpy(h.data() + 96, text.data(), std::min<std::size_t>(text.size(), 160));
    return h;
}


Result<void> saveDt(const std::string& path, const Dib& dib, bool aurora) {
    if (dib.size() < kDibHeaderSize || !DIB_Validate(dib.span())) {
        return fail(kMsgCannotWriteFile);
    }
    const std::uint32_t width = dib.width(), height = dib.height();
    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    // The header holds 16-bit sizes; a picture it cannot describe is a
    // header that cannot be written.
    if (width > 0xFFFF || height > 0xFFFF || !out.write(dtHeader(width, height, aurora))) {
        return out.failure(kMsgCannotWriteHeader);
    }
    const std::array<Rgb, 256> table = DIB_ColorTable256(dib);
    std::vector<Rgb> colors(width);
    std::vector<std::uint8_t> line(width);
    for (int p = 0; p < (aurora ? 3 : 1); ++p) {
        for (std::uint32_t y = 0; y < height; ++y) {
            DIB_RowColors(dib, height - 1 - y, table, colors.data());
            for (std::uint32_t x = 0; x < width; ++x) line[x] = p == 0 ? colors[x].r : p == 1 ? colors[x].g : colors[x].b;
            if (!out.write(line.data(), line.size())) {
                return out.failure(kMsgCannotWriteFile);
            }
        }
    }
    if (!out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

}  // namespace

Result<Dib> GEM_Read(std::span<const std::uint8_t> file, LoadContext& ctx) { return readGem(file, ctx); }

Result<Dib> DT_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    DtOutcome outcome;
    Result<Dib> r = readDt(file, ctx, outcome);
    if (r || !outcome.loadAsGem) return r;
    ctx.readBy = GEM_Read;
    return GEM_Read(file, ctx);
}

Result<void> DT_WriteIris(const std::string& path, const Dib& dib, const SaveOptions&) {
    return saveDt(path, dib, false);
}
Result<void> DT_WriteAurora(const std::string& path, const Dib& dib, const SaveOptions&) {
    return saveDt(path, dib, true);
}

bool DT_Check(std::span<const std::uint8_t> file) { return isDtMagic(file.first(std::min(file.size(), kDtMagicSize))); }

bool GEM_Check(std::span<const std::uint8_t> file) {
    std::span<const std::uint8_t> b = file.first(std::min(file.size(), kDtMagicSize));
    if (isDtMagic(b) || b.size() < 3) return false;
    return b[0] == 0 && b[1] == 1 && b[2] == 0;
}

}  // namespace hm
