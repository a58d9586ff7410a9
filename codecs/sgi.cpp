#include "codecs/sgi.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/codec.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr std::uint16_t kSgiMagic = 474;
constexpr std::size_t kSgiUsedHeader = 108;
constexpr std::size_t kSgiDataOffset = 512;
constexpr std::size_t kSgiNameSize = 80;
constexpr std::uint8_t kSgiStorageRle = 1;
constexpr MessageId kMsgSgiImageName = 1297;
// A coded value of 1 or 2 bytes comes from at least 2 bytes for every 127
// values, so no honest file expands beyond this.
constexpr std::uint64_t kSgiMaxExpansion = 64;
constexpr std::uint64_t kPlausibleSlack = std::uint64_t(64) << 20;

struct SgiHeader {
    std::uint8_t storage = 0;
    std::uint8_t bytesPerChannel = 1;  // 1 or 2 as read
    std::uint16_t width = 0, height = 0, channels = 0;
};

Result<SgiHeader> readHeader(ByteReader& in) {
    if (in.size() < kSgiUsedHeader) return fail(kMsgFmtNotLegal);
    if (in.u16be() != kSgiMagic) return fail(kMsgFmtNotLegalFormat);
    SgiHeader h;
    h.storage = in.u8();
    // Files with 2 bytes per channel hold 16-bit values; every other value is
    // taken as 1 byte (older writers left the field 0).
    h.bytesPerChannel = in.u8() == 2 ? 2 : 1;
    in.u16be();  // dimension: the sizes say it all
    h.width = in.u16be();
    h.height = in.u16be();
    h.channels = in.u16be();
    // 2 and 4 channels are gray and RGB with an alpha channel, which is dropped.
    if (h.channels < 1 || h.channels > 4) return fail(kMsgFmtUnrecognized);
    if (h.width == 0 || h.height == 0) return fail(kMsgFmtNotLegal);
    return h;
}

// A channel value as 8 bits: 16-bit values scaled down (65535 is 255).
inline std::uint8_t value8(std::span<const std::uint8_t> s, std::size_t i, int bpc) {
    if (bpc == 1) return s[i];
    return std::uint8_t((std::uint32_t(s[2 * i]) << 8 | s[2 * i + 1]) / 257);
}

// Decodes one coded row into every `step`-th byte of `out` (one byte per
// pixel of the row). A count of 0 ends the row, and so may the end of the
// row's bytes; a packet cut off by that end means a damaged file (false).
// Values beyond the width are dropped.
bool decodeRow(std::span<const std::uint8_t> coded, int bpc, std::span<std::uint8_t> out, std::size_t step,
               std::uint32_t width) {
    ByteReader in(coded);
    std::uint32_t x = 0;
    while (!in.atEnd()) {
        const std::uint32_t n = bpc == 1 ? in.u8() : in.u16be();
        const std::uint32_t count = n & 0x7F;
        if (in.exhausted()) return false;
        if (count == 0) return true;
        if (n & 0x80) {
            std::span<const std::uint8_t> lit = in.bytes(std::size_t(count) * bpc);
            if (lit.empty()) return false;
            for (std::size_t i = 0; i < count && x < width; ++i, ++x) out[x * step] = value8(lit, i, bpc);
        } else {
            std::span<const std::uint8_t> v = in.bytes(bpc);
            if (v.empty()) return false;
            const std::uint8_t b = value8(v, 0, bpc);
            for (std::uint32_t i = 0; i < count && x < width; ++i, ++x) out[x * step] = b;
        }
    }
    return true;
}

