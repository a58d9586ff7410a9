#include "codecs/tiff.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <tiffio.h>

#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "platform/ui.h"

namespace hm {

namespace {

constexpr MessageId kMsgUnknownPhotometric = 8243;  // "Unknown photometric interpretation field, ..."
constexpr MessageId kMsgDycam = 8244;               // "Unrecognized Dycam sub-format" (warning)
constexpr MessageId kMsgUnsupportedCmyk = 8249;     // "Unsupported CMYK TIFF file, cannot load"

// Numbers of the library's own failures, by kind.
enum : MessageId {
    kLibCannotOpen = 6145,
    kLibOpenNoMemory = 6146,
    kLibCannotReadHeader = 6147,
    kLibCannotWriteHeader = 6148,
    kLibBadHeaderId = 6149,
    kLibBadVersion = 6150,
    kLibScanlineOverflow = 6152,
    kLibDirSeek = 2048,
    kLibDirCount = 2049,
    kLibDirNoMemory = 2050,
    kLibDirRead = 2051,
    kLibDirBadType = 2052,
    kLibDirStripNoMemory = 2053,
    kLibDirMissingField = 2054,
    kLibDirData = 2055,
    kLibDirBadRational = 2056,
    kLibDirCount2 = 2057,
    kLibDirPerSample = 2058,
    kLibDirFieldCount = 2059,
    kLibFaxNoMemory = 2060,
    kLibUnknownTag = 2062,
    kLibCannotSetTag = 2063,
    kLibSamplesPerPixel = 2064,
    kLibIllegalValue = 2065,
    kLibUnknownField = 2066,
    kLibBeforeDirWrite = 2067,
    kLibDirWriteNoMemory = 2068,
    kLibDirWrite = 2069,
    kLibDirWriteData = 2072,
    kLibLinkHeader = 2073,
    kLibLinkRead = 2074,
    kLibLinkWrite = 2076,
    kLibSetDirectory = 2077,
    kLibUnknownCompression = 1536,
    kLibSampleRange = 7682,
    kLibStripLoad = 7683,
    kLibStripRestart = 7684,
    kLibStripRange = 7688,
    kLibStripSeek = 7691,
    kLibStripShort = 7692,
    kLibStripNoMemory = 7693,
    kLibStripFill = 7694,
    kLibRawShort = 2560,
    kLibPackBitsShort = 6656,
    kLibFaxShort = 3584,
    kLibFaxBits = 3585,
    kLibFaxMemory = 3586,
    kLibFaxCode = 3589,
    kLibLzwOption = 5632,
    kLibLzwPredictor = 5633,
    kLibLzwDecodeMemory = 5634,
    kLibLzwCorrupt = 5635,
    kLibLzwEncodeMemory = 5636,
    kLibWriteUnknown = 9728,
    kLibWriteNoMemory = 9729,
    kLibWriteShort = 9731,
};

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
    bool warningShown = false;
};

struct MessageRule {
    const char* text;  // lower-case piece of the library's message or module
    MessageId id;
};

// The library's reports, told apart by their text. The first rule whose text
// occurs in "module: message" wins, so the narrow ones come first.
constexpr MessageRule kOpenRules[] = {
    {"cannot read tiff header", kLibCannotReadHeader},
    {"error writing tiff header", kLibCannotWriteHeader},
    {"bad magic number", kLibBadHeaderId},
    {"bad version number", kLibBadVersion},
    {"bigtiff", kLibBadVersion},
    {"memory", kLibOpenNoMemory},
    {"cannot open", kLibCannotOpen},
};

constexpr MessageRule kRules[] = {
    {"above the", kLibDirNoMemory},  // the open options' allocation bound
    {"beyond the", kLibDirNoMemory},
    {"seek error accessing tiff directory", kLibDirSeek},
    {"directory count", kLibDirCount},
    {"to read tiff directory", kLibDirNoMemory},
    {"can not read tiff directory", kLibDirRead},
    {"cannot read tiff directory", kLibDirRead},
    {"incompatible type", kLibDirBadType},
    {"bad data type", kLibDirBadType},
    {"wrong data type", kLibDirBadType},
    {"missing required", kLibDirMissingField},
    {"denominator", kLibDirBadRational},
    {"different values per sample", kLibDirPerSample},
    {"incorrect count", kLibDirCount2},
    {"incorrect value", kLibIllegalValue},
    {"bad value", kLibIllegalValue},
    {"samples/pixel", kLibSamplesPerPixel},
    {"samplesperpixel", kLibSamplesPerPixel},
    {"internal error, unknown tag", kLibUnknownTag},
    {"unknown tag", kLibUnknownField},
    {"unknown field", kLibUnknownField},
    {"cannot modify tag", kLibCannotSetTag},
    {"not supported by codec", kLibCannotSetTag},
    {"not configured", kLibUnknownCompression},
    {"not implemented", kLibUnknownCompression},
    {"compression scheme", kLibUnknownCompression},
    {"predictor", kLibLzwPredictor},
    {"integer overflow", kLibScanlineOverflow},
    {"scanline size", kLibScanlineOverflow},
    {"fax3decode", 0},  // told apart below by the message
    {"fax4decode", 0},
    {"fax3decoderle", 0},
    {"dumpmodedecode", kLibRawShort},
    {"packbitsdecode", kLibPackBitsShort},
    {"lzwdecode", kLibLzwCorrupt},
    {"lzwpreencode", kLibLzwEncodeMemory},
    {"lzwsetupencode", kLibLzwEncodeMemory},
    {"lzwsetupdecode", kLibLzwDecodeMemory},
    {"lzw compression is not supported", kLibLzwOption},
    {"sample out of range", kLibSampleRange},
    {"row out of range", kLibStripRange},
    {"strip out of range", kLibStripRange},
    {"seek error", kLibStripSeek},
    {"read error", kLibStripShort},
    {"tiled image", kLibStripLoad},
    {"error writing directory link", kLibLinkWrite},
    {"directory link", kLibLinkRead},
    {"error writing tiff header", kLibLinkHeader},
    {"before directory write", kLibBeforeDirWrite},
    {"error writing data for field", kLibDirWriteData},
    {"error writing directory", kLibDirWrite},
    {"tiffwritedirectory", kLibDirWrite},
    {"write error", kLibWriteShort},
    {"maximum tiff file size", kLibWriteShort},
    {"tiffappendtostrip", kLibWriteShort},
};

MessageId faxMessage(const std::string& text) {
    if (text.find("premature eof") != std::string::npos || text.find("eof") != std::string::npos)
        return kLibFaxShort;
    if (text.find("memory") != std::string::npos || text.find("no space") != std::string::npos) return kLibFaxMemory;
    if (text.find("bits/sample") != std::string::npos) return kLibFaxBits;
    return kLibFaxCode;
}

MessageId libMessageId(const LibContext& ctx, const std::string& module, const std::string& message) {
    std::string text = module + ": " + message;
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ctx.opening)
        for (const MessageRule& r : kOpenRules)
            if (text.find(r.text) != std::string::npos) return r.id;
    if (text.find("bits/sample must be 1") != std::string::npos) return kLibFaxBits;
    for (const MessageRule& r : kRules)
        if (text.find(r.text) != std::string::npos) return r.id ? r.id : faxMessage(text);
    const bool memory = text.find("memory") != std::string::npos || text.find("no space") != std::string::npos;
    if (ctx.writing) return memory ? kLibWriteNoMemory : kLibWriteUnknown;
    if (text.find("fax") != std::string::npos) return faxMessage(text);
    if (text.find("lzw") != std::string::npos) return memory ? kLibLzwDecodeMemory : kLibLzwCorrupt;
    if (memory) return text.find("strip") != std::string::npos ? kLibStripNoMemory : kLibDirNoMemory;
    if (text.find("strip") != std::string::npos || text.find("scanline") != std::string::npos) return kLibStripFill;
    return kLibDirData;
}

