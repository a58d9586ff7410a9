#include "formats/registry.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "codecs/bmp.h"
#include "codecs/ceg.h"
#include "codecs/clp.h"
#include "codecs/cvp.h"
#include "codecs/eps.h"
#include "codecs/genhex.h"
#include "codecs/gif.h"
#include "codecs/iff.h"
#include "codecs/img.h"
#include "codecs/paint.h"
#include "codecs/pcx.h"
#include "codecs/png.h"
#include "codecs/pnm.h"
#include "codecs/sgi.h"
#include "codecs/sunras.h"
#include "codecs/svw.h"
#include "codecs/tga.h"
#include "codecs/tiff.h"
#include "codecs/wmf.h"
#include "codecs/wpg.h"
#include "formats/detect.h"
#include "formats/loadinfo.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace hm {

namespace {

struct BuiltinRow {
    const char* extension;
    MessageId description;
    std::uint16_t kind;
    ReadFn load;
    WriteFn save;
    CheckFn validate;
    std::array<std::uint8_t, 6> options;
    std::uint32_t formatId;
};

// The "*" row: detection by name picks the row that reads the file.
Result<Dib> readAll(std::span<const std::uint8_t>, LoadContext&) { return fail(0); }

// The built-in formats, in the order that detection by name tries them.
// Rows whose codec is not part of the program yet hold the markers.
const BuiltinRow kBuiltinRows[kFmtBuiltinCount] = {
    {"*", kMsgFormatAll, 1, readAll, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 3},
    {"BIT", kMsgFormatBit, 1, BIT_Read, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 10},
    {"BMP", kMsgFormatBmp, 1, BMP_Read, BMP_Write, nullptr, {3, 1, 1, 0, 1, 0}, 9},
    {"BMP", kMsgFormatBmpOs2, 1, BMP_Read, BMP_WriteOs2, nullptr, {3, 1, 1, 0, 1, 0}, 71},
    {"CE", kMsgFormatCe, 1, IFF_Read, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 15},
    {"CEB", kMsgFormatCeb, 1, CEB_Read, CEB_Write, nullptr, {1, 1, 1, 1, 0, 0}, 16},
    {"CEG", kMsgFormatCeg, 1, CEG_Read, CEG_Write, nullptr, {1, 1, 1, 1, 0, 0}, 17},
    {"CLP", kMsgFormatClp, 1, CLP_Read, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 22},
    {"CUT", kMsgFormatCut, 1, CUT_Read, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 26},
    {"CVP", kMsgFormatCvp, 1, CVP_Read, CVP_Write, nullptr, {0, 0, 0, 0, 1, 0}, 27},
    {"DIB", kMsgFormatDib, 1, BMP_Read, BMP_Write, nullptr, {7, 5, 5, 0, 1, 0}, 31},
    {"EPS", kMsgFormatEps, 1, EPS_Read, EPS_Write, nullptr, {3, 3, 3, 0, 3, 0}, 38},
    {"GEN", kMsgFormatGen, 1, GEN_Read, GEN_Write, nullptr, {0, 0, 0, 0, 3, 0}, 46},
    {"GIF", kMsgFormatGif, 1, GIF_Read, GIF_Write, nullptr, {9, 9, 9, 0, 0, 0}, 47},
    {"HEX", kMsgFormatHex, 1, HEX_Read, HEX_Write, nullptr, {2, 3, 3, 0, 3, 0}, 52},
    {"IFF", kMsgFormatIff, 1, IFF_Read, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 55},
    {"IMG", kMsgFormatImgAurora, 1, DT_Read, DT_WriteAurora, DT_Check, {0, 0, 0, 0, 1, 0}, 7},
    {"IMG", kMsgFormatImgIris, 1, DT_Read, DT_WriteIris, DT_Check, {0, 0, 2, 0, 0, 0}, 34},
    {"IMG", kMsgFormatImgGem, 1, GEM_Read, nullptr, GEM_Check, {0, 0, 0, 0, 0, 0}, 58},
    {"LBM", kMsgFormatLbm, 1, IFF_Read, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 61},
    {"MCP", kMsgFormatMcp, 1, MCP_Read, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 65},
    {"MSP", kMsgFormatMsp, 1, MSP_Read, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 70},
    {"PCC", kMsgFormatPcc, 1, PCX_Read, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 78},
    {"PCX", kMsgFormatPcx, 1, PCX_Read, PCX_Write, nullptr, {10, 11, 11, 0, 11, 0}, 81},
    {"RAS", kMsgFormatRas, 1, SUN_Read, SUN_Write, nullptr, {2, 0, 3, 0, 3, 0}, 94},
    {"RGB", kMsgFormatRgb, 1, SGI_Read, SGI_Write, nullptr, {0, 0, 2, 0, 1, 0}, 98},
    {"RLE", kMsgFormatRle, 1, BMP_Read, BMP_Write, nullptr, {11, 11, 11, 0, 0, 0}, 101},
    {"SVW", kMsgFormatSvw, 1, SVW_Read, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 111},
    {"TGA", kMsgFormatTga, 1, TGA_Read, TGA_Write, nullptr, {0, 0, 7, 5, 5, 5}, 112},
    {"TIF", kMsgFormatTif, 1, TIF_Read, TIF_Write, nullptr, {5, 7, 7, 7, 7, 7}, 113},
    {"WMF", kMsgFormatWmf, 2, WMF_Read, nullptr, nullptr, {0, 0, 0, 0, 0, 0}, 118},
    {"WPG", kMsgFormatWpg, 1, WPG_Read, WPG_Write, nullptr, {11, 11, 11, 0, 0, 0}, 119},
};

// PNG and netpbm, after the built-in rows. One reader serves every netpbm
// row (it reads any of the kinds); each writer writes its own kind, the PNM
// row the one that fits the image.
const BuiltinRow kExchangeRows[int(kFmtExchangeEnd) - int(kFmtBuiltinCount)] = {
    {"PNG", kMsgFormatPng, 1, PNG_Read, PNG_Write, nullptr, {11, 11, 11, 9, 9, 9}, 201},
    {"PNM", kMsgFormatPnm, 1, PNM_Read, PNM_Write, nullptr, {3, 3, 3, 1, 1, 1}, 202},
    {"PBM", kMsgFormatPbm, 1, PNM_Read, PBM_Write, nullptr, {2, 0, 0, 0, 0, 0}, 203},
    {"PGM", kMsgFormatPgm, 1, PNM_Read, PGM_Write, nullptr, {2, 2, 2, 0, 0, 0}, 204},
    {"PPM", kMsgFormatPpm, 1, PNM_Read, PPM_Write, nullptr, {1, 1, 1, 1, 1, 1}, 205},
    {"PAM", kMsgFormatPam, 1, PNM_Read, PAM_Write, nullptr, {3, 3, 3, 1, 1, 1}, 206},
};

// The rows: built once at start-up (and by the add-on library as it
// registers its plugins before any load), read by every load and save after.
std::vector<FormatEntry> g_rows;
// The dialogs' remembered choice (see FMT_SetLoadFormat).
std::atomic<int> g_loadFormat{kFmtDib};
std::atomic<int> g_saveFormat{kFmtDib};
// Installed by the add-on layer at start-up.
DllDispatch g_dll;

bool valid(int i) { return i >= 0 && i < int(g_rows.size()); }

std::string upper(std::string s) { return TXT_Upper(std::move(s)); }

}  // namespace

