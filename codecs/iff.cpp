#include "codecs/iff.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr MessageId kMsgNoImageTag = 8193;  // "Cannot find image tag in IFF file, cannot load"
constexpr MessageId kMsgAcbm = 8208;        // "ACBM/ABIT IFF format files not supported"
constexpr MessageId kMsgCreatorAmiga = 19210;
constexpr std::size_t kBmhdSize = 20;
constexpr std::uint32_t kCamgHam = 0x800;
constexpr std::uint32_t kCamgEhb = 0x80;
constexpr std::size_t kMaxColors = 256;

// Messages of the 9473-9494 family name the IFF row; the others are plain.
void report(MessageId id) {
    if (id >= kMsgFmtCannotWrite && id <= kMsgFmtNotRaster) FMT_ReportError(id, kFmtIff);
    else if (id != 0) ERR_Report(kErrError, id);
}

constexpr std::uint32_t tag(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

struct Ilbm {
    std::uint16_t width = 0, height = 0;
    std::uint8_t planes = 0, masking = 0, compression = 0;
    std::vector<Rgb> cmap;
    bool haveCmap = false;
    std::uint32_t camg = 0;
    bool haveBody = false;
    bool haveAbit = false;
    std::size_t bodyAt = 0;
    std::size_t bodySize = 0;  // clipped to what the file holds
};

// The chunk scan. Positions are 64-bit and every chunk is consumed through
// the checked reader, so a size near 2^32 ends the scan at the end of the file
// instead of wrapping the position around.
Result<Ilbm> scanChunks(ByteReader& in, std::uint32_t formSize) {
    Ilbm f;
    std::uint64_t pos = 12;
    while (pos < formSize) {
        if (!in.has(8)) break;
        const std::uint32_t id = in.u32be();
        const std::uint32_t size = in.u32be();
        pos += 8;
        const std::uint64_t padded = std::uint64_t(size) + (size & 1);
        const std::size_t start = in.position();
        const std::size_t avail = std::size_t(std::min<std::uint64_t>(size, in.remaining()));
        if (!f.haveBody) {
            if (id == tag("BMHD")) {
                // The fields the reader needs run to byte 20; a shorter
                // header would leave them unset.
                if (size < kBmhdSize || avail < kBmhdSize) {
                    return fail(kMsgFmtIncomplete);
                }
                ByteReader h(in.rest().subspan(0, kBmhdSize));
                f.width = h.u16be();
                f.height = h.u16be();
                h.skip(4);
                f.planes = h.u8();
                f.masking = h.u8();
                f.compression = h.u8();
            } else if (id == tag("CMAP")) {
                std::size_t count = std::min<std::size_t>(avail / 3, kMaxColors);
                ByteReader c(in.rest());
                f.cmap.resize(count);
                for (Rgb& e : f.cmap) {
                    e.r = c.u8();
                    e.g = c.u8();
                    e.b = c.u8();
                }
                // An empty color map gives nothing to index; the image is
                // read as one without a map.
                f.haveCmap = count > 0;
            } else if (id == tag("CAMG")) {
                if (avail >= 4) f.camg = ByteReader(in.rest()).u32be();
            } else if (id == tag("BODY")) {
                f.haveBody = true;
                f.bodyAt = start;
                f.bodySize = avail;
            } else if (id == tag("ABIT")) {
                f.haveAbit = true;
            }
        }
        if (padded > in.remaining()) break;
        in.skip(std::size_t(padded));
        pos += padded;
    }
    return f;
}

// ByteRun1 for one plane row; false when a run would pass the row or the
// body ends before the row is complete.
bool unpackRow(ByteReader& body, std::span<std::uint8_t> row) {
    std::size_t at = 0;
    while (at < row.size()) {
        if (body.atEnd()) return false;
        const std::uint8_t n = body.u8();
        if (n < 128) {
            const std::size_t k = std::size_t(n) + 1;
            if (k > row.size() - at) return false;
            auto lit = body.bytes(k);
            if (lit.empty()) return false;
            std::memcpy(row.data() + at, lit.data(), k);
            at += k;
        } else if (n > 128) {
            const std::size_t k = 257 - std::size_t(n);
            if (k > row.size() - at) return false;
            if (body.atEnd()) return false;
            std::memset(row.data() + at, body.u8(), k);
            at += k;
        }
    }
    return true;
}

// Spreads one plane row into 8-bit pixel values (bit p of each value) or, for
// deep images, into bit (p mod 8) of channel p / 8 of a pixel of `stride` bytes.
void spreadPlane(std::span<const std::uint8_t> plane, int p, std::uint32_t width, std::uint8_t* pixels,
                 int stride) {
    const int channel = stride == 1 ? 0 : p / 8;
    const std::uint8_t bit = std::uint8_t(1u << (p % 8));
    std::uint8_t* out = pixels + channel;
    for (std::uint32_t x = 0; x < width; ++x) {
        if (plane[x >> 3] & (0x80 >> (x & 7))) out[std::size_t(x) * stride] |= bit;
    }
}

// Widens a HAM channel of `bits` bits to 8. Six-plane HAM keeps its 4-bit
// channels at multiples of 16; other depths repeat their bits so that the
// full channel reaches 255 and none overflows a byte.
std::uint8_t hamScale(std::uint32_t c, int bits) {
    if (bits == 4) return std::uint8_t(c * 16);
    if (bits <= 0) return 0;
    std::uint32_t out = 0;
    int have = 0;
    while (have < 8) {
        out = (out << bits) | c;
        have += bits;
    }
    return std::uint8_t(out >> (have - 8));
}

Result<Dib> readIlbm(std::span<const std::uint8_t> file) {
    ByteReader in(file);
    if (in.u32be() != tag("FORM") || in.exhausted()) {
        return fail(kMsgFmtUnknownFormat);
    }
    const std::uint32_t formSize = in.u32be();
    const std::uint32_t formType = in.u32be();
    if (!in.exhausted() && formType == tag("ACBM")) {
        return fail(kMsgAcbm);
    }
    if (in.exhausted() || formType != tag("ILBM")) {
        return fail(kMsgFmtUnknownSubFormat);
    }
    Result<Ilbm> scanned = scanChunks(in, formSize);
    if (!scanned) return fail(scanned.error());
    Ilbm f = scanned.take();
    if (f.width == 0) {
        return fail(kMsgFmtIncomplete);
    }
    if (!f.haveBody) {
        // Contiguous planes (ABIT) are a different layout, not image data
        // this reader can interpret.
        return fail(f.haveAbit ? kMsgAcbm : kMsgNoImageTag);
    }

    const bool ham = (f.camg & kCamgHam) != 0;
    const bool ehb = (f.camg & kCamgEhb) != 0;
    const int planes = f.planes;
    const bool deep = planes == 24 || planes == 32;
    // Only 1 to 8 planes index a palette or drive HAM; deep planes are plain
    // channels. Anything else has no picture this reader can build.
    if (planes < 1 || (planes > 8 && !deep) || (deep && (f.haveCmap || ham)) || (ham && (planes < 5 || planes > 8))) {
        return fail(kMsgFmtUnknownSubFormat);
    }
    if (f.compression > 1) {
        return fail(kMsgFmtUnknownCompression);
    }

    // Palette: extra-half-brite doubles it (within 256 entries); HAM keeps
    // only the channel bits it can use.
    std::vector<Rgb> cmap = f.cmap;
    if (ehb && f.haveCmap) {
        const std::size_t n = cmap.size();
        for (std::size_t i = 0; i < n && cmap.size() < kMaxColors; ++i)
            cmap.push_back(Rgb{std::uint8_t(f.cmap[i].r >> 1), std::uint8_t(f.cmap[i].g >> 1),
                               std::uint8_t(f.cmap[i].b >> 1)});
    }
    const int hamBits = planes - 2;
    if (ham) {
        const int shift = 10 - planes;
        for (Rgb& c : cmap) c = Rgb{std::uint8_t(c.r >> shift), std::uint8_t(c.g >> shift), std::uint8_t(c.b >> shift)};
    }

    // What the body must hold: each plane row as it stands, or at least two
    // bytes per 128 bytes of it when run-length coded. A header that claims
    // more than the body can hold is damaged; checked before allocating.
    const std::uint32_t width = f.width, height = f.height;
    const std::size_t planeBytes = ((std::size_t(width) + 15) / 16) * 2;
    const int planeRows = planes + (f.masking == 1 ? 1 : 0);
    const std::uint64_t perRow =
        f.compression == 0 ? std::uint64_t(planeBytes) : 2 * ((std::uint64_t(planeBytes) + 127) / 128);
    const std::uint64_t needed = perRow * std::uint64_t(planeRows) * height;
    if (height == 0 || needed > f.bodySize) {
        return fail(kMsgFmtDamagedCannotLoad);
    }

    const std::uint16_t depth = (f.haveCmap && !ham) ? 8 : 24;
    const std::uint32_t colors = depth == 8 ? std::uint32_t(cmap.size()) : 0;
    Result<Dib> made = DIB_CreateForLoad(width, height, depth, colors);
    if (!made) {
        return fail(LDI_CreateFailure(made.error(), made.error() == kMsgIllegalImage ? kMsgFmtDamagedCannotLoad : kMsgFmtNoMemory));
    }
    Dib dib = made.take();
    if (depth == 8)
        for (std::uint32_t i = 0; i < colors; ++i) dib.setColor(i, cmap[i]);

    LDI_SetWord(kLdiPlanes, 1);
    LDI_SetWord(kLdiGray, 0);
    LDI_SetWord(kLdiCompressed, 1);
    LDI_SetWord(kLdiBitsPerPixel, depth);
    LDI_SetWord(kLdiType, kLdiTypeRaster);
    LDI_SetWord(kLdiVersion, 1);
    LDI_SetText(kLdiCreator, STR_Load(kMsgCreatorAmiga));
    LDI_SetSteps(0, int(height));

    const int stride = planes == 32 ? 4 : deep ? 3 : 1;
    std::vector<std::uint8_t> pixels(std::size_t(width) * stride);
    std::vector<std::uint8_t> plane(planeBytes);
    ByteReader body(file.subspan(f.bodyAt, f.bodySize));
    std::array<Rgb, 256> table{};
    std::copy(cmap.begin(), cmap.end(), table.begin());
    const std::uint32_t hamMin = ham ? (1u << hamBits) - 1 : 0;
    const bool hamMap = ham && f.haveCmap && cmap.size() >= hamMin;

    for (std::uint32_t y = 0; y < height; ++y) {
        if (y % 16 == 1 || y + 1 == height) LDI_Progress(int(y));
        std::fill(pixels.begin(), pixels.end(), 0);
        for (int p = 0; p < planeRows; ++p) {
            if (f.compression == 0) {
                auto raw = body.bytes(planeBytes);
                if (raw.empty()) {
                    return fail(kMsgFmtDamagedCannotLoad);
                }
                std::memcpy(plane.data(), raw.data(), planeBytes);
            } else if (!unpackRow(body, plane)) {
                return fail(kMsgFmtDamagedCannotLoad);
            }
            if (p < planes) spreadPlane(plane, p, width, pixels.data(), stride);
        }
        std::uint8_t* d = dib.topRow(y);
        if (depth == 8) {
            std::memcpy(d, pixels.data(), width);
        } else if (ham) {
            std::uint32_t r = 0, g = 0, b = 0;
            const std::uint32_t mask = (1u << hamBits) - 1;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t v = pixels[x];
                const std::uint32_t data = v & mask;
                switch (v >> hamBits) {
                case 0:
                    if (hamMap && data < cmap.size()) {
                        r = table[data].r;
                        g = table[data].g;
                        b = table[data].b;
                    } else {
                        r = g = b = data;
                    }
                    break;
                case 1: b = data; break;
                case 2: r = data; break;
                default: g = data; break;
                }
                d[3 * x] = hamScale(b, hamBits);
                d[3 * x + 1] = hamScale(g, hamBits);
                d[3 * x + 2] = hamScale(r, hamBits);
            }
        } else if (deep) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* s = pixels.data() + std::size_t(x) * stride;
                d[3 * x] = s[2];
                d[3 * x + 1] = s[1];
                d[3 * x + 2] = s[0];
            }
        } else {
            // No color map: the plane value itself is the gray level, not
            // scaled (a 4-plane image is very dark).
            for (std::uint32_t x = 0; x < width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = pixels[x];
        }
    }
    return dib;
}

}  // namespace

int IFF_Load(const char* path, Dib* phDib) {
    *phDib = Dib();
    InputFile file;
    if (!file.open(path)) return 0;
    Result<Dib> r = readIlbm(file.bytes());
    if (!r) {
        report(r.error());
        return 0;
    }
    *phDib = r.take();
    return 1;
}

}  // namespace hm
