#include "codecs/tiff.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "codecs/codec.h"
#include "codecs/tiff_fax.h"
#include "codecs/tiff_fax_encode.h"
#include "codecs/tiff_lzw.h"
#include "codecs/tiff_strips.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace hm {

namespace {

// No single block the library allocates for one file may exceed this.
constexpr tmsize_t kMaxLibraryAlloc = tmsize_t(512) << 20;
// A strip coder expands its input by a bounded factor (LZW about 2,700 times,
// a blank fax row of a few bits to a whole row); an image that claims more
// pixels than its file could code this way is not believed.
constexpr std::uint64_t kMaxExpansion = 4096;
constexpr std::uint64_t kPlausibleSlack = std::uint64_t(64) << 20;

// What the message handlers of one open file know about it.
struct LibContext {
    bool writing = false;
    bool opening = true;
    bool errorShown = false;
    LoadContext* load = nullptr;  // the load being read; null while writing
    std::vector<Message> notes;   // the library's boxes, in the order they came
};

struct MessageRule {
    const char* text;  // lower-case piece of the library's message or module
    MessageId id;
};

// The library's reports, told apart by their text. The first rule whose text
// occurs in "module: message" wins, so the narrow ones come first.
constexpr MessageRule kOpenRules[] = {
    {"cannot read tiff header", kMsgTiffCannotReadHeader},
    {"error writing tiff header", kMsgTiffCannotWriteHeader},
    {"bad magic number", kMsgTiffBadHeaderId},
    {"bad version number", kMsgTiffBadVersion},
    {"bigtiff", kMsgTiffBadVersion},
    {"memory", kMsgTiffOpenNoMemory},
    {"cannot open", kMsgTiffCannotOpen},
};

constexpr MessageRule kRules[] = {
    {"above the", kMsgTiffDirNoMemory},  // the open options' allocation bound
    {"beyond the", kMsgTiffDirNoMemory},
    {"seek error accessing tiff directory", kMsgTiffDirSeek},
    {"directory count", kMsgTiffDirCount},
    {"to read tiff directory", kMsgTiffDirNoMemory},
    {"can not read tiff directory", kMsgTiffDirRead},
    {"cannot read tiff directory", kMsgTiffDirRead},
    {"incompatible type", kMsgTiffDirBadType},
    {"bad data type", kMsgTiffDirBadType},
    {"wrong data type", kMsgTiffDirBadType},
    {"missing required", kMsgTiffDirMissingField},
    {"denominator", kMsgTiffDirBadRational},
    {"different values per sample", kMsgTiffDirPerSample},
    {"incorrect count", kMsgTiffDirDataCount},
    {"incorrect value", kMsgTiffIllegalValue},
    {"bad value", kMsgTiffIllegalValue},
    {"samples/pixel", kMsgTiffSamplesPerPixel},
    {"samplesperpixel", kMsgTiffSamplesPerPixel},
    {"internal error, unknown tag", kMsgTiffInternalError},
    {"unknown tag", kMsgTiffUnknownField},
    {"unknown field", kMsgTiffUnknownField},
    {"cannot modify tag", kMsgTiffInternalWriteError},
    {"not supported by codec", kMsgTiffInternalWriteError},
    {"not configured", kMsgTiffCompressionUnsupported},
    {"not implemented", kMsgTiffCompressionUnsupported},
    {"compression scheme", kMsgTiffCompressionUnsupported},
    {"predictor", kMsgTiffLzwPredictor},
    {"integer overflow", kMsgTiffScanlineOverflow},
    {"scanline size", kMsgTiffScanlineOverflow},
    {"fax3decode", 0},  // told apart below by the message
    {"fax4decode", 0},
    {"fax3decoderle", 0},
    {"dumpmodedecode", kMsgTiffRawShort},
    {"packbitsdecode", kMsgTiffPackBitsShort},
    {"lzwdecode", kMsgTiffLzwCorrupt},
    {"lzwpreencode", kMsgTiffLzwEncodeMemory},
    {"lzwsetupencode", kMsgTiffLzwEncodeMemory},
    {"lzwsetupdecode", kMsgTiffLzwDecodeMemory},
    {"lzw compression is not supported", kMsgTiffLzwOption},
    {"sample out of range", kMsgTiffSampleRange},
    {"row out of range", kMsgTiffStripRange},
    {"strip out of range", kMsgTiffStripRange},
    {"seek error", kMsgTiffStripSeek},
    {"read error", kMsgTiffStripShort},
    {"tiled image", kMsgTiffStripLoad},
    {"error writing directory link", kMsgTiffLinkWrite},
    {"directory link", kMsgTiffLinkRead},
    {"error writing tiff header", kMsgTiffLinkHeader},
    {"before directory write", kMsgTiffBeforeDirWrite},
    {"error writing data for field", kMsgTiffDirWriteData},
    {"error writing directory", kMsgTiffDirWrite},
    {"tiffwritedirectory", kMsgTiffDirWrite},
    {"write error", kMsgTiffWriteShort},
    {"maximum tiff file size", kMsgTiffWriteShort},
    {"tiffappendtostrip", kMsgTiffWriteShort},
};

MessageId faxMessage(const std::string& text) {
    if (text.find("premature eof") != std::string::npos || text.find("eof") != std::string::npos)
        return kMsgTiffFaxShort;
    if (text.find("memory") != std::string::npos || text.find("no space") != std::string::npos)
        return kMsgTiffFaxMemory;
    if (text.find("bits/sample") != std::string::npos) return kMsgTiffFaxBits;
    return kMsgTiffFaxCode;
}

MessageId libMessageId(const LibContext& ctx, const std::string& module, const std::string& message) {
    std::string text = module + ": " + message;
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ctx.opening)
        for (const MessageRule& r : kOpenRules)
            if (text.find(r.text) != std::string::npos) return r.id;
    if (text.find("bits/sample must be 1") != std::string::npos) return kMsgTiffFaxBits;
    for (const MessageRule& r : kRules)
        if (text.find(r.text) != std::string::npos) return r.id ? r.id : faxMessage(text);
    const bool memory = text.find("memory") != std::string::npos || text.find("no space") != std::string::npos;
    if (ctx.writing) return memory ? kMsgTiffWriteNoMemory : kMsgTiffWriteUnknown;
    if (text.find("fax") != std::string::npos) return faxMessage(text);
    if (text.find("lzw") != std::string::npos) return memory ? kMsgTiffLzwDecodeMemory : kMsgTiffLzwCorrupt;
    if (memory) return text.find("strip") != std::string::npos ? kMsgTiffStripNoMemory : kMsgTiffDirNoMemory;
    if (text.find("strip") != std::string::npos || text.find("scanline") != std::string::npos) return kMsgTiffStripFill;
    return kMsgTiffDirData;
}

std::string formatLibText(const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    return buf;
}

// The library's failures are shown straight in a box of their own (not
// through the error reporter, so a running batch is not asked about them);
// only the first of one file is shown, as the later ones follow from it.
void showLibraryBox(LibContext& ctx, MessageId id) { ctx.notes.push_back(Message{Message::Kind::Note, id, {}, {}, false}); }

// Reports through the error channel that only say a tag was passed over (a
// custom tag of no known type): the picture is read all the same.
bool tagSkipped(const std::string& message) {
    return message.find("tag is not read") != std::string::npos || message.find("tag ignored") != std::string::npos;
}

int libError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* ctx = static_cast<LibContext*>(user);
    std::string message = formatLibText(fmt, ap);
    if (tagSkipped(message)) return 1;
    if (ctx && !ctx->errorShown) {
        ctx->errorShown = true;
        showLibraryBox(*ctx, libMessageId(*ctx, module ? module : "", message));
    }
    return 1;
}

