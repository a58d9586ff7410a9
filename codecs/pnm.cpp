/*
 * Reads and writes the Netpbm images, magic numbers P1 to P7. Reading takes two steps: readHeader
 * turns the text at the front into a Header, then decodeBody relies on the ranges checked there to
 * create a DIB and fill it from the top row down. Writing starts in PNM_Encode, which settles on a
 * shape, maps each pixel through the palette and lays out a raw file in memory; plainForm then
 * rewrites that file as text if asked. The format writers all go through saveAs, which validates
 * the DIB and takes the text setting from the profile.
 */
#include "codecs/pnm.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/color_tables.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace hm {

namespace {

// Keeps a raw sample within two bytes and the scale table in decodeBody within 65536 entries.
constexpr std::uint32_t kMaxMaxval = 65535;
// "plain" = 1 in this profile section makes the writers write the text forms.
const char kSection[] = "Tintor.PNM";
const char kPlainKey[] = "plain";
// Rows between progress reports.
constexpr std::uint32_t kRowsPerStep = 64;

// What the pixels are, apart from how the file spells them. On reading it fixes the DIB's depth:
// 1, 8 or 24 bits.
enum class Shape { Bitmap, Gray, Color };

struct Header {
    char kind = 0;  // '1' .. '7'
    // The maxval is the largest value a sample may have, and depth is the number of samples per
    // pixel, which a PAM may set to 2 or 4 to carry an extra channel.
    std::uint32_t width = 0, height = 0, maxval = 0, depth = 1;
    bool plain = false;
    bool pamBitmap = false;  // PAM black and white: 0 is black (a PBM's 1 is black)
    Shape shape = Shape::Gray;
    std::size_t raster = 0;  // offset of the first pixel byte
};

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// A reader of the text parts: white space and comments between tokens.
class Text {
public:
    explicit Text(std::span<const std::uint8_t> b, std::size_t at = 0) : b_(b), p_(at) {}
    std::size_t pos() const { return p_; }
    bool atEnd() const { return p_ >= b_.size(); }
    // A comment stops before its line end, which the next round of the loop then eats as white
    // space. At the end of the data this simply stops, so callers test atEnd or the result of the
    // next read.
    void skipSpace() {
        while (p_ < b_.size()) {
            if (isSpace(b_[p_])) {
                ++p_;
            } else if (b_[p_] == '#') {
                while (p_ < b_.size() && b_[p_] != '\n' && b_[p_] != '\r') ++p_;
            } else {
                break;
            }
        }
    }
    // An unsigned decimal number after white space; false when there is none
    // or it exceeds `limit`.
    bool number(std::uint32_t& v, std::uint32_t limit) {
        skipSpace();
        if (p_ >= b_.size() || !isDigit(b_[p_])) return false;
        std::uint64_t n = 0;
        while (p_ < b_.size() && isDigit(b_[p_])) {
            // The limit is tested after every digit, so n stays below ten times a 32-bit limit
            // plus ten and a long run of digits cannot overflow it. On failure v is left as it
            // was, but the position has moved into the number.
            n = n * 10 + (b_[p_++] - '0');
            if (n > limit) return false;
        }
        v = std::uint32_t(n);
        return true;
    }
    // One character that is not white space (a plain bitmap's digits may touch).
    int digit() {
        skipSpace();
        return p_ < b_.size() ? b_[p_++] : -1;
    }
    // Stops only at white space, so a '#' inside a word belongs to it. After skipSpace, and if not
    // at the end, the word has at least one character, which keeps the PAM header loop moving
    // forward.
    std::string word() {
        std::string w;
        while (p_ < b_.size() && !isSpace(b_[p_])) w += char(b_[p_++]);
        return w;
    }
    std::string restOfLine() {
        while (p_ < b_.size() && (b_[p_] == ' ' || b_[p_] == '\t')) ++p_;
        std::string w;
        while (p_ < b_.size() && b_[p_] != '\n' && b_[p_] != '\r') w += char(b_[p_++]);
        return w;
    }
    // Takes the line feed too, but nothing after it, so the position lands on the first byte of
    // the next line even if that byte looks like white space.
    void skipLine() {
        while (p_ < b_.size() && b_[p_] != '\n') ++p_;
        if (p_ < b_.size()) ++p_;
    }
    void skipOne() {
        if (p_ < b_.size()) ++p_;
    }

private:
    std::span<const std::uint8_t> b_;
    std::size_t p_;
};

// Sides stay within 31 bits, so a width times a height fits easily in 64 bits. Samples::next also
// uses this as a loose limit when it parses plain samples, to tell a number above the maxval from
// missing data.
constexpr std::uint32_t kMaxSide = 0x7FFFFFFF;

// Reads key and value lines in whatever order they come until ENDHDR. The four sizes are required;
// the tuple type is optional and only matters for telling black and white from gray.
Result<Header> readPamHeader(Text& t, Header h) {
    bool haveW = false, haveH = false, haveD = false, haveM = false;
    std::string tuple;
    for (;;) {
        t.skipSpace();
        if (t.atEnd()) return fail(kMsgFmtIncomplete);
        const std::string key = t.word();
        if (key == "ENDHDR") {
            // The raster starts right after this line's end. Calling skipSpace here instead could
            // swallow pixel bytes such as 0x20 or 0x0A.
            t.skipLine();
            break;
        }
        if (key == "TUPLTYPE") {
            // Several TUPLTYPE lines add up to one text, joined by single spaces.
            tuple += (tuple.empty() ? "" : " ") + t.restOfLine();
            continue;
        }
        // A value that does not parse leaves its flag false, which the test after the loop turns
        // into an error. A repeated key replaces both the value and the flag.
        if (key == "WIDTH") haveW = t.number(h.width, kMaxSide);
        else if (key == "HEIGHT") haveH = t.number(h.height, kMaxSide);
        else if (key == "DEPTH") haveD = t.number(h.depth, 0xFFFF);
        else if (key == "MAXVAL") haveM = t.number(h.maxval, kMaxMaxval);
        else return fail(kMsgFmtBadHeader);
    }
    if (!haveW || !haveH || !haveD || !haveM) return fail(kMsgFmtBadHeader);
    // decodeBody gathers one pixel in an array of four samples, so a greater depth must not get
    // past this point.
    if (h.depth < 1 || h.depth > 4) return fail(kMsgFmtUnsupported);
    if (h.depth <= 2) {
        // Matching only the start of the text also accepts a tuple type with an alpha suffix,
        // which comes with depth 2. A maxval of 1 without this tuple type is read as gray, with
        // the values 0 and 255.
        h.pamBitmap = h.maxval == 1 && tuple.rfind("BLACKANDWHITE", 0) == 0;
        h.shape = h.pamBitmap ? Shape::Bitmap : Shape::Gray;
    } else {
        h.shape = Shape::Color;
    }
    h.raster = t.pos();
    return h;
}

// Yields a Header whose width, height and maxval are nonzero and whose raster offset is not past
// the end of the data. decodeBody divides by the maxval and subtracts the offset from the size, so
// it depends on both.
Result<Header> readHeader(std::span<const std::uint8_t> b) {
    if (!PNM_HasSignature(b)) return fail(b.size() < 3 ? kMsgFmtNotLegal : kMsgFmtNotLegalFormat);
    Header h;
    h.kind = char(b[1]);
    Text t(b, 2);
    if (h.kind == '7') {
        Result<Header> r = readPamHeader(t, h);
        if (!r) return r;
        h = *r;
    } else {
        // P1 to P3 are the text forms of P4 to P6, in the same order: bitmap, gray, color.
        h.plain = h.kind <= '3';
        h.shape = h.kind == '1' || h.kind == '4' ? Shape::Bitmap : h.kind == '2' || h.kind == '5' ? Shape::Gray
                                                                                                 : Shape::Color;
        h.depth = h.shape == Shape::Color ? 3 : 1;
        if (!t.number(h.width, kMaxSide) || !t.number(h.height, kMaxSide))
            return fail(t.atEnd() ? kMsgFmtIncomplete : kMsgFmtBadHeader);
        if (h.shape == Shape::Bitmap) {
            // Bitmaps carry no maxval in the file. Setting 1 here lets the later checks and the
            // scale table treat them like the other kinds.
            h.maxval = 1;
        } else if (!t.number(h.maxval, kMaxMaxval)) {
            return fail(t.atEnd() ? kMsgFmtIncomplete : kMsgFmtBadHeader);
        }
        // One white space character ends the header of the raw forms.
        if (!h.plain) {
            // Exactly one character is taken, since the next byte may be a pixel that happens to
            // equal a space. Testing atEnd first keeps the index in range.
            if (t.atEnd() || !isSpace(b[t.pos()])) return fail(kMsgFmtBadHeader);
            t.skipOne();
        }
        h.raster = t.pos();
    }
    if (h.width == 0 || h.height == 0 || h.maxval == 0) return fail(kMsgFmtBadHeader);
    return h;
}

// Samples of 1 or 2 bytes (big-endian), or plain numbers, each checked
// against the maxval: 1 read, 0 the data ran out, -1 a bad value.
class Samples {
public:
    // Two cursors start at the raster: t_ moves for the plain forms and p_ for the raw ones. The
    // header is held by reference and must outlive this object.
    Samples(std::span<const std::uint8_t> b, const Header& h) : b_(b), t_(b, h.raster), h_(h), p_(h.raster) {}
    int next(std::uint32_t& v) {
        if (h_.plain) {
            if (h_.shape == Shape::Bitmap) {
                const int c = t_.digit();
                if (c < 0) return 0;
                if (c != '0' && c != '1') return -1;
                v = std::uint32_t(c - '0');
                return 1;
            }
            // A number that parses but exceeds the maxval is a bad value. With maxval 15, "16"
            // gives -1, while only white space or comments up to the end gives 0.
            if (t_.number(v, kMaxSide)) return v <= h_.maxval ? 1 : -1;
            return t_.atEnd() ? 0 : -1;
        }
        const std::size_t n = h_.maxval > 255 ? 2 : 1;
        // p_ only moves after this test, so it never passes the end and the subtraction cannot
        // wrap.
        if (b_.size() - p_ < n) return 0;
        // The high byte comes first: 0x01 0x2C is 256 + 44 = 300.
        v = n == 2 ? std::uint32_t(b_[p_]) << 8 | b_[p_ + 1] : b_[p_];
        p_ += n;
        return v <= h_.maxval ? 1 : -1;
    }

private:
    std::span<const std::uint8_t> b_;
    Text t_;
    const Header& h_;
    std::size_t p_;
};

Result<Dib> decodeBody(std::span<const std::uint8_t> b, const Header& h, const PnmProgress& progress) {
    const std::uint64_t remaining = b.size() - h.raster;
    const std::uint64_t samples = std::uint64_t(h.width) * h.height * h.depth;
    const bool rawBitmap = h.kind == '4';
    const std::uint64_t bytesPerSample = h.maxval > 255 ? 2 : 1;
    const std::uint64_t packedRow = (std::uint64_t(h.width) + 7) / 8;
    // What the header claims against what the file can hold: a plain sample
    // takes at least one character.
    const std::uint64_t needed = rawBitmap ? packedRow * h.height : h.plain ? samples : samples * bytesPerSample;
    if (needed > remaining) return fail(kMsgFmtIncomplete);

    const std::uint16_t bits = h.shape == Shape::Bitmap ? 1 : h.shape == Shape::Gray ? 8 : 24;
    const std::uint32_t colors = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    Result<Dib> made = DIB_Create(h.width, h.height, bits, colors);
    if (!made) return fail(made.error() == kMsgNoMemory ? kMsgFmtNoMemory : kMsgFmtIllegalOrUnsupported);
    Dib dib = made.take();
    for (std::uint32_t i = 0; i < colors; ++i) {
        // Gives a gray ramp: 0 and 255 for two colors, and i itself for 256. A 24-bit DIB has no
        // colors, so the loop and its division by colors - 1 are skipped.
        const auto v = std::uint8_t(i * 255 / (colors - 1));
        dib.setColor(i, Rgb{v, v, v});
    }
    const std::uint32_t w = h.width;
    const std::uint8_t* raster = b.data() + h.raster;
    auto report = [&](std::uint32_t y) {
        // An image of 100 rows reports 64 and then 100, so the last row is reported even when the
        // height is not a multiple of the step.
        if (progress && ((y + 1) % kRowsPerStep == 0 || y + 1 == h.height)) progress(y + 1, h.height);
    };

    // The common raw forms row by row.
    if (rawBitmap) {
        for (std::uint32_t y = 0; y < h.height; ++y, raster += packedRow) {
            std::span<std::uint8_t> d = dib.topRow(y);
            // In the file 1 is black, while entry 1 of the palette set above is white, so each bit
            // is flipped: 0xA0 becomes 0x5F. Unused bits at the end of a row are flipped as well.
            for (std::uint64_t i = 0; i < packedRow; ++i) d[i] = std::uint8_t(~raster[i]);
            report(y);
        }
        return dib;
    }
    // Takes P5 as well as PAM gray of depth 1. With maxval 255 every byte is already a valid
    // palette index, so neither scaling nor a range check is needed.
    if (!h.plain && h.maxval == 255 && h.depth == 1) {
        for (std::uint32_t y = 0; y < h.height; ++y, raster += w) {
            std::copy_n(raster, w, dib.topRow(y).begin());
            report(y);
        }
        return dib;
    }
    if (!h.plain && h.maxval == 255 && h.depth == 3) {
        for (std::uint32_t y = 0; y < h.height; ++y, raster += 3 * std::size_t(w)) {
            std::span<std::uint8_t> d = dib.topRow(y);
            for (std::uint32_t x = 0; x < w; ++x) {
                // The file stores red, green, blue and the DIB blue, green, red, so the outer two
                // samples change places.
                d[3 * x] = raster[3 * x + 2];
                d[3 * x + 1] = raster[3 * x + 1];
                d[3 * x + 2] = raster[3 * x];
            }
            report(y);
        }
        return dib;
    }

    // Everything else sample by sample, scaled to 0..255 with rounding.
    std::vector<std::uint8_t> scale(std::size_t(h.maxval) + 1);
    // Half the maxval is added to round to nearest: with maxval 15, 7 gives (1785 + 7) / 15 = 119.
    // The largest sum, for 65535, is 16744192 and fits in 32 bits. Samples::next rejects values
    // above the maxval, so indexing this table stays in range.
    for (std::uint32_t v = 0; v <= h.maxval; ++v) scale[v] = std::uint8_t((v * 255u + h.maxval / 2) / h.maxval);
    Samples in(b, h);
    std::uint32_t s[4] = {};
    for (std::uint32_t y = 0; y < h.height; ++y) {
        std::span<std::uint8_t> d = dib.topRow(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            // All samples of a pixel are read to keep the position right, though the alpha of a
            // depth 2 or 4 PAM is not used below.
            for (std::uint32_t c = 0; c < h.depth; ++c) {
                const int got = in.next(s[c]);
                if (got <= 0) return fail(got == 0 ? kMsgFmtIncomplete : kMsgFmtDamaged);
            }
            switch (h.shape) {
                case Shape::Bitmap: {
                    const bool white = h.pamBitmap ? s[0] != 0 : s[0] == 0;
                    // Only white pixels are written, so black ones depend on the new DIB's rows
                    // being zero.
                    if (white) d[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
                    break;
                }
                case Shape::Gray: d[x] = scale[s[0]]; break;
                case Shape::Color:
                    d[3 * x] = scale[s[2]];
                    d[3 * x + 1] = scale[s[1]];
                    d[3 * x + 2] = scale[s[0]];
                    break;
            }
        }
        report(y);
    }
    return dib;
}

// The gray each pixel value of a palette DIB shows.
std::array<std::uint8_t, 256> grayTable(const Dib& dib) {
    std::array<std::uint8_t, 256> g{};
    const std::array<Rgb, 256> t = DIB_ColorTable256(dib);
    for (std::size_t i = 0; i < 256; ++i)
        g[i] = t[i].r == t[i].g && t[i].g == t[i].b ? t[i].r : std::uint8_t(std::min(255u, LUM_Of(t[i].r, t[i].g, t[i].b)));
    return g;
}

// The leftmost pixel sits in the highest bits: in a 4-bit row, the byte 0x3A gives 3 for x = 0 and
// 10 for x = 1.
inline std::uint32_t pixelAt(std::span<const std::uint8_t> row, std::uint32_t x, int bits) {
    switch (bits) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (row[x >> 1] >> (x & 1 ? 0 : 4)) & 0x0F;
        default: return row[x];
    }
}

// The kind a PNM or PAM file takes for this image.
Shape naturalShape(const Dib& dib) {
    const int bits = dib.bitCount();
    if (bits == 24) return Shape::Color;
    const std::uint32_t n = std::min(dib.numColors(), 1u << bits);
    bool gray = true, blackWhite = bits == 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Rgb c = dib.color(i);
        gray = gray && c.r == c.g && c.g == c.b;
        blackWhite = blackWhite && gray && (c.r == 0 || c.r == 255);
    }
    return blackWhite ? Shape::Bitmap : gray ? Shape::Gray : Shape::Color;
}

