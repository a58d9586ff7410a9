/*
 * Reads and writes pictures held as 8-bit codes with a 256-entry color table, in two containers: a
 * 1000-byte header followed by bare rows, and an ordinary BMP. Both readers return the decoded
 * 24-bit DIB and move the coded one into ctx.record.cegDib; both writers take a coded DIB, not a
 * decoded one. The mode that selects the decoding travels in the coded DIB's biClrImportant, so it
 * has to survive anything done to that header between load and save.
 */
#include "codecs/ceg.h"

#include <cstring>
#include <vector>

#include "codecs/codec.h"
#include "codecs/bmp.h"
#include "color/ceg.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace hm {

namespace {

// 201 bytes of fixed data and fields, 768 of color table (201 to 968) and a 31-byte tail.
constexpr std::size_t kHeaderSize = 1000;
constexpr MessageId kMsgNotEncoded = 8223;
constexpr char kSignature[] = "Edsun CEG";
constexpr std::uint8_t kNotEncoded = 255;

// Bytes 109 to 200 of every header.
constexpr std::uint8_t kFixed109[92] = {
    0x01, 0xFF, 0xFF, 0x04, 0x00, 0x0E, 'P',  'a',  'r',  's',  'e',  ' ',  'E',  'r',  'r',  'o',  'r',  ' ',
    '%',  '1',  0x0E, 0x07, 0x8D, 0x3E, 0xA6, 0x58, 0x83, 0xC1, 0x1D, 0xC3, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x0B,
    0x00, 0x26, 0x64, 0x00, 0x00, 0x00, 0x10, 0x80, 0x00, 0x20, 0xEA, 0x03, 0x00, 0xEB, 0x03, 0x00, 0xEC, 0x03,
    0x00, 0xEF, 0x03, 0x00, 0xF0, 0x03, 0x00, 0xF1, 0x03, 0x00, 0xF2, 0x03, 0x00, 0xF3, 0x03, 0x00, 0xF6, 0x03,
    0x00, 0xF7, 0x03, 0x00, 0xF8, 0x03, 0x00, 0xF9, 0x03, 0x00, 0xFA, 0x03, 0x01, 0x0B, 0x00, 0x28, 0x64, 0x00,
    0x00, 0x01};
static_assert(sizeof kFixed109 == 92);
constexpr std::uint8_t kFixed13[8] = {0, 16, 0, 3, 0, 27, 0, 8};
constexpr std::uint8_t kFixed969[7] = {0xC7, 0x07, 21, 9, 5, 18, 45};  // 1991, then a date

// Describes the decoded picture, hence 24 bits, with the mode as the version. `steps` must match
// the caller's progress calls: CEG_Read counts rows, CEB_Read keeps the five steps of the BMP
// reader.
void feedLoadInfo(LoadContext& ctx, int mode, int steps) {
    ctx.setSteps(0, steps);
    ctx.record.planes = clampWord(1);
    ctx.record.gray = clampWord(0);
    ctx.record.compressed = clampWord(0);
    ctx.record.bitsPerPixel = clampWord(24);
    ctx.record.type = clampWord(kLdiTypeCeg);
    ctx.record.version = clampWord(mode);
    ctx.record.creator = STR_Load(kMsgCreatorIbmPc);
}

// Appends the fields strictly in order, so their offsets follow from the lengths before them: 2 +
// 9 + 1 + 1 puts kFixed13 at 13, and the mode lands at 102, where CEG_Read looks for it. A changed
// length shifts everything after it.
std::vector<std::uint8_t> header(const Dib& enc) {
    const DibHeader h = enc.header();
    const int mode = int(h.biClrImportant & 0xFF);
    ByteWriter w;
    w.u16le(1);
    w.text(kSignature);
    w.u8(1);
    w.u8(2);
    w.bytes(kFixed13);
    w.fill(0, 80);
    w.u8(1);
    // kCegMode700 is stored here as kCegMode2048; byte 976 tells the two apart, and is 0 for the
    // other modes.
    w.u8(std::uint8_t(mode == kCegMode700 ? kCegMode2048 : mode));
    w.u16le(std::uint16_t(h.biWidth));
    w.u16le(std::uint16_t(h.biHeight));
    w.u8(0);
    w.u8(0);
    w.bytes(kFixed109);
    for (std::uint32_t i = 0; i < 256; ++i) {
        Rgb c = enc.color(i);
        w.u8(c.r);
        w.u8(c.g);
        w.u8(c.b);
    }
    w.bytes(kFixed969);
    w.u8(mode == kCegMode700 ? kCegMode700 : 0);
    w.fill(0, 23);
    return w.buffer();
}

}  // namespace