// The library's warnings (unknown or unsorted tags, odd channel counts, a
// field it repaired) are not shown: the file is read as the library repaired
// it, and its failures, which are shown, say what went wrong.
int libWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The library's options could not be made: it is not there, or memory ran out.
Failure libraryFailure(MessageId otherwise) {
    TiffLibraryFacts facts;
    if (TIF_LibraryMissing(facts)) return fail(kMsgTiffLibraryMissing, {facts.soname, facts.package, facts.reason});
    return fail(otherwise);
}

std::unique_ptr<TIFFOpenOptions, OptionsDeleter> makeOptions(LibContext& ctx) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> o(TIFFOpenOptionsAlloc());
    if (!o) return o;
    TIFFOpenOptionsSetMaxSingleMemAlloc(o.get(), kMaxLibraryAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(o.get(), libError, &ctx);
    TIFFOpenOptionsSetWarningHandlerExtR(o.get(), libWarning, &ctx);
    return o;
}

// The library reads the file from our mapped bytes.
struct MemSource {
    std::span<const std::uint8_t> data;
    std::uint64_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<MemSource*>(h);
    if (n <= 0 || s->pos >= s->data.size()) return 0;
    std::uint64_t k = std::min<std::uint64_t>(std::uint64_t(n), s->data.size() - s->pos);
    std::memcpy(buf, s->data.data() + s->pos, std::size_t(k));
    s->pos += k;
    return tmsize_t(k);
}
tmsize_t memWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<MemSource*>(h);
    std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0;
    std::uint64_t to;
    if (addOverflows(base, off, to)) return toff_t(-1);
    s->pos = to;
    return to;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemSource*>(h)->data.size(); }
int noMap(thandle_t, void**, toff_t*) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}
// The bytes are in memory already: the library may read them in place
// (some readers of uncompressed tiles count on it). It only reads them.
int memMap(thandle_t h, void** base, toff_t* size) {
    auto* src = static_cast<MemSource*>(h);
    *base = const_cast<std::uint8_t*>(src->data.data());
    *size = src->data.size();
    return 1;
}

// The library writes through the output file's stream, whose position and
// end are kept here: the library seeks to the end of the file before each
// strip it appends, and a seek to where the stream already is makes no
// system call (a real one would flush the stream's buffer at every strip).
struct OutStream {
    enum class Op { None, Read, Write };
    FILE* fp = nullptr;
    std::uint64_t pos = 0, end = 0;  // the file starts empty
    Op last = Op::None;
    // The standard stream wants a seek between a write and a read.
    bool turn(Op next) {
        if (last != Op::None && last != next && fseeko(fp, off_t(pos), SEEK_SET) != 0) return false;
        last = next;
        return true;
    }
};
tmsize_t fileRead(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<OutStream*>(h);
    if (n <= 0 || !s->turn(OutStream::Op::Read)) return 0;
    const std::size_t got = std::fread(buf, 1, std::size_t(n), s->fp);
    s->pos += got;
    return tmsize_t(got);
}
tmsize_t fileWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<OutStream*>(h);
    if (n <= 0 || !s->turn(OutStream::Op::Write)) return 0;
    const std::size_t put = std::fwrite(buf, 1, std::size_t(n), s->fp);
    s->pos += put;
    s->end = std::max(s->end, s->pos);
    return tmsize_t(put);
}
toff_t fileSeek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<OutStream*>(h);
    if (off > toff_t(INT64_MAX)) return toff_t(-1);
    const std::uint64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->end;
    const std::uint64_t to = from + off;
    if (to > std::uint64_t(INT64_MAX)) return toff_t(-1);
    if (to == s->pos) return to;
    if (fseeko(s->fp, off_t(to), SEEK_SET) != 0) return toff_t(-1);
    s->pos = to;
    s->last = OutStream::Op::None;
    return to;
}
int fileClose(thandle_t) { return 0; }  // the output file closes itself when committed
toff_t fileSize(thandle_t h) { return static_cast<OutStream*>(h)->end; }

// The few fields of the first directory that the library no longer hands
// out (GrayResponseUnit, GrayResponseCurve) or whose presence it hides
// (PhotometricInterpretation, which it guesses when absent), read with a
// bounds-checked reader of our own. Only classic TIFF; BigTIFF reads as
// though they were absent.
class FirstDirectory {
public:
    explicit FirstDirectory(std::span<const std::uint8_t> file) : file_(file) {
        if (file.size() < 8) return;
        if (file[0] == 'I' && file[1] == 'I') big_ = false;
        else if (file[0] == 'M' && file[1] == 'M') big_ = true;
        else return;
        ByteReader in(file);
        in.skip(2);
        if (u16(in) != 42) return;
        std::uint32_t at = u32(in);
        if (!in.seek(at)) return;
        std::uint16_t count = u16(in);
        if (in.exhausted() || !in.has(std::size_t(count) * 12)) return;
        entries_ = in.position();
        count_ = count;
    }

    bool has(std::uint16_t tag) const { return find(tag).has_value(); }

    // The values of a SHORT or LONG field (at most `limit` of them).
    std::vector<std::uint32_t> values(std::uint16_t tag, std::size_t limit) const {
        std::vector<std::uint32_t> out;
        auto e = find(tag);
        if (!e) return out;
        ByteReader in(file_);
        in.seek(*e + 2);
        std::uint16_t type = u16(in);
        std::uint32_t count = u32(in);
        std::size_t size = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (size == 0 || count == 0 || count > limit) return out;
        if (std::uint64_t(count) * size > 4) {
            std::uint32_t at = u32(in);
            if (!in.seek(at) || !in.has(std::size_t(count) * size)) return out;
        }
        out.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) out.push_back(size == 2 ? u16(in) : u32(in));
        if (in.exhausted()) out.clear();
        return out;
    }

private:
    std::optional<std::size_t> find(std::uint16_t tag) const {
        ByteReader in(file_);
        for (std::size_t i = 0; i < count_; ++i) {
            in.seek(entries_ + 12 * i);
            if (u16(in) == tag) return entries_ + 12 * i;
        }
        return std::nullopt;
    }
    std::uint16_t u16(ByteReader& in) const { return big_ ? in.u16be() : in.u16le(); }
    std::uint32_t u32(ByteReader& in) const { return big_ ? in.u32be() : in.u32le(); }

    std::span<const std::uint8_t> file_;
    bool big_ = false;
    std::size_t entries_ = 0;
    std::size_t count_ = 0;
};

std::uint32_t risingRamp(std::uint32_t i, std::uint32_t n) { return i * 65535u / (n - 1); }

struct Palette {
    std::vector<std::uint16_t> r, g, b;
};