std::string formatLibText(const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    return buf;
}

// The library's failures are shown straight in a box of their own (not
// through the error reporter, so a running batch is not asked about them);
// only the first of one file is shown, as the later ones follow from it.
void showLibraryBox(MessageId id) {
    MessageBox box;
    box.text = ERR_MessageText(id);
    box.buttons = MsgButtons::Ok;
    UI_Service().messageBox(box);
}

int libError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* ctx = static_cast<LibContext*>(user);
    std::string message = formatLibText(fmt, ap);
    if (ctx && !ctx->errorShown) {
        ctx->errorShown = true;
        showLibraryBox(libMessageId(*ctx, module ? module : "", message));
    }
    return 1;
}

// Warnings are the library's own words, shown once per file.
int libWarning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* ctx = static_cast<LibContext*>(user);
    std::string message = formatLibText(fmt, ap);
    if (ctx && !ctx->warningShown) {
        ctx->warningShown = true;
        MessageBox box;
        box.text = message;
        box.icon = MsgIcon::Information;
        box.buttons = MsgButtons::Ok;
        UI_Service().messageBox(box);
    }
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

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

// The library writes through the output file's stream.
tmsize_t fileRead(thandle_t h, void* buf, tmsize_t n) {
    return n <= 0 ? 0 : tmsize_t(std::fread(buf, 1, std::size_t(n), static_cast<FILE*>(h)));
}
tmsize_t fileWrite(thandle_t h, void* buf, tmsize_t n) {
    return n <= 0 ? 0 : tmsize_t(std::fwrite(buf, 1, std::size_t(n), static_cast<FILE*>(h)));
}
toff_t fileSeek(thandle_t h, toff_t off, int whence) {
    FILE* fp = static_cast<FILE*>(h);
    if (off > toff_t(INT64_MAX) || fseeko(fp, off_t(off), whence) != 0) return toff_t(-1);
    return toff_t(ftello(fp));
}
int fileClose(thandle_t) { return 0; }  // the output file closes itself when committed
toff_t fileSize(thandle_t h) {
    FILE* fp = static_cast<FILE*>(h);
    std::fflush(fp);
    struct stat st;
    return fstat(fileno(fp), &st) == 0 ? toff_t(st.st_size) : 0;
}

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

