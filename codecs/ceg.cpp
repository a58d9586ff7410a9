#include "codecs/ceg.h"

#include <cstring>
#include <vector>

#include "codecs/bmp.h"
#include "color/ceg.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr std::size_t kHeaderSize = 1000;
constexpr MessageId kMsgNotEncoded = 8223;
constexpr MessageId kStrCreator = 19200;  // "IBMPC"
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

void feedLoadInfo(int mode, int steps) {
    LDI_SetSteps(0, steps);
    LDI_SetWord(kLdiPlanes, 1);
    LDI_SetWord(kLdiGray, 0);
    LDI_SetWord(kLdiCompressed, 0);
    LDI_SetWord(kLdiBitsPerPixel, 24);
    LDI_SetWord(kLdiType, kLdiTypeCeg);
    LDI_SetWord(kLdiVersion, mode);
    LDI_SetText(kLdiCreator, STR_Load(kStrCreator));
}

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

int CEG_Load(const char* path, Dib* phDib) {
    *phDib = Dib();
    InputFile file;
    if (!file.open(path)) return 0;
    ByteReader in(file.bytes());
    auto head = in.bytes(kHeaderSize);
    if (head.empty()) {
        FMT_ReportError(kMsgFmtIncomplete, kFmtCeg);
        return 0;
    }
    if (std::memcmp(head.data() + 2, kSignature, 9) != 0) {
        FMT_ReportError(kMsgFmtBadHeader, kFmtCeg);
        return 0;
    }
    int mode = head[102];
    if (mode == kNotEncoded) {
        ERR_Report(kErrError, kMsgNotEncoded);
        return 0;
    }
    if (mode == kCegMode2048 && head[976] == kCegMode700) mode = kCegMode700;
    const int width = loadU16le(head.data() + 103), height = loadU16le(head.data() + 105);
    if (width == 0 || height == 0) {
        FMT_ReportError(kMsgFmtBadHeader, kFmtCeg);
        return 0;
    }
    // The rows must be in the file before anything the size of the picture is allocated.
    if (std::uint64_t(width) * std::uint64_t(height) > in.remaining()) {
        FMT_ReportError(kMsgFmtIncomplete, kFmtCeg);
        return 0;
    }
    Result<Dib> rgb = DIB_CreateForLoad(width, height, 24, 0);
    Result<Dib> encMade = DIB_Create(width, height, 8, 256);
    if (!rgb || !encMade) {
        ERR_Report(kErrError, !rgb ? LDI_CreateFailure(rgb.error(), kMsgNoMemoryToLoad) : MessageId(kMsgNoMemoryToLoad));
        return 0;
    }
    Dib out = rgb.take();
    Dib enc = encMade.take();
    DibHeader eh = enc.header();
    eh.biClrImportant = std::uint32_t(mode);
    enc.setHeader(eh);
    CegPalette palette{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        palette[i] = Rgb{head[201 + 3 * i], head[202 + 3 * i], head[203 + 3 * i]};
        enc.setColor(i, palette[i]);
    }
    feedLoadInfo(mode, height);
    LDI_Ready();
    const CegModeRow& row = CEG_ModeRow(mode);
    for (int y = 0; y < height; ++y) {
        if (y % 16 == 1 || y == height - 1) LDI_Progress(y);
        auto codes = in.bytes(std::size_t(width));
        const std::uint32_t stored = std::uint32_t(height - 1 - y);
        std::memcpy(enc.row(stored), codes.data(), codes.size());
        row.decodeRow(palette, codes, out.row(stored));
    }
    LDI_SetCegDib(std::move(enc));
    *phDib = std::move(out);
    return 1;
}

int CEG_Save(const char* path, const Dib& enc, int, int, int) {
    if (!enc || enc.bitCount() != 8 || !DIB_Validate(enc.span()) || enc.width() > 0xFFFF || enc.height() > 0xFFFF) {
        FMT_ReportError(kMsgFmtCannotWrite, kFmtCeg);
        return 0;
    }
    OutputFile out;
    if (!out.open(path)) {
        ERR_Report(kErrError, kMsgCannotOpenOutput);
        return 0;
    }
    std::vector<std::uint8_t> h = header(enc);
    bool ok = h.size() == kHeaderSize && out.write(h);
    const std::uint32_t w = enc.width(), height = enc.height();
    for (std::uint32_t y = 0; ok && y < height; ++y) ok = out.write(enc.topRow(y), w);
    if (!ok || !out.commit()) {
        ERR_Report(kErrError, kMsgCannotWriteFile);
        return 0;
    }
    return 1;
}

int CEB_Load(const char* path, Dib* phDib) {
    *phDib = Dib();
    Dib enc;
    if (!BMP_Load(path, &enc)) return 0;
    // The codes must be an 8-bit image with a full table.
    if (enc.bitCount() != 8 || enc.numColors() != 256) {
        FMT_ReportError(kMsgFmtNotLegal, kFmtCeb);
        return 0;
    }
    DibHeader h = enc.header();
    if (h.biClrImportant == 256) {
        h.biClrImportant = kCegMode700;
        enc.setHeader(h);
    }
    const int mode = int(h.biClrImportant);
    Dib rgb = CEG_Decode(enc, mode);
    if (!rgb) return 0;
    feedLoadInfo(mode, 5);
    LDI_SetWord(kLdiPalette, 0);
    LDI_SetWord(kLdiColors, 0);
    LDI_SetCegDib(std::move(enc));
    *phDib = std::move(rgb);
    return 1;
}

int CEB_Save(const char* path, const Dib& enc, int isColor, int, int) {
    if (!enc || enc.bitCount() != 8) {
        ERR_Report(kErrError, kMsgCannotWriteFile);
        return 0;
    }
    return BMP_Save(path, enc, isColor, 0, 8);
}

}  // namespace hm