// The palette of an image with n > 0 entries, as 16-bit values.
Result<Palette> buildPalette(TIFF* tif, const FirstDirectory& dir, std::uint16_t photometric, std::uint32_t n) {
    std::vector<double> rd(n), gd(n), bd(n);
    auto ramp = [&](bool falling) {
        for (std::uint32_t i = 0; i < n; ++i) rd[i] = gd[i] = bd[i] = risingRamp(falling ? n - 1 - i : i, n);
    };
    auto tables = [&](const std::uint16_t* r, const std::uint16_t* g, const std::uint16_t* b) {
        for (std::uint32_t i = 0; i < n; ++i) {
            rd[i] = r[i];
            gd[i] = g[i];
            bd[i] = b[i];
        }
    };
    if (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) {
        std::vector<std::uint32_t> unit = dir.values(TIFFTAG_GRAYRESPONSEUNIT, 1);
        std::uint32_t u = unit.empty() || unit[0] > 5 ? 2 : unit[0];
        const double d = -std::pow(10.0, double(u));
        // A curve holds one value per gray level; a shorter one is ignored.
        std::vector<std::uint32_t> curve = dir.values(TIFFTAG_GRAYRESPONSECURVE, 65536);
        if (curve.size() >= n) {
            for (std::uint32_t i = 0; i < n; ++i) {
                double v = 65535.0 * std::pow(10.0, double(curve[i]) / d);
                rd[i] = gd[i] = bd[i] = photometric == PHOTOMETRIC_MINISWHITE ? 65535.0 - v : v;
            }
        } else {
            ramp(photometric == PHOTOMETRIC_MINISWHITE);
        }
        std::uint32_t black = photometric == PHOTOMETRIC_MINISWHITE ? n - 1 : 0;
        rd[black] = gd[black] = bd[black] = 0;
    } else if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b) tables(r, g, b);
        else ramp(false);
    } else {
        // ColorResponseCurves: one table per color channel, or one for all.
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b) && r) {
            if (!g || !b) g = b = r;
            tables(r, g, b);
        } else {
            ramp(false);
        }
    }
    Palette p;
    p.r.resize(n);
    p.g.resize(n);
    p.b.resize(n);
    auto to16 = [](double v) { return std::uint16_t(std::clamp(v, 0.0, 65535.0)); };
    for (std::uint32_t i = 0; i < n; ++i) {
        p.r[i] = to16(rd[i]);
        p.g[i] = to16(gd[i]);
        p.b[i] = to16(bd[i]);
    }
    return p;
}

void applyPalette(Dib& dib, const Palette& p) {
    bool low = true;
    for (std::size_t i = 0; i < p.r.size(); ++i) low = low && p.r[i] <= 255 && p.g[i] <= 255 && p.b[i] <= 255;
    auto byte = [low](std::uint16_t v) { return std::uint8_t(low ? v : v >> 8); };
    for (std::size_t i = 0; i < p.r.size(); ++i)
        dib.setColor(std::uint32_t(i), Rgb{byte(p.r[i]), byte(p.g[i]), byte(p.b[i])});
}

// The library failed; when it said nothing itself, the nearest kind is shown.
Failure libraryFailed(LibContext& ctx, MessageId nearest) {
    if (!ctx.errorShown) {
        ctx.errorShown = true;
        showLibraryBox(ctx, nearest);
    }
    return fail(0);
}

// A failed write: the library's first failure, or the nearest kind.
Failure writeFailed(LibContext& ctx, MessageId nearest) {
    libraryFailed(ctx, nearest);
    for (const Message& m : ctx.notes)
        if (m.id != 0) return fail(m.id);
    return fail(nearest);
}

std::atomic<bool> g_ownFaxDecoder{true};
std::atomic<bool> g_ownFaxEncoder{true};
std::atomic<bool> g_ownStripDecoders{true};

std::uint64_t plausibleBytes(std::size_t fileSize) { return std::uint64_t(fileSize) * kMaxExpansion + kPlausibleSlack; }

// Images the program's own layouts do not cover are read through the
// library's RGBA interface into a 24-bit DIB (tiles, YCbCr, JPEG, wide
// samples, alpha, separate planes other than RGB).
Result<Dib> readRgba(TIFF* tif, LibContext& ctx, std::size_t fileSize, std::uint16_t photometric) {
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return fail(kMsgFmtDamagedCannotLoad);
    if (const MessageId refused = LDI_CheckPixels(w, h)) return fail(refused);
    std::uint64_t pixels = std::uint64_t(w) * h;
    std::uint64_t total = DIB_RowBytes(w, 24) * h;
    if (total > kMaxDibBytes || pixels * 4 > kMaxDibBytes) return fail(kMsgFmtNoMemory);
    if (total > plausibleBytes(fileSize)) return fail(kMsgFmtDamagedCannotLoad);
    std::uint16_t comp = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    ctx.load->describe({.planes = 3, .gray = photometric <= PHOTOMETRIC_MINISBLACK ? 1 : 0,
                        .compressed = comp != COMPRESSION_NONE ? 1 : 0, .bits = 8, .type = kLdiTypeRaster,
                        .version = 5});
    DibHeader info;
    DIB_InitHeader(*ctx.load, info, std::int32_t(w), std::int32_t(h), 24, std::uint32_t(DIB_RowBytes(w, 24)), 0);
    ctx.load->setSteps(0, 2);
    std::vector<std::uint32_t> raster;
    try {
        raster.resize(std::size_t(pixels));
    } catch (const std::bad_alloc&) {
        return fail(kMsgFmtNoMemory);
    }
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
        return libraryFailed(ctx, kMsgTiffStripFill);
    ctx.load->progress(1);
    Result<Dib> made = DIB_Create(w, h, 24, 0);
    if (!made) return fail(kMsgFmtNoMemory);
    Dib dib = made.take();
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t* s = raster.data() + std::size_t(y) * w;
        std::span<std::uint8_t> d = dib.topRow(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            d[3 * x] = std::uint8_t(TIFFGetB(s[x]));
            d[3 * x + 1] = std::uint8_t(TIFFGetG(s[x]));
            d[3 * x + 2] = std::uint8_t(TIFFGetR(s[x]));
        }
    }
    ctx.load->progress(2);
    return dib;
}

// One sample of `bits` bits at sample position `i` of a row, as the library
// hands strips and tiles over: 8-, 16-, 32- and 64-bit samples whole bytes
// in the machine's order, 24-bit ones three bytes low first, other widths
// packed most significant bit first.
std::uint64_t rawSample(const std::uint8_t* row, std::size_t i, unsigned bits) {
    switch (bits) {
        case 8: return row[i];
        case 16: { std::uint16_t v; std::memcpy(&v, row + 2 * i, 2); return v; }
        case 24: { const std::uint8_t* p = row + 3 * i; return p[0] | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16; }
        case 32: { std::uint32_t v; std::memcpy(&v, row + 4 * i, 4); return v; }
        case 64: { std::uint64_t v; std::memcpy(&v, row + 8 * i, 8); return v; }
        default: break;
    }
    const std::uint64_t bit = std::uint64_t(i) * bits;
    std::uint64_t v = 0;
    for (unsigned k = 0; k < bits; ++k) {
        const std::uint64_t at = bit + k;
        v = v << 1 | ((row[at >> 3] >> (7 - (at & 7))) & 1);
    }
    return v;
}

double halfToDouble(std::uint16_t h) {
    const int exp = (h >> 10) & 0x1F, man = h & 0x3FF;
    const double sign = (h & 0x8000) ? -1.0 : 1.0;
    if (exp == 0) return sign * std::ldexp(man, -24);
    if (exp == 31) return man ? 0.0 : sign * 65504.0;
    return sign * std::ldexp(1024 + man, exp - 25);
}

// A sample as a fraction of full scale: unsigned integers from 0 to their
// largest value, signed ones from 0 to their largest positive value (below
// 0 is black), floating-point samples as they are (0 to 1 in the files that
// use them for pictures).
double unitSample(std::uint64_t raw, unsigned bits, std::uint16_t format) {
    if (format == SAMPLEFORMAT_IEEEFP) {
        double v = 0;
        if (bits == 16) v = halfToDouble(std::uint16_t(raw));
        else if (bits == 32) { float f; std::uint32_t u = std::uint32_t(raw); std::memcpy(&f, &u, 4); v = f; }
        else if (bits == 64) std::memcpy(&v, &raw, 8);
        return std::isfinite(v) ? v : 0.0;
    }
    const double full = bits >= 64 ? 18446744073709551615.0 : double((std::uint64_t(1) << bits) - 1);
    if (format == SAMPLEFORMAT_INT) {
        const std::uint64_t sign = std::uint64_t(1) << (bits - 1);
        if (raw & sign) return 0.0;
        return double(raw) / double(sign - 1);
    }
    return double(raw) / full;
}

