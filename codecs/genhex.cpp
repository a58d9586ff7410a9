#include "codecs/genhex.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace hm {

namespace {


// HEX reader messages (plain).
constexpr MessageId kMsgBadTagName = 9216;
constexpr MessageId kMsgBadTag = 9218;
constexpr MessageId kMsgBadDataType = 9219;
constexpr MessageId kMsgBadBinary = 9220;
constexpr MessageId kMsgOctal = 9221;
constexpr MessageId kMsgBadHex = 9222;
constexpr MessageId kMsgBadWidth = 9223;
constexpr MessageId kMsgBadHeight = 9224;
constexpr MessageId kMsgBadBits = 9225;
constexpr MessageId kMsgBitsChoice = 9226;
constexpr MessageId kMsgPaletteIn24 = 9227;
constexpr MessageId kMsgNoWidth = 9230;
constexpr MessageId kMsgNoHeight = 9231;

// Tag names and the writer's lines, from the string table.
constexpr MessageId kTagWidth = 20224, kTagHeight = 20225, kTagBits = 20226, kTagColormap = 20227,
                    kTagImage = 20228;
constexpr MessageId kLineWidth = 20229, kLineHeight = 20230, kLineBits = 20231, kLineColormap = 20232,
                    kLineEntry = 20233, kLineImage = 20234;

constexpr std::size_t kTagNameRead = 127;
constexpr std::size_t kTagNameMax = 50;
// Numbers saturate here instead of overflowing.
constexpr std::int64_t kValueMax = 0x7FFFFFFF;

void feedInfo(LoadContext& ctx, int bits, std::uint32_t height) {
    ctx.record.planes = clampWord(1);
    ctx.record.gray = clampWord(0);
    ctx.record.compressed = clampWord(0);
    ctx.record.bitsPerPixel = clampWord(bits);
    ctx.record.type = clampWord(kLdiTypeRaster);
    ctx.record.version = clampWord(1);
    ctx.record.creator = STR_Load(kMsgCreatorIbmPc);
    ctx.setSteps(0, int(height));
}

bool isWhite(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character stream over the file; -1 at the end.
class Text {
public:
    explicit Text(std::span<const std::uint8_t> d) : d_(d) {}
    int get() { return at_ < d_.size() ? d_[at_++] : -1; }
    void unget() {
        if (at_ > 0) --at_;
    }
    std::size_t remaining() const { return d_.size() - at_; }

    // Skips white space and comments. A second carriage return in one
    // stretch ends it as a failure (a blank line in a file with carriage
    // return line ends).
    bool skipWhite() {
        int crs = 0;
        for (;;) {
            int c = get();
            if (c == ';') {
                // A comment runs to the end of its line; the carriage return
                // that ends it counts as one of the stretch.
                while (c != -1 && c != '\n') {
                    c = get();
                    if (c == '\r' && ++crs == 2) return false;
                }
                if (c == -1) return true;
                continue;
            }
            if (!isWhite(c)) {
                if (c != -1) unget();
                return true;
            }
            if (c == '\r' && ++crs == 2) return false;
        }
    }

private:
    std::span<const std::uint8_t> d_;
    std::size_t at_ = 0;
};

int digitValue(int c, char type) {
    if (type == 'B') return c == '0' ? 0 : c == '1' ? 1 : -1;
    if (type == 'D') return c >= '0' && c <= '9' ? c - '0' : -1;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One value of the given type; it ends at the first other character, which
// is consumed.
std::int64_t readValue(Text& t, char type) {
    const int base = type == 'B' ? 2 : type == 'D' ? 10 : 16;
    std::int64_t v = 0;
    for (;;) {
        const int d = digitValue(t.get(), type);
        if (d < 0) return v;
        v = std::min<std::int64_t>(v * base + d, kValueMax);
    }
}

struct HexTags {
    std::int64_t width = 0, height = 0;
    int bits = 8;
    bool haveWidth = false, haveHeight = false;
    std::vector<Rgb> colormap;
    bool haveColormap = false;
    char imageType = 0;
};

Result<HexTags> readTags(Text& t) {
    HexTags tags;
    const std::string names[5] = {STR_Load(kTagWidth), STR_Load(kTagHeight), STR_Load(kTagBits),
                                  STR_Load(kTagColormap), STR_Load(kTagImage)};
    for (;;) {
        // A blank line where a tag belongs ends the load with the tag-name
        // message, so the user learns why the file did not open.
        if (!t.skipWhite()) return fail(kMsgBadTagName);
        std::string name;
        int c = t.get();
        while (c != -1 && !isWhite(c) && name.size() < kTagNameRead) {
            name.push_back(char(std::toupper(c)));
            c = t.get();
        }
        if (name.empty() || name.size() > kTagNameMax) return fail(kMsgBadTagName);
        int tag = -1;
        for (int i = 0; i < 5; ++i)
            if (name == names[i]) tag = i;
        if (tag < 0) return fail(kMsgBadTag);
        if (!t.skipWhite()) return fail(kMsgBadDataType);
        int letter = t.get();
        char type;
        bool leadingDigit = false;
        if (letter == 'B' || letter == 'O' || letter == 'D' || letter == 'H') {
            type = char(letter);
        } else if (letter >= '1' && letter <= '9') {
            // A digit where the letter belongs starts a decimal value. The
            // writer puts its numbers there with no letter, so every leading
            // digit of a positive number counts, 9 as well.
            type = 'D';
            leadingDigit = true;
            t.unget();
        } else {
            return fail(kMsgBadDataType);
        }
        if (tag == 4) {
            tags.imageType = type;
            return tags;
        }
        if (type == 'O') return fail(kMsgOctal);
        const MessageId valueMsg = tag == 0 ? kMsgBadWidth : tag == 1 ? kMsgBadHeight : tag == 2 ? kMsgBadBits : kMsgBadDataType;
        auto value = [&]() -> Result<std::int64_t> {
            if (!leadingDigit && !t.skipWhite()) return fail(valueMsg);
            leadingDigit = false;
            return readValue(t, type);
        };
        if (tag <= 2) {
            Result<std::int64_t> v = value();
            if (!v) return fail(v.error());
            if (*v <= 0) return fail(valueMsg);
            if (tag == 0) {
                tags.width = *v;
                tags.haveWidth = true;
            } else if (tag == 1) {
                tags.height = *v;
                tags.haveHeight = true;
            } else {
                if (*v != 1 && *v != 4 && *v != 8 && *v != 24) return fail(kMsgBitsChoice);
                tags.bits = int(*v);
            }
        } else {
            if (tags.bits >= 9) return fail(kMsgPaletteIn24);
            tags.colormap.assign(std::size_t(1) << tags.bits, Rgb{});
            for (Rgb& e : tags.colormap) {
                std::uint8_t ch[3];
                for (std::uint8_t& k : ch) {
                    Result<std::int64_t> v = value();
                    if (!v) return fail(v.error());
                    k = std::uint8_t(*v);
                }
                e = Rgb{ch[0], ch[1], ch[2]};
            }
            tags.haveColormap = true;
        }
    }
}

Result<Dib> readHex(std::span<const std::uint8_t> file, LoadContext& ctx) {
    Text t(file);
    Result<HexTags> tr = readTags(t);
    if (!tr) return fail(tr.error());
    HexTags tags = tr.take();
    if (!tags.haveWidth) return fail(kMsgNoWidth);
    if (!tags.haveHeight) return fail(kMsgNoHeight);
    if (tags.imageType == 'D' || tags.imageType == 'O') return fail(kMsgOctal);

    const int bits = tags.bits;
    // Hexadecimal rows hold whole bytes: two digits for each byte of the
    // row's (width x bits + 7) / 8, as the writer puts them.
    const std::uint64_t rowBytes = (std::uint64_t(tags.width) * bits + 7) / 8;
    const std::uint64_t rowDigits = tags.imageType == 'H' ? 2 * rowBytes : std::uint64_t(tags.width) * bits;
    // Every digit is one character of the file, so a header that claims more
    // digits than the file has left cannot be read; checked before allocating.
    const std::uint64_t digits = rowDigits * std::uint64_t(tags.height);
    if (digits > t.remaining()) return fail(tags.imageType == 'H' ? kMsgBadHex : kMsgBadBinary);

    const std::uint32_t colors = bits == 24 ? 0 : 1u << bits;
    Result<Dib> made = DIB_CreateForLoad(ctx, tags.width, tags.height, std::uint16_t(bits), colors);
    if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtNoMemory));
    Dib dib = made.take();
    for (std::uint32_t i = 0; i < colors; ++i) {
        if (tags.haveColormap) {
            dib.setColor(i, i < tags.colormap.size() ? tags.colormap[i] : Rgb{});
        } else {
            const std::uint8_t g = bits == 1 ? std::uint8_t(255 * i) : bits == 4 ? std::uint8_t(17 * i) : std::uint8_t(i);
            dib.setColor(i, Rgb{g, g, g});
        }
    }
    const std::uint32_t height = std::uint32_t(tags.height);
    feedInfo(ctx, bits, height);

    for (std::uint32_t y = 0; y < height; ++y) {
        if (y % 16 == 1 || y + 1 == height) ctx.progress(int(y));
        std::span<std::uint8_t> row = dib.topRow(y);
        if (tags.imageType == 'H') {
            for (std::uint64_t i = 0; i < rowDigits; ++i) {
                (void)t.skipWhite();  // white space between digits is allowed
                const int d = digitValue(t.get(), 'H');
                if (d < 0) return fail(kMsgBadHex);
                row[i / 2] |= std::uint8_t((i & 1) ? d : d << 4);
            }
        } else {
            for (std::uint64_t i = 0; i < rowDigits; ++i) {
                (void)t.skipWhite();
                const int d = digitValue(t.get(), 'B');
                if (d < 0) return fail(kMsgBadBinary);
                if (d) row[i / 8] |= std::uint8_t(0x80 >> (i % 8));
            }
        }
    }
    return dib;
}

// Reads a decimal number after white space, saturating; -1 when there is none.
std::int64_t readDecimal(ByteReader& in) {
    while (!in.atEnd() && isWhite(in.rest()[0])) in.u8();
    std::int64_t v = -1;
    while (!in.atEnd() && std::isdigit(in.rest()[0])) v = std::min<std::int64_t>((v < 0 ? 0 : v) * 10 + (in.u8() - '0'), kValueMax);
    return v;
}

Result<Dib> readGen(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    const std::int64_t width = readDecimal(in);
    const std::int64_t height = readDecimal(in);
    if (width <= 0 || height <= 0) return fail(kMsgFmtBadHeader);
    in.skip(1);  // the line feed after the dimensions
    std::uint64_t need;
    // The pixels must be in the file: checked before allocating, so that a
    // short file is an error instead of rows of whatever a failed read left.
    if (mulOverflows(std::uint64_t(width) * 3, std::uint64_t(height), need) || need > in.remaining())
        return fail(kMsgFmtIncomplete);
    Result<Dib> made = DIB_CreateForLoad(ctx, width, height, 24, 0);
    if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtNoMemory));
    Dib dib = made.take();
    feedInfo(ctx, 24, std::uint32_t(height));
    const std::uint32_t w = std::uint32_t(width), h = std::uint32_t(height);
    for (std::uint32_t y = 0; y < h; ++y) {
        if (y % 32 == 1 || y + 1 == h) ctx.progress(int(y));
        auto src = in.bytes(std::size_t(w) * 3);
        std::span<std::uint8_t> d = dib.row(y);  // the first file row is the bottom row
        for (std::uint32_t x = 0; x < w; ++x) {
            d[3 * x] = src[3 * x + 2];
            d[3 * x + 1] = src[3 * x + 1];
            d[3 * x + 2] = src[3 * x];
        }
    }
    return dib;
}

