#include "tasks/batch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "color/ceg.h"
#include "color/convert.h"
#include "formats/image_type.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "tasks/batch_state.h"
#include "tasks/window_colors.h"

namespace hm {

namespace {

constexpr int kClassDepths[] = {1, 4, 8, 16, 24, 32};
constexpr int kClassCegModes[] = {kCegMode700, kCegMode2048, kCegMode7000, kCegMode700000};
constexpr int kStrFirstCegClass = 16641;
constexpr int kStrFirstClass = 16645;
constexpr int kStrBatchCaption = 16640;
constexpr int kStrComplete = 16651;
constexpr int kStrAborted = 16652;

bool lowerEq(const std::string& a, const std::string& b) { return TXT_EqualNoCase(a, b); }

}  // namespace

BatchOptions& BAT_Options() {
    static BatchOptions o;
    return o;
}

std::string BAT_UpperCase(std::string s) { return TXT_Upper(std::move(s)); }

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
        const SavePlan plan = FMT_PlanSave(
            outFormat, ImageType{IMG_GetField(w, kFieldBitDepth), IMG_TestFlag(w, kImgColor) != 0, false});
        if (plan.depth && plan.changes) CNV_ConvertType(w, plan.color, plan.depth, !o.flatCut, o.dither != 0);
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

int BAT_LoadInto(ImageWindow& w, const std::string& path, int row, FormatHost* host) {
    if (row < 0) row = FMT_GetLoadFormat();
    Result<Loaded> loaded = FMT_ReadFile(row, path, host);
    if (!loaded || !loaded->dib) return 0;
    Dib dib = std::move(loaded->dib);
    LoadRecord& rec = loaded->record;
    const ImageType t = FMT_LoadedType(rec, dib);
    std::uint16_t flags = kImgNew | kImgRasterOrigin;
    if (t.color) flags |= kImgColor;
    if (rec.type == kLdiTypeCeg) {
        IMG_SetCeg(w, std::move(dib), std::move(rec.cegDib), nullptr, rec.version);
        flags = std::uint16_t((flags & ~kImgRasterOrigin) | kImgCegOrigin);
    } else {
        IMG_SetDib(w, std::move(dib));
    }
    ImageRecord& cur = *w.current;
    cur.flags = std::uint16_t((cur.flags & kImgCegOrigin) | flags);
    cur.bitDepth = std::int16_t(t.depth);
    cur.compressed = std::int16_t(t.compressed ? 1 : 0);
    cur.formatIndex = std::int16_t(loaded->row);
    w.title = path;
    return 1;
}

int BAT_SaveWindow(ImageWindow& w, const std::string& path) {
    const int row = IMG_GetField(w, kFieldFormatIndex);
    if (row <= 0 || !FMT_CanSave(row) || !w.current) return 0;
    const ImageRecord& r = *w.current;
    // The CEG and CEB formats store the encoding, not the picture it shows.
    if (BAT_IsCegFormat(row)) {
        if (!r.hCegDib) return 0;
        return FMT_WriteFile(row, path, r.hCegDib, SaveOptions{4, 0, r.bitDepth}) ? 1 : 0;
    }
    if (!r.hDib) return 0;
    return FMT_WriteFile(row, path, r.hDib, SaveOptions{(r.flags & kImgColor) ? 4 : 0, r.compressed, r.bitDepth})
               ? 1
               : 0;
}

ImageWindow* HeadlessBatchHost::open(const std::string& path) {
    auto w = std::make_unique<ImageWindow>();
    if (!BAT_LoadInto(*w, path, loadRow_, host_)) return nullptr;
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
        if (host.save(*w, out)) {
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
    box.text = STR_Load(MessageId(complete ? kStrComplete : kStrAborted));
    box.icon = MsgIcon::None;
    box.buttons = MsgButtons::Ok;
    UI_Service().messageBox(box);
}

}  // namespace hm