std::uint8_t unitToByte(double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// An unsigned integer sample at 8 bits: narrow ones widened by repeating
// their bits, wide ones scaled with rounding, so that full scale is 255.
std::uint8_t intToByte(std::uint64_t raw, unsigned bits) {
    if (bits == 8) return std::uint8_t(raw);
    if (bits < 8) {
        std::uint32_t out = 0;
        unsigned have = 0;
        for (; have < 8; have += bits) out = out << bits | std::uint32_t(raw);
        return std::uint8_t(out >> (have - 8));
    }
    const double full = bits >= 64 ? 18446744073709551615.0 : double((std::uint64_t(1) << bits) - 1);
    return std::uint8_t(std::lround(double(raw) * 255.0 / full));
}

// CIE L*a*b* (D65 white) to 8-bit sRGB.
void labToRgb(double L, double a, double b, std::uint8_t out[3]) {
    const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    auto finv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
    const double X = 0.95047 * finv(fx), Y = finv(fy), Z = 1.08883 * finv(fz);
    const double lin[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z, -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                           0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
    for (int c = 0; c < 3; ++c) {
        const double v = std::clamp(lin[c], 0.0, 1.0);
        out[c] = unitToByte(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    }
}

// The sample fields of the current directory, with the format's defaults.
struct SampleFields {
    std::uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, comp = COMPRESSION_NONE;
    std::uint16_t format = SAMPLEFORMAT_UINT, extraCount = 0;
    std::uint16_t* extra = nullptr;
};

SampleFields sampleFields(TIFF* tif) {
    SampleFields f;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.comp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f.format);
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &f.extraCount, &f.extra);
    return f;
}

// How readSamples finds a picture's samples: its geometry, the form of the
// samples, and where they lie in the buffer the strips or tiles are
// decoded into (one plane after another when they are separate).
struct SampleLayout {
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 0, spp = 0, format = SAMPLEFORMAT_UINT, photometric = 0;
    bool floats = false, gray = false, mapped = false, lab = false, cmyk = false;
    bool premultiplied = false, separate = false;
    unsigned colors = 0, planes = 1, perPlane = 1;
    std::uint16_t dibBits = 8;
    std::uint64_t rowBytes = 0, planeRow = 0, rawTotal = 0;
};

// The layout of the first image's samples, every size checked against the
// bounds and against what a file of `fileSize` bytes can hold.
Result<SampleLayout> sampleLayout(TIFF* tif, std::size_t fileSize, std::uint16_t photometric) {
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    const SampleFields sf = sampleFields(tif);
    const std::uint16_t bps = sf.bps, spp = sf.spp, planar = sf.planar, format = sf.format;
    const std::uint16_t extraCount = sf.extraCount;
    const std::uint16_t* extra = sf.extra;
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || spp == 0) return fail(kMsgFmtDamagedCannotLoad);
    if (const MessageId refused = LDI_CheckPixels(w, h)) return fail(refused);

    const bool floats = format == SAMPLEFORMAT_IEEEFP;
    if (floats ? (bps != 16 && bps != 32 && bps != 64) : (bps == 0 || (bps > 32 && bps != 64)))
        return fail(kMsgFmtUnsupported);
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT && !floats) return fail(kMsgFmtUnsupported);

    const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool mapped = photometric == PHOTOMETRIC_PALETTE;
    const bool lab = photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB;
    const bool cmyk = photometric == PHOTOMETRIC_SEPARATED;
    if (!gray && !mapped && !lab && !cmyk && photometric != PHOTOMETRIC_RGB) return fail(kMsgTiffUnknownPhotometric);
    const unsigned colors = gray || mapped ? 1 : cmyk ? 4 : 3;
    if (spp < colors) return fail(cmyk ? kMsgTiffCmykUnsupported : kMsgFmtUnsupported);
    if (mapped && (bps > 8 || floats)) return fail(kMsgFmtUnsupported);
    // The sample after the colors is alpha when the file says so; colors
    // stored premultiplied by it are divided by it again.
    const bool premultiplied = extraCount > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA && spp > colors;

    const std::uint16_t dibBits = gray || mapped ? 8 : 24;
    const std::uint64_t rowBytes = DIB_RowBytes(w, dibBits);
    std::uint64_t total;
    if (mulOverflows(rowBytes, h, total) || total > kMaxDibBytes) return fail(kMsgFmtNoMemory);
    const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    // Of separate planes only those the picture uses are read: the colors,
    // and alpha where the colors are premultiplied by it.
    const unsigned planes = separate ? colors + (premultiplied ? 1 : 0) : 1, perPlane = separate ? 1 : spp;
    const std::uint64_t planeRow = (std::uint64_t(w) * perPlane * bps + 7) / 8;
    std::uint64_t rawTotal;
    if (mulOverflows(planeRow, std::uint64_t(h) * planes, rawTotal) || rawTotal > 4 * kMaxDibBytes)
        return fail(kMsgFmtNoMemory);
    if (std::min(total, rawTotal) > plausibleBytes(fileSize)) return fail(kMsgFmtDamagedCannotLoad);
    // Samples far more than the picture's own bytes (thousands of extra
    // samples a pixel) that the file could not expand to either.
    if (rawTotal > plausibleBytes(fileSize) && rawTotal > 16 * total) return fail(kMsgFmtDamagedCannotLoad);

    return SampleLayout{.w = w, .h = h, .bps = bps, .spp = spp, .format = format, .photometric = photometric,
                        .floats = floats, .gray = gray, .mapped = mapped, .lab = lab, .cmyk = cmyk,
                        .premultiplied = premultiplied, .separate = separate, .colors = colors, .planes = planes,
                        .perPlane = perPlane, .dibBits = dibBits, .rowBytes = rowBytes, .planeRow = planeRow,
                        .rawTotal = rawTotal};
}

// Strips or tiles, each decoded by the library into its place in `raw`.
Result<void> decodeSamples(TIFF* tif, LibContext& ctx, const SampleLayout& l, std::vector<std::uint8_t>& raw) {
    const std::uint32_t w = l.w, h = l.h;
    const std::uint16_t bps = l.bps;
    const unsigned planes = l.planes, perPlane = l.perPlane;
    const std::uint64_t planeRow = l.planeRow;
    if (TIFFIsTiled(tif)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tileBytes = TIFFTileSize(tif);
        const std::uint64_t tileRow = (std::uint64_t(tw) * perPlane * bps + 7) / 8;
        if (tw == 0 || th == 0 || tileBytes <= 0 || std::uint64_t(tileBytes) < tileRow * th)
            return libraryFailed(ctx, kMsgTiffStripFill);
        // A tile is never larger than the library's own allocation bound
        // (the tile sizes are the file's to say).
        if (tileBytes > kMaxLibraryAlloc) return fail(kMsgFmtDamagedCannotLoad);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
        for (unsigned p = 0; p < planes; ++p)
            for (std::uint32_t ty = 0; ty < h; ty += th)
                for (std::uint32_t tx = 0; tx < w; tx += tw) {
                    const std::uint32_t t = TIFFComputeTile(tif, tx, ty, 0, std::uint16_t(p));
                    if (TIFFReadEncodedTile(tif, t, tile.data(), tileBytes) < 0)
                        return libraryFailed(ctx, kMsgTiffStripFill);
                    const std::uint64_t at = std::uint64_t(tx) * perPlane * bps / 8;
                    const std::size_t part = std::size_t(std::min(tileRow, planeRow - at));
                    for (std::uint32_t r = 0; r < th && ty + r < h; ++r)
                        std::memcpy(raw.data() + (std::uint64_t(p) * h + ty + r) * planeRow + at,
                                    tile.data() + r * tileRow, part);
                }
    } else {
        std::uint32_t rps = h;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        rps = std::clamp<std::uint32_t>(rps, 1, h);
        const std::uint32_t strips = (h + rps - 1) / rps;
        for (unsigned p = 0; p < planes; ++p)
            for (std::uint32_t s = 0; s < strips; ++s) {
                const std::uint32_t rows = std::min(rps, h - s * rps);
                std::uint8_t* at = raw.data() + (std::uint64_t(p) * h + std::uint64_t(s) * rps) * planeRow;
                if (TIFFReadEncodedStrip(tif, p * strips + s, at, tmsize_t(rows * planeRow)) < 0)
                    return libraryFailed(ctx, kMsgTiffStripFill);
            }
    }
    return {};
}

