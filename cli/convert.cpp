/*
 * Turns one picture into one output file. The arguments are gathered first and the row to write is
 * settled from them, so wrong usage ends with kExitUsage before IN is read. After that one
 * OpenedImage carries the picture through the steps: openImage fills it, toCeg and convertColors
 * rework it in place, and FMT_WriteFile stores it. When IN or OUT is a standard stream, a
 * StdioSpool stands between the stream and the codecs and supplies the paths they use. Failures
 * from the load onwards return kExitFailed.
 */
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "formats/registry.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "platform/settings.h"

namespace hm::cli {

namespace {

// HM_CLI_MAX_PIXELS_HELP is joined in by literal concatenation, so it has to remain a string
// literal and end its own line.
const char kHelp[] =
    "Usage: huemason convert IN OUT [options]\n"
    "\n"
    "Reads IN (its format detected by name, or --from) and writes OUT in the\n"
    "format of OUT's extension (or --format). Where several formats share an\n"
    "extension (BMP, IMG) the first is taken; name another by its row number\n"
    "from 'huemason formats'. IN '-' is standard input (its format found by\n"
    "content, or named as FMT:-, e.g. png:-); OUT FMT:- writes the FMT format\n"
    "to standard output.\n"
    "\n"
    "Options:\n"
    "  --from EXT|ROW      read IN with this format\n"
    "  --format EXT|ROW    write OUT in this format\n"
    "  --compress METHOD   none, rle (run-length where the format has it; the\n"
    "                      fax scheme for monochrome TIFF), lzw, packbits,\n"
    "                      g3, g4 (TIFF); default: as IN was,\n"
    "                      where OUT's format allows it; 0 to 9: the PNG\n"
    "                      zlib level (0 stored, 9 smallest; default the\n"
    "                      profile's [Tintor.PNG] compression, else 6). The\n"
    "                      fax schemes (rle, g3, g4) code monochrome TIFF only:\n"
    "                      a deeper image is written with LZW, with a warning\n"
    "  --no-compress       the same as --compress none\n"
    "  --colors DEPTH      mono (or 2), 16, 256, 16bit, 24 or 32: reduce to it,\n"
    "                      or add colors\n"
    "  --colors ceg700|ceg2048|ceg7000|ceg700000\n"
    "                      encode for the CEG display in that mode (dithered\n"
    "                      with --dither); a .ceg or .ceb OUT holds the codes,\n"
    "                      any other OUT what the display shows\n"
    "  --flat              reduce with the fixed palette (the default)\n"
    "  --optimized         reduce 16 and 256 colors with a palette made for the\n"
    "                      image (see --palette)\n"
    "  --palette METHOD    how --optimized makes it: best (fitted to the image)\n"
    "                      or classic (median cut); default: the\n"
    "                      palette_method setting (best)\n"
    "  --dither [TYPE]     dither the reduction: halftone, fast, fs, stucki,\n"
    "                      burkes, sierra, jarvis, stevenson (default: the\n"
    "                      dither_type setting); --no-dither: never\n"
    "  --gray              convert to gray\n"
    "  --yes, --no         the answer to a reader's questions (such as whether\n"
    "                      to go on loading a damaged file); default --yes\n"
    HM_CLI_MAX_PIXELS_HELP
    "  -h, --help          this text\n"
    "  --                  the arguments after it are files, even when they\n"
    "                      begin with '-'\n"
    "\n"
    "When OUT's format cannot store the image's depth, the image is converted\n"
    "to the nearest depth it can (as Save As does, by the save_colorcut and\n"
    "save_dither settings unless --flat, --optimized or --dither say), with a\n"
    "warning on stderr.\n";

struct Options : CommonOptions {
    std::string in, out;
    // Row to write, -1 until settled. --format wins, then the FMT of an OUT given as FMT:-, then
    // OUT's extension.
    int to = -1;
};

// The terminal's progress bar for as long as the command runs.
struct ProgressBarScope {
    // The sink that was in place is kept and put back by the destructor, so the early returns
    // after the bar is declared restore it too.
    ProgressSink* prev = THERMO_SetSink(terminalProgress());
    ~ProgressBarScope() { THERMO_SetSink(prev); }
};

// Returns the exit status so that a parsing branch can complain and leave in one statement. The
// help goes to stderr here, since standard output may be where OUT is meant to go.
int usage(const std::string& why) {
    complain("convert: " + why);
    std::fputs(kHelp, stderr);
    return kExitUsage;
}

}  // namespace

int runConvert(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> files;
    bool optionsEnd = false;  // after "--" every argument is a file
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The first "--" is a switch and is not stored; a later one is a file name. "-- -a.bmp --"
        // gives the files "-a.bmp" and "--".
        if (optionsEnd || a == "--") {
            if (optionsEnd) files.push_back(a);
            optionsEnd = true;
            continue;
        }
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again. At the end of the list it returns false and leaves v alone.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v, why;
        // The shared options are tried first; the branches below see just what readCommonOption
        // answers NotMine to.
        if (const OptionRead got = readCommonOption(args, i, o, why); got != OptionRead::NotMine) {
            if (got == OptionRead::Error) return usage(why);
        } else if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (a == "--format") {
            // The tests run in this order on purpose: FMT_CanSave is asked about a row only once
            // findRow has given one that is not negative.
            if (!value(v) || (o.to = findRow(v)) < 0 || !FMT_CanSave(o.to))
                return usage("--format needs a format that can be saved (see 'huemason formats')");
        } else if (a == "--no-compress") {
            o.compress = 0;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" has size 1, so it passes this test and is kept as a file, meaning
            // standard input or output.
            return usage("unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return usage(files.size() < 2 ? "needs IN and OUT" : "takes one IN and one OUT");
    // Checked once the whole line is read, so the order in which the color options were given does
    // not matter.
    if (std::string why = checkColorOptions(o.colors); !why.empty()) return usage(why);
    o.in = files[0];
    o.out = files[1];
    int inRow = -1, outRow = -1;
    // stdioName leaves the row at -1 for "-" or a plain file name, sets it for FMT:-, and sets -2
    // when findRow does not know FMT.
    const bool fromStdin = stdioName(o.in, inRow), toStdout = stdioName(o.out, outRow);
    // Must come before the tests for a negative row below, which would take -2 for "no format
    // named".
    if (inRow == -2 || outRow == -2)
        return usage("no format named '" + (inRow == -2 ? o.in : o.out) + "' (see 'huemason formats')");
    if (toStdout) {
        // Standard output has no extension to fall back on, so the format has to come from FMT:-
        // or --format.
        if (outRow < 0 && o.to < 0) return usage("standard output needs a format: FMT:- (such as png:-)");
        if (o.to < 0) o.to = outRow;
        if (!FMT_CanSave(o.to)) return usage("cannot write " + FMT_GetExtension(o.to) + " files (see 'huemason formats')");
    }
    if (o.to < 0) {
        // The first row with OUT's extension that can save (IMG has three rows).
        const std::string ext = FILE_Extension(o.out);
        if (!ext.empty()) o.to = FMT_FindSaveRow(ext);
        if (o.to < 0) {
            complain(o.out + ": " +
                     (ext.empty() ? std::string("no extension to choose a format by; use --format")
                                  : "cannot write ." + FILE_Extension(o.out) + " files (see 'huemason formats')"));
            return kExitUsage;
        }
    }

    ProgressBarScope bar;
    OpenedImage img;
    std::optional<StdioSpool> spool;
    // One spool serves both directions. Its destructor removes the temporary folder, so it has to
    // live until delivered has copied the output.
    if (fromStdin || toStdout) spool.emplace();
    if (fromStdin) {
        // The row named in FMT:- goes before --from; -1 asks takeStdin to detect by content.
        // takeStdin writes the row it found back into row, so openImage gets a definite one.
        int row = inRow >= 0 ? inRow : o.from != kFmtAll ? o.from : -1;
        if (!spool->takeStdin(row) || !openImage(spool->inPath(), row, img, "-")) return kExitFailed;
    } else if (!openImage(o.in, o.from, img)) {
        return kExitFailed;
    }
    const std::string outPath = toStdout ? spool->outPath() : o.out;
    // Makes the exit status from a save. The copy to standard output is tried only after the save
    // succeeded, and a failed copy fails the command as well.
    auto delivered = [&](int saved) {
        return saved && (!toStdout || spool->giveStdout()) ? kExitOk : kExitFailed;
    };
    // --dither dithers the CEG encoding too, as a batch run does.
    const bool cegDither = o.colors.dither == 1;
    // toCeg is told whether to dither but not how, so the kind goes into the setting before it
    // runs. A negative type leaves the setting as it was loaded.
    if (o.colors.ditherType >= 0) SET_Set(kSetDitherType, std::int16_t(o.colors.ditherType));
    if (o.cegMode && !toCeg(img, o.cegMode, cegDither)) return kExitFailed;
    // Set after toCeg has succeeded; convertColors receives it with the other color options.
    if (o.cegMode) o.colors.encoded = true;
    // The CEG and CEB formats store the encoding, not the picture it shows.
    if (o.to == kFmtCeg || o.to == kFmtCeb) {
        // This branch writes img.ceg instead of img.dib and returns before convertColors and the
        // compression choice, so --compress has no effect on it.
        if (!cegForSave(img, cegDither)) return kExitFailed;
        ui().setFile(o.out);
        return delivered(FMT_WriteFile(o.to, outPath, img.ceg, SaveOptions{4, 0, img.bitDepth}) ? 1 : 0);
    }

    // Has to precede the compression choice: both ways of making it look at img.bitDepth, which
    // the conversion may change.
    if (!convertColors(img, o.colors, o.to, o.out)) return kExitFailed;
    int compressed = img.compressed;
    if (o.compress >= 0) {
        // An explicit choice the format cannot follow is said, not dropped in silence.
        const CompressionChoice c = compressionChoice(o.to, img.bitDepth, o.compress);
        compressed = c.compressed;
        if (!c.warning.empty()) complain("warning: " + o.out + ": " + c.warning);
    } else {
        // Without --compress the state of IN is kept where the format leaves a choice. A
        // compressed IN going to a slot with neither flag changes from 1 to 0; a plain IN going to
        // a slot with kSaveCompressed changes from 0 to 1.
        const std::uint8_t opts = FMT_SaveOptions(o.to, FMT_DepthSlot(img.bitDepth));
        if (opts & kSaveCompressed) compressed = 1;
        else if (!(opts & kSaveCompressible)) compressed = 0;
    }

    ui().setFile(o.out);
    const SaveOptions options{img.color ? 0x0004 : 0, compressed, img.bitDepth, o.pngLevel};
    return delivered(FMT_WriteFile(o.to, outPath, img.dib, options) ? 1 : 0);
}

}  // namespace hm::cli