void reportOwn(MessageId id) {
    if (id >= kMsgFmtCannotWrite && id <= kMsgFmtNotRaster) FMT_ReportError(id, kFmtTif);
    else ERR_Report(kErrError, id);
}

// The library failed; when it said nothing itself, the nearest kind is shown.
Failure libraryFailed(LibContext& ctx, MessageId nearest) {
    if (!ctx.errorShown) {
        ctx.errorShown = true;
        showLibraryBox(nearest);
    }
    return fail(0);
}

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
    LDI_SetWord(kLdiBitsPerPixel, 8);
    LDI_SetWord(kLdiType, kLdiTypeRaster);
    LDI_SetWord(kLdiPlanes, 3);
    LDI_SetWord(kLdiCompressed, comp != COMPRESSION_NONE ? 1 : 0);
    LDI_SetWord(kLdiVersion, 5);
    LDI_SetWord(kLdiGray, photometric <= PHOTOMETRIC_MINISBLACK ? 1 : 0);
    DibHeader info;
    DIB_InitHeader(info, std::int32_t(w), std::int32_t(h), 24, std::uint32_t(DIB_RowBytes(w, 24)), 0);
    LDI_SetSteps(0, 2);
    std::vector<std::uint32_t> raster;
    try {
        raster.resize(std::size_t(pixels));
    } catch (const std::bad_alloc&) {
        return fail(kMsgFmtNoMemory);
    }
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
        return libraryFailed(ctx, kLibStripFill);
    LDI_Progress(1);
    Result<Dib> made = DIB_Create(w, h, 24, 0);
    if (!made) return fail(kMsgFmtNoMemory);
    Dib dib = made.take();
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t* s = raster.data() + std::size_t(y) * w;
        std::uint8_t* d = dib.topRow(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            d[3 * x] = std::uint8_t(TIFFGetB(s[x]));
            d[3 * x + 1] = std::uint8_t(TIFFGetG(s[x]));
            d[3 * x + 2] = std::uint8_t(TIFFGetR(s[x]));
        }
    }
    LDI_Progress(2);
    return dib;
}