void appendText(std::vector<std::uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// The plain form of a raw file whose raster starts at `start`: the same
// header with the magic number of the text form, then the samples as text,
// no line longer than 70 characters.
std::vector<std::uint8_t> plainForm(const std::vector<std::uint8_t>& raw, std::size_t start, Shape shape,
                                    std::uint32_t w, std::uint32_t h) {
    constexpr std::size_t kLine = 70;
    std::vector<std::uint8_t> out(raw.begin(), raw.begin() + std::ptrdiff_t(start));
    // Turns '4', '5' or '6' into '1', '2' or '3'. A PAM header has no text form, so PNM_Encode
    // does not call this for one.
    out[1] = std::uint8_t(out[1] - 3);
    // A byte of gray or color takes at most three digits and a separator; a packed byte gives
    // eight digits, with one more allowed for line breaks.
    out.reserve(start + (raw.size() - start) * (shape == Shape::Bitmap ? 9 : 4));
    const std::uint8_t* p = raw.data() + start;
    const std::size_t packed = (std::size_t(w) + 7) / 8;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::size_t line = 0;
        auto put = [&](const char* text, std::size_t n) {
            // The count allows for a separator even for bitmaps, which have none, so their lines
            // break after 69 digits. Numbers of three digits fit 17 to a line: 17 * 3 + 16 = 67,
            // and another would make 71.
            if (line && line + n + 1 > kLine) {
                out.push_back('\n');
                line = 0;
            } else if (line && shape != Shape::Bitmap) {
                out.push_back(' ');
                ++line;
            }
            out.insert(out.end(), text, text + n);
            line += n;
        };
        if (shape == Shape::Bitmap) {
            for (std::uint32_t x = 0; x < w; ++x) put((p[x >> 3] >> (7 - (x & 7))) & 1 ? "1" : "0", 1);
            p += packed;
        } else {
            const std::size_t n = shape == Shape::Gray ? w : 3 * std::size_t(w);
            for (std::size_t i = 0; i < n; ++i) {
                // Room for "255" and the terminating zero, the longest a one-byte sample can be.
                char buf[4];
                const int len = std::snprintf(buf, sizeof buf, "%u", unsigned(p[i]));
                put(buf, std::size_t(len));
            }
            p += n;
        }
        out.push_back('\n');
    }
    return out;
}

