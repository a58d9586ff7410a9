// The table of file formats and the load and save dispatch. Every format is a
// row with its extension, description, its reader, writer and check (or, for
// rows registered through the add-on interface, the procedures of that
// interface) and six save-option bytes; the open and save commands, the batch
// facility, capture and the command line pick a row and call the dispatch,
// never a codec directly. The dispatch reports what a load or save returns,
// once, to the host the caller gives, naming the file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "image/dib.h"
#include "platform/result.h"

namespace hm {

// The procedures of the add-on interface (rows registered at run time, format
// plugins): they take a file name, report their own failures and return 0 on
// failure. `LoadProc` reads `path` into `*out` (set to null first).
using LoadProc = int (*)(const char* path, Dib* out);
// Writes `dib` to `path`; must not change the DIB; reports its own failures.
using SaveProc = int (*)(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);
// Nonzero when the file may be read by this row.
using ValidateProc = int (*)(const char* path);

// Save-option bits of one depth class.
enum : std::uint8_t {
    kSaveColor = 0x01,       // Color images may be saved at this depth
    kSaveGray = 0x02,        // the format stores gray images at this depth
    kSaveCompressible = 0x04,
    kSaveCompressed = 0x08,  // the format always compresses
};

// Depth classes in the order of the save-option bytes.
enum class DepthClass : int { Mono = 0, Colors16 = 1, Colors256 = 2, Bits16 = 3, Bits24 = 4, Bits32 = 5 };
// The option slot of a bit depth (1, 4, 8, 16, 24, 32); -1 for anything else.
int FMT_DepthSlot(int bitDepth);

enum : std::uint16_t { kKindRaster = 1, kKindMetafile = 2 };

struct FormatEntry {
    std::int16_t index = 0;
    std::uint16_t kind = kKindRaster;
    std::string extension;    // upper case, no dot, at most 5 characters
    std::string description;
    ReadFn read = nullptr;    // a built-in row's codec (null: the procedures below)
    WriteFn write = nullptr;
    CheckFn check = nullptr;  // null: every file
    LoadProc loadProc = nullptr;
    SaveProc saveProc = nullptr;
    ValidateProc validateProc = nullptr;
    std::array<std::uint8_t, 6> saveOptions{};
    std::optional<std::string> dllPath;  // the plugin that serves this row
    std::uint32_t formatId = 0;
};

// The markers, recognised by identity.
int FMT_NoLoad(const char* path, Dib* out);
int FMT_NoSave(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);
int FMT_DllLoad(const char* path, Dib* out);
int FMT_DllSave(const char* path, const Dib& dib, int isColor, int compressed, int bitDepth);
int FMT_AlwaysValid(const char* path);

// Indices of the built-in rows.
enum : int {
    kFmtAll = 0, kFmtBit = 1, kFmtBmp = 2, kFmtOs2Bmp = 3, kFmtCe = 4, kFmtCeb = 5, kFmtCeg = 6, kFmtClp = 7,
    kFmtCut = 8, kFmtCvp = 9, kFmtDib = 10, kFmtEps = 11, kFmtGen = 12, kFmtGif = 13, kFmtHex = 14, kFmtIff = 15,
    kFmtImgAurora = 16, kFmtImgIris = 17, kFmtImgGem = 18, kFmtLbm = 19, kFmtMcp = 20, kFmtMsp = 21, kFmtPcc = 22,
    kFmtPcx = 23, kFmtRas = 24, kFmtRgb = 25, kFmtRle = 26, kFmtSvw = 27, kFmtTga = 28, kFmtTif = 29, kFmtWmf = 30,
    kFmtWpg = 31, kFmtBuiltinCount = 32,
};
// The formats today's tools exchange, registered right after the built-in
// rows (before any row of the add-on library).
enum : int { kFmtPng = 32, kFmtPnm = 33, kFmtPbm = 34, kFmtPgm = 35, kFmtPpm = 36, kFmtPam = 37, kFmtExchangeEnd = 38 };

// Builds the 32 built-in rows and the exchange rows after them (once, and
// safely from any thread; later calls do nothing). Rows are added only
// while the program starts.
void FMT_Init();
// Releases every row (the registry is built again by the next FMT_Init).
void FMT_Free();

int FMT_Register(std::uint16_t kind, const std::string& extension, const std::string& description, LoadProc load,
                 SaveProc save, ValidateProc validate, const std::uint8_t* saveOptions,
                 const std::string* dllFile, std::uint32_t formatId);

int FMT_Count();
const FormatEntry* FMT_Entry(int i);
std::string FMT_GetExtension(int i);
std::string FMT_GetDescription(int i);
std::uint16_t FMT_GetKind(int i);
bool FMT_CanLoad(int i);
bool FMT_CanSave(int i);
std::uint8_t FMT_SaveOptions(int i, int depthSlot);
bool FMT_TestSaveOption(int i, int depthSlot, std::uint8_t bits);
std::uint32_t FMT_GetFormatId(int i);
std::optional<std::string> FMT_GetDllPath(int i);

int FMT_FindByExtension(const std::string& text);
// The first row that can save files with extension `text` (any case), or -1.
int FMT_FindSaveRow(const std::string& text);
int FMT_FindByFormatId(std::uint32_t id);
// The row that reads `path`, judged by its file name and the rows' validate
// procedures, or -1.
int FMT_FindByFileName(const std::string& path);
// The row whose signature (or, failing any, plausible header) `bytes` carry,
// the most specific first, or -1: for data that has no name (standard input).
int FMT_FindByContent(std::span<const std::uint8_t> bytes);
// An extension in upper case, its longer spelling (TIFF, JPEG, JFIF) as the
// extension of the row that reads and writes it.
std::string FMT_CanonicalExtension(const std::string& ext);

// The load and save formats the open and save dialogs last chose: the
// viewer's remembered choice, kept with its settings. No load or save reads
// them; the dispatch below is given its row.
void FMT_SetLoadFormat(int i);
int FMT_GetLoadFormat();
void FMT_SetSaveFormat(int i);
int FMT_GetSaveFormat();

// Who a load or save reports to and asks: the front end that knows the user.
// The default shows messages through the UI service and asks its questions
// there; the command line, batch and the viewer give their own.
class FormatHost : public LoadListener {
public:
    // Shows `m`, a message about the file `path`.
    virtual void report(const std::string& path, const Message& m);
    bool ask(const LoadQuestion& q) override;
    // Through the row whose extension is `extension` (a plugin row reads the
    // bytes from a temporary file).
    Result<Dib> readEmbedded(const std::string& extension, std::span<const std::uint8_t> bytes,
                             std::vector<Message>& notes) override;
};
// A host with no state of its own (the UI service's), safe to share.
FormatHost& FMT_DefaultHost();

// A loaded file: the image, what its load found out, and the row that read
// it (for the "*" row the row detection chose).
struct Loaded {
    Dib dib;
    LoadRecord record;
    int row = -1;
};

// Loads `path` through row `row` (kFmtAll: the row its name and contents
// pick). Every message goes to `host` (null: the default), once; a failure
// has been reported when it returns.
// `chosen`, when given, is set to the row that read (or failed to read) it;
// while the load runs it holds the row reading the file at the time.
Result<Loaded> FMT_ReadFile(int row, const std::string& path, FormatHost* host = nullptr, int* chosen = nullptr);
// Saves `dib` to `path` through row `row`, reporting a failure to `host`.
Result<void> FMT_WriteFile(int row, const std::string& path, const Dib& dib, const SaveOptions& options,
                           FormatHost* host = nullptr);
// Runs one reader on bytes in memory (no file, no row), as the dispatch runs
// it: its messages go to `host` naming `name`.
Result<Loaded> FMT_ReadBytes(ReadFn read, std::span<const std::uint8_t> bytes, const std::string& name,
                             FormatHost* host = nullptr);

// The dispatch for a caller that holds no host: through the remembered load
// and save formats, reporting to the UI service. 1 on success.
int FMT_Load(const std::string& path, Dib* out);
int FMT_LoadFile(const std::string& path, Dib* out);
int FMT_Save(const std::string& path, const Dib& dib, int isColor, int compressed, int bitDepth);
int FMT_Validate(int i, const std::string& path);

// The message of a failure of row i with file `path` as the dispatch shows
// it: a per-format message names the row's upper-case extension, and a file
// the system refused gets the system's reason.
Message FMT_FailureMessage(const Failure& f, int i, const std::string& path);
// Shows message `id` with row i's upper-case extension as its argument.
void FMT_ReportError(MessageId id, int i);

// Plugin hooks, installed by the add-on layer: how a row served by a plugin
// loads, saves and validates. Without them such rows fail with no message.
struct DllDispatch {
    int (*load)(const std::string& dll, const std::string& path, Dib* out) = nullptr;
    int (*save)(const std::string& dll, const std::string& path, const Dib& dib, int isColor, int compressed,
                int bitDepth) = nullptr;
    int (*validate)(const std::string& dll, const std::string& path) = nullptr;
};
void FMT_SetDllDispatch(const DllDispatch& d);

}  // namespace hm
