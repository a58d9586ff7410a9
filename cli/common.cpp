/*
 * Turns command-line text into settings and option values, loads images for the command, and
 * reports to stderr. readCommonOption hands each argument to the matching parser; some results
 * land in CommonOptions, while TIFF methods and the pixel limit go straight into the settings and
 * the yes/no answer into the shared CliUi. openImage names the file in that same CliUi before
 * reading, so messages raised during the load carry it. The CEG helpers then replace an opened
 * image's pixels together with its encoding, and compressionChoice settles what a format will
 * really write.
 */
#include <cctype>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "platform/text.h"
#include "formats/image_type.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "color/ceg.h"

namespace hm::cli {

// One object serves the whole command, so the file name, the yes/no answer and the message count
// carry over from call to call.
CliUi& ui() {
    static CliUi u;
    return u;
}

// Nothing is read from the user: a question gets the answer set by `--yes` or `--no` (yes by
// default), and other boxes get Ok. A warning question prints like "huemason: a.tif: warning: text
// [yes]".
MsgAnswer CliUi::messageBox(const MessageBox& box) {
    ++shown_;
    bool question = box.buttons == MsgButtons::YesNo || box.buttons == MsgButtons::YesNoCancel;
    MsgAnswer a = question ? (yes_ ? MsgAnswer::Yes : MsgAnswer::No) : MsgAnswer::Ok;
    const std::string text = TXT_OneLine(box.text);
    std::string where = file_.empty() ? std::string() : file_ + ": ";
    std::string kind = box.caption == "Warning" ? "warning: " : "";
    std::fprintf(stderr, "huemason: %s%s%s%s\n", where.c_str(), kind.c_str(), text.c_str(),
                 question ? (a == MsgAnswer::Yes ? " [yes]" : " [no]") : "");
    return a;
}

std::string jsonText(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
            continue;
        }
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o + "\"";
}

bool compressOption(const std::string& method, int& compressed, int& pngLevel) {
    if (method == "none") {
        compressed = 0;
        return true;
    }
    // A digit is the PNG writer's zlib level for this run's saves; other
    // formats keep their choice.
    if (method.size() == 1 && method[0] >= '0' && method[0] <= '9') {
        pngLevel = method[0] - '0';
        return true;
    }
    // TIFF compression methods as the TIFF settings number them.
    static const struct {
        const char* name;
        int method;
    } kMethods[] = {{"lzw", 0}, {"packbits", 1}, {"rle", 2}, {"g3", 3}, {"group3", 3}, {"g4", 4}, {"group4", 4}};
    for (const auto& m : kMethods) {
        if (method != m.name) continue;
        compressed = 1;
        // The method is set for all five depths, because the depth of the image to be saved is not
        // known while options are read.
        for (int s : {kSetTif1BitCompression, kSetTif4BitCompression, kSetTif8BitCompression, kSetTif16BitCompression,
                      kSetTif24BitCompression})
            SET_Set(s, std::int16_t(m.method));
        return true;
    }
    return false;
}

CompressionChoice compressionChoice(int row, int depth, int asked) {
    CompressionChoice c;
    const int slot = FMT_DepthSlot(depth);
    const std::uint8_t opts = FMT_SaveOptions(row, slot);
    // The format's own rule wins over the request: always compressed first, then never
    // compressible, and only in between does `asked` count.
    if (opts & kSaveCompressed) c.compressed = 1;
    else if (!(opts & kSaveCompressible)) c.compressed = 0;
    else c.compressed = asked;
    const std::string ext = FMT_GetExtension(row);
    if (c.compressed != asked) {
        c.warning = ext + " files of " + std::to_string(depth) + "-bit images are " +
                    (c.compressed ? "always compressed" : "not compressed") + "; the compression option is ignored";
        // Keys from 1 up mark an ignored choice and those from 8 up the fax fallback, with the
        // depth slot added; 0 means no warning.
        c.key = 1 + slot;
        return c;
    }
    // The TIFF writer codes only 1-bit samples with the fax schemes.
    if (row == kFmtTif && c.compressed && depth != 1) {
        const int s = depth == 4 ? kSetTif4BitCompression : depth == 8 ? kSetTif8BitCompression
                    : depth == 16 ? kSetTif16BitCompression : kSetTif24BitCompression;
        static const char* const kFax[] = {"rle", "g3", "g4"};
        const int method = SET_Get(s);
        // Methods 2 to 4 are the fax schemes, so subtracting 2 indexes kFax. LZW (0) and PackBits
        // (1) need no warning.
        if (method >= 2 && method <= 4) {
            c.warning = std::string(kFax[method - 2]) + " codes monochrome " + ext + " images only; " +
                        std::to_string(depth) + "-bit images are written with LZW";
            c.key = 8 + slot;
        }
    }
    return c;
}

void complain(const std::string& text) { std::fprintf(stderr, "huemason: %s\n", text.c_str()); }

int findRow(const std::string& text) {
    if (text.empty()) return -1;
    bool digits = true;
    for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    // Text made only of digits is a row index and is never tried as an extension; an index past
    // the table gives -1.
    if (digits) {
        int i = std::atoi(text.c_str());
        return i < FMT_Count() ? i : -1;
    }
    std::string t = text[0] == '.' ? text.substr(1) : text;
    return FMT_FindByExtension(t);
}