// The decoded samples into the rows of `dib` (8-bit gray or palette, else
// 24-bit).
void convertSamples(const SampleLayout& l, const std::vector<std::uint8_t>& raw, Dib& dib) {
    const std::uint32_t w = l.w, h = l.h;
    const std::uint16_t bps = l.bps, spp = l.spp, format = l.format, photometric = l.photometric;
    const bool separate = l.separate, premultiplied = l.premultiplied;
    const unsigned colors = l.colors;
    const std::uint64_t planeRow = l.planeRow;
    // Sample s of pixel x in row y, as a fraction of full scale.
    auto sample = [&](std::uint32_t y, std::uint32_t x, unsigned s) {
        const std::uint8_t* row = raw.data() + (std::uint64_t(separate ? s : 0) * h + y) * planeRow;
        return rawSample(row, separate ? x : std::size_t(x) * spp + s, bps);
    };
    auto unit = [&](std::uint32_t y, std::uint32_t x, unsigned s) { return unitSample(sample(y, x, s), bps, format); };
    const bool intLevels = !l.floats && format == SAMPLEFORMAT_UINT;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::span<std::uint8_t> d = dib.topRow(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const double alpha = premultiplied ? unit(y, x, colors) : 1.0;
            auto channel = [&](unsigned s) -> std::uint8_t {
                if (premultiplied) return unitToByte(alpha > 0 ? unit(y, x, s) / alpha : 0.0);
                return intLevels ? intToByte(sample(y, x, s), bps) : unitToByte(unit(y, x, s));
            };
            if (l.mapped) {
                d[x] = std::uint8_t(sample(y, x, 0));
            } else if (l.gray) {
                const std::uint8_t v = channel(0);
                d[x] = photometric == PHOTOMETRIC_MINISWHITE ? std::uint8_t(255 - v) : v;
            } else if (l.cmyk) {
                const double k = 1.0 - unit(y, x, 3);
                for (unsigned c = 0; c < 3; ++c) d[3 * x + 2 - c] = unitToByte((1.0 - unit(y, x, c)) * k);
            } else if (l.lab) {
                // L* from 0 to 100; a* and b* signed (CIELAB) or offset by
                // half their range (ICC L*a*b*), in 1/256 units when 16-bit.
                const double L = unitSample(sample(y, x, 0), bps, SAMPLEFORMAT_UINT) * 100.0;
                auto ab = [&](unsigned s) {
                    const std::uint64_t v = sample(y, x, s);
                    const double span = bps == 8 ? 1.0 : 256.0;
                    if (photometric == PHOTOMETRIC_ICCLAB) return (double(v) - double(std::uint64_t(1) << (bps - 1))) / span;
                    const std::uint64_t sign = std::uint64_t(1) << (bps - 1);
                    return (double(v & (sign - 1)) - ((v & sign) ? double(sign) : 0.0)) / span;
                };
                std::uint8_t rgb[3];
                labToRgb(L, ab(1), ab(2), rgb);
                d[3 * x] = rgb[2];
                d[3 * x + 1] = rgb[1];
                d[3 * x + 2] = rgb[0];
            } else {
                d[3 * x] = channel(2);
                d[3 * x + 1] = channel(1);
                d[3 * x + 2] = channel(0);
            }
        }
    }
}

// Sample by sample, for every layout the program's own ones do not cover:
// integer samples of any width up to 64 bits, floating-point samples, extra
// samples (alpha) beside the colors, separate planes, strips or tiles, CIE
// L*a*b* and CMYK. Colors come out at 8 bits per channel as other readers
// show them: alpha is dropped, colors stored premultiplied by it are divided
// by it, CMYK inks are taken away from white multiplicatively. Gray images
// stay 8-bit gray, palette images of up to 8 bits their palette.
Result<Dib> readSamples(TIFF* tif, LibContext& ctx, const FirstDirectory& dir, std::size_t fileSize,
                        std::uint16_t photometric) {
    Result<SampleLayout> laid = sampleLayout(tif, fileSize, photometric);
    if (!laid) return laid.failure();
    const SampleLayout& l = *laid;

    std::uint16_t comp = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    ctx.load->describe({.planes = l.spp, .gray = l.gray ? 1 : 0, .compressed = comp != COMPRESSION_NONE ? 1 : 0,
                        .bits = l.bps, .type = kLdiTypeRaster, .version = 5});
    const std::uint32_t n = l.dibBits == 8 ? 256 : 0;
    DibHeader info;
    DIB_InitHeader(*ctx.load, info, std::int32_t(l.w), std::int32_t(l.h), l.dibBits, std::uint32_t(l.rowBytes), n);
    ctx.load->setSteps(0, 2);

    std::vector<std::uint8_t> raw;
    try {
        raw.assign(std::size_t(l.rawTotal), 0);
    } catch (const std::bad_alloc&) {
        return fail(kMsgFmtNoMemory);
    }
    HM_TRY(decodeSamples(tif, ctx, l, raw));
    ctx.load->progress(1);

    Result<Dib> made = DIB_Create(l.w, l.h, l.dibBits, n);
    if (!made) return fail(kMsgFmtNoMemory);
    Dib dib = made.take();
    if (l.mapped) {
        Result<Palette> pal = buildPalette(tif, dir, photometric, 1u << l.bps);
        if (!pal) return fail(pal.error());
        applyPalette(dib, *pal);
    } else if (l.gray) {
        for (std::uint32_t i = 0; i < 256; ++i) dib.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    }
    convertSamples(l, raw, dib);
    ctx.load->progress(2);
    return dib;
}

// Rewrites the strip byte counts of an uncompressed file from the image's
// geometry, for files whose writer stored wrong ones.
void repairStrips(TIFF* tif, LibContext& ctx) {
    std::uint16_t comp = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    if (comp != COMPRESSION_NONE) {
        ctx.notes.push_back(Message{Message::Kind::Warning, kMsgTiffDycamSubFormat, {}, {}, false});
        return;
    }
    std::uint64_t* counts = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) return;
    std::uint32_t w = 0, h = 0, rps = 0;
    std::uint16_t bps = 1, spp = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    // RowsPerStrip may be the "one strip" value 2^32 - 1: the strips hold
    // at most the image's rows, and the sizes are figured in 64 bits.
    const std::uint64_t rows = std::min(rps, h);
    if (rows == 0) return;
    const std::uint64_t rowBits = std::uint64_t(w) * bps * spp;
    const std::uint32_t strips = TIFFNumberOfStrips(tif);
    for (std::uint32_t i = 0; i < strips; ++i) counts[i] = rows * rowBits / 8;
    if (strips > 0 && h % rows != 0) counts[strips - 1] = (h % rows) * rowBits / 8;
}

// The interpretation the file states; when it states none (the library
// would guess one of its own), the program derives it.
std::uint16_t photometricOf(TIFF* tif, const FirstDirectory& dir, std::span<const std::uint8_t> file,
                            const SampleFields& sf) {
    std::uint16_t stated = 0;
    const bool classic = file.size() >= 4 && (file[2] | file[3]) == 42;
    if ((!classic || dir.has(TIFFTAG_PHOTOMETRIC)) && TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &stated)) return stated;
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (sf.spp != 1) return PHOTOMETRIC_RGB;
    if (sf.bps != 1 && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) return PHOTOMETRIC_PALETTE;
    return PHOTOMETRIC_MINISBLACK;
}

