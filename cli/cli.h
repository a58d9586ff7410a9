// Shared pieces of the huemason command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "formats/registry.h"
#include "image/dib.h"
#include "platform/progress.h"
#include "platform/ui.h"

namespace hm::cli {

enum : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// An image as the viewer would hold it right after opening a file.
struct OpenedImage {
    Dib dib;
    int formatIndex = -1;  // the row that read it (the detected row for "*")
    int bitDepth = 0;      // depth class: 1, 4, 8, 16, 24 or 32
    bool color = true;
    int compressed = 0;
    std::optional<std::string> creator;  // the load record's text, kept past the load
    LoadRecord record;                   // what the load found (its CEG DIB is `ceg`)
    Dib ceg;          // the CEG encoding of a CEG or CEB file (or of --colors ceg...)
    int cegMode = 0;
};

// The CEG mode named by a --colors value (ceg700, ceg2048, ceg7000,
// ceg700000), or 0.
int cegModeOf(const std::string& colors);
// Encodes the image for `mode` (dithered when `dither`) and replaces it by
// what a CEG display shows; false after a report.
bool toCeg(OpenedImage& img, int mode, bool dither);
// The encoding that saving in the CEG or CEB format writes: the image's own,
// or one made for its depth class (2 colors: 700, 16: 2,048, 256: 7,000,
// deeper: 700,000 colors), dithered when `dither`. False after a report.
bool cegForSave(OpenedImage& img, bool dither);

// Loads `path` through row `row` (0: detect by name) as the open command does.
// False after the reader (or detection) has reported why; `formatIndex` is
// then the row that failed. Messages name the file `shownAs` when given
// (standard input is "-").
bool openImage(const std::string& path, int row, OpenedImage& out, const std::string& shownAs = "");

// Finds a row by extension (first match, any case) or by its index; -1 if none.
int findRow(const std::string& text);

// The message service of the command: "huemason: FILE: text" on stderr.
class CliUi : public UiService {
public:
    MsgAnswer messageBox(const MessageBox& box) override;
    void setFile(std::string f) { file_ = std::move(f); }
    void setAnswerYes(bool yes) { yes_ = yes; }
    bool answerYes() const { return yes_; }
    int shown() const { return shown_; }

private:
    std::string file_;
    bool yes_ = true;
    int shown_ = 0;
};
CliUi& ui();

// The color options of convert.
struct ColorOptions {
    int depth = 0;        // --colors: the depth class asked for; 0: keep
    int cut = -1;         // --flat 0, --optimized 1; -1: the save_colorcut setting
    int dither = -1;      // --dither 1, --no-dither 0; -1: the save_dither setting
    int ditherType = -1;  // the TYPE of --dither; -1: the dither_type setting
    bool gray = false;    // --gray
    int palette = -1;     // --palette classic 0, best 1; -1: the palette_method setting
    bool encoded = false; // --colors ceg...: --dither went to the encoding
};
// Takes args[i] (and its value) when it is a color option: 1 taken, 0 not a
// color option, -1 wrong (why in `error`).
int parseColorOption(const std::vector<std::string>& args, std::size_t& i, ColorOptions& o, std::string& error);
// Why the options cannot go together, or "".
std::string checkColorOptions(const ColorOptions& o);
// Puts the dither type and palette method asked for into the settings.
void applyColorSettings(const ColorOptions& o);
// Applies the options to `img`, then, when format `row` cannot store the
// image's depth, makes the conversion Save As would (with a note on stderr).
// False after the failure has been reported.
bool convertColors(OpenedImage& img, const ColorOptions& o, int row, const std::string& out);

// Takes the value of --max-pixels: a number of pixels, with an optional K, M
// or G (thousands, millions, billions), kept as the pixel limit of this run
// (rounded up to whole millions, the unit of the max_megapixels setting).
// False when it is not such a number.
bool maxPixelsOption(const std::string& v);
#define HM_CLI_MAX_PIXELS_HELP \
    "  --max-pixels N      refuse images of more than N pixels (K, M, G: thousands,\n" \
    "                      millions, billions; default: the max_megapixels\n"  \
    "                      setting, 256M)\n"

// A progress bar on stderr when it is a terminal, else null.
ProgressSink* terminalProgress();

int runFormats(const std::vector<std::string>& args);
int runInfo(const std::vector<std::string>& args);
int runConvert(const std::vector<std::string>& args);
int runBatch(const std::vector<std::string>& args);
int runThumbnail(const std::vector<std::string>& args);

// The --compress METHOD of convert and batch: "none" clears `compressed`;
// rle, lzw, packbits, g3 and g4 set it and make that the TIFF method at every
// depth for this run ("rle" is the fax run-length scheme for monochrome
// TIFF). A digit 0 to 9 is the PNG writer's zlib level for the saves of this
// run, put into `pngLevel` (and leaves `compressed`). False for an unknown
// method.
bool compressOption(const std::string& method, int& compressed, int& pngLevel);

// The options convert and batch read alike: --from, --colors (CEG modes
// too), the other color options, --compress, --max-pixels, --yes and --no.
struct CommonOptions {
    int from = kFmtAll;
    int cegMode = 0;    // --colors ceg...
    int compress = -1;  // -1: as the image was loaded
    int pngLevel = -1;  // --compress 0..9 (-1: the profile's)
    bool compressGiven = false;
    ColorOptions colors;
};
enum class OptionRead { Taken, NotMine, Error };
// Reads args[i] when it is one of those options, moving `i` past its value;
// Error with `why` set when its value is wrong.
OptionRead readCommonOption(const std::vector<std::string>& args, std::size_t& i, CommonOptions& o, std::string& why);

// Standard input and output: "-" or "FMT:-" (FMT a row's extension or
// number). True when `arg` is one; `row` is then the row named, -1 for "-"
// and -2 when FMT names no row.
bool stdioName(const std::string& arg, int& row);
// The temporary files behind a conversion from standard input or to
// standard output, removed with the object.
class StdioSpool {
public:
    StdioSpool();
    ~StdioSpool();
    StdioSpool(const StdioSpool&) = delete;
    StdioSpool& operator=(const StdioSpool&) = delete;
    // Reads standard input into the input file; finds its row by content
    // when `row` is -1. False after a complaint.
    bool takeStdin(int& row);
    std::string inPath() const { return dir_ + "/stdin"; }
    std::string outPath() const { return dir_ + "/stdout"; }
    // Copies the finished output file to standard output.
    bool giveStdout() const;

private:
    std::string dir_;
};
// What an explicit compression choice (`asked`: 0 none, 1 compress) becomes
// when format `row` saves an image of depth class `depth`: the `compressed`
// value written, and the warning when that is not what was asked ("" when
// it is): a format that always (or never) compresses that depth, or a fax
// scheme asked of a TIFF image that is not monochrome, which is written with
// LZW instead. `key` tells the kinds of warning apart (one per kind and
// depth), so that a batch says each once.
struct CompressionChoice {
    int compressed = 0;
    std::string warning;
    int key = 0;
};
CompressionChoice compressionChoice(int row, int depth, int asked);

// A JSON string literal of `s`.
std::string jsonText(const std::string& s);

// Prints "huemason: text" on stderr.
void complain(const std::string& text);

}  // namespace hm::cli
