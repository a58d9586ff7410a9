/*
 * Reads EPS files by having their program rendered, and writes images as EPS programs. EPS_Read
 * splits the file, renders the PostScript with limits from the profile and, if that fails, tries
 * the embedded TIFF or metafile preview before reporting the rendering error. EPS_Write assembles
 * the program from string resources, then sends the pixels as hexadecimal rows and closes with the
 * trailer. The row format made by rowText must match the lengths and image operators chosen for
 * the header.
 */
#include "codecs/eps.h"

#include <string>
#include <unistd.h>
#include <vector>

#include "codecs/codec.h"
#include "codecs/eps_render.h"
#include "codecs/tiff.h"
#include "codecs/wmf.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/strings.h"

namespace hm {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The order matters for the range from kTxtProcFirst to kTxtProcLast: EPS_Write emits those seven
// strings by counting through the ids.
enum : MessageId {
    kTxtBoundingBox = 16897,
    kTxtCreator = 16898,
    kTxtTitle = 16900,
    kTxtComment = 16902,
    kTxtMaker = 16904,
    kTxtAddress1 = 16905,
    kTxtAddress2 = 16906,
    kTxtDict = 16907,
    kTxtBindDef = 16908,
    kTxtSize = 16909,
    kTxtIndexString = 16910,
    kTxtRgbString = 16911,
    kTxtGrayString = 16912,
    kTxtStringDef = 16913,
    kTxtSetup = 16914,
    kTxtBeginData = 16918,
    kTxtPalette = 16919,
    kTxtPaletteEnd = 16920,
    kTxtProcFirst = 16921,
    kTxtProcLast = 16927,
    kTxtColorMatrix = 16928,
    kTxtRead24 = 16929,
    kTxtLookup8 = 16930,
    kTxtColorImage = 16931,
    kTxtGrayMatrix = 16932,
    kTxtGrayImage = 16933,
    kTxtEndData = 16934,
    kTxtTrailer = 16938,
};

std::string text(MessageId id, const std::vector<MsgArg>& args = {}) { return ERR_FormatTemplate(STR_Load(id), args); }

// The path goes into a comment line; a control character there (a line
// feed above all) would end the comment and put the rest of the name into
// the program.
std::string titleOf(const char* path) {
    std::string t;
    for (const char* p = path; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) t += *p;
    return t;
}

void hexByte(std::string& out, std::uint8_t b) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
}

// One image row as hexadecimal text, top row first.
void rowText(std::string& out, std::span<const std::uint8_t> s, std::uint32_t w, std::uint16_t bits, bool color) {
    out.clear();
    if (bits == 24) {
        for (std::uint32_t x = 0; x < w; ++x) {
            if (color) {
                hexByte(out, s[3 * x + 2]);
                hexByte(out, s[3 * x + 1]);
            }
            // In gray this is the pixel's only output, so the first stored byte, blue, stands for
            // the whole pixel. In color it completes the red, green, blue order.
            hexByte(out, s[3 * x]);
        }
    } else if (bits == 8) {
        for (std::uint32_t x = 0; x < w; ++x) hexByte(out, s[x]);
    } else if (color) {
        // Index bytes for the palette lookup, one per pixel.
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t v = bits == 4 ? std::uint8_t(x & 1 ? s[x >> 1] & 15 : s[x >> 1] >> 4)
                                       : std::uint8_t((s[x >> 3] >> (7 - (x & 7))) & 1);
            hexByte(out, v);
        }
    } else {
        // Counts whole bytes, including a partly used last one: 5 pixels at 4 bits take 3 bytes,
        // and 10 pixels at 1 bit take 2.
        const std::uint32_t n = bits == 4 ? (w + 1) / 2 : (w + 7) / 8;
        for (std::uint32_t i = 0; i < n; ++i) hexByte(out, s[i]);
    }
}

constexpr MessageId kStrSection = 20754;  // the profile section of the program's options

std::string section() {
    std::string s = STR_Load(kStrSection);
    // Section names are cut to 15 characters, so lookups use the shortened form of a longer
    // string.
    if (s.size() > 15) s.resize(15);
    return s.empty() ? std::string("Tintor") : s;
}

}  // namespace