Result<void> saveAs(const char* path, const Dib& dib, PnmKind kind) {
    if (!DIB_Validate(dib.span())) return fail(kMsgIllegalImage);
    // Only the value 1 selects the text forms; anything else writes the raw ones.
    const bool plain = PRO_GetProfileInt(kSection, kPlainKey, 0) == 1;
    Result<std::vector<std::uint8_t>> bytes = PNM_Encode(dib, kind, plain);
    if (!bytes) return fail(bytes.error());
    return FILE_WriteWhole(path, *bytes);
}

}  // namespace

// The white space after the digit is required, so text that merely starts with "P5" followed by a
// letter is not taken for an image.
bool PNM_HasSignature(std::span<const std::uint8_t> b) {
    return b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' && isSpace(b[2]);
}

Result<Dib> PNM_Decode(std::span<const std::uint8_t> bytes, const PnmProgress& progress) {
    Result<Header> h = readHeader(bytes);
    if (!h) return fail(h.error());
    return decodeBody(bytes, *h, progress);
}

Result<std::vector<std::uint8_t>> PNM_Encode(const Dib& dib, PnmKind kind, bool plain) {
    const int bits = dib.bitCount();
    if (!dib || (bits != 1 && bits != 4 && bits != 8 && bits != 24) || dib.width() == 0 || dib.height() == 0)
        return fail(kMsgIllegalImage);
    const std::uint32_t w = dib.width(), h = dib.height();
    // Pbm, Pgm and Ppm force a shape, losing color or gray levels if they must. Natural and Pam
    // let the image's own palette decide.
    Shape shape = kind == PnmKind::Pbm ? Shape::Bitmap : kind == PnmKind::Pgm ? Shape::Gray
                : kind == PnmKind::Ppm ? Shape::Color : naturalShape(dib);
    const std::array<std::uint8_t, 256> gray = grayTable(dib);
    const std::array<Rgb, 256> table = DIB_ColorTable256(dib);
    const bool pam = kind == PnmKind::Pam;
    // The same text serves both headers: "640 480" for a PNM, and "640", a new line and "HEIGHT
    // 480" for a PAM.
    const std::string size = std::to_string(w) + (pam ? "\nHEIGHT " : " ") + std::to_string(h);
    std::string header;
    if (pam) {
        header = "P7\nWIDTH " + size + "\nDEPTH " + (shape == Shape::Color ? "3" : "1") + "\nMAXVAL " +
                 (shape == Shape::Bitmap ? "1" : "255") + "\nTUPLTYPE " +
                 (shape == Shape::Bitmap ? "BLACKANDWHITE" : shape == Shape::Gray ? "GRAYSCALE" : "RGB") +
                 "\nENDHDR\n";
    } else {
        header = std::string(shape == Shape::Bitmap ? "P4\n" : shape == Shape::Gray ? "P5\n" : "P6\n") + size +
                 (shape == Shape::Bitmap ? "\n" : "\n255\n");
    }
    // A PAM bitmap spends a whole byte on each pixel where a PBM packs eight. For a width of 10
    // the row is 10 bytes against 2; gray takes 10 and color 30.
    const std::size_t rowOut = shape == Shape::Bitmap ? (pam ? w : (std::size_t(w) + 7) / 8)
                             : shape == Shape::Gray   ? w : 3 * std::size_t(w);
    // The sum is kept in 64 bits and tested before it is narrowed to size_t for the allocation.
    const std::uint64_t total = std::uint64_t(rowOut) * h + header.size();
    if (total > kMaxDibBytes * 2) return fail(kMsgFmtNoMemoryToSave);
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(total));
    appendText(out, header);
    const std::size_t start = out.size();
    // Fills the raster with zeros, which the PBM case below needs because it only sets the bits of
    // black pixels.
    out.resize(std::size_t(total));
    for (std::uint32_t y = 0; y < h; ++y) {
        std::span<const std::uint8_t> s = dib.topRow(y);
        std::uint8_t* d = out.data() + start + std::size_t(y) * rowOut;
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t r, g, b, v;
            if (bits == 24) {
                b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
                v = r == g && g == b ? r : std::uint8_t(std::min(255u, LUM_Of(r, g, b)));
            } else {
                const std::uint32_t i = pixelAt(s, x, bits);
                r = table[i].r, g = table[i].g, b = table[i].b;
                v = gray[i];
            }
            switch (shape) {
                case Shape::Bitmap:
                    // The two forms have opposite senses: PAM writes 1 for white, PBM sets a bit
                    // for black. Both split at 128, so 127 is black and 128 white.
                    if (pam) d[x] = v >= 128 ? 1 : 0;
                    else if (v < 128) d[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
                    break;
                case Shape::Gray: d[x] = v; break;
                case Shape::Color:
                    d[3 * x] = r;
                    d[3 * x + 1] = g;
                    d[3 * x + 2] = b;
                    break;
            }
        }
    }
    if (plain && !pam) return plainForm(out, start, shape, w, h);
    return out;
}