Result<Dib> CEG_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    auto head = in.bytes(kHeaderSize);
    if (head.empty()) {
        return fail(kMsgFmtIncomplete);
    }
    if (std::memcmp(head.data() + 2, kSignature, 9) != 0) {
        return fail(kMsgFmtBadHeader);
    }
    int mode = head[102];
    if (mode == kNotEncoded) {
        return fail(kMsgNotEncoded);
    }
    if (mode == kCegMode2048 && head[976] == kCegMode700) mode = kCegMode700;
    const int width = loadU16le(head.data() + 103), height = loadU16le(head.data() + 105);
    if (width == 0 || height == 0) {
        return fail(kMsgFmtBadHeader);
    }
    // The rows must be in the file before anything the size of the picture is allocated.
    if (std::uint64_t(width) * std::uint64_t(height) > in.remaining()) {
        return fail(kMsgFmtIncomplete);
    }
    // Two DIBs of the same size: the 24-bit result and the codes as they stand in the file. If
    // both fail, the error of the first is reported.
    Result<Dib> rgb = DIB_CreateForLoad(ctx, width, height, 24, 0);
    Result<Dib> encMade = DIB_Create(width, height, 8, 256);
    if (!rgb || !encMade) {
        return fail(!rgb ? LDI_CreateFailure(rgb.error(), kMsgNoMemoryToLoad) : MessageId(kMsgNoMemoryToLoad));
    }
    Dib out = rgb.take();
    Dib enc = encMade.take();
    DibHeader eh = enc.header();
    // Kept with the codes so that header() can write the same mode back.
    eh.biClrImportant = std::uint32_t(mode);
    enc.setHeader(eh);
    CegPalette palette{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        palette[i] = Rgb{head[201 + 3 * i], head[202 + 3 * i], head[203 + 3 * i]};
        enc.setColor(i, palette[i]);
    }
    feedLoadInfo(ctx, mode, height);
    ctx.ready();
    const CegModeRow& row = CEG_ModeRow(mode);
    for (int y = 0; y < height; ++y) {
        if (y % 16 == 1 || y == height - 1) ctx.progress(y);
        auto codes = in.bytes(std::size_t(width));
        // The file runs top-down and the DIB bottom-up: with 200 rows, file row 0 goes to stored
        // row 199.
        const std::uint32_t stored = std::uint32_t(height - 1 - y);
        std::ranges::copy(codes, enc.row(stored).begin());
        row.decodeRow(palette, codes, out.row(stored));
    }
    ctx.record.cegDib = std::move(enc);
    return out;
}

Result<void> CEG_Write(const std::string& path, const Dib& enc, const SaveOptions&) {
    // Width and height are 16-bit fields in the file, so 65535 is the limit.
    if (!enc || enc.bitCount() != 8 || !DIB_Validate(enc.span()) || enc.width() > 0xFFFF || enc.height() > 0xFFFF) {
        return fail(kMsgFmtCannotWrite);
    }
    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    std::vector<std::uint8_t> h = header(enc);
    bool ok = h.size() == kHeaderSize && out.write(h);
    const std::uint32_t w = enc.width(), height = enc.height();
    // Rows go out top first and cut to the width, without the DIB's padding: a 5-pixel row takes 5
    // bytes, not 8.
    for (std::uint32_t y = 0; ok && y < height; ++y) ok = out.write(enc.topRow(y).first(w));
    if (!ok || !out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

Result<Dib> CEB_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    Result<Dib> read = BMP_Read(file, ctx);
    if (!read) return read;
    Dib enc = read.take();
    // The codes must be an 8-bit image with a full table.
    if (enc.bitCount() != 8 || enc.numColors() != 256) return fail(kMsgFmtNotLegal, {"CEB"});
    DibHeader h = enc.header();
    // The header is changed too, not just the local mode: header() keeps only the low byte, which
    // would turn 256 into 0.
    if (h.biClrImportant == 256) {
        h.biClrImportant = kCegMode700;
        enc.setHeader(h);
    }
    const int mode = int(h.biClrImportant);
    Result<Dib> rgb = CEG_Decode(enc, mode);
    if (!rgb) return rgb;
    // Runs after the decode to replace what BMP_Read recorded about the 8-bit image; width and
    // height stay as it set them.
    feedLoadInfo(ctx, mode, 5);
    ctx.record.palette = clampWord(0);
    ctx.record.colors = clampWord(0);
    ctx.record.cegDib = std::move(enc);
    return rgb;
}

Result<void> CEB_Write(const std::string& path, const Dib& enc, const SaveOptions& options) {
    const int isColor = options.isColor;
    if (!enc || enc.bitCount() != 8) {
        return fail(kMsgCannotWriteFile);
    }
    // Only isColor is taken from the caller's options.
    return BMP_Write(path, enc, SaveOptions{isColor, 0, 8});
}

}  // namespace hm
