#include "tasks/batch.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

#include "color/ceg.h"
#include "color/convert.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "platform/ui.h"
#include "tasks/batch_state.h"

namespace hm {

namespace {

constexpr int kClassDepths[] = {1, 4, 8, 16, 24, 32};
constexpr int kClassCegModes[] = {kCegMode700, kCegMode2048, kCegMode7000, kCegMode700000};
constexpr int kStrFirstCegClass = 16641;
constexpr int kStrFirstClass = 16645;
constexpr int kStrBatchCaption = 16640;
constexpr int kStrComplete = 16651;
constexpr int kStrAborted = 16652;

int depthClassOf(int bits) {
    for (int c : kClassDepths)
        if (bits <= c) return c;
    return 32;
}

bool lowerEq(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (l(a[i]) != l(b[i])) return false;
    }
    return true;
}

// The depth the format stores instead of `depth`: 24 takes the 16- and
// 32-bit classes without a loss (32 takes 16); otherwise the deepest class
// below that it stores, else the shallowest above; 0 when none.
int storableDepth(int row, int depth) {
    auto stores = [&](int c) { return FMT_SaveOptions(row, FMT_DepthSlot(c)) != 0; };
    if (depth >= 16 && stores(24)) return 24;
    if (depth == 16 && stores(32)) return 32;
    int below = 0, above = 0;
    for (int c : kClassDepths) {
        if (!stores(c)) continue;
        if (c < depth) below = c;
        else if (c > depth && above == 0) above = c;
    }
    return below ? below : above;
}

}  // namespace

BatchOptions& BAT_Options() {
    static BatchOptions o;
    return o;
}