// Rewrites the strip byte counts of an uncompressed file from the image's
// geometry, for files whose writer stored wrong ones.
void repairStrips(TIFF* tif) {
    std::uint16_t comp = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    if (comp != COMPRESSION_NONE) {
        ERR_Report(kErrWarning, kMsgDycam);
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

Result<Dib> readTiff(TIFF* tif, LibContext& ctx, std::span<const std::uint8_t> file, bool repair) {
    if (!TIFFSetDirectory(tif, 0)) return libraryFailed(ctx, kLibSetDirectory);
    if (repair) repairStrips(tif);
    const FirstDirectory dir(file);

    std::uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, comp = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);

    // The interpretation the file states; when it states none (the library
    // would guess one of its own), the program derives it.
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t stated = 0;
    const bool classic = file.size() >= 4 && (file[2] | file[3]) == 42;
    if ((!classic || dir.has(TIFFTAG_PHOTOMETRIC)) && TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &stated)) {
        photometric = stated;
    } else {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (spp != 1) photometric = PHOTOMETRIC_RGB;
        else if (bps != 1 && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) photometric = PHOTOMETRIC_PALETTE;
        else photometric = PHOTOMETRIC_MINISBLACK;
    }

    const std::uint32_t pixelBits = std::uint32_t(bps) * spp;
    // The program's own verdict on the file: 0 when one of its layouts
    // covers it, else the message that refuses it.
    MessageId refusal = 0;
    if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) refusal = kMsgFmtUnsupported;
    else if (pixelBits != 1 && pixelBits != 2 && pixelBits != 4 && pixelBits != 8 && pixelBits != 16 &&
             pixelBits != 24 && pixelBits != 32)
        refusal = kMsgFmtUnsupported;
    else if (photometric == PHOTOMETRIC_SEPARATED && (pixelBits != 32 || planar == PLANARCONFIG_SEPARATE))
        refusal = kMsgUnsupportedCmyk;
    else if (photometric > PHOTOMETRIC_PALETTE && photometric != PHOTOMETRIC_SEPARATED)
        refusal = kMsgUnknownPhotometric;
    // Files those layouts would take but misread: an alpha sample beside the
    // colors (except in the 16-bit layout, which takes any two bytes as one
    // 5-5-5 pixel), wide samples, tiles and JPEG data.
    const bool misread = TIFFIsTiled(tif) || comp == COMPRESSION_JPEG || comp == COMPRESSION_OJPEG ||
                         (bps == 16 && spp != 1) ||
                         (extraCount > 0 && pixelBits != 16 && photometric != PHOTOMETRIC_SEPARATED) ||
                         (planar == PLANARCONFIG_SEPARATE && spp > 1 && pixelBits != 24);
    if (refusal != 0 || misread) {
        char why[1024] = {};
        if (TIFFRGBAImageOK(tif, why)) return readRgba(tif, ctx, file.size(), photometric);
        // What the RGBA interface cannot read either is read by the
        // program's layouts where they take it, and refused where not.
        if (refusal != 0) return fail(refusal);
    }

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
    if (total > plausibleBytes(file.size())) return fail(kMsgFmtDamagedCannotLoad);

    const tmsize_t scan = TIFFScanlineSize(tif);
    if (scan <= 0) return libraryFailed(ctx, kLibScanlineOverflow);
    // A row of samples is never longer than 4 bytes a pixel.
    if (std::uint64_t(scan) > std::uint64_t(w) * 4 + 16) return fail(kMsgFmtDamagedCannotLoad);
    std::vector<std::uint8_t> line;
    try {
        line.assign(std::size_t(scan) + 16, 0);
    } catch (const std::bad_alloc&) {
        return fail(kMsgNoMemoryToLoad);
    }
    LDI_SetWord(kLdiBitsPerPixel, bps);
    LDI_SetWord(kLdiType, kLdiTypeRaster);
    DibHeader info;
    DIB_InitHeader(info, std::int32_t(w), std::int32_t(h), dibBits, std::uint32_t(rowBytes), n);

    Palette pal;
    if (n > 0) {
        Result<Palette> p = buildPalette(tif, dir, photometric, n);
        if (!p) return fail(p.error());
        pal = p.take();
    }
    LDI_SetWord(kLdiGray, photometric <= PHOTOMETRIC_MINISBLACK ? 1 : 0);

    Result<Dib> made = DIB_Create(w, h, dibBits, n);
    if (!made) return fail(kMsgFmtNoMemory);
    Dib dib = made.take();
    if (n > 0) applyPalette(dib, pal);

    LDI_SetWord(kLdiPlanes, spp);
    LDI_SetWord(kLdiCompressed, comp != COMPRESSION_NONE ? 1 : 0);
    LDI_SetWord(kLdiVersion, 5);
    const std::uint32_t passes = pixelBits == 24 && planar == PLANARCONFIG_SEPARATE ? 3 : 1;
    LDI_SetSteps(0, int(std::min<std::uint64_t>(std::uint64_t(h) * passes, 0x7FFF)));

    const std::size_t have = std::size_t(scan);
    const std::size_t fit = std::min<std::size_t>(have, dib.rowBytes());
    const std::uint8_t* s = line.data();
    std::uint8_t cmyk[511];
    for (int i = 0; i < 511; ++i) cmyk[i] = std::uint8_t(i < 255 ? 255 - i : 0);
    for (std::uint32_t u = 0; u < passes; ++u) {
        for (std::uint32_t v = 0; v < h; ++v) {
            if (v % 16 == 1 || v == h - 1) LDI_Progress(int(std::min<std::uint64_t>(std::uint64_t(u) * h + v + 1, 0x7FFF)));
            if (TIFFReadScanline(tif, line.data(), v, std::uint16_t(u)) < 0) return libraryFailed(ctx, kLibStripFill);
            std::uint8_t* d = dib.row(h - 1 - v);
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
                        d[3 * x + 2] = cmyk[p[0] + p[3]];
                        d[3 * x + 1] = cmyk[p[1] + p[3]];
                        d[3 * x] = cmyk[p[2] + p[3]];
                    } else {
                        d[3 * x + 2] = p[1];
                        d[3 * x + 1] = p[2];
                        d[3 * x] = p[3];
                    }
                }
            } else if (pixelBits == 24) {
                const std::size_t k = std::min<std::size_t>(have / 3, w);
                for (std::size_t x = 0; x < k; ++x) {
                    d[3 * x] = s[3 * x + 2];
                    d[3 * x + 1] = s[3 * x + 1];
                    d[3 * x + 2] = s[3 * x];
                }
            } else if (pixelBits == 2) {
                const std::size_t k = std::min<std::size_t>(have * 4, w);
                std::memset(d, 0, dib.rowBytes());
                for (std::size_t x = 0; x < k; ++x) {
                    std::uint8_t p = (s[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                    d[x >> 1] |= std::uint8_t(x & 1 ? p : p << 4);
                }
            } else {
                std::memcpy(d, s, fit);
            }
        }
    }
    return dib;
}

