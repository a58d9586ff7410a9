/*
 * Loads the given files one after another and prints what the load reported about them. Options
 * are read first and hold for all the files, wherever they stand on the line. For each file the
 * facts come from the load's record, and a missing size is filled in from the drawn picture. A
 * file that fails does not stop the run: it turns the exit status to kExitFailed, and JSON still
 * gets an object for it while the text form skips it.
 */
#include <cstdio>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"

namespace hm::cli {

namespace {

const char kHelp[] =
    "Usage: huemason info FILE... [--json] [--from EXT|ROW] [--yes|--no] [--max-pixels N]\n"
    "\n"
    "Loads each FILE as the viewer would and prints what the load found: the\n"
    "format row that read it, width, height, bits per pixel, planes, colors,\n"
    "gray, compressed, version and creator (\"unknown\" where the reader did not\n"
    "say; the width and height of a metafile are those it was drawn at).\n"
    "--from reads with the given row instead of detecting it by name.\n"
    "FILE '-' is standard input, its format found by content (or FMT:-).\n"
    "--yes or --no answers a reader's questions (such as whether to go on\n"
    "loading a damaged file); the default is --yes. --max-pixels N refuses\n"
    "images of more than N pixels (K, M, G: thousands, millions, billions;\n"
    "default: the max_megapixels setting, 256M). After -- every argument is a FILE.\n";

// A negative value means the reader did not say; zero is a real answer and is printed as 0.
std::string num(int v) { return v < 0 ? "unknown" : std::to_string(v); }
// Three states: negative is unknown, 0 is false, above 0 is true.
std::string boolean(int v) { return v < 0 ? "unknown" : v > 0 ? "true" : "false"; }
// The JSON forms print null for an unsaid value, so a number field never turns into a string.
std::string jnum(int v) { return v < 0 ? "null" : std::to_string(v); }
std::string jbool(int v) { return v < 0 ? "null" : v > 0 ? "true" : "false"; }
}  // namespace

int runInfo(const std::vector<std::string>& args) {
    bool json = false;
    // kFmtAll stands for no --from: openImage then finds the format itself.
    int row = kFmtAll;
    std::vector<std::string> files;
    bool optionsEnd = false;  // after "--" every argument is a file
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnd || a == "--") {
            if (optionsEnd) files.push_back(a);
            optionsEnd = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (a == "--json") {
            json = true;
        } else if (a == "--yes" || a == "--no") {
            // Goes straight into the shared ui(), before any file is loaded, so the last of
            // several --yes and --no counts for all files.
            ui().setAnswerYes(a == "--yes");
        } else if (a == "--max-pixels") {
            // The index moves on only if a value follows; maxPixelsOption takes the limit in
            // itself and nothing is kept here.
            if (i + 1 >= args.size() || !maxPixelsOption(args[++i])) {
                complain("info: --max-pixels needs a number of pixels (such as 100M)");
                return kExitUsage;
            }
        } else if (a == "--from") {
            // Needs this order: a value must exist, then findRow must know it, and only then is
            // FMT_CanLoad asked about the row.
            if (i + 1 >= args.size() || (row = findRow(args[++i])) < 0 || !FMT_CanLoad(row)) {
                complain("info: --from needs a format that can be loaded (see 'huemason formats')");
                return kExitUsage;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            complain("info: unknown option '" + a + "'");
            std::fputs(kHelp, stderr);
            return kExitUsage;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs(kHelp, stderr);
        return kExitUsage;
    }
    int status = kExitOk;
    if (json) std::printf("[\n");
    // The separator is written before an object instead of after it, so no comma is left behind
    // the last one.
    bool first = true;
    for (const std::string& f : files) {
        OpenedImage img;
        bool ok;
        int stdinRow = -1;
        std::optional<StdioSpool> spool;
        // A row of -2 means FMT in FMT:- is unknown; such an argument is opened as an ordinary
        // file name.
        if (stdioName(f, stdinRow) && stdinRow != -2) {
            // Standard input, its format found by content unless named.
            spool.emplace();
            // A format named in FMT:- goes before --from. kFmtAll is not passed on, because
            // takeStdin detects by content only when the row is negative.
            if (stdinRow < 0 && row != kFmtAll) stdinRow = row;
            ok = spool->takeStdin(stdinRow) && openImage(spool->inPath(), stdinRow, img, "-");
        } else {
            ok = openImage(f, row, img);
        }
        // Read after a failed load too, since the JSON object below prints these facts in either
        // case.
        LoadInfo li = img.record.facts();
        // A metafile's reader leaves its size unsaid; the size is the one
        // the load drew it at.
        if (ok && img.dib && (li.width < 0 || li.height < 0)) {
            // Both sides are replaced even when just one was unsaid, so the pair comes from the
            // same source.
            li.width = clampWord(img.dib.width());
            li.height = clampWord(img.dib.height());
        }
        const int detected = img.formatIndex;
        if (!ok) status = kExitFailed;
        if (json) {
            // The strings behind these c_str() calls are temporaries that live until printf
            // returns, so the call must stay one expression. A failed file has "ok" false and a
            // null depthClass.
            std::printf("%s  {\"file\": %s, \"ok\": %s, \"row\": %d, \"extension\": %s, \"format\": %s, "
                        "\"width\": %s, \"height\": %s, \"bitsPerPixel\": %s, \"planes\": %s, \"colors\": %s, "
                        "\"palette\": %s, \"gray\": %s, \"compressed\": %s, \"memory\": %s, \"type\": %s, "
                        "\"version\": %s, \"records\": %s, \"creator\": %s, \"depthClass\": %s}",
                        first ? "" : ",\n", jsonText(f).c_str(), ok ? "true" : "false", detected,
                        jsonText(FMT_GetExtension(detected)).c_str(), jsonText(FMT_GetDescription(detected)).c_str(),
                        jnum(li.width).c_str(), jnum(li.height).c_str(), jnum(li.bitsPerPixel).c_str(),
                        jnum(li.planes).c_str(), jnum(li.colors).c_str(), jbool(li.palette).c_str(),
                        jbool(li.gray).c_str(), jbool(li.compressed).c_str(), jnum(li.memory).c_str(),
                        jnum(li.type).c_str(), jnum(li.version).c_str(),
                        li.records >= 0 ? std::to_string(li.records).c_str() : "null",
                        img.creator ? jsonText(*img.creator).c_str() : "null",
                        ok ? std::to_string(img.bitDepth).c_str() : "null");
            first = false;
            continue;
        }
        // Nothing goes to stdout for a failed file in the text form; the exit status still tells
        // of it.
        if (!ok) continue;
        std::printf("%s\n", f.c_str());
        std::printf("  format:         %s (row %d)\n", FMT_GetDescription(detected).c_str(), detected);
        std::printf("  width:          %s\n", num(li.width).c_str());
        std::printf("  height:         %s\n", num(li.height).c_str());
        std::printf("  bits per pixel: %s\n", num(li.bitsPerPixel).c_str());
        std::printf("  planes:         %s\n", num(li.planes).c_str());
        std::printf("  colors:         %s\n", num(li.colors).c_str());
        std::printf("  gray:           %s\n", boolean(li.gray).c_str());
        std::printf("  compressed:     %s\n", boolean(li.compressed).c_str());
        std::printf("  version:        %s\n", num(li.version).c_str());
        // Unlike the lines around it, this one is left out when the count is unknown.
        if (li.records >= 0) std::printf("  records:        %d\n", int(li.records));
        std::printf("  creator:        %s\n", img.creator ? img.creator->c_str() : "unknown");
        // The gray mark comes from the loaded image, while the "gray" line above repeats what the
        // reader reported.
        std::printf("  depth class:    %d%s\n", img.bitDepth, img.color ? "" : " (gray)");
    }
    // The objects end without a line break, so the closing bracket brings one. With a single file
    // the result is a list of one.
    if (json) std::printf("\n]\n");
    return status;
}

}  // namespace hm::cli