std::string BAT_UpperCase(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

std::string BAT_OutputName(const std::string& name, const std::string& extension) {
    const std::size_t dot = name.find('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + "." + extension;
}

std::vector<std::string> BAT_ListFiles(const std::string& dir, int row) {
    std::vector<std::string> names;
    const std::string ext = FMT_GetExtension(row);
    const bool all = ext == "*";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        const std::string name = it->path().filename().string();
        if (!all) {
            const std::size_t dot = name.rfind('.');
            if (dot == std::string::npos || !lowerEq(name.substr(dot + 1), ext)) continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool BAT_IsCegFormat(int row) { return row == kFmtCeg || row == kFmtCeb; }

int BAT_ClassDepth(int colorClass) {
    return colorClass >= 0 && colorClass < 6 ? kClassDepths[colorClass] : 0;
}

int BAT_ClassCegMode(int colorClass) {
    return colorClass >= 0 && colorClass < 4 ? kClassCegModes[colorClass] : kCegMode2048;
}

std::uint8_t BAT_ClassSaveOptions(int row, int colorClass) {
    if (colorClass < 0 || colorClass > 5) return 0;
    return FMT_SaveOptions(row, colorClass);
}

std::vector<BatchColorEntry> BAT_ColorEntries(int row) {
    std::vector<BatchColorEntry> out;
    const bool ceg = BAT_IsCegFormat(row);
    for (int c = 0; c < (ceg ? 4 : 6); ++c)
        if (BAT_ClassSaveOptions(row, c) != 0) out.push_back({c, (ceg ? kStrFirstCegClass : kStrFirstClass) + c});
    return out;
}

bool BAT_ConvertImage(ImageWindow& w, const BatchOptions& o, int inFormat, int outFormat) {
    int depth = IMG_GetField(w, kFieldBitDepth);
    if (BAT_IsCegFormat(inFormat)) depth = 24;
    if (IMG_TestFlag(w, kImgColor) && !o.color) {
        CMD_ToGray(w);
        depth = IMG_GetField(w, kFieldBitDepth);
    }
    if (BAT_IsCegFormat(outFormat)) {
        // Without a chosen mode, the one that suits the depth.
        const int mode = o.colorClass >= 0 ? BAT_ClassCegMode(o.colorClass)
                         : depth == 1 ? kCegMode700 : depth == 4 ? kCegMode2048
                         : depth == 8 ? kCegMode7000 : kCegMode700000;
        if (!CEG_Convert(w, mode, o.dither)) return false;
    } else {
        const int target = o.colorClass == kBatchKeepDepth ? depth : BAT_ClassDepth(o.colorClass);
        if (target > depth) {
            DEPTH_Increase(w, target);
        } else if (target < depth) {
            if (depth == 32 && target == 24) CMD_DecreaseTo24(w);
            else if (o.flatCut || target == 16 || target == 1)
                o.dither ? CMD_FlatCutDither(w, target) : CMD_FlatCut(w, target);
            else
                o.dither ? CMD_OptimizedCutDither(w, 1 << target) : CMD_OptimizedCut(w, 1 << target);
        }
        // The dialog offers only depths the format stores; the command line
        // may ask for another (or keep one), which then goes to the nearest
        // depth it does, as Save As would. A gray-only depth takes the image
        // as gray.
        const int d = IMG_GetField(w, kFieldBitDepth);
        int to = FMT_SaveOptions(outFormat, FMT_DepthSlot(d)) ? d : storableDepth(outFormat, d);
        if (to) {
            const std::uint8_t opts = FMT_SaveOptions(outFormat, FMT_DepthSlot(to));
            bool color = IMG_TestFlag(w, kImgColor) != 0;
            if (color && !(opts & kSaveColor) && (opts & kSaveGray)) color = false;
            if (to != d || color != (IMG_TestFlag(w, kImgColor) != 0))
                CNV_ConvertType(w, color, to, !o.flatCut, o.dither != 0);
        }
    }
    // The compress option where the format leaves the choice; a format that
    // always compresses (or never can) at this depth decides itself.
    const std::uint8_t opts = FMT_SaveOptions(outFormat, FMT_DepthSlot(IMG_GetField(w, kFieldBitDepth)));
    int compressed = o.compress ? 1 : 0;
    if (opts & kSaveCompressed) compressed = 1;
    else if (!(opts & kSaveCompressible)) compressed = 0;
    IMG_SetField(w, kFieldCompressed, compressed);
    IMG_SetField(w, kFieldFormatIndex, outFormat);
    return true;
}

int BAT_LoadInto(ImageWindow& w, const std::string& path) {
    const int row = FMT_GetLoadFormat();
    Dib dib;
    if (!FMT_LoadFile(path, &dib) || !dib) return 0;
    const int planes = LDI_GetWord(kLdiPlanes), bpp = LDI_GetWord(kLdiBitsPerPixel);
    const int p = (planes >= 0 && bpp >= 0) ? planes * bpp : dib.bitCount();
    int depth = depthClassOf(p);
    // The held DIB decides where the record and the pixels disagree.
    if (dib.bitCount() == 24 && depth < 16) depth = 24;
    if (dib.bitCount() < 24 && depth > dib.bitCount()) depth = depthClassOf(dib.bitCount());
    std::uint16_t flags = kImgNew | kImgRasterOrigin;
    if (LDI_GetWord(kLdiGray) <= 0) flags |= kImgColor;
    const int compressed = LDI_GetWord(kLdiCompressed) > 0 ? 1 : 0;
    if (LDI_GetWord(kLdiType) == kLdiTypeCeg) {
        IMG_SetCeg(w, std::move(dib), LDI_TakeCegDib(), nullptr, LDI_GetWord(kLdiVersion));
        flags = std::uint16_t((flags & ~kImgRasterOrigin) | kImgCegOrigin);
    } else {
        IMG_SetDib(w, std::move(dib));
    }
    ImageRecord& cur = *w.current;
    cur.flags = std::uint16_t((cur.flags & kImgCegOrigin) | flags);
    if (cur.hDib.bitCount() <= 8 && (cur.flags & kImgColor) && DIB_IsGrayTable(cur.hDib))
        cur.flags = std::uint16_t(cur.flags & ~kImgColor);
    cur.bitDepth = std::int16_t(depth);
    cur.compressed = std::int16_t(compressed);
    cur.formatIndex = std::int16_t(row == kFmtAll ? FMT_GetDetectedFormat() : row);
    w.title = path;
    return 1;
}

int BAT_SaveWindow(ImageWindow& w, const std::string& path) {
    const int row = IMG_GetField(w, kFieldFormatIndex);
    if (row <= 0 || !FMT_CanSave(row) || !w.current) return 0;
    FMT_SetSaveFormat(row);
    const ImageRecord& r = *w.current;
    // The CEG and CEB formats store the encoding, not the picture it shows.
    if (BAT_IsCegFormat(row)) {
        if (!r.hCegDib) return 0;
        return FMT_Save(path, r.hCegDib, 4, 0, r.bitDepth);
    }
    if (!r.hDib) return 0;
    return FMT_Save(path, r.hDib, (r.flags & kImgColor) ? 4 : 0, r.compressed, r.bitDepth);
}

ImageWindow* HeadlessBatchHost::open(const std::string& path) {
    auto w = std::make_unique<ImageWindow>();
    if (!BAT_LoadInto(*w, path)) return nullptr;
    windows_.push_back(std::move(w));
    return windows_.back().get();
}

int HeadlessBatchHost::save(ImageWindow& w, const std::string& path) { return BAT_SaveWindow(w, path); }

void HeadlessBatchHost::close(ImageWindow& w) {
    std::erase_if(windows_, [&](const std::unique_ptr<ImageWindow>& p) { return p.get() == &w; });
}

std::string BAT_ResolveName(const std::string& dir, const std::string& name) {
    const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
    const std::string exact = dir.empty() ? name : (d / name).string();
    std::error_code ec;
    if (std::filesystem::exists(exact, ec) || name.find('/') != std::string::npos) return exact;
    std::string found;
    for (std::filesystem::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // The first in name order, so that the choice does not depend on the listing.
        if (lowerEq(n, name) && (found.empty() || n < found)) found = n;
    }
    if (found.empty()) return exact;
    return dir.empty() ? found : (d / found).string();
}

BatchResult BAT_Run(const BatchJob& job, const BatchOptions& o, BatchHost& host, const std::string& dir) {
    BatchResult res;
    auto inDir = [&](const std::string& name) {
        if (dir.empty() || (!name.empty() && name[0] == '/')) return name;
        return (std::filesystem::path(dir) / name).string();
    };
    const int inFormat = FMT_GetLoadFormat();
    const int outFormat = FMT_GetSaveFormat();
    // No undo copies while a batch runs: one image at a time in memory.
    const std::int16_t keepUndo = SET_Get(kSetKeepUndo);
    SET_Set(kSetKeepUndo, 0);
    BAT_BeginRun();
    ERR_ClearBatchCancel();
    bool stopped = false;
    for (std::size_t i = 0; i < job.size() && !stopped; ++i) {
        host.progress(i, job.size());
        if (i > 0 && host.escapePressed()) {
            stopped = true;
            break;
        }
        if (ERR_GetBatchCancel()) {
            ERR_ClearBatchCancel();
            stopped = true;
            break;
        }
        ImageWindow* w = host.open(BAT_ResolveName(dir, job[i].input));
        if (ERR_GetBatchCancel()) {
            ERR_ClearBatchCancel();
            if (w) host.close(*w);
            ++res.failed;
            res.failedInputs.push_back(job[i].input);
            stopped = true;
            break;
        }
        if (!w) {
            ++res.failed;
            res.failedInputs.push_back(job[i].input);
            if (host.pauseAfterFailure()) stopped = true;
            continue;
        }
        host.paint(*w);
        // The input format row of "*" is the row that found the file.
        const int readBy = inFormat == kFmtAll ? IMG_GetField(*w, kFieldFormatIndex) : inFormat;
        if (!BAT_ConvertImage(*w, o, readBy, outFormat)) {
            // The window stays open and unsaved (in the viewer, for a look).
            ++res.failed;
            res.failedInputs.push_back(job[i].input);
            continue;
        }
        const std::string out = inDir(job[i].output);
        w->title = out;
        // The run made this name itself: a link there is never written
        // through (it may have been planted to overwrite another file).
        struct stat lst;
        if (::lstat(out.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            ERR_Report(kErrError, kMsgBatchOutputIsLink, out);
            ++res.failed;
            res.failedInputs.push_back(job[i].input);
            host.close(*w);
            continue;
        }
        FILE_SetRefuseLinks(true);
        const int saved = host.save(*w, out);
        FILE_SetRefuseLinks(false);
        if (saved) {
            ++res.converted;
        } else {
            ++res.failed;
            res.failedInputs.push_back(job[i].input);
        }
        host.close(*w);
    }
    // Keys typed after the last file are drained; they end nothing.
    if (!stopped) host.escapePressed();
    host.progress(job.size(), job.size());
    res.complete = !stopped;
    ERR_ClearBatchCancel();
    BAT_EndRun();
    SET_Set(kSetKeepUndo, keepUndo);
    return res;
}

void BAT_ReportEnd(bool complete) {
    MessageBox box;
    box.caption = STR_Load(kStrBatchCaption);
    box.text = STR_Load(complete ? kStrComplete : kStrAborted);
    box.icon = MsgIcon::None;
    box.buttons = MsgButtons::Ok;
    UI_Service().messageBox(box);
}

}  // namespace hm