int loadTiff(const char* path, Dib* phDib, bool repair) {
    *phDib = Dib();
    LibContext ctx;
    InputFile file;
    if (!file.open(path)) {
        showLibraryBox(kLibCannotOpen);
        return 0;
    }
    auto opts = makeOptions(ctx);
    if (!opts) {
        ERR_Report(kErrError, kMsgNoMemoryToLoad);
        return 0;
    }
    MemSource src{file.bytes()};
    TiffPtr tif(TIFFClientOpenExt(path, "r", &src, memRead, memWrite, memSeek, memClose, memSize, noMap, noUnmap,
                                  opts.get()));
    ctx.opening = false;
    if (!tif) {
        if (!ctx.errorShown) showLibraryBox(kLibCannotReadHeader);
        return 0;
    }
    Result<Dib> r = readTiff(tif.get(), ctx, file.bytes(), repair);
    if (!r) {
        if (r.error() != 0) reportOwn(r.error());
        return 0;
    }
    *phDib = r.take();
    return 1;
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

}  // namespace

int TIF_Load(const char* path, Dib* phDib) { return loadTiff(path, phDib, false); }

int TIF_LoadRepair(const char* path, Dib* phDib) { return loadTiff(path, phDib, true); }

int TIF_Save(const char* path, const Dib& dib, int, int compressed, int bitDepth) {
    if (!DIB_Validate(dib.span())) {
        ERR_Report(kErrError, kMsgCannotWriteFile);
        return 0;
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
    OutputFile out;
    auto opts = makeOptions(ctx);
    TiffPtr tif;
    if (opts && out.open(path))
        tif.reset(TIFFClientOpenExt(path, "w", out.stream(), fileRead, fileWrite, fileSeek, fileClose, fileSize,
                                    noMap, noUnmap, opts.get()));
    ctx.opening = false;
    if (!tif) {
        ERR_Report(kErrError, kMsgCannotOpenOutput);
        return 0;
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
    const std::uint16_t comp = compressed ? chosenCompression(layout, bps * spp) : COMPRESSION_NONE;
    TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
    // A strip of about 14 KB; at least one row, as rows of a wide image are
    // longer than that on their own. Group 4 codes the image as one strip.
    const std::uint64_t r = (std::uint64_t(spp) * bps * w + 31) / 32 * 4;
    const std::uint32_t rps = comp == COMPRESSION_CCITTFAX4 ? 0xFFFFFFFFu
                                                            : std::uint32_t(std::max<std::uint64_t>(1, 14336 / r));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);

    const tmsize_t scan = TIFFScanlineSize(t);
    if (scan <= 0) {
        libraryFailed(ctx, kLibScanlineOverflow);
        return 0;
    }
    std::vector<std::uint8_t> buf(std::max<std::size_t>(std::size_t(scan), dib.rowBytes()) + 16, 0);
    for (std::uint32_t i = 0; i < h; ++i) {
        const std::uint8_t* s = dib.topRow(i);
        std::uint8_t* d = buf.data();
        if (layout == 16) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* p = s + 3 * x;
                std::uint16_t v = std::uint16_t(((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3));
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
            std::memcpy(d, s, dib.rowBytes());
        }
        if (TIFFWriteScanline(t, d, i, 0) < 0) {
            libraryFailed(ctx, kLibWriteShort);
            return 0;
        }
    }
    // The directory is written here; a failure to write it is a failed save.
    if (!TIFFFlush(t)) {
        libraryFailed(ctx, kLibDirWrite);
        return 0;
    }
    tif.reset();
    if (!out.commit()) {
        ERR_Report(kErrError, kMsgCannotWriteFile);
        return 0;
    }
    return 1;
}

}  // namespace hm