Result<Dib> EPS_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    Result<EpsParts> parts = EPS_Split(file);
    if (!parts) return fail(parts.error());
    EpsRenderOptions o;
    o.dpi = PRO_GetProfileInt(section(), "eps_dpi", 72);
    o.seconds = PRO_GetProfileInt(section(), "eps_time_limit", 30);
    o.program = PRO_GetProfileString(section(), "ghostscript", "");
    EpsDiagnostics diag;
    Result<Dib> r = EPS_Render(*parts, o, &diag);
    // The record is filled only after a successful rendering, so a failed one leaves it untouched
    // for the preview path.
    if (r) {
        ctx.record.planes = 1;
        ctx.record.gray = 0;
        ctx.record.compressed = 0;
        ctx.record.bitsPerPixel = 24;
        ctx.record.type = kLdiTypeRaster;
        ctx.record.version = clampWord(parts->version);
        ctx.record.width = clampWord(r->width());
        ctx.record.height = clampWord(r->height());
        if (!parts->creator.empty()) ctx.record.creator = parts->creator;
        ctx.ready();
        return r;
    }
    // Without a drawing, a binary file shows its preview, read by the reader
    // of its kind.
    if (!parts->tiffPreview.empty()) {
        // The preview is read with a context of its own. Its facts replace the record only on
        // success; if the preview fails too, the record stays as it was and the rendering error is
        // reported.
        LoadContext preview(ctx.record.fileName, ctx.listener());
        if (Result<Dib> p = TIF_Read(parts->tiffPreview, preview)) {
            ctx.record = preview.record.facts();
            return p;
        }
    } else if (!parts->wmfPreview.empty()) {
        LoadContext preview(ctx.record.fileName, ctx.listener());
        if (Result<Dib> p = WMF_Read(parts->wmfPreview, preview)) {
            ctx.record = preview.record.facts();
            return p;
        }
    }
    // These messages take different arguments, so each failure is rebuilt with the format name and
    // the value from the diagnostics that its text needs. Other failures are passed on with what
    // they already carry.
    switch (r.error()) {
        case kMsgEpsNoGhostscript: return fail(r.error(), {MsgArg("EPS")});
        case kMsgEpsTimeout: return fail(r.error(), {MsgArg("EPS"), MsgArg(diag.seconds)});
        case kMsgEpsFailed: return fail(r.error(), {MsgArg("EPS"), MsgArg(diag.detail)});
        case kMsgEpsPageTooLarge: return fail(r.error(), {MsgArg("EPS"), MsgArg(diag.dpi)});
        default: return r.failure();
    }
}

Result<void> EPS_Write(const std::string& path, const Dib& dib, const SaveOptions& options) {
    const int isColor = options.isColor;
    if (!DIB_Validate(dib.span())) {
        return fail(kMsgCannotWriteFile);
    }
    const bool color = isColor != 0;
    const std::uint32_t w = dib.width(), h = dib.height();
    const std::uint16_t bits = dib.bitCount();
    const int iw = int(w), ih = int(h);
    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    std::string head = "%!PS-Adobe-2.0 EPSF-2.0\n";
    head += text(kTxtBoundingBox, {0, 0, iw, ih});
    head += text(kTxtCreator);
    head += text(kTxtTitle, {titleOf(path.c_str())});
    for (MessageId id : {kTxtComment, kTxtMaker, kTxtAddress1, kTxtAddress2, kTxtDict, kTxtBindDef}) head += text(id);
    head += text(kTxtSize, {iw, ih});
    head += text(kTxtIndexString);
    head += text(kTxtRgbString);
    // The bytes in one gray row, which must equal what rowText sends for it: a 10-pixel row gives
    // 10 at 8 or 24 bits, 5 at 4 bits and 2 at 1 bit.
    const std::uint32_t grayLength = bits >= 8 ? w : bits == 4 ? (w + 1) / 2 : (w + 7) / 8;
    head += text(kTxtGrayString) + std::to_string(grayLength) + " " + text(kTxtStringDef);
    head += text(kTxtSetup);
    head += text(kTxtBeginData, {ih});
    if (color && bits != 24) {
        head += text(kTxtPalette);
        const DibHeader hdr = dib.header();
        // A zero biClrUsed means the full table for the depth, so the count is then taken from
        // DIB_NumColors.
        const std::uint32_t used = hdr.biClrUsed ? hdr.biClrUsed : DIB_NumColors(hdr);
        for (std::uint32_t i = 0; i < used; ++i) {
            Rgb c = dib.color(i);
            hexByte(head, c.r);
            hexByte(head, c.g);
            hexByte(head, c.b);
        }
        head += text(kTxtPaletteEnd);
    }
    for (MessageId id = kTxtProcFirst; id <= kTxtProcLast; ++id) head += text(id);
    if (color) {
        head += text(kTxtColorMatrix, {iw, ih, iw, ih, ih});
        // The lookup variant also serves 1-bit and 4-bit images, because rowText has already
        // widened their indexes to a byte each.
        head += text(bits == 24 ? kTxtRead24 : kTxtLookup8);
        head += text(kTxtColorImage);
    } else {
        // 24-bit images are declared as 8 bits per sample here, since rowText reduces each pixel
        // to one byte in gray; shallower images keep their own depth.
        head += text(kTxtGrayMatrix, {iw, ih, bits == 24 ? 8 : int(bits), iw, ih, ih});
        head += text(kTxtGrayImage);
    }
    bool ok = out.write(head.data(), head.size());
    std::string row;
    // Rows are written one at a time, so the pixel text is not held in memory as a whole. The
    // first failed write ends the loop and also skips the trailer.
    for (std::uint32_t y = 0; y < h && ok; ++y) {
        rowText(row, dib.topRow(y), w, bits, color);
        row += '\n';
        ok = out.write(row.data(), row.size());
    }
    if (ok) {
        std::string tail = text(kTxtEndData) + text(kTxtTrailer);
        ok = out.write(tail.data(), tail.size());
    }
    // A failed save leaves no file behind, whichever line failed.
    if (!ok || !out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

}  // namespace hm