Result<Dib> readImage(LoadContext& ctx, ByteReader& in, const SgiHeader& h) {
    const bool coded = h.storage == kSgiStorageRle;
    const std::uint32_t rows = std::uint32_t(h.height) * h.channels;
    const std::uint64_t values = std::uint64_t(h.width) * rows;
    const std::uint64_t fileSize = in.size();
    // What the header claims against what the file can hold.
    if (coded) {
        if (kSgiDataOffset + 8 * std::uint64_t(rows) > fileSize) return fail(kMsgFmtIncomplete);
        if (values > fileSize * kSgiMaxExpansion + kPlausibleSlack) return fail(kMsgFmtIncomplete);
    } else if (kSgiDataOffset + values * h.bytesPerChannel > fileSize) {
        return fail(kMsgFmtIncomplete);
    }

    const bool gray = h.channels <= 2;
    const std::uint32_t colorChannels = gray ? 1 : 3;
    Result<Dib> made = DIB_CreateForLoad(ctx, h.width, h.height, gray ? 8 : 24, gray ? 256 : 0);
    if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtNoMemory));
    Dib dib = made.take();
    if (gray)
        for (std::uint32_t i = 0; i < 256; ++i) dib.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});

    ctx.record.planes = clampWord(int(colorChannels));
    ctx.record.gray = clampWord(gray ? 1 : 0);
    ctx.record.compressed = clampWord(coded ? 1 : 0);
    ctx.record.bitsPerPixel = clampWord(8);
    ctx.record.type = clampWord(kLdiTypeRaster);
    ctx.record.version = clampWord(1);
    ctx.record.creator = STR_Load(kMsgCreatorIris);
    ctx.setSteps(0, int(std::min<std::uint32_t>(rows, 0x7FFF)));

    // The coded rows are found through the table of row starts, so rows
    // stored out of order or shared by several rows read correctly. A row
    // longer than the row buffer the format's writers use is not believed.
    std::span<const std::uint8_t> starts, lengths;
    const std::uint64_t rowBuffer = (std::uint64_t(h.width) + h.width / 64) * 4 * h.bytesPerChannel;
    in.seek(kSgiDataOffset);
    if (coded) {
        starts = in.bytes(4 * std::size_t(rows));
        lengths = in.bytes(4 * std::size_t(rows));
        if (in.exhausted()) return fail(kMsgFmtIncomplete);
    }

    const std::size_t step = gray ? 1 : 3;
    const std::size_t verbatimRow = std::size_t(h.width) * h.bytesPerChannel;
    for (std::uint32_t c = 0; c < colorChannels; ++c) {
        const std::size_t byteInPixel = colorChannels - 1 - c;
        for (std::uint32_t r = 0; r < h.height; ++r) {
            std::span<std::uint8_t> out = dib.row(r).subspan(byteInPixel);
            if (coded) {
                const std::size_t t = 4 * (std::size_t(c) * h.height + r);
                const std::uint64_t start = std::uint64_t(starts[t]) << 24 | std::uint32_t(starts[t + 1]) << 16 |
                                            std::uint32_t(starts[t + 2]) << 8 | starts[t + 3];
                const std::uint64_t length = std::uint64_t(lengths[t]) << 24 | std::uint32_t(lengths[t + 1]) << 16 |
                                             std::uint32_t(lengths[t + 2]) << 8 | lengths[t + 3];
                if (length > rowBuffer || start + length > fileSize) return fail(kMsgFmtIncomplete);
                if (!decodeRow(in.data().subspan(std::size_t(start), std::size_t(length)), h.bytesPerChannel, out,
                               step, h.width))
                    return fail(kMsgFmtIncomplete);
            } else {
                std::span<const std::uint8_t> s = in.bytes(verbatimRow);
                if (in.exhausted()) return fail(kMsgFmtIncomplete);
                for (std::uint32_t x = 0; x < h.width; ++x) out[x * step] = value8(s, x, h.bytesPerChannel);
            }
            if (r % 16 == 1 || r + 1 == h.height)
                ctx.progress(int(std::min<std::uint32_t>(c * h.height + r, 0x7FFF)));
        }
    }
    return dib;
}

// One channel of one DIB row as the file stores it.
void channelRow(const Dib& dib, const Rgb* table, std::uint32_t y, int c, std::vector<std::uint8_t>& out) {
    std::span<const std::uint8_t> s = dib.row(y);
    const std::uint32_t w = dib.width();
    switch (dib.bitCount()) {
        case 24:
            for (std::uint32_t x = 0; x < w; ++x) out[x] = s[3 * std::size_t(x) + 2 - c];
            break;
        case 8:
            for (std::uint32_t x = 0; x < w; ++x) out[x] = table[s[x]].b;
            break;
        case 4:
            for (std::uint32_t x = 0; x < w; ++x) out[x] = table[(s[x >> 1] >> (x & 1 ? 0 : 4)) & 0x0F].b;
            break;
        default:
            for (std::uint32_t x = 0; x < w; ++x) out[x] = table[(s[x >> 3] >> (7 - (x & 7))) & 1].b;
            break;
    }
}

}  // namespace

Result<Dib> SGI_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    Result<SgiHeader> h = readHeader(in);
    if (!h) return withFormatName(h.failure(), "RGB");
    Result<Dib> dib = readImage(ctx, in, *h);
    if (!dib) return withFormatName(dib.failure(), "RGB");
    return dib;
}

Result<void> SGI_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    if (!DIB_Validate(dib.span()) || dib.width() > 0xFFFF || dib.height() > 0xFFFF) {
        return fail(kMsgCannotWriteFile);
    }
    const bool color = dib.bitCount() == 24;
    const int channels = color ? 3 : 1;
    // Pixel values past a short table are black.
    Rgb table[256] = {};
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(dib.numColors(), 256); ++i) table[i] = dib.color(i);

    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    // One byte per channel, two or three dimensions, values 0 to 255: other
    // readers refuse a header without them.
    ByteWriter w;
    w.u16be(kSgiMagic);
    w.u8(0);
    w.u8(1);
    w.u16be(color ? 3 : 2);
    w.u16be(std::uint16_t(dib.width()));
    w.u16be(std::uint16_t(dib.height()));
    w.u16be(std::uint16_t(channels));
    w.u32be(0);
    w.u32be(255);
    w.u32be(0);
    std::string name = STR_Load(kMsgSgiImageName);
    if (name.size() > kSgiNameSize - 1) name.resize(kSgiNameSize - 1);
    w.text(name);
    w.fill(0, kSgiNameSize - name.size());
    w.u32be(0);
    if (!out.write(w.buffer())) {
        return out.failure(kMsgCannotWriteHeader);
    }
    w.clear();
    w.fill(0, kSgiDataOffset - kSgiUsedHeader);
    bool ok = out.write(w.buffer());
    std::vector<std::uint8_t> row(dib.width());
    for (int c = 0; ok && c < channels; ++c)
        for (std::uint32_t y = 0; ok && y < dib.height(); ++y) {
            channelRow(dib, table, y, c, row);
            ok = out.write(row);
        }
    if (!ok || !out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

}  // namespace hm
