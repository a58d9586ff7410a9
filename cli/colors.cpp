// The color options of `huemason convert` and the conversion an output format
// forces when it cannot store the image's depth; the progress bar on stderr.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "color/convert.h"
#include "color/dither.h"
#include "color/quantize.h"
#include "formats/image_type.h"
#include "formats/registry.h"
#include "image/image_record.h"
#include "platform/progress.h"
#include "platform/settings.h"
#include "tasks/window_colors.h"

namespace hm::cli {

namespace {

// Each row pairs a name accepted on the command line with its dither constant. The error text for
// `--dither=` in parseColorOption lists these names by hand, so a new row needs adding there too.
struct DitherName {
    const char* name;
    int type;
};
constexpr DitherName kDitherNames[] = {
    {"halftone", kDitherHalftone}, {"fast", kDitherQrvFast},  {"fs", kDitherFloydSteinberg},
    {"stucki", kDitherStucki},     {"burkes", kDitherBurkes}, {"sierra", kDitherSierra},
    {"jarvis", kDitherJarvis},     {"stevenson", kDitherStevenson},
};

// The match is exact and case-sensitive. The -1 for an unknown name lets parseColorOption test
// whether the argument after `--dither` is a type at all.
int ditherType(const std::string& s) {
    for (const DitherName& d : kDitherNames)
        if (s == d.name) return d.type;
    return -1;
}

// Turns color counts into bits per pixel: "16" means 16 colors and gives 4, while "16bit" gives
// 16. 0 means an unknown name, which is also the "keep" value of ColorOptions::depth.
int depthByName(const std::string& s) {
    if (s == "mono" || s == "2") return 1;
    if (s == "16") return 4;
    if (s == "256") return 8;
    if (s == "16bit") return 16;
    if (s == "24") return 24;
    if (s == "32") return 32;
    return 0;
}

std::string describe(int depth) {
    switch (depth) {
        case 1: return "monochrome";
        case 4: return "16 colors";
        case 8: return "256 colors";
        default: return std::to_string(depth) + "-bit color";
    }
}

// Reduces to `depth` as asked on the command line (or as Save As would).
bool reduce(ImageWindow& w, int depth, bool optimized, bool dither) {
    // Only 16 and 256 color results have an optimized cut; other depths fall through to the flat
    // one. The optimized calls take a color count (1 << 4 is 16, 1 << 8 is 256), the flat calls a
    // depth.
    if (optimized && (depth == 4 || depth == 8))
        return dither ? CMD_OptimizedCutDither(w, 1 << depth) : CMD_OptimizedCut(w, 1 << depth);
    return dither ? CMD_FlatCutDither(w, depth) : CMD_FlatCut(w, depth);
}

// Picks the route by comparing depths: upwards is a plain increase, equal is a success with no
// work, and 32 to 24 has its own command. In those cases `optimized` and `dither` play no part;
// they matter only for the remaining reductions, such as 24 to 8.
bool changeDepth(ImageWindow& w, int depth, bool optimized, bool dither) {
    const int d = IMG_GetField(w, kFieldBitDepth);
    if (depth > d) return DEPTH_Increase(w, depth);
    if (depth == d) return true;
    if (d == 32 && depth == 24) return CMD_DecreaseTo24(w);
    return reduce(w, depth, optimized, dither);
}

using Clock = std::chrono::steady_clock;

// A bar on a terminal's stderr for operations that run long enough to want one.
class TerminalProgress : public ProgressSink {
public:
    // The bar object is reused, so everything left from the last operation is cleared here. The
    // range is zeroed too, so setRange has to follow open before anything can be drawn.
    void open(const std::string& text) override {
        text_ = text;
        start_ = Clock::now();
        low_ = 0;
        high_ = 0;
        last_ = -1;
        shown_ = false;
    }
    void setRange(long low, long high) override {
        low_ = low;
        high_ = high;
    }
    void setPos(long value) override {
        // An empty or unset range draws nothing, which also keeps the division below from dividing
        // by zero.
        if (high_ <= low_) return;
        // Operations that finish within 300 ms never show a bar. Once it has been drawn, the delay
        // no longer applies.
        if (!shown_ && Clock::now() - start_ < std::chrono::milliseconds(300)) return;
        long pct = (value - low_) * 100 / (high_ - low_);
        // The clamp keeps `fill` between 0 and kWidth; a negative length cast to size_t below
        // would ask for a huge string. For position 50 of 0 to 200, pct is 25 and fill is 7 of 30.
        pct = pct < 0 ? 0 : pct > 100 ? 100 : pct;
        // Redraws only when the whole percentage changes, however often the position is reported.
        // Starting `last_` at -1 lets 0% be drawn as well.
        if (pct == last_) return;
        last_ = pct;
        shown_ = true;
        constexpr int kWidth = 30;
        const int fill = int(pct * kWidth / 100);
        // The carriage return without a newline makes each drawing overwrite the one before on the
        // same terminal line.
        std::fprintf(stderr, "\r%s [%s%s] %3ld%%", text_.c_str(), std::string(std::size_t(fill), '#').c_str(),
                     std::string(std::size_t(kWidth - fill), ' ').c_str(), pct);
        std::fflush(stderr);
    }
    void setText(const std::string& text) override { text_ = text; }
    void close() override {
        // Returns to the line start and erases the bar, so later messages begin on a clean line.
        // Nothing is written if no bar appeared.
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    std::string text_;
    Clock::time_point start_;
    long low_ = 0, high_ = 0, last_ = -1;
    bool shown_ = false;
};

}  // namespace

int parseColorOption(const std::vector<std::string>& args, std::size_t& i, ColorOptions& o, std::string& error) {
    // This reference stays on the option itself when `i` moves on to the value. On return `i` is
    // at the last argument used, so the caller still has to step past it.
    const std::string& a = args[i];
    if (a == "--colors") {
        if (i + 1 >= args.size() || (o.depth = depthByName(args[i + 1])) == 0) {
            error = "--colors needs mono, 2, 16, 256, 16bit, 24 or 32";
            return -1;
        }
        ++i;
        return 1;
    }
    if (a == "--optimized" || a == "--flat") {
        o.cut = a == "--optimized" ? 1 : 0;
        return 1;
    }
    if (a == "--dither") {
        o.dither = 1;
        // The type is optional here: `--dither fs` uses two arguments, but in `--dither out.png`
        // the second is not a type name and is left for the caller.
        if (i + 1 < args.size() && ditherType(args[i + 1]) >= 0) o.ditherType = ditherType(args[++i]);
        return 1;
    }
    if (a.rfind("--dither=", 0) == 0) {
        o.dither = 1;
        if ((o.ditherType = ditherType(a.substr(9))) < 0) {
            error = "unknown dither '" + a.substr(9) + "' (halftone, fast, fs, stucki, burkes, sierra, jarvis, stevenson)";
            return -1;
        }
        return 1;
    }
    if (a == "--no-dither") {
        o.dither = 0;
        return 1;
    }
    if (a == "--palette" || a.rfind("--palette=", 0) == 0) {
        std::string v;
        if (a == "--palette") {
            // With no argument left, `v` stays empty and is refused by the check below.
            if (i + 1 < args.size()) v = args[++i];
        } else {
            v = a.substr(10);
        }
        if (v != "classic" && v != "best") {
            error = "--palette needs classic or best";
            return -1;
        }
        o.palette = v == "best" ? kPaletteBest : kPaletteClassic;
        return 1;
    }
    if (a == "--gray" || a == "--grey") {
        o.gray = true;
        return 1;
    }
    return 0;
}

std::string checkColorOptions(const ColorOptions& o) {
    // `--optimized` without `--colors` (depth 0) passes, since the cut can still apply to the
    // reduction the output format forces in convertColors.
    if (o.cut == 1 && o.depth && o.depth != 4 && o.depth != 8)
        return "--optimized makes 16 or 256 colors; monochrome and 16-bit reductions are always flat";
    return std::string();
}

void applyColorSettings(const ColorOptions& o) {
    // A value of -1 means the option was not given, and the stored setting stands.
    if (o.ditherType >= 0) SET_Set(kSetDitherType, std::int16_t(o.ditherType));
    if (o.palette >= 0) SET_Set(kSetPaletteMethod, std::int16_t(o.palette));
}

bool convertColors(OpenedImage& img, const ColorOptions& o, int row, const std::string& out) {
    applyColorSettings(o);
    // The command keeps no undo copy: one image at a time in memory.
    SET_Set(kSetKeepUndo, 0);

    ImageWindow w;
    // The window now holds the pixels and `img.dib` has been moved from, so every return below
    // must call giveBack first, failures included.
    IMG_SetDib(w, std::move(img.dib));
    IMG_SetFlag(w, kImgColor, img.color);
    IMG_SetField(w, kFieldBitDepth, img.bitDepth);
    IMG_SetField(w, kFieldCompressed, img.compressed);
    IMG_SetField(w, kFieldFormatIndex, img.formatIndex);
    auto giveBack = [&] {
        img.dib = std::move(w.current->dib);
        img.bitDepth = IMG_GetField(w, kFieldBitDepth);
        img.color = IMG_TestFlag(w, kImgColor) != 0;
    };

    bool ok = true;
    // Gray comes before the depth change, so the reduction works on the gray image and the depth
    // test below sees the depth after this step.
    if (o.gray && IMG_TestFlag(w, kImgColor)) ok = CMD_ToGray(w);
    if (ok && o.depth && o.depth == IMG_GetField(w, kFieldBitDepth) && (o.cut >= 0 || o.dither == 1))
        complain("note: the image already is " + describe(o.depth) + "; nothing to reduce");
    if (ok && o.depth) ok = changeDepth(w, o.depth, o.cut == 1, o.dither == 1);
    if (!ok) {
        giveBack();
        return false;
    }

    // What Save As does when the chosen format cannot hold the image as it is:
    // the depth and color state the format stores, by the save_colorcut and
    // save_dither settings unless the command line said otherwise.
    const int d = IMG_GetField(w, kFieldBitDepth);
    const SavePlan plan = FMT_PlanSave(row, ImageType{d, IMG_TestFlag(w, kImgColor) != 0, false});
    if (plan.depth == 0) {
        giveBack();
        complain(out + ": the " + FMT_GetExtension(row) + " format cannot store images");
        return false;
    }
    if (plan.changes) {
        const int to = plan.depth;
        const bool color = plan.color;
        const bool colorcut = o.cut >= 0 ? o.cut == 1 : SET_Get(kSetSaveColorcut) != 0;
        const bool dither = o.dither >= 0 ? o.dither == 1 : SET_Get(kSetSaveDither) != 0;
        std::string how;
        // Names a method only for a true reduction. Going from 24 to 8 with both choices on gives
        // "optimized cut with dither"; 32 to 24 or an increase gives no method.
        if (to < d && !(d == 32 && to == 24)) {
            how = (colorcut && to != 1 && to != 16) ? "optimized cut" : "flat cut";
            how += dither ? " with dither" : "";
        }
        // Asked before CNV_ConvertType runs, while the window still holds the colors that could be
        // lost.
        const bool loses = CNV_LosesColor(w, color, to);
        // When the depth stays the same, color is what the format cannot hold, so the note says
        // "8-bit color images" and then "converting to 256 colors gray".
        const std::string what = to == d ? (std::to_string(d) + "-bit color images")
                                         : (std::to_string(d) + "-bit images");
        complain(out + ": " + (loses ? "warning: " : "") + "the " + FMT_GetExtension(row) + " format cannot store " +
                 what + "; converting to " + describe(to) + (color ? "" : " gray") +
                 (how.empty() ? "" : " (" + how + ")") + (loses ? ": color information is lost" : ""));
        ok = CNV_ConvertType(w, color, to, colorcut, dither);
    } else if (o.dither == 1 && !o.depth && !o.encoded) {
        // Reached only when the format forces no change, because a forced reduction would have
        // used the dither.
        complain("note: --dither has no effect without a reduction (--colors)");
    }
    giveBack();
    return ok;
}

ProgressSink* terminalProgress() {
    static TerminalProgress bar;
    // Calls share the one static bar, so it can follow a single operation at a time. Redirected
    // stderr gets null, which keeps carriage returns and escape codes out of log files.
    return isatty(STDERR_FILENO) ? &bar : nullptr;
}

}  // namespace hm::cli