// The program's own verdict on the file: 0 when one of its layouts covers
// it, else the message that refuses it.
MessageId ownLayoutRefusal(const SampleFields& sf, std::uint16_t photometric) {
    const std::uint16_t bps = sf.bps;
    const std::uint32_t pixelBits = std::uint32_t(bps) * sf.spp;
    if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) return kMsgFmtUnsupported;
    if (pixelBits != 1 && pixelBits != 2 && pixelBits != 4 && pixelBits != 8 && pixelBits != 16 && pixelBits != 24 &&
        pixelBits != 32)
        return kMsgFmtUnsupported;
    if (photometric == PHOTOMETRIC_SEPARATED && (pixelBits != 32 || sf.planar == PLANARCONFIG_SEPARATE))
        return kMsgTiffCmykUnsupported;
    if (photometric > PHOTOMETRIC_PALETTE && photometric != PHOTOMETRIC_SEPARATED) return kMsgTiffUnknownPhotometric;
    return 0;
}

// Files the program's layouts would take but misread: an alpha sample
// beside the colors (except in the 16-bit layout, which takes any two bytes
// as one 5-5-5 pixel), wide samples, tiles and JPEG data.
bool misreadByOwnLayouts(TIFF* tif, const SampleFields& sf, std::uint16_t photometric) {
    const std::uint32_t pixelBits = std::uint32_t(sf.bps) * sf.spp;
    return TIFFIsTiled(tif) || sf.comp == COMPRESSION_JPEG || sf.comp == COMPRESSION_OJPEG ||
           (sf.bps == 16 && sf.spp != 1) ||
           (sf.extraCount > 0 && pixelBits != 16 && photometric != PHOTOMETRIC_SEPARATED) ||
           (sf.planar == PLANARCONFIG_SEPARATE && sf.spp > 1 && pixelBits != 24);
}

// Each CMYK ink byte pair's sum (an ink and black) as the channel shown:
// inks taken away from white, none below black.
constexpr std::array<std::uint8_t, 511> kInkToChannel = [] {
    std::array<std::uint8_t, 511> t{};
    for (int i = 0; i < 511; ++i) t[std::size_t(i)] = std::uint8_t(i < 255 ? 255 - i : 0);
    return t;
}();

