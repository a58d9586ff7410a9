#include "codecs/paint.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/codec.h"
#include "image/color_tables.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"

namespace hm {

namespace {


constexpr std::uint32_t kMacWidth = 576;
constexpr std::uint32_t kMacHeight = 720;
constexpr std::size_t kMacRowBytes = 72;
constexpr std::size_t kMacBinaryHeader = 128;
constexpr std::size_t kMacPaintHeader = 512;
constexpr std::size_t kMacBinaryTypeAt = 65;

constexpr std::uint16_t kMspV1Key1 = 0x6144, kMspV1Key2 = 0x4D6E;
constexpr std::uint16_t kMspV2Key1 = 0x694C, kMspV2Key2 = 0x536E;
constexpr std::size_t kMspHeaderSize = 32;

constexpr std::uint32_t kCutMaxSide = 2048;
constexpr std::size_t kCutHeaderSize = 6;

// A BIT row is 8 pixels a byte; rows wider than this are not believed (the
// width must also fit the load information's 16-bit field).
constexpr std::uint32_t kBitMaxRowBytes = 4095;

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

void progress(LoadContext& ctx, std::uint32_t y, std::uint32_t height, std::uint32_t every) {
    if (y % every == 1 || y + 1 == height) ctx.progress(int(y));
}

void feedInfo(LoadContext& ctx, int gray, int compressed, int bits, int version, MessageId creator, std::uint32_t height) {
    ctx.describe({.planes = 1, .gray = gray, .compressed = compressed,
                  .bits = bits, .type = kLdiTypeRaster, .version = version, .creator = creator});
    ctx.setSteps(0, int(height));
}

// DIB_CreateForLoad, with a size the program cannot hold counted as a bad
// header and anything else as memory.
Result<Dib> createDib(LoadContext& ctx, std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint32_t colors) {
    Result<Dib> r = DIB_CreateForLoad(ctx, w, h, bits, colors);
    if (!r) return fail(LDI_CreateFailure(r.error(), r.error() == kMsgIllegalImage ? kMsgFmtBadHeader : kMsgFmtNoMemory));
    return r;
}

Result<Dib> readMacPaint(std::span<const std::uint8_t> file, LoadContext& ctx) {
    // A MacBinary wrapper is recognised by the file type "PNTG" in its header.
    std::size_t skip = kMacPaintHeader;
    if (file.size() >= kMacBinaryTypeAt + 4 && std::memcmp(file.data() + kMacBinaryTypeAt, "PNTG", 4) == 0)
        skip += kMacBinaryHeader;
    ByteReader in(file);
    in.skip(skip);
    Result<Dib> made = createDib(ctx, kMacWidth, kMacHeight, 1, 2);
    if (!made) return made;
    Dib dib = made.take();
    dib.setColor(0, kWhite);
    dib.setColor(1, kBlack);
    feedInfo(ctx, 1, 1, 1, 1, kMsgCreatorMacintosh, kMacHeight);
    for (std::uint32_t y = 0; y < kMacHeight; ++y) {
        progress(ctx, y, kMacHeight, 72);
        std::span<std::uint8_t> row = dib.topRow(y);
        std::size_t at = 0;
        while (at < kMacRowBytes) {
            if (in.atEnd()) return fail(kMsgFmtDamagedCannotLoad);
            const std::uint8_t b = in.u8();
            // A packet that passes the row's end is never written; it leaves
            // the row at the wrong length, which is the damage reported.
            if (b < 128) {
                const std::size_t n = std::size_t(b) + 1;
                auto lit = in.bytes(n);
                if (lit.empty()) return fail(kMsgFmtDamagedCannotLoad);
                if (at + n <= kMacRowBytes) std::copy(lit.begin(), lit.end(), row.begin() + std::ptrdiff_t(at));
                at += n;
            } else {
                const std::size_t n = 257 - std::size_t(b);
                if (in.atEnd()) return fail(kMsgFmtDamagedCannotLoad);
                const std::uint8_t v = in.u8();
                if (at + n <= kMacRowBytes) std::fill_n(row.begin() + std::ptrdiff_t(at), n, v);
                at += n;
            }
        }
        if (at != kMacRowBytes) return fail(kMsgFmtDamagedCannotLoad);
    }
    return dib;
}

// Version 2 rows: a nonzero byte n brings n literal bytes, a zero a count and
// a value. The file's 1 bits are white, so every byte is stored inverted.
void unpackMspRow(std::span<const std::uint8_t> coded, std::span<std::uint8_t> row) {
    const std::size_t rowBytes = row.size();
    ByteReader in(coded);
    std::size_t at = 0;
    auto put = [&](std::uint8_t v) {
        if (at < rowBytes) row[at] = std::uint8_t(~v);
        ++at;
    };
    while (!in.atEnd() && at < rowBytes) {
        const std::uint8_t n = in.u8();
        if (n != 0) {
            // A literal run never reads past the row's coded length.
            auto lit = in.upTo(n);
            for (std::uint8_t v : lit) put(v);
        } else {
            const std::uint8_t count = in.u8();
            const std::uint8_t value = in.u8();
            if (in.exhausted()) break;
            for (int i = 0; i < count && at < rowBytes; ++i) put(value);
        }
    }
}

Result<Dib> readMsp(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    auto header = in.bytes(kMspHeaderSize);
    if (header.empty()) return fail(kMsgFmtBadHeader);
    ByteReader h(header);
    const std::uint16_t key1 = h.u16le(), key2 = h.u16le();
    const std::uint16_t width = h.u16le(), height = h.u16le();
    int version;
    if (key1 == kMspV1Key1 && key2 == kMspV1Key2) version = 1;
    else if (key1 == kMspV2Key1 && key2 == kMspV2Key2) version = 2;
    else return fail(kMsgFmtBadHeader);

    const std::size_t fileRow = (std::size_t(width) + 7) / 8;
    std::vector<std::uint16_t> lengths;
    std::uint64_t needed = 0;
    if (version == 2) {
        auto table = in.bytes(std::size_t(height) * 2);
        if (table.empty() && height != 0) return fail(kMsgFmtDamagedCannotLoad);
        ByteReader t(table);
        lengths.resize(height);
        for (auto& l : lengths) {
            l = t.u16le();
            needed += l;
        }
    } else {
        needed = std::uint64_t(fileRow) * height;
    }
    // The rows must all be in the file; checked before the image is made.
    if (needed > in.remaining()) return fail(kMsgFmtDamagedCannotLoad);

    Result<Dib> made = createDib(ctx, width, height, 1, 2);
    if (!made) return made;
    Dib dib = made.take();
    dib.setColor(0, kWhite);
    dib.setColor(1, kBlack);
    feedInfo(ctx, 1, version == 2 ? 1 : 0, 1, version, kMsgCreatorIbmPc, height);
    const std::size_t rowBytes = dib.rowBytes();
    for (std::uint32_t y = 0; y < height; ++y) {
        progress(ctx, y, height, 16);
        std::span<std::uint8_t> row = dib.topRow(y);
        if (version == 1) {
            auto bytes = in.bytes(fileRow);
            if (bytes.empty() && fileRow != 0) return fail(kMsgFmtDamagedCannotLoad);
            // As in version 2 (and as MS Paint and every other reader take
            // them), a 1 bit is white: version 1 files no longer show as their
            // negative.
            const std::size_t n = std::min(fileRow, rowBytes);
            for (std::size_t i = 0; i < n; ++i) row[i] = std::uint8_t(~bytes[i]);
        } else {
            auto coded = in.bytes(lengths[y]);
            if (coded.empty() && lengths[y] != 0) return fail(kMsgFmtDamagedCannotLoad);
            unpackMspRow(coded, row);
        }
    }
    return dib;
}

Result<Dib> readCut(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    if (!in.has(kCutHeaderSize)) return fail(0);
    const std::uint16_t width = in.u16le(), height = in.u16le();
    in.u16le();
    if (width >= kCutMaxSide || height >= kCutMaxSide) return fail(kMsgFmtBadHeader);
    Result<Dib> made = createDib(ctx, width, height, 4, 16);
    if (!made) return made;
    Dib dib = made.take();
    for (std::uint32_t i = 0; i < 16; ++i) dib.setColor(i, DEFAULT16_Palette[i]);
    feedInfo(ctx, 0, 1, 4, 1, kMsgCreatorDrHalo, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        progress(ctx, y, height, 16);
        std::span<std::uint8_t> row = dib.topRow(y);
        std::uint32_t x = 0;
        // Pixels are color indexes; only their low nibble fits a 16-color
        // image, and a pixel past the width is dropped.
        auto put = [&](std::uint8_t v) {
            if (x < width) row[x / 2] |= std::uint8_t((x & 1) ? (v & 0x0F) : (v & 0x0F) << 4);
            ++x;
        };
        in.skip(std::min<std::size_t>(2, in.remaining()));
        // The end of the file ends the row (and so every later one).
        while (x < width && !in.atEnd()) {
            const std::uint8_t c = in.u8();
            if (c == 0x80) continue;
            if (c & 0x80) {
                if (in.atEnd()) break;
                const std::uint8_t v = in.u8();
                for (int i = 0; i < (c & 0x7F); ++i) put(v);
            } else {
                auto lit = in.upTo(c);
                for (std::uint8_t v : lit) put(v);
            }
        }
        in.skip(std::min<std::size_t>(1, in.remaining()));
    }
    return dib;
}

Result<Dib> readBit(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    if (in.u8() != 'B' || in.exhausted()) return fail(kMsgFmtBadHeader);
    in.u16le();
    in.u16le();
    const std::uint16_t height = in.u16le();
    const std::uint16_t rowBytes = in.u16le();
    if (in.exhausted() || rowBytes > kBitMaxRowBytes) return fail(kMsgFmtBadHeader);
    // The rows must be in the file: a short file would otherwise show
    // whatever a failed read left behind.
    if (std::uint64_t(rowBytes) * height > in.remaining()) return fail(kMsgFmtDamagedCannotLoad);
    Result<Dib> made = createDib(ctx, 8 * std::uint32_t(rowBytes), height, 1, 2);
    if (!made) return made;
    Dib dib = made.take();
    dib.setColor(0, kBlack);
    dib.setColor(1, kWhite);
    feedInfo(ctx, 1, 0, 1, 1, kMsgCreatorIbmPc, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        progress(ctx, y, height, 16);
        auto bytes = in.bytes(rowBytes);
        std::span<std::uint8_t> row = dib.topRow(y);
        for (std::size_t i = 0; i < bytes.size(); ++i) row[i] = std::uint8_t(~bytes[i]);
    }
    return dib;
}

}  // namespace

Result<Dib> MCP_Read(std::span<const std::uint8_t> file, LoadContext& ctx) { return readMacPaint(file, ctx); }
Result<Dib> MSP_Read(std::span<const std::uint8_t> file, LoadContext& ctx) { return readMsp(file, ctx); }
Result<Dib> CUT_Read(std::span<const std::uint8_t> file, LoadContext& ctx) { return readCut(file, ctx); }
Result<Dib> BIT_Read(std::span<const std::uint8_t> file, LoadContext& ctx) { return readBit(file, ctx); }

}  // namespace hm
