/*
 * Guesses which formats a file's bytes could be, and returns their extensions in order of
 * confidence. FMT_ContentCandidates runs the tests in two rounds: first signatures, then headers
 * that merely hold believable values. Each entry carries a flag telling which round found it. The
 * tests only read the bytes and keep no state, so one file can match several formats. Each test
 * checks the size before it reads a field, so short or empty input simply fails to match.
 */
#include "formats/detect.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/bytes.h"

namespace hm {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The first byte is the high one: 0x01 0x02 gives 0x0102. The little-endian formats use loadU16le
// instead.
std::uint16_t loadU16be(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

// Compares n bytes found at offset `at`. The explicit length lets a signature contain NUL bytes,
// as the TIFF ones do.
bool startsWith(Bytes f, const char* magic, std::size_t n, std::size_t at = 0) {
    return f.size() >= at + n && std::memcmp(f.data() + at, magic, n) == 0;
}

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A netpbm header: 'P', a digit 1 to 7, then white space.
const char* netpbmKind(Bytes f) {
    // The white space after the digit is required, so a text that merely begins with "P6x" is not
    // taken for an image.
    if (f.size() < 3 || f[0] != 'P' || !isSpace(f[2])) return nullptr;
    // The plain and the raw variant of a kind share one extension: both "P3" and "P6" give PPM.
    switch (f[1]) {
        case '1': case '4': return "PBM";
        case '2': case '5': return "PGM";
        case '3': case '6': return "PPM";
        case '7': return "PAM";
        default: return nullptr;
    }
}

bool isBmp(Bytes f) {
    // 26 bytes are the 14-byte file header and the smallest info header, 12 bytes. The size of the
    // info header stands at offset 14 and must be one of the known ones, since "BM" alone is also
    // how ordinary text can begin.
    if (f.size() < 26 || f[0] != 'B' || f[1] != 'M') return false;
    const std::uint32_t header = loadU32le(f.data() + 14);
    return header == 12 || header == 16 || header == 40 || header == 52 || header == 56 || header == 64 ||
           header == 108 || header == 124;
}

// A packed DIB, as the clipboard holds it: a header without the file
// header before it.
bool isPackedDib(Bytes f) {
    // Without a "BM" mark, three fields have to agree: the header size, a plane count of 1 and a
    // usual bit depth. The 12-byte header is not accepted here.
    if (f.size() < 40) return false;
    const std::uint32_t header = loadU32le(f.data());
    const std::uint16_t planes = loadU16le(f.data() + 12), bits = loadU16le(f.data() + 14);
    return (header == 40 || header == 108 || header == 124) && planes == 1 &&
           (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

// FORM is a general container: four bytes of name, four of length, then the type at offset 8. Only
// the picture types listed here count, so a FORM file holding sound is refused.
bool isIff(Bytes f) {
    if (!startsWith(f, "FORM", 4) || f.size() < 12) return false;
    for (const char* type : {"ILBM", "PBM ", "RGBN", "RGB8", "DEEP", "ACBM"})
        if (std::memcmp(f.data() + 8, type, 4) == 0) return true;
    return false;
}

bool isPlainMetafile(Bytes f) {
    // 18 bytes is the whole header, which the file itself must state as 9 words of 16 bits.
    if (f.size() < 18) return false;
    const std::uint16_t type = loadU16le(f.data()), words = loadU16le(f.data() + 2),
                        version = loadU16le(f.data() + 4);
    return (type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300);
}

bool isSgi(Bytes f) {
    // After the two mark bytes come the storage kind, 0 or 1, and the bytes per channel, 1 or 2.
    // The header fills 512 bytes, so a shorter file cannot be one.
    return f.size() >= 512 && f[0] == 0x01 && f[1] == 0xDA && f[2] <= 1 && (f[3] == 1 || f[3] == 2);
}

bool hasTargaFooter(Bytes f) {
    // The array is 18 bytes long with its closing NUL, and that NUL is compared too. It must be
    // the last byte of the file. The size of 44 leaves room for the 18-byte header and the 26-byte
    // footer.
    static const char kFooter[] = "TRUEVISION-XFILE.";
    return f.size() >= 44 && std::memcmp(f.data() + f.size() - 18, kFooter, 18) == 0;
}

bool plausibleTarga(Bytes f) {
    if (f.size() < 18) return false;
    const std::uint8_t mapType = f[1], type = f[2], mapBits = f[7], depth = f[16];
    if (mapType > 1) return false;
    // Types 1 to 3 are color-mapped, true-color and gray; 9 to 11 are the same three run-length
    // encoded.
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
    if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return false;
    // A color-mapped picture cannot be drawn without its map, so types 1 and 9 need mapType 1. The
    // reverse is allowed: a true-color file may carry a map.
    if ((type == 1 || type == 9) && mapType != 1) return false;
    if (loadU16le(f.data() + 12) == 0 || loadU16le(f.data() + 14) == 0) return false;
    return (f[17] & 0xC0) == 0;  // the interleave bits nothing uses
}

bool plausiblePcx(Bytes f) {
    if (f.size() < 128 || f[0] != 0x0A) return false;
    const std::uint8_t version = f[1], encoding = f[2], bits = f[3];
    if (version != 0 && version != 2 && version != 3 && version != 4 && version != 5) return false;
    if (encoding > 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) return false;
    // The window's corners are inclusive, so equal values mean a picture one pixel wide or high.
    // Only a maximum below its minimum is refused.
    return loadU16le(f.data() + 8) >= loadU16le(f.data() + 4) && loadU16le(f.data() + 10) >= loadU16le(f.data() + 6);
}

bool plausibleGem(Bytes f) {
    if (f.size() < 16) return false;
    // The fields are big-endian. The second gives the header's length in words, and 8 words are
    // exactly the 16 bytes asked for above.
    const std::uint16_t version = loadU16be(f.data()), words = loadU16be(f.data() + 2),
                        planes = loadU16be(f.data() + 4), pattern = loadU16be(f.data() + 6);
    return version >= 1 && version <= 3 && words >= 8 && words <= 64 && planes >= 1 && planes <= 24 &&
           pattern >= 1 && pattern <= 8 && loadU16be(f.data() + 12) != 0 && loadU16be(f.data() + 14) != 0;
}

// A MacPaint file without a MacBinary wrapper: a version word 0, 2 or 3
// (the patterns follow), and at least the header and some packed rows.
bool plausibleMacPaint(Bytes f) {
    return f.size() > 512 + 720 && f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] <= 3 && f[3] != 1;
}

// "WIDTH HEIGHT" in decimal and one byte, then exactly three bytes a pixel.
bool plausibleGen(Bytes f) {
    std::size_t at = 0;
    std::uint64_t v[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        while (at < f.size() && f[at] == ' ') ++at;
        // At most six digits are taken for each number. The largest product, 999999 * 999999 * 3,
        // then fits easily in 64 bits.
        const std::size_t start = at;
        while (at < f.size() && std::isdigit(f[at]) && at - start < 6) v[k] = v[k] * 10 + (f[at++] - '0');
        if (at == start || v[k] == 0) return false;
    }
    if (at >= f.size() || !isSpace(f[at])) return false;
    // This exact size makes a weak header convincing. "320 200" and a newline take 8 bytes, so the
    // file must have 8 + 320 * 200 * 3 = 192008 bytes.
    return f.size() - at - 1 == v[0] * v[1] * 3;
}

// A HEX file opens with one of its tag names, after white space or comments.
bool plausibleHex(Bytes f) {
    std::size_t at = 0;
    // A comment is skipped up to its newline, which the next round skips as white space. If
    // nothing else follows, `at` reaches the end and no tag fits.
    while (at < f.size()) {
        if (isSpace(f[at])) {
            ++at;
        } else if (f[at] == ';') {
            while (at < f.size() && f[at] != '\n') ++at;
        } else {
            break;
        }
    }
    for (const char* tag : {"WIDTH", "HEIGHT", "BITSPERPIXEL", "COLORMAP", "IMAGE"}) {
        const std::size_t n = std::strlen(tag);
        // The white space after the tag must be there, so a longer word such as "IMAGES" does not
        // match.
        if (f.size() >= at + n + 1 && std::memcmp(f.data() + at, tag, n) == 0 && isSpace(f[at + n])) return true;
    }
    return false;
}

bool plausibleCut(Bytes f) {
    if (f.size() < 8) return false;
    // There is no mark to test, only two sizes from 1 to 2047 and a zero word after them. So
    // little evidence puts this test near the end of the list.
    const std::uint16_t w = loadU16le(f.data()), h = loadU16le(f.data() + 2);
    return w != 0 && h != 0 && w < 2048 && h < 2048 && loadU16le(f.data() + 4) == 0;
}

bool plausibleBit(Bytes f) {
    if (f.size() < 9 || f[0] != 'B') return false;
    const std::uint16_t height = loadU16le(f.data() + 5), rowBytes = loadU16le(f.data() + 7);
    // The rows must fit in what follows the 9-byte header: 80 bytes a row and 200 rows need a file
    // of at least 16009 bytes. The product is taken in 64 bits so that it cannot overflow.
    return height != 0 && rowBytes != 0 && rowBytes <= 4095 && std::uint64_t(rowBytes) * height <= f.size() - 9;
}

}  // namespace

std::vector<ContentMatch> FMT_ContentCandidates(Bytes f) {
    std::vector<ContentMatch> out;
    // The lambda below captures this by reference, so clearing it between the rounds marks
    // everything added later as merely plausible.
    bool magic = true;
    auto add = [&](const char* ext) {
        // An extension already listed keeps its place and its flag. A Targa file with a footer
        // stays a sure match when plausibleTarga accepts it again.
        for (const ContentMatch& m : out)
            if (m.extension == ext) return;
        out.push_back(ContentMatch{ext, magic});
    };
    // Magic numbers.
    if (startsWith(f, "\x89PNG\r\n\x1a\n", 8)) add("PNG");
    if (startsWith(f, "\xFF\xD8\xFF", 3)) add("JPG");
    if (startsWith(f, "GIF87a", 6) || startsWith(f, "GIF89a", 6)) add("GIF");
    // The four signatures are classic TIFF and BigTIFF, each in little-endian and big-endian
    // order.
    if (startsWith(f, "II*\0", 4) || startsWith(f, "MM\0*", 4) || startsWith(f, "II+\0", 4) ||
        startsWith(f, "MM\0+", 4))
        add("TIF");
    if (startsWith(f, "Edsun CEG", 9, 2)) add("CEG");
    if (isBmp(f)) add("BMP");
    if (isPackedDib(f)) add("DIB");
    if (startsWith(f, "\x59\xA6\x6A\x95", 4)) add("RAS");
    if (isSgi(f)) add("RGB");
    if (isIff(f)) add("IFF");
    if (startsWith(f, "DanM", 4) || startsWith(f, "LinS", 4)) add("MSP");
    if (startsWith(f, "\xD7\xCD\xC6\x9A", 4) || isPlainMetafile(f)) add("WMF");
    if (f.size() >= 4 && loadU16le(f.data()) == 0xC350) add("CLP");
    if (startsWith(f, "\xFF" "WPC", 4)) add("WPG");
    if (startsWith(f, "%!PS", 4) || startsWith(f, "\xC5\xD0\xD3\xC6", 4)) add("EPS");
    if (startsWith(f, "SVW ", 4)) add("SVW");
    if (startsWith(f, "DT-IMAGE", 8)) add("IMG");
    // The exact kind goes in before the general name, so "P6" and a newline give PPM, then PNM.
    if (const char* pnm = netpbmKind(f)) {
        add(pnm);
        add("PNM");
    }
    if (startsWith(f, "PNTG", 4, 65)) add("MCP");
    if (hasTargaFooter(f)) add("TGA");
    // Headers that are only plausible, the likeliest first.
    magic = false;
    // The order of these tests is the order of the result, so moving one changes which guess a
    // caller sees first.
    if (plausiblePcx(f)) add("PCX");
    if (plausibleGem(f)) add("IMG");
    if (plausibleTarga(f)) add("TGA");
    if (plausibleGen(f)) add("GEN");
    if (plausibleHex(f)) add("HEX");
    if (plausibleMacPaint(f)) add("MCP");
    if (plausibleBit(f)) add("BIT");
    if (plausibleCut(f)) add("CUT");
    // Nothing in the bytes is tested here; the size alone decides, 512 * 512 * 3 = 786432. As the
    // weakest evidence it comes last.
    if (f.size() == 512u * 512u * 3u) add("CVP");
    return out;
}

}  // namespace hm