// One row as the library decoded it (`have` bytes at s) into DIB row d in
// one of the program's layouts; of three separate planes this is plane u.
void storeScanline(const std::uint8_t* s, std::size_t have, std::span<std::uint8_t> d, std::uint32_t w,
                   std::uint32_t pixelBits, std::uint16_t bps, std::uint16_t photometric, std::uint32_t passes,
                   std::uint32_t u) {
    if (passes == 3) {
        const std::size_t k = std::min<std::size_t>(have, w);
        for (std::size_t x = 0; x < k; ++x) d[3 * x + 2 - u] = s[x];
    } else if (pixelBits == 16) {
        const std::size_t k = std::min<std::size_t>(have / 2, w);
        for (std::size_t x = 0; x < k; ++x) {
            std::uint16_t wv;
            if (bps == 16) std::memcpy(&wv, s + 2 * x, 2);  // the library's samples are native
            else wv = loadU16le(s + 2 * x);
            d[3 * x + 2] = std::uint8_t((wv >> 7) & 0xF8);
            d[3 * x + 1] = std::uint8_t((wv >> 2) & 0xF8);
            d[3 * x] = std::uint8_t((wv & 0x1F) << 3);
        }
    } else if (pixelBits == 32) {
        const std::size_t k = std::min<std::size_t>(have / 4, w);
        for (std::size_t x = 0; x < k; ++x) {
            const std::uint8_t* p = s + 4 * x;
            if (photometric == PHOTOMETRIC_SEPARATED) {
                d[3 * x + 2] = kInkToChannel[p[0] + p[3]];
                d[3 * x + 1] = kInkToChannel[p[1] + p[3]];
                d[3 * x] = kInkToChannel[p[2] + p[3]];
            } else {
                d[3 * x + 2] = p[1];
                d[3 * x + 1] = p[2];
                d[3 * x] = p[3];
            }
        }
    } else if (pixelBits == 24) {
        TIF_RgbToBgr(s, d.data(), std::min<std::size_t>(have / 3, w));
    } else if (pixelBits == 2) {
        const std::size_t k = std::min<std::size_t>(have * 4, w);
        std::ranges::fill(d, std::uint8_t(0));
        for (std::size_t x = 0; x < k; ++x) {
            std::uint8_t p = (s[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            d[x >> 1] |= std::uint8_t(x & 1 ? p : p << 4);
        }
    } else {
        std::copy_n(s, std::min(have, d.size()), d.begin());
    }
}

// The program's own layouts, read scanline by scanline: 1 to 8 bits of gray
// or palette, 8-bit RGB (also in three planes), 8-bit CMYK, the 32-bit and
// the 16-bit (5-5-5) RGB pixels the program writes.
Result<Dib> readOwnLayout(TIFF* tif, LibContext& ctx, const FirstDirectory& dir, std::span<const std::uint8_t> file,
                          const SampleFields& sf, std::uint16_t photometric) {
    const std::size_t fileSize = file.size();
    const std::uint16_t bps = sf.bps, spp = sf.spp, planar = sf.planar, comp = sf.comp;
    const std::uint32_t pixelBits = std::uint32_t(bps) * spp;
    const std::uint32_t n = (pixelBits == 16 || pixelBits == 24 || pixelBits == 32) ? 0 : 1u << bps;
    // Every size is checked before anything the size of a row or of the
    // image is allocated.
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return fail(kMsgFmtDamagedCannotLoad);
    if (const MessageId refused = LDI_CheckPixels(w, h)) return fail(refused);
    // 2-bit images are held as 4-bit ones (a DIB has no 2-bit form).
    const std::uint16_t dibBits = pixelBits == 16 || pixelBits == 32 ? 24 : pixelBits == 2 ? 4 : std::uint16_t(pixelBits);
    const std::uint64_t rowBytes = DIB_RowBytes(w, dibBits);
    std::uint64_t total;
    if (mulOverflows(rowBytes, h, total) || total > kMaxDibBytes) return fail(kMsgFmtNoMemory);
    if (total > plausibleBytes(fileSize)) return fail(kMsgFmtDamagedCannotLoad);

    const tmsize_t scan = TIFFScanlineSize(tif);
    if (scan <= 0) return libraryFailed(ctx, kMsgTiffScanlineOverflow);
    // A row of samples is never longer than 4 bytes a pixel.
    if (std::uint64_t(scan) > std::uint64_t(w) * 4 + 16) return fail(kMsgFmtDamagedCannotLoad);
    std::vector<std::uint8_t> line;
    try {
        line.assign(std::size_t(scan) + 16, 0);
    } catch (const std::bad_alloc&) {
        return fail(kMsgNoMemoryToLoad);
    }
    ctx.load->describe({.planes = spp, .gray = photometric <= PHOTOMETRIC_MINISBLACK ? 1 : 0,
                        .compressed = comp != COMPRESSION_NONE ? 1 : 0, .bits = bps, .type = kLdiTypeRaster,
                        .version = 5});
    DibHeader info;
    DIB_InitHeader(*ctx.load, info, std::int32_t(w), std::int32_t(h), dibBits, std::uint32_t(rowBytes), n);

    Palette pal;
    if (n > 0) {
        Result<Palette> p = buildPalette(tif, dir, photometric, n);
        if (!p) return fail(p.error());
        pal = p.take();
    }
    Result<Dib> made = DIB_Create(w, h, dibBits, n);
    if (!made) return fail(kMsgFmtNoMemory);
    Dib dib = made.take();
    if (n > 0) applyPalette(dib, pal);

    const std::uint32_t passes = pixelBits == 24 && planar == PLANARCONFIG_SEPARATE ? 3 : 1;
    ctx.load->setSteps(0, int(std::min<std::uint64_t>(std::uint64_t(h) * passes, 0x7FFF)));

    // Rows of 1, 4 or 8 bits are stored as the library gives them: it
    // decodes straight into the DIB's row when the row holds its scanline.
    const bool inPlace = passes == 1 && (pixelBits == 1 || pixelBits == 4 || pixelBits == 8) &&
                         std::uint64_t(scan) <= rowBytes;
    std::uint8_t* const bits = dib.bits();
    const std::size_t stride = std::size_t(rowBytes);
    // CCITT, LZW and PackBits strips the program decodes itself
    // (codecs/tiff_fax.h, codecs/tiff_strips.h) are not read again; the
    // strips it leaves go through the library below.
    const bool fax = comp == COMPRESSION_CCITTRLE || comp == COMPRESSION_CCITTFAX3 || comp == COMPRESSION_CCITTFAX4;
    const auto storeOwn = [&](std::uint32_t v, const std::uint8_t* s) {
        const std::span<std::uint8_t> row(bits + std::size_t(h - 1 - v) * stride, stride);
        if (inPlace) std::memcpy(row.data(), s, std::size_t(scan));
        else if (pixelBits == 24) TIF_RgbToBgr(s, row.data(), std::min<std::size_t>(std::size_t(scan) / 3, w));
        else storeScanline(s, std::size_t(scan), row, w, pixelBits, bps, photometric, 1, 0);
    };
    std::vector<std::uint8_t> ownRows;
    if (fax && inPlace && pixelBits == 1 && g_ownFaxDecoder.load())
        ownRows = TIF_FaxDecodeStrips(tif, file, bits, stride, w, h);
    else if (!fax && passes == 1 && bps <= 8 && g_ownStripDecoders.load())
        ownRows = TIF_DecodeOwnStrips(tif, file, std::size_t(scan), h, storeOwn);
    for (std::uint32_t u = 0; u < passes; ++u) {
        for (std::uint32_t v = 0; v < h; ++v) {
            if (v % 16 == 1 || v == h - 1)
                ctx.load->progress(int(std::min<std::uint64_t>(std::uint64_t(u) * h + v + 1, 0x7FFF)));
            if (!ownRows.empty() && ownRows[v]) continue;
            const std::span<std::uint8_t> row(bits + std::size_t(h - 1 - v) * stride, stride);
            if (TIFFReadScanline(tif, inPlace ? row.data() : line.data(), v, std::uint16_t(u)) < 0)
                return libraryFailed(ctx, kMsgTiffStripFill);
            if (!inPlace)
                storeScanline(line.data(), std::size_t(scan), row, w, pixelBits, bps, photometric, passes, u);
        }
    }
    return dib;
}

Result<Dib> readTiff(TIFF* tif, LibContext& ctx, std::span<const std::uint8_t> file, bool repair) {
    if (!TIFFSetDirectory(tif, 0)) return libraryFailed(ctx, kMsgTiffSetDirectory);
    if (repair) repairStrips(tif, ctx);
    const FirstDirectory dir(file);

    const SampleFields sf = sampleFields(tif);
    const std::uint16_t bps = sf.bps, spp = sf.spp, planar = sf.planar, comp = sf.comp;
    const std::uint16_t photometric = photometricOf(tif, dir, file, sf);

    // The program's own layouts (readOwnLayout). Everything else is read
    // sample by sample, or, for YCbCr and JPEG data, through the library's
    // RGBA interface.
    const bool plainLayout =
        sf.format == SAMPLEFORMAT_UINT && sf.extraCount == 0 && !TIFFIsTiled(tif) &&
        ((spp == 1 && bps <= 8 && photometric <= PHOTOMETRIC_PALETTE && photometric != PHOTOMETRIC_RGB) ||
         (spp == 3 && bps == 8 && photometric == PHOTOMETRIC_RGB) ||
         (spp == 4 && bps == 8 && photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG) ||
         (spp == 1 && bps == 16 && photometric == PHOTOMETRIC_RGB));
    const bool viaRgba = photometric == PHOTOMETRIC_YCBCR || comp == COMPRESSION_JPEG || comp == COMPRESSION_OJPEG;
    if (!plainLayout && !viaRgba && (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16 ||
                                     photometric != PHOTOMETRIC_PALETTE)) {
        Result<Dib> r = readSamples(tif, ctx, dir, file.size(), photometric);
        char why[1024] = {};
        if (r || r.error() == 0 || !TIFFRGBAImageOK(tif, why)) return r;
        return readRgba(tif, ctx, file.size(), photometric);
    }
    const MessageId refusal = ownLayoutRefusal(sf, photometric);
    if (refusal != 0 || misreadByOwnLayouts(tif, sf, photometric)) {
        char why[1024] = {};
        if (TIFFRGBAImageOK(tif, why)) return readRgba(tif, ctx, file.size(), photometric);
        // What the RGBA interface cannot read either is read by the
        // program's layouts where they take it, and refused where not.
        if (refusal != 0) return fail(refusal);
    }
    return readOwnLayout(tif, ctx, dir, file, sf, photometric);
}

Result<Dib> loadTiff(std::span<const std::uint8_t> file, LoadContext& load, bool repair) {
    LibContext ctx;
    ctx.load = &load;
    auto opts = makeOptions(ctx);
    if (!opts) return libraryFailure(kMsgNoMemoryToLoad);
    MemSource src{file};
    TiffPtr tif(TIFFClientOpenExt(load.record.fileName.c_str(), "r", &src, memRead, memWrite, memSeek, memClose,
                                  memSize, memMap, noUnmap, opts.get()));
    ctx.opening = false;
    Result<Dib> r = fail(0);
    if (!tif) {
        if (!ctx.errorShown) showLibraryBox(ctx, kMsgTiffCannotReadHeader);
    } else {
        r = readTiff(tif.get(), ctx, file, repair);
    }
    tif.reset();
    for (Message& m : ctx.notes) load.note(std::move(m));
    return r;
}

// The compression the settings choose for a depth class.
std::uint16_t chosenCompression(int bitDepth, int sampleBits) {
    int slot = kSetTif24BitCompression;
    if (bitDepth == 1) slot = kSetTif1BitCompression;
    else if (bitDepth == 4) slot = kSetTif4BitCompression;
    else if (bitDepth == 8) slot = kSetTif8BitCompression;
    else if (bitDepth == 16) slot = kSetTif16BitCompression;
    int v = SET_Get(slot);
    if (v < 0 || v > 4) v = 0;  // a value the settings never offer: LZW
    // The fax schemes code only 1-bit samples; the settings offer them for
    // monochrome alone, so a deeper image given one is coded with LZW.
    if (v >= 2 && sampleBits != 1) v = 0;
    static constexpr std::uint16_t kSchemes[] = {COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_CCITTRLE,
                                                 COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4};
    return kSchemes[v];
}

// Row `y` (from the top) of the DIB as the file holds it in `layout`.
void fileRow(const Dib& dib, int layout, std::uint32_t y, std::uint8_t* d) {
    std::span<const std::uint8_t> s = dib.topRow(y);
    const std::uint32_t w = dib.width();
    if (layout == 16) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint16_t v = std::uint16_t(((s[3 * x + 2] >> 3) << 10) | ((s[3 * x + 1] >> 3) << 5) | (s[3 * x] >> 3));
            std::memcpy(d + 2 * x, &v, 2);  // the library stores native samples in its byte order
        }
    } else if (layout == 24) {
        for (std::uint32_t x = 0; x < w; ++x) {
            d[3 * x] = s[3 * x + 2];
            d[3 * x + 1] = s[3 * x + 1];
            d[3 * x + 2] = s[3 * x];
        }
    } else if (layout == 32) {
        for (std::uint32_t x = 0; x < w; ++x) {
            d[4 * x] = 0;
            d[4 * x + 1] = s[3 * x + 2];
            d[4 * x + 2] = s[3 * x + 1];
            d[4 * x + 3] = s[3 * x];
        }
    } else {
        const std::size_t bytes = (std::size_t(w) * unsigned(layout) + 7) / 8;
        std::copy_n(s.begin(), std::min(bytes, s.size()), d);
    }
}

}  // namespace