bool openImage(const std::string& path, int row, OpenedImage& out, const std::string& shownAs) {
    ui().setFile(shownAs.empty() ? path : shownAs);
    // FMT_ReadFile is given the address of `chosen`, and the value is stored before the failure
    // check, so the caller gets a row even when the load fails.
    int chosen = row;
    Result<Loaded> loaded = FMT_ReadFile(row, path, nullptr, &chosen);
    out.formatIndex = chosen;
    if (!loaded || !loaded->dib) return false;
    LoadRecord& rec = loaded->record;
    // `rec` lives inside the local `loaded`, so whatever the caller needs must be copied or moved
    // into `out` before returning.
    out.record = rec.facts();
    out.creator = rec.creator;
    out.ceg = std::move(rec.cegDib);
    // The encoded DIB carries its CEG mode in the biClrImportant header field.
    if (out.ceg) out.cegMode = int(out.ceg.header().biClrImportant);
    out.formatIndex = loaded->row;
    // Has to run before the DIB is moved into `out` below, as it examines `loaded->dib`.
    const ImageType t = FMT_LoadedType(rec, loaded->dib);
    out.bitDepth = t.depth;
    out.compressed = t.compressed ? 1 : 0;
    out.color = t.color;
    out.dib = std::move(loaded->dib);
    return true;
}

int cegModeOf(const std::string& colors) {
    if (colors == "ceg700") return kCegMode700;
    if (colors == "ceg2048") return kCegMode2048;
    if (colors == "ceg7000") return kCegMode7000;
    if (colors == "ceg700000") return kCegMode700000;
    return 0;
}

bool toCeg(OpenedImage& img, int mode, bool dither) {
    Dib enc = ERR_TakeOrReport(CEG_Encode(img.dib, mode, dither ? 1 : 0));
    if (!enc) return false;
    // Both the encoding and the decoding must succeed before `img` is touched, so a failure leaves
    // the image as it was.
    Dib dec = ERR_TakeOrReport(CEG_Decode(enc, mode));
    if (!dec) return false;
    img.dib = std::move(dec);
    img.ceg = std::move(enc);
    img.cegMode = mode;
    img.bitDepth = 24;
    img.color = true;
    return true;
}

bool cegForSave(OpenedImage& img, bool dither) {
    // An existing encoding is kept as it is, and `dither` then has no effect.
    if (img.ceg) return true;
    const int mode = img.bitDepth == 1 ? kCegMode700 : img.bitDepth == 4 ? kCegMode2048
                   : img.bitDepth == 8 ? kCegMode7000 : kCegMode700000;
    return toCeg(img, mode, dither);
}

OptionRead readCommonOption(const std::vector<std::string>& args, std::size_t& i, CommonOptions& o, std::string& why) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    auto refuse = [&](std::string text) {
        why = std::move(text);
        return OptionRead::Error;
    };
    // CEG names must be caught before parseColorOption, which would refuse "ceg700" as a wrong
    // `--colors` value. A missing value falls through to it for the error text.
    if (a == "--colors" && hasValue && cegModeOf(args[i + 1])) {
        o.cegMode = cegModeOf(args[++i]);
    } else if (int c = parseColorOption(args, i, o.colors, why); c != 0) {
        if (c < 0) return OptionRead::Error;
    } else if (a == "--from") {
        if (!hasValue || (o.from = findRow(args[++i])) < 0 || !FMT_CanLoad(o.from))
            return refuse("--from needs a format that can be loaded (see 'huemason formats')");
    } else if (a == "--compress") {
        if (!hasValue) return refuse("--compress needs a method");
        const std::string& v = args[++i];
        if (!compressOption(v, o.compress, o.pngLevel)) return refuse("unknown compression method '" + v + "'");
        // Also set for a digit, which fills only `pngLevel` and leaves `compress` at its earlier
        // value.
        o.compressGiven = true;
    } else if (a == "--max-pixels") {
        if (!hasValue || !maxPixelsOption(args[++i])) return refuse("--max-pixels needs a number of pixels (such as 100M)");
    } else if (a == "--yes" || a == "--no") {
        ui().setAnswerYes(a == "--yes");
    } else {
        return OptionRead::NotMine;
    }
    return OptionRead::Taken;
}

bool maxPixelsOption(const std::string& v) {
    // std::stoull would accept leading spaces and a sign, even turning "-1" into a huge number, so
    // the first character must be a digit.
    if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0]))) return false;
    std::size_t end = 0;
    unsigned long long n = 0;
    try {
        n = std::stoull(v, &end);
    } catch (...) {
        return false;
    }
    unsigned long long unit = 1;
    // Exactly one character may follow the number, and it must be a unit in either case; "100MB"
    // is refused.
    if (end + 1 == v.size()) {
        const char c = char(std::toupper(static_cast<unsigned char>(v[end])));
        unit = c == 'K' ? 1000ull : c == 'M' ? 1000000ull : c == 'G' ? 1000000000ull : 0;
        if (unit == 0) return false;
    } else if (end != v.size()) {
        return false;
    }
    // Dividing the limit instead of multiplying `n` avoids overflow. The setting is a 16-bit
    // value, hence at most 32767 million: 32G passes and 33G is refused.
    if (n == 0 || n > 32767ull * 1000000ull / unit) return false;
    // Rounds up, so 1500K becomes 2 million and a small nonzero limit never turns into 0.
    const unsigned long long millions = (n * unit + 999999) / 1000000;
    SET_Set(kSetMaxMegapixels, std::int16_t(millions));
    return true;
}

}  // namespace hm::cli
