#include "formats/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sys/stat.h>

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
#include "codecs/sgi.h"
#include "codecs/sunras.h"
#include "codecs/svw.h"
#include "codecs/tga.h"
#include "codecs/tiff.h"
#include "codecs/wmf.h"
#include "codecs/wpg.h"
#include "formats/loadinfo.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "platform/ui.h"

namespace hm {

namespace {

int loadAll(const char* path, Dib* phDib);

struct BuiltinRow {
    const char* extension;
    MessageId description;
    std::uint16_t kind;
    LoadProc load;
    SaveProc save;
    ValidateProc validate;
    std::array<std::uint8_t, 6> options;
    std::uint32_t formatId;
};

// The built-in formats, in the order that detection by name tries them.
// Rows whose codec is not part of the program yet hold the markers.
const BuiltinRow kBuiltinRows[kFmtBuiltinCount] = {
    {"*", 1024, 1, loadAll, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 3},
    {"BIT", 1025, 1, BIT_Load, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 10},
    {"BMP", 1026, 1, BMP_Load, BMP_Save, FMT_AlwaysValid, {3, 1, 1, 0, 1, 0}, 9},
    {"BMP", 1027, 1, BMP_Load, BMP_SaveOs2, FMT_AlwaysValid, {3, 1, 1, 0, 1, 0}, 71},
    {"CE", 1028, 1, IFF_Load, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 15},
    {"CEB", 1029, 1, CEB_Load, CEB_Save, FMT_AlwaysValid, {1, 1, 1, 1, 0, 0}, 16},
    {"CEG", 1030, 1, CEG_Load, CEG_Save, FMT_AlwaysValid, {1, 1, 1, 1, 0, 0}, 17},
    {"CLP", 1031, 1, CLP_Load, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 22},
    {"CUT", 1032, 1, CUT_Load, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 26},
    {"CVP", 1033, 1, CVP_Load, CVP_Save, FMT_AlwaysValid, {0, 0, 0, 0, 1, 0}, 27},
    {"DIB", 1034, 1, BMP_Load, BMP_Save, FMT_AlwaysValid, {7, 5, 5, 0, 1, 0}, 31},
    {"EPS", 1035, 1, FMT_NoLoad, EPS_Save, FMT_AlwaysValid, {3, 3, 3, 0, 3, 0}, 38},
    {"GEN", 1036, 1, GEN_Load, GEN_Save, FMT_AlwaysValid, {0, 0, 0, 0, 3, 0}, 46},
    {"GIF", 1037, 1, GIF_Load, GIF_Save, FMT_AlwaysValid, {9, 9, 9, 0, 0, 0}, 47},
    {"HEX", 1038, 1, HEX_Load, HEX_Save, FMT_AlwaysValid, {2, 3, 3, 0, 3, 0}, 52},
    {"IFF", 1039, 1, IFF_Load, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 55},
    {"IMG", 1040, 1, DT_Load, DT_SaveAurora, DT_Validate, {0, 0, 0, 0, 1, 0}, 7},
    {"IMG", 1041, 1, DT_Load, DT_SaveIris, DT_Validate, {0, 0, 2, 0, 0, 0}, 34},
    {"IMG", 1042, 1, GEM_Load, FMT_NoSave, GEM_Validate, {0, 0, 0, 0, 0, 0}, 58},
    {"LBM", 1043, 1, IFF_Load, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 61},
    {"MCP", 1044, 1, MCP_Load, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 65},
    {"MSP", 1045, 1, MSP_Load, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 70},
    {"PCC", 1046, 1, PCX_Load, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 78},
    {"PCX", 1047, 1, PCX_Load, PCX_Save, FMT_AlwaysValid, {10, 11, 11, 0, 11, 0}, 81},
    {"RAS", 1049, 1, SUN_Load, SUN_Save, FMT_AlwaysValid, {2, 0, 3, 0, 3, 0}, 94},
    {"RGB", 1051, 1, SGI_Load, SGI_Save, FMT_AlwaysValid, {0, 0, 2, 0, 1, 0}, 98},
    {"RLE", 1052, 1, BMP_Load, BMP_Save, FMT_AlwaysValid, {11, 11, 11, 0, 0, 0}, 101},
    {"SVW", 1053, 1, SVW_Load, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 111},
    {"TGA", 1054, 1, TGA_Load, TGA_Save, FMT_AlwaysValid, {0, 0, 7, 5, 5, 5}, 112},
    {"TIF", 1055, 1, TIF_Load, TIF_Save, FMT_AlwaysValid, {5, 7, 7, 7, 7, 7}, 113},
    {"WMF", 1056, 2, WMF_Load, FMT_NoSave, FMT_AlwaysValid, {0, 0, 0, 0, 0, 0}, 118},
    {"WPG", 1057, 1, WPG_Load, WPG_Save, FMT_AlwaysValid, {11, 11, 11, 0, 0, 0}, 119},
};

std::vector<FormatEntry> g_rows;
int g_loadFormat = kFmtDib;
int g_saveFormat = kFmtDib;
int g_detected = -1;
DllDispatch g_dll;

bool valid(int i) { return i >= 0 && i < int(g_rows.size()); }

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

int loadAll(const char* path, Dib* phDib) {
    *phDib = Dib();
    int row = FMT_FindByFileName(path);
    g_detected = row;
    if (row < 0) {
        MessageBox box;
        box.text = STR_Load(17664) + path + STR_Load(17665);
        box.buttons = MsgButtons::Ok;
        UI_Service().messageBox(box);
        return 0;
    }
    FMT_SetLoadFormat(row);
    int ok = FMT_Load(path, phDib);
    FMT_SetLoadFormat(kFmtAll);
    return ok;
}

}  // namespace

int FMT_NoLoad(const char*, Dib* phDib) {
    if (phDib) *phDib = Dib();
    return 0;
}
int FMT_NoSave(const char*, const Dib&, int, int, int) { return 0; }
int FMT_DllLoad(const char*, Dib* phDib) {
    if (phDib) *phDib = Dib();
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

void FMT_Init() {
    if (!g_rows.empty()) return;
    for (const BuiltinRow& r : kBuiltinRows) {
        std::string desc = STR_Load(r.description);
        if (desc.size() > 255) desc.resize(255);
        FMT_Register(r.kind, r.extension, desc, r.load, r.save, r.validate, r.options.data(), nullptr, r.formatId);
    }
    g_loadFormat = kFmtDib;
    g_saveFormat = kFmtDib;
    g_detected = -1;
}

void FMT_Free() {
    g_rows.clear();
    g_detected = -1;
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
    return valid(i) && g_rows[std::size_t(i)].loadProc && g_rows[std::size_t(i)].loadProc != FMT_NoLoad;
}
bool FMT_CanSave(int i) {
    return valid(i) && g_rows[std::size_t(i)].saveProc && g_rows[std::size_t(i)].saveProc != FMT_NoSave;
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

int FMT_FindByFormatId(std::uint32_t id) {
    for (const FormatEntry& e : g_rows)
        if (e.formatId == id) return e.index;
    return -1;
}

namespace {

// Longer spellings of extensions that name no row themselves.
const std::pair<const char*, const char*> kExtensionAliases[] = {{"JPEG", "JPG"}, {"JFIF", "JPG"}, {"TIFF", "TIF"}};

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
int FMT_GetDetectedFormat() { return g_detected; }

int FMT_Load(const std::string& path, Dib* phDib) {
    *phDib = Dib();
    const FormatEntry* e = FMT_Entry(g_loadFormat);
    if (!e) return 0;
    if (e->dllPath) return g_dll.load ? (g_dll.load(*e->dllPath, path, phDib) ? 1 : 0) : 0;
    return e->loadProc(path.c_str(), phDib) ? 1 : 0;
}

int FMT_LoadFile(const std::string& path, Dib* phDib) {
    LDI_Open(path);
    int ok = FMT_Load(path, phDib);
    LDI_Close();
    if (!ok) *phDib = Dib();
    return ok;
}

int FMT_Save(const std::string& path, const Dib& dib, int isColor, int compressed, int bitDepth) {
    const FormatEntry* e = FMT_Entry(g_saveFormat);
    if (!e) return 0;
    if (!e->dllPath) return e->saveProc(path.c_str(), dib, isColor, compressed, bitDepth) ? 1 : 0;
    std::string dll = *e->dllPath;
    // The JPEG reader and writer are two plugins in the same folder: a row
    // served by djpeg.so (any letter case) saves through cjpeg.so beside it.
    const std::size_t slash = dll.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    if (upper(dll.substr(nameAt)) == "DJPEG.SO") dll = dll.substr(0, nameAt) + "cjpeg.so";
    return g_dll.save ? (g_dll.save(dll, path, dib, isColor, compressed, bitDepth) ? 1 : 0) : 0;
}

int FMT_Validate(int i, const std::string& path) {
    const FormatEntry* e = FMT_Entry(i);
    if (!e) return 0;
    if (e->dllPath) return g_dll.validate ? g_dll.validate(*e->dllPath, path) : 0;
    return e->validateProc ? e->validateProc(path.c_str()) : 1;
}

void FMT_ReportError(MessageId id, int i) { ERR_Report(kErrError, id, upper(FMT_GetExtension(i))); }

void FMT_SetDllDispatch(const DllDispatch& d) { g_dll = d; }

}  // namespace hm