void TIF_UseOwnFaxDecoder(bool on) { g_ownFaxDecoder = on; }
void TIF_UseOwnStripDecoders(bool on) { g_ownStripDecoders = on; }
void TIF_UseOwnFaxEncoder(bool on) { g_ownFaxEncoder = on; }

Result<Dib> TIF_Read(std::span<const std::uint8_t> file, LoadContext& ctx) { return loadTiff(file, ctx, false); }

Result<Dib> TIF_ReadRepair(std::span<const std::uint8_t> file, LoadContext& ctx) { return loadTiff(file, ctx, true); }

Result<void> TIF_Write(const std::string& path, const Dib& dib, const SaveOptions& options) {
    const int compressed = options.compressed;
    const int bitDepth = options.bitDepth;
    if (!DIB_Validate(dib.span())) {
        return fail(kMsgCannotWriteFile);
    }
    const std::uint16_t bits = dib.bitCount();
    // The layout follows the depth class; the classes above 256 colors need
    // a 24-bit DIB, and a palette DIB is written as itself.
    int layout = bits == 24 ? (bitDepth == 16 || bitDepth == 32 ? bitDepth : 24) : bits;
    std::uint16_t spp = 1, bps = bits;
    if (layout == 16) bps = 16;
    else if (layout == 24) spp = 3, bps = 8;
    else if (layout == 32) spp = 4, bps = 8;
    const std::uint32_t w = dib.width(), h = dib.height();

    LibContext ctx;
    ctx.writing = true;
    const std::uint16_t comp = compressed ? chosenCompression(layout, bps * spp) : COMPRESSION_NONE;
    // LZW strips go out whole, a seek to the end before each: they pass
    // through a stream buffer of 1 MiB (left unset, so that only the pages the
    // bytes pass through are touched). It outlives the output file, which
    // closes the stream.
    constexpr std::size_t kStreamBuffer = std::size_t(1) << 20;
    std::unique_ptr<char[]> streamBuffer(comp == COMPRESSION_LZW ? new char[kStreamBuffer] : nullptr);
    OutputFile out;
    OutStream stream;
    auto opts = makeOptions(ctx);
    TiffPtr tif;
    if (opts && out.open(path)) {
        stream.fp = out.stream();
        if (streamBuffer) std::setvbuf(stream.fp, streamBuffer.get(), _IOFBF, kStreamBuffer);
        tif.reset(TIFFClientOpenExt(path.c_str(), "w", &stream, fileRead, fileWrite, fileSeek, fileClose, fileSize,
                                    noMap, noUnmap, opts.get()));
    }
    ctx.opening = false;
    if (!opts) {
        return libraryFailure(kMsgNoMemoryToLoad);
    }
    if (!tif) {
        return out.failure(kMsgCannotOpenOutput);
    }
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    if (layout == 1) {
        photometric = dib.colorTable()[0] == 0 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
    } else if (layout == 4 || layout == 8) {
        // Table entries are written times 256 (255 becomes 65280).
        const std::uint32_t n = 1u << layout, have = dib.numColors();
        std::vector<std::uint16_t> r(n, 0), g(n, 0), b(n, 0);
        for (std::uint32_t i = 0; i < n && i < have; ++i) {
            Rgb c = dib.color(i);
            r[i] = std::uint16_t(c.r << 8);
            g[i] = std::uint16_t(c.g << 8);
            b[i] = std::uint16_t(c.b << 8);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        photometric = PHOTOMETRIC_PALETTE;
    }
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
    // A strip of about 14 KB; at least one row, as rows of a wide image are
    // longer than that on their own. Group 4 codes the image as one strip.
    const std::uint64_t r = (std::uint64_t(spp) * bps * w + 31) / 32 * 4;
    const std::uint32_t rps = comp == COMPRESSION_CCITTFAX4 ? 0xFFFFFFFFu
                                                            : std::uint32_t(std::max<std::uint64_t>(1, 14336 / r));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);

    const tmsize_t scan = TIFFScanlineSize(t);
    if (scan <= 0) {
        libraryFailed(ctx, kMsgTiffScanlineOverflow);
        return fail(0);
    }
    const std::size_t rowSize = std::size_t(scan);
    if (comp == COMPRESSION_LZW) {
        // LZW strips are coded here and handed to the library whole.
        const std::uint32_t perStrip = std::min(rps, h);
        std::vector<std::uint8_t> strip(rowSize * perStrip + 16, 0);
        std::vector<std::uint8_t> coded(TIF_LzwBound(rowSize * perStrip));
        for (std::uint32_t first = 0, index = 0; first < h; first += perStrip, ++index) {
            const std::uint32_t rows = std::min(perStrip, h - first);
            for (std::uint32_t i = 0; i < rows; ++i) fileRow(dib, layout, first + i, strip.data() + i * rowSize);
            const std::size_t n =
                TIF_LzwEncodeStrip(std::span<const std::uint8_t>(strip.data(), rowSize * rows), coded.data());
            if (TIFFWriteRawStrip(t, index, coded.data(), tmsize_t(n)) < 0) {
                return writeFailed(ctx, kMsgTiffWriteShort);
            }
        }
    } else if (comp == COMPRESSION_CCITTFAX4 && h > 0 && g_ownFaxEncoder.load()) {
        // The one Group 4 strip is coded here from the DIB's rows and handed
        // to the library in pieces of 256 KiB, each appended to the strip.
        constexpr std::size_t kPiece = std::size_t(256) << 10;
        FaxG4Encoder g4(w);
        auto hand = [t](std::span<std::uint8_t> coded) {
            return TIFFWriteRawStrip(t, 0, coded.data(), tmsize_t(coded.size())) >= 0;
        };
        for (std::uint32_t i = 0; i < h; ++i) {
            g4.addRow(dib.topRow(i).data());
            if (g4.pending() >= kPiece && !hand(g4.take())) return writeFailed(ctx, kMsgTiffWriteShort);
        }
        if (!hand(g4.finish())) return writeFailed(ctx, kMsgTiffWriteShort);
    } else {
        std::vector<std::uint8_t> buf(std::max<std::size_t>(rowSize, dib.rowBytes()) + 16, 0);
        for (std::uint32_t i = 0; i < h; ++i) {
            fileRow(dib, layout, i, buf.data());
            if (TIFFWriteScanline(t, buf.data(), i, 0) < 0) {
                return writeFailed(ctx, kMsgTiffWriteShort);
            }
        }
    }
    // The strips leave the stream's buffer before the directory is written, so
    // a full disk is told as a short write of the image data, as it is when
    // the buffer fills during the strips.
    if (std::fflush(stream.fp) != 0) {
        return writeFailed(ctx, kMsgTiffWriteShort);
    }
    // The directory is written here; a failure to write it is a failed save.
    if (!TIFFFlush(t)) {
        return writeFailed(ctx, kMsgTiffDirWrite);
    }
    tif.reset();
    if (!out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

}  // namespace hm