// Calls the two reading steps itself instead of PNM_Decode, because the load record needs the
// header's shape after decoding.
Result<Dib> PNM_Read(std::span<const std::uint8_t> bytes, LoadContext& ctx) {
    Result<Header> h = readHeader(bytes);
    if (!h) return withFormatName(h.failure(), "PNM");
    Result<Dib> r = decodeBody(bytes, *h, [&ctx](std::uint32_t done, std::uint32_t) {
        // Row counts above 32767 are reported as 32767.
        ctx.progress(int(std::min<std::uint32_t>(done, 0x7FFF)));
    });
    if (!r) return withFormatName(r.failure(), "PNM");
    Dib dib = r.take();
    DIB_InitRecord(ctx, dib);
    // Bitmaps count as gray here too. The depth given is that of the DIB, so a file with 16-bit
    // gray samples is recorded as 8 bits.
    ctx.describe({.planes = 1, .gray = h->shape == Shape::Color ? 0 : 1, .compressed = 0,
                  .bits = dib.bitCount(), .type = kLdiTypeRaster});
    return dib;
}

// The save options are not used by this writer or the four below; whether the output is text comes
// from the profile through saveAs.
Result<void> PBM_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    return saveAs(path.c_str(), dib, PnmKind::Pbm);
}
Result<void> PGM_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    return saveAs(path.c_str(), dib, PnmKind::Pgm);
}
Result<void> PPM_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    return saveAs(path.c_str(), dib, PnmKind::Ppm);
}
// Writes P4, P5 or P6, or their text forms, as naturalShape finds for the image.
Result<void> PNM_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    return saveAs(path.c_str(), dib, PnmKind::Natural);
}
// The plain setting has no effect here, since PNM_Encode writes PAM in its raw form only.
Result<void> PAM_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    return saveAs(path.c_str(), dib, PnmKind::Pam);
}

}  // namespace hm