bool usable(const Dib& dib) { return dib.size() >= kDibHeaderSize && DIB_Validate(dib.span()).ok(); }

// A line of the string table with its arguments, its line feeds written as
// carriage return and line feed: the format pins its line ends.
std::string hexLine(MessageId id, const std::vector<MsgArg>& args = {}) {
    const std::string s = ERR_FormatTemplate(STR_Load(id), args);
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

char hexDigit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

}  // namespace

Result<Dib> GEN_Read(std::span<const std::uint8_t> file, LoadContext& ctx) { return readGen(file, ctx); }
Result<Dib> HEX_Read(std::span<const std::uint8_t> file, LoadContext& ctx) { return readHex(file, ctx); }

Result<void> GEN_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    if (!usable(dib)) {
        return fail(kMsgCannotWriteFile);
    }
    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    const std::uint32_t w = dib.width(), h = dib.height();
    const std::string head = std::to_string(w) + " " + std::to_string(h) + "\n";
    const auto table = DIB_ColorTable256(dib);
    std::vector<Rgb> colors(w);
    std::vector<std::uint8_t> line(std::size_t(w) * 3);
    bool ok = out.write(head.data(), head.size());
    for (std::uint32_t y = 0; ok && y < h; ++y) {
        DIB_RowColors(dib, y, table, colors.data());
        for (std::uint32_t x = 0; x < w; ++x) {
            line[3 * x] = colors[x].r;
            line[3 * x + 1] = colors[x].g;
            line[3 * x + 2] = colors[x].b;
        }
        ok = out.write(line.data(), line.size());
    }
    if (!ok || !out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

Result<void> HEX_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    if (!usable(dib)) {
        return fail(kMsgCannotWriteFile);
    }
    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    const std::uint32_t w = dib.width(), h = dib.height();
    const int bits = dib.bitCount();
    std::string text = hexLine(kLineWidth, {w}) + hexLine(kLineHeight, {h}) + hexLine(kLineBits, {bits});
    if (bits <= 8) {
        // The reader takes 2^bits entries, so a shorter table is padded with
        // black to keep the image tag where the reader looks for it.
        text += hexLine(kLineColormap);
        const auto table = DIB_ColorTable256(dib);
        for (std::uint32_t i = 0; i < (1u << bits); ++i) {
            const Rgb c = table[i];
            text += hexLine(kLineEntry, {hexDigit(c.r >> 4), hexDigit(c.r), hexDigit(c.g >> 4), hexDigit(c.g),
                                         hexDigit(c.b >> 4), hexDigit(c.b)});
        }
        text += "\r\n";
    }
    text += hexLine(kLineImage);
    bool ok = out.write(text.data(), text.size());
    const std::size_t rowBytes = (std::size_t(w) * bits + 7) / 8;
    std::string line;
    for (std::uint32_t y = 0; ok && y < h; ++y) {
        std::span<const std::uint8_t> s = dib.topRow(y);
        line.assign(1, '\t');
        for (std::size_t i = 0; i < rowBytes; ++i) {
            line += hexDigit(s[i] >> 4);
            line += hexDigit(s[i]);
        }
        line += "\r\n";
        ok = out.write(line.data(), line.size());
    }
    if (!ok || !out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

}  // namespace hm