int FMT_NoLoad(const char*, Dib* out) {
    if (out) *out = Dib();
    return 0;
}
int FMT_NoSave(const char*, const Dib&, int, int, int) { return 0; }
int FMT_DllLoad(const char*, Dib* out) {
    if (out) *out = Dib();
    return 0;
}
int FMT_DllSave(const char*, const Dib&, int, int, int) { return 0; }
int FMT_AlwaysValid(const char*) { return 1; }

int FMT_DepthSlot(int bitDepth) {
    switch (bitDepth) {
        case 1: return 0;
        case 4: return 1;
        case 8: return 2;
        case 16: return 3;
        case 24: return 4;
        case 32: return 5;
        default: return -1;
    }
}

namespace {

std::mutex g_initLock;
std::atomic<bool> g_built{false};

}  // namespace

void FMT_Init() {
    if (g_built.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(g_initLock);
    if (!g_rows.empty()) return;
    for (const BuiltinRow& r : kBuiltinRows) {
        std::string desc = STR_Load(r.description);
        if (desc.size() > 255) desc.resize(255);
        const int i = FMT_Register(r.kind, r.extension, desc, nullptr, nullptr, nullptr, r.options.data(), nullptr,
                                   r.formatId);
        FormatEntry& e = g_rows[std::size_t(i)];
        e.read = r.load;
        e.write = r.save;
        e.check = r.validate;
    }
    for (const BuiltinRow& r : kExchangeRows) {
        const int i = FMT_Register(r.kind, r.extension, STR_Load(r.description), nullptr, nullptr, nullptr,
                                   r.options.data(), nullptr, r.formatId);
        FormatEntry& e = g_rows[std::size_t(i)];
        e.read = r.load;
        e.write = r.save;
        e.check = r.validate;
    }
    g_loadFormat = kFmtDib;
    g_saveFormat = kFmtDib;
    g_built.store(true, std::memory_order_release);
}

void FMT_Free() {
    std::lock_guard<std::mutex> lock(g_initLock);
    g_built.store(false, std::memory_order_release);
    g_rows.clear();
}

int FMT_Register(std::uint16_t kind, const std::string& extension, const std::string& description, LoadProc load,
                 SaveProc save, ValidateProc validate, const std::uint8_t* saveOptions, const std::string* dllFile,
                 std::uint32_t formatId) {
    FormatEntry e;
    e.index = std::int16_t(g_rows.size());
    e.kind = kind;
    e.extension = upper(extension.substr(0, 5));
    e.description = description;
    e.loadProc = load ? load : FMT_NoLoad;
    e.saveProc = save ? save : FMT_NoSave;
    e.validateProc = validate ? validate : FMT_AlwaysValid;
    if (saveOptions) std::copy(saveOptions, saveOptions + 6, e.saveOptions.begin());
    if (dllFile) {
        // The plugin is looked up as an existing file; one that cannot be
        // found leaves the row without a usable path, and loading it fails.
        char* real = ::realpath(dllFile->c_str(), nullptr);
        e.dllPath = real ? std::string(real) : *dllFile;
        std::free(real);
    }
    e.formatId = formatId;
    g_rows.push_back(std::move(e));
    return int(g_rows.size()) - 1;
}

int FMT_Count() { return int(g_rows.size()); }
const FormatEntry* FMT_Entry(int i) { return valid(i) ? &g_rows[std::size_t(i)] : nullptr; }
std::string FMT_GetExtension(int i) { return valid(i) ? g_rows[std::size_t(i)].extension : std::string(); }
std::string FMT_GetDescription(int i) { return valid(i) ? g_rows[std::size_t(i)].description : std::string(); }
std::uint16_t FMT_GetKind(int i) { return valid(i) ? g_rows[std::size_t(i)].kind : 0; }

bool FMT_CanLoad(int i) {
    if (!valid(i)) return false;
    const FormatEntry& e = g_rows[std::size_t(i)];
    return e.read || (e.loadProc && e.loadProc != FMT_NoLoad);
}
bool FMT_CanSave(int i) {
    if (!valid(i)) return false;
    const FormatEntry& e = g_rows[std::size_t(i)];
    return e.write || (e.saveProc && e.saveProc != FMT_NoSave);
}
std::uint8_t FMT_SaveOptions(int i, int slot) {
    if (!valid(i) || slot < 0 || slot > 5) return 0;
    return g_rows[std::size_t(i)].saveOptions[std::size_t(slot)];
}
bool FMT_TestSaveOption(int i, int slot, std::uint8_t bits) { return (FMT_SaveOptions(i, slot) & bits) != 0; }
std::uint32_t FMT_GetFormatId(int i) { return valid(i) ? g_rows[std::size_t(i)].formatId : 0; }
std::optional<std::string> FMT_GetDllPath(int i) {
    return valid(i) ? g_rows[std::size_t(i)].dllPath : std::nullopt;
}

int FMT_FindByExtension(const std::string& text) {
    std::string u = upper(text);
    for (const FormatEntry& e : g_rows)
        if (e.extension == u) return e.index;
    return -1;
}

int FMT_FindSaveRow(const std::string& text) {
    // The row's own extension first, then the format's other names (.tiff).
    for (const std::string& u : {upper(text), FMT_CanonicalExtension(text)})
        for (const FormatEntry& e : g_rows)
            if (e.extension == u && FMT_CanSave(e.index)) return e.index;
    return -1;
}

int FMT_FindByFormatId(std::uint32_t id) {
    for (const FormatEntry& e : g_rows)
        if (e.formatId == id) return e.index;
    return -1;
}

namespace {

// Longer spellings of extensions that name no row themselves.
// Other extensions each format is known by.
const std::pair<const char*, const char*> kExtensionAliases[] = {
    {"JPEG", "JPG"}, {"JFIF", "JPG"}, {"JPE", "JPG"}, {"TIFF", "TIF"},
    {"MAC", "MCP"},  {"PNTG", "MCP"}, {"PNT", "MCP"},
    {"SUN", "RAS"},  {"SR", "RAS"},   {"IM1", "RAS"},  {"IM8", "RAS"}, {"IM24", "RAS"}, {"IM32", "RAS"},
    {"SGI", "RGB"},  {"BW", "RGB"},   {"RGBA", "RGB"}, {"INT", "RGB"}, {"INTA", "RGB"},
    {"ICB", "TGA"},  {"VDA", "TGA"},  {"VST", "TGA"},  {"TPIC", "TGA"},
    {"ILBM", "IFF"}, {"HAM", "IFF"},
    {"PS", "EPS"},   {"EPSF", "EPS"}, {"EPSI", "EPS"},
};

}  // namespace

std::string FMT_CanonicalExtension(const std::string& ext) {
    const std::string u = upper(ext);
    for (const auto& [alias, name] : kExtensionAliases)
        if (u == alias) return name;
    return u;
}

int FMT_FindByFileName(const std::string& path) {
    // The extension is what follows the last '.' of the file's own name. A
    // row whose extension equals it wins (so .CEG finds CEG, not the
    // two-letter CE row); then a row whose extension begins it (.TIFF finds
    // TIF before IFF, which it also contains); then any row whose extension
    // occurs in it. Within each rule rows are tried in order, and a row is
    // taken only when its validate procedure accepts the file.
    std::string base = FILE_BaseName(path);
    std::size_t dot = base.rfind('.');
    if (dot == std::string::npos) return -1;
    std::string ext = upper(base.substr(dot + 1));
    if (ext.empty()) return -1;
    for (const FormatEntry& e : g_rows)
        if (e.index != kFmtAll && e.extension == ext && FMT_Validate(e.index, path)) return e.index;
    for (const FormatEntry& e : g_rows)
        if (e.index != kFmtAll && e.extension != ext && ext.rfind(e.extension, 0) == 0 &&
            FMT_Validate(e.index, path))
            return e.index;
    for (const FormatEntry& e : g_rows)
        if (e.index != kFmtAll && ext.find(e.extension) != std::string::npos && ext.rfind(e.extension, 0) != 0 &&
            FMT_Validate(e.index, path))
            return e.index;
    for (const auto& [alias, name] : kExtensionAliases)
        if (ext == alias)
            for (const FormatEntry& e : g_rows)
                if (e.extension == name && FMT_Validate(e.index, path)) return e.index;
    return -1;
}

void FMT_SetLoadFormat(int i) {
    if (valid(i)) g_loadFormat = i;
}
int FMT_GetLoadFormat() { return g_loadFormat; }
void FMT_SetSaveFormat(int i) {
    if (valid(i)) g_saveFormat = i;
}
int FMT_GetSaveFormat() { return g_saveFormat; }

void FormatHost::report(const std::string&, const Message& m) { ERR_ReportMessage(m); }

bool FormatHost::ask(const LoadQuestion& q) {
    MessageBox box;
    if (q.caption) box.caption = STR_Load(q.caption);
    box.text = STR_Load(q.text);
    box.icon = q.exclamation ? MsgIcon::Exclamation : MsgIcon::Question;
    box.buttons = MsgButtons::YesNo;
    return UI_Service().messageBox(box) == MsgAnswer::Yes;
}

namespace {

// The file the wire procedures of a load feed (see LDI_Bind).
struct WireBinding {
    explicit WireBinding(LoadContext& ctx) : prev_(LDI_Bind(&ctx)) {}
    ~WireBinding() { LDI_Bind(prev_); }
    WireBinding(const WireBinding&) = delete;
    WireBinding& operator=(const WireBinding&) = delete;

private:
    LoadContext* prev_;
};

// A file of its own for bytes that a plugin, which reads only files, is to
// read; removed with its folder when done.
class SpoolFile {
public:
    explicit SpoolFile(std::span<const std::uint8_t> bytes) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/huemason-XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        dir_ = pattern;
        const std::string path = dir_ + "/embedded";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (std::fclose(f) == 0 && ok) path_ = path;
    }
    ~SpoolFile() {
        if (dir_.empty()) return;
        std::remove((dir_ + "/embedded").c_str());
        ::rmdir(dir_.c_str());
    }
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

}  // namespace

Result<Dib> FormatHost::readEmbedded(const std::string& extension, std::span<const std::uint8_t> bytes,
                                     std::vector<Message>& notes) {
    const int row = FMT_FindByExtension(extension);
    const FormatEntry* e = FMT_Entry(row);
    if (!e || !FMT_CanLoad(row)) return fail(kMsgCannotReadFormat, {upper(extension)});
    // The embedded picture's own record is not the file's: the caller keeps
    // what the outer header says.
    LoadContext inner(std::string(), nullptr);
    if (e->read) {
        Result<Dib> r = e->read(bytes, inner);
        for (Message& m : inner.notes) notes.push_back(std::move(m));
        if (!r) return withFormatName(r.failure(), upper(extension).c_str());
        return r;
    }
    // A plugin reports its own failures.
    SpoolFile spool(bytes);
    if (spool.path().empty()) return fail(kMsgNoMemoryToLoad);
    Dib dib;
    int ok = 0;
    {
        WireBinding bind(inner);
        if (e->dllPath) ok = g_dll.load ? g_dll.load(*e->dllPath, spool.path(), &dib) : 0;
        else if (e->loadProc && e->loadProc != FMT_NoLoad) ok = e->loadProc(spool.path().c_str(), &dib);
    }
    if (!ok || !dib) return fail(0);
    return dib;
}

FormatHost& FMT_DefaultHost() {
    static FormatHost host;
    return host;
}

Message FMT_FailureMessage(const Failure& f, int i, const std::string& path) {
    Message m;
    m.id = f.id;
    m.args = f.args;
    if (f.systemError != 0) {
        // The system refused the file: its own words say why.
        m.id = kMsgCannotWriteBecause;
        m.args = {FILE_BaseName(path), std::string(std::strerror(f.systemError))};
        return m;
    }
    if (MSG_IsFormatFamily(m.id) && m.args.empty()) m.args.push_back(MsgArg(upper(FMT_GetExtension(i))));
    return m;
}

namespace {

// A failure for a file the system would not open for reading.
Failure inputFailure(const std::string& path, int err) {
    if (err == ENOENT || err == ENOTDIR) return fail(kMsgFileDoesNotExist);
    Failure f = fail(kMsgCannotReadBecause, {FILE_BaseName(path), std::string(std::strerror(err))});
    return f;
}

int openError(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return errno ? errno : EIO;
}

void showAll(FormatHost& host, const std::string& path, std::vector<Message>& notes) {
    for (const Message& m : notes) host.report(path, m);
    notes.clear();
}

Result<Loaded> readRow(int row, const std::string& path, FormatHost& host) {
    const FormatEntry* e = FMT_Entry(row);
    if (!e) return fail(0);
    LoadContext ctx(path, &host);
    host.opened(ctx.record);
    Loaded out;
    out.row = row;
    auto finish = [&](Result<Dib> r) -> Result<Loaded> {
        showAll(host, path, ctx.notes);
        host.closed(ctx.record);
        if (!r) {
            if (r.error() != 0) host.report(path, FMT_FailureMessage(r.failure(), row, path));
            return r.failure();
        }
        if (ctx.readBy)
            for (const FormatEntry& other : g_rows)
                if (other.read == ctx.readBy) {
                    out.row = other.index;
                    break;
                }
        out.dib = r.take();
        out.record = std::move(ctx.record);
        return Result<Loaded>(std::move(out));
    };
    if (e->read) {
        InputFile file;
        if (!file.open(path)) {
            Result<Dib> r = inputFailure(path, openError(path));
            return finish(std::move(r));
        }
        return finish(e->read(file.bytes(), ctx));
    }
    // A row of the add-on interface: its procedures report their own failures
    // and feed the record through the wire.
    Dib dib;
    int ok = 0;
    {
        WireBinding bind(ctx);
        if (e->dllPath) ok = g_dll.load ? g_dll.load(*e->dllPath, path, &dib) : 0;
        else if (e->loadProc && e->loadProc != FMT_NoLoad) ok = e->loadProc(path.c_str(), &dib);
        else return finish(fail(kMsgCannotReadFormat, {upper(e->extension)}));
    }
    if (!ok || !dib) return finish(fail(0));
    return finish(std::move(dib));
}

}  // namespace

namespace {

// A host that holds back what a trial load would show, passing the load's
// progress and questions on, so that a reader that does not take the file
// says nothing when another one does.
class HeldHost : public FormatHost {
public:
    explicit HeldHost(FormatHost& real) : real_(real) {}
    void report(const std::string& path, const Message& m) override { held_.emplace_back(path, m); }
    bool ask(const LoadQuestion& q) override { return real_.ask(q); }
    void opened(const LoadRecord& r) override { real_.opened(r); }
    void ready(const LoadRecord& r) override { real_.ready(r); }
    void progress(const LoadRecord& r) override { real_.progress(r); }
    void busy(const LoadRecord& r) override { real_.busy(r); }
    void closed(const LoadRecord& r) override { real_.closed(r); }
    void release() {
        for (auto& [path, m] : held_) real_.report(path, m);
        held_.clear();
    }

private:
    FormatHost& real_;
    std::vector<std::pair<std::string, Message>> held_;
};

// The rows whose signature or header the file's bytes carry, most specific
// first; rows that share a reader come once.
// A row the bytes look like, and whether by a signature (else by a merely
// plausible header).
struct ContentRow {
    int row;
    bool magic;
};

std::vector<ContentRow> contentRowsOf(std::span<const std::uint8_t> bytes) {
    std::vector<ContentRow> rows;
    std::vector<ReadFn> seen;
    for (const ContentMatch& m : FMT_ContentCandidates(bytes)) {
        for (const FormatEntry& e : g_rows) {
            if (e.index == kFmtAll || e.extension != m.extension || !FMT_CanLoad(e.index)) continue;
            if (e.read && std::find(seen.begin(), seen.end(), e.read) != seen.end()) continue;
            if (e.check && !e.check(bytes)) continue;
            if (e.read) seen.push_back(e.read);
            rows.push_back(ContentRow{e.index, m.magic});
        }
    }
    return rows;
}

std::vector<ContentRow> contentRows(const std::string& path) {
    InputFile file;
    if (!file.open(path)) return {};
    return contentRowsOf(file.bytes());
}

}  // namespace

int FMT_FindByContent(std::span<const std::uint8_t> bytes) {
    const std::vector<ContentRow> rows = contentRowsOf(bytes);
    return rows.empty() ? -1 : rows.front().row;
}

namespace {

// Whether row `row` is among `rows` or reads as one of them.
bool sameReader(int row, const std::vector<ContentRow>& rows) {
    const FormatEntry* a = FMT_Entry(row);
    for (const ContentRow& c : rows) {
        const int r = c.row;
        const FormatEntry* b = FMT_Entry(r);
        if (r == row || (a && b && a->read && a->read == b->read)) return true;
    }
    return false;
}

}  // namespace

Result<Loaded> FMT_ReadFile(int row, const std::string& path, FormatHost* host, int* chosen) {
    FormatHost& h = host ? *host : FMT_DefaultHost();
    if (chosen) *chosen = row;
    if (!FMT_Entry(row)) return fail(0);
    // A row the caller chose reads the file or says why not.
    if (row != kFmtAll) return readRow(row, path, h);
    row = FMT_FindByFileName(path);
    if (chosen) *chosen = row;
    // The row the name finds reads the file, unless the file does not have
    // that format's signature: then, as for a name that finds no row, the
    // file's content decides. A file that does not open at all, or that
    // looks like the named format, keeps its failure.
    HeldHost named(h);
    std::optional<Result<Loaded>> first;
    std::vector<ContentRow> byContent;
    if (row >= 0) {
        first = readRow(row, path, named);
        if (*first || first->failure().systemError != 0 || first->error() == kMsgFileDoesNotExist ||
            sameReader(row, byContent = contentRows(path))) {
            named.release();
            return std::move(*first);
        }
    }
    // Detection by content: the rows whose signature (or, for a name that
    // finds no row, whose plausible header) the bytes carry, tried in turn;
    // the first that reads the file is the format, and the user is told.
    if (row < 0) byContent = contentRows(path);
    for (const ContentRow& c : byContent) {
        // A file the name named is tried by signatures only.
        if (row >= 0 && !c.magic) break;
        const int other = c.row;
        HeldHost trial(h);
        // Set while the row reads, for the windows that show the load.
        if (chosen) *chosen = other;
        Result<Loaded> r = readRow(other, path, trial);
        if (!r) continue;
        Message found;
        found.kind = Message::Kind::Warning;
        found.id = kMsgReadByContent;
        found.args = {MsgArg(FILE_BaseName(path)), MsgArg(upper(FMT_GetExtension(other)))};
        h.report(path, found);
        trial.release();
        return r;
    }
    if (chosen) *chosen = row;
    if (first) {
        named.release();
        return std::move(*first);
    }
    Message m;
    m.text = STR_Load(kMsgUnsupportedFileType) + "\n" + path + "\n" + STR_Load(kMsgCannotLoadSuffix);
    h.report(path, m);
    return fail(0);
}

Result<Loaded> FMT_ReadBytes(ReadFn read, std::span<const std::uint8_t> bytes, const std::string& name,
                             FormatHost* host) {
    FormatHost& h = host ? *host : FMT_DefaultHost();
    LoadContext ctx(name, &h);
    h.opened(ctx.record);
    Result<Dib> r = read(bytes, ctx);
    showAll(h, name, ctx.notes);
    h.closed(ctx.record);
    if (!r) {
        int row = -1;
        for (const FormatEntry& e : g_rows)
            if (e.read == read) {
                row = e.index;
                break;
            }
        if (r.error() != 0) h.report(name, FMT_FailureMessage(r.failure(), row, name));
        return r.failure();
    }
    Loaded out;
    out.dib = r.take();
    out.record = std::move(ctx.record);
    return Result<Loaded>(std::move(out));
}

Result<void> FMT_WriteFile(int row, const std::string& path, const Dib& dib, const SaveOptions& o, FormatHost* host) {
    FormatHost& h = host ? *host : FMT_DefaultHost();
    const FormatEntry* e = FMT_Entry(row);
    if (!e) return fail(0);
    if (e->write) {
        Result<void> r = e->write(path, dib, o);
        if (!r && r.error() != 0) h.report(path, FMT_FailureMessage(r.failure(), row, path));
        return r;
    }
    int ok = 0;
    if (e->dllPath) {
        std::string dll = *e->dllPath;
        // The JPEG reader and writer are two plugins in the same folder: a row
        // served by djpeg.so (any letter case) saves through cjpeg.so beside it.
        const std::size_t slash = dll.rfind('/');
        const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
        if (upper(dll.substr(nameAt)) == "DJPEG.SO") dll = dll.substr(0, nameAt) + "cjpeg.so";
        ok = g_dll.save ? g_dll.save(dll, path, dib, o.isColor, o.compressed, o.bitDepth) : 0;
    } else if (e->saveProc) {
        ok = e->saveProc(path.c_str(), dib, o.isColor, o.compressed, o.bitDepth);
    }
    if (!ok) return fail(0);
    return {};
}

int FMT_Load(const std::string& path, Dib* out) {
    *out = Dib();
    Result<Loaded> r = FMT_ReadFile(g_loadFormat, path);
    if (!r) return 0;
    *out = std::move(r->dib);
    return 1;
}

int FMT_LoadFile(const std::string& path, Dib* out) { return FMT_Load(path, out); }

int FMT_Save(const std::string& path, const Dib& dib, int isColor, int compressed, int bitDepth) {
    return FMT_WriteFile(g_saveFormat, path, dib, SaveOptions{isColor, compressed, bitDepth}) ? 1 : 0;
}

int FMT_Validate(int i, const std::string& path) {
    const FormatEntry* e = FMT_Entry(i);
    if (!e) return 0;
    if (e->dllPath) return g_dll.validate ? g_dll.validate(*e->dllPath, path) : 0;
    if (e->check) {
        InputFile file;
        if (!file.open(path)) return 0;
        return e->check(file.bytes()) ? 1 : 0;
    }
    return e->validateProc ? e->validateProc(path.c_str()) : 1;
}

void FMT_ReportError(MessageId id, int i) { ERR_Report(kErrError, id, upper(FMT_GetExtension(i))); }

void FMT_SetDllDispatch(const DllDispatch& d) { g_dll = d; }

}  // namespace hm
