#include "tasks/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include "color/ceg.h"
#include "color/convert.h"
#include "formats/image_type.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/crew.h"
#include "platform/errors.h"
#include "platform/files.h"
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
        if (BAT_ClassSaveOptions(row, c) != 0)
            out.push_back({c, (ceg ? kMsgBatchFirstCegClass : kMsgBatchFirstClass) + c});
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
    if (w.current) w.current->pngLevel = std::int16_t(o.pngLevel);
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
        if (!r.cegDib) return 0;
        return FMT_WriteFile(row, path, r.cegDib, SaveOptions{4, 0, r.bitDepth}) ? 1 : 0;
    }
    if (!r.dib) return 0;
    const SaveOptions options{(r.flags & kImgColor) ? 4 : 0, r.compressed, r.bitDepth, r.pngLevel};
    return FMT_WriteFile(row, path, r.dib, options) ? 1 : 0;
}

std::uint64_t BatchBudget::fromAvailableMemory() {
    std::uint64_t kib = 0;
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[128];
        unsigned long long v = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &v) == 1) {
                kib = v;
                break;
            }
        std::fclose(f);
    }
    std::uint64_t bytes = kib * 1024;
    if (bytes == 0) {
        const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || size <= 0) return std::numeric_limits<std::uint64_t>::max();
        bytes = std::uint64_t(pages) * std::uint64_t(size);
    }
    return bytes / 4 * 3;
}

std::uint64_t BatchBudget::imageNeed(std::int64_t width, std::int64_t height, std::int64_t bytes) {
    const std::uint64_t pixels = std::uint64_t(std::max<std::int64_t>(width, 0)) * std::uint64_t(std::max<std::int64_t>(height, 0));
    return std::uint64_t(std::max<std::int64_t>(bytes, 0)) + pixels * 4 + (std::uint64_t(1) << 20);
}

void BatchBudget::take(std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(m_);
    // Those waiting hold nothing, so whoever holds goes on and gives back.
    cv_.wait(lock, [&] { return used_ == 0 || (used_ <= limit_ && bytes <= limit_ - used_); });
    used_ += bytes;
    peak_ = std::max(peak_, used_);
}

void BatchBudget::give(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(m_);
        used_ -= std::min(bytes, used_);
    }
    cv_.notify_all();
}

std::uint64_t BatchBudget::peak() const {
    std::lock_guard<std::mutex> lock(m_);
    return peak_;
}

namespace {

// A load's host that takes the image's share of the budget as soon as the
// reader knows its size, and passes everything on.
class BudgetedLoad : public FormatHost {
public:
    BudgetedLoad(FormatHost& next, BatchBudget& budget) : next_(next), budget_(budget) {}
    void report(const std::string& path, const Message& m) override { next_.report(path, m); }
    bool ask(const LoadQuestion& q) override { return next_.ask(q); }
    void opened(const LoadRecord& r) override { next_.opened(r); }
    void progress(const LoadRecord& r) override { next_.progress(r); }
    void closed(const LoadRecord& r) override { next_.closed(r); }
    void ready(const LoadRecord& r) override {
        next_.ready(r);
        need(BatchBudget::imageNeed(r.width, r.height, r.memory));
    }
    // Holds `bytes` (a larger size found later is taken afresh).
    void need(std::uint64_t bytes) {
        if (bytes <= held_) return;
        budget_.give(held_);
        held_ = 0;
        budget_.take(bytes);
        held_ = bytes;
    }
    std::uint64_t held() const { return held_; }

private:
    FormatHost& next_;
    BatchBudget& budget_;
    std::uint64_t held_ = 0;
};

}  // namespace

ImageWindow* HeadlessBatchHost::open(const std::string& path) {
    auto w = std::make_unique<ImageWindow>();
    if (!budget_) {
        if (!BAT_LoadInto(*w, path, loadRow_, host_)) return nullptr;
    } else {
        BudgetedLoad load(host_ ? *host_ : FMT_DefaultHost(), *budget_);
        if (!BAT_LoadInto(*w, path, loadRow_, &load)) {
            budget_->give(load.held());
            return nullptr;
        }
        // A reader that never said the size: the share of what it made.
        if (const ImageRecord* r = w->current.get(); r && r->dib)
            load.need(BatchBudget::imageNeed(r->dib.width(), r->dib.height(), std::int64_t(r->dib.size())));
        held_[w.get()] = load.held();
    }
    windows_.push_back(std::move(w));
    return windows_.back().get();
}

int HeadlessBatchHost::save(ImageWindow& w, const std::string& path) { return BAT_SaveWindow(w, path); }

void HeadlessBatchHost::close(ImageWindow& w) {
    std::erase_if(windows_, [&](const std::unique_ptr<ImageWindow>& p) { return p.get() == &w; });
    if (auto it = held_.find(&w); it != held_.end()) {
        if (budget_) budget_->give(it->second);
        held_.erase(it);
    }
}

std::string BAT_ResolveName(const std::string& dir, const std::string& name) {
    const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
    const std::string exact = dir.empty() ? name : (d / name).string();
    std::error_code ec;
    if (name.find('/') != std::string::npos || std::filesystem::exists(exact, ec)) return exact;
    std::string found;
    for (std::filesystem::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // The first in name order, so that the choice does not depend on the listing.
        if (lowerEq(n, name) && (found.empty() || n < found)) found = n;
    }
    if (found.empty()) return exact;
    return dir.empty() ? found : (d / found).string();
}

namespace {

enum class EntryEnd { Converted, Failed, FailedStop, Unsaved };

// One entry: opened, converted, retitled, saved and closed. A failed load
// pauses (Escape in the pause stops the run); Yes to "Cancel Batch?" during
// the load stops it; a failed conversion leaves the window open.
// On a worker thread the unsaved window is closed too (no one looks at it,
// and its share of the budget goes back).
EntryEnd runEntry(const BatchEntry& e, const BatchOptions& o, BatchHost& host, const std::string& dir, int inFormat,
                  int outFormat, bool worker = false) {
    ImageWindow* w = host.open(BAT_ResolveName(dir, e.input));
    if (ERR_GetBatchCancel()) {
        ERR_ClearBatchCancel();
        if (w) host.close(*w);
        return EntryEnd::FailedStop;
    }
    if (!w) return host.pauseAfterFailure() ? EntryEnd::FailedStop : EntryEnd::Failed;
    host.paint(*w);
    // The input format row of "*" is the row that found the file.
    const int readBy = inFormat == kFmtAll ? IMG_GetField(*w, kFieldFormatIndex) : inFormat;
    // The window stays open and unsaved (in the viewer, for a look).
    if (!BAT_ConvertImage(*w, o, readBy, outFormat)) {
        if (worker) host.close(*w);
        return EntryEnd::Unsaved;
    }
    std::string out = e.output;
    if (!dir.empty() && !(out.size() > 0 && out[0] == '/')) out = (std::filesystem::path(dir) / out).string();
    w->title = out;
    // The run made this name itself: a link there is never written through
    // (it may have been planted to overwrite another file).
    struct stat lst;
    if (::lstat(out.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        ERR_Report(kErrError, kMsgBatchOutputIsLink, out);
        host.close(*w);
        return EntryEnd::Failed;
    }
    FILE_SetRefuseLinks(true);
    const bool saved = host.save(*w, out) != 0;
    FILE_SetRefuseLinks(false);
    host.close(*w);
    return saved ? EntryEnd::Converted : EntryEnd::Failed;
}

// The run on the calling thread, one entry after the other.
bool runSerial(const BatchJob& job, const BatchOptions& o, BatchHost& host, const std::string& dir, int inFormat,
               int outFormat, BatchResult& res) {
    for (std::size_t i = 0; i < job.size(); ++i) {
        host.progress(i, job.size());
        if (i > 0 && host.escapePressed()) return true;
        if (ERR_GetBatchCancel()) {
            ERR_ClearBatchCancel();
            return true;
        }
        const EntryEnd end = runEntry(job[i], o, host, dir, inFormat, outFormat);
        if (end == EntryEnd::Converted) {
            ++res.converted;
            continue;
        }
        ++res.failed;
        res.failedInputs.push_back(job[i].input);
        if (end == EntryEnd::FailedStop) return true;
    }
    return false;
}

// The run on `threads` threads over one queue: one per worker host takes the
// next entry when it is done with one, through that host; once no entry is
// left for it, it helps with the chunked work inside the images still being
// converted, as the threads beyond the workers do from the start. The run's
// thread shows progress and watches for Escape.
bool runParallel(const BatchJob& job, const BatchOptions& o, BatchHost& host,
                 std::vector<std::unique_ptr<BatchHost>>& workers, int threads, const std::string& dir,
                 int inFormat, int outFormat, BatchResult& res) {
    BatchBudget budget(BatchBudget::fromAvailableMemory());
    // The threads beyond the file workers only ever help inside images:
    // the crew starts them when an image first has work to share.
    const int fileWorkers = int(workers.size());
    WorkCrew crew(fileWorkers, threads - fileWorkers);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<EntryEnd> ends(job.size(), EntryEnd::Converted);
    std::vector<char> ran(job.size(), 0);
    std::mutex m;
    std::condition_variable cv;
    std::atomic<std::size_t> done{0};
    std::size_t running = 0;
    auto takeFiles = [&](BatchHost& h) {
        UiService* prevUi = UI_SetThreadService(h.messages());
        h.setBudget(&budget);
        while (!stop.load()) {
            if (ERR_GetBatchCancel()) {
                stop = true;
                break;
            }
            const std::size_t i = next.fetch_add(1);
            if (i >= job.size()) break;
            const EntryEnd end = runEntry(job[i], o, h, dir, inFormat, outFormat, true);
            ends[i] = end;
            ran[i] = 1;
            if (end == EntryEnd::FailedStop || (end == EntryEnd::Failed && ERR_GetBatchCancel())) stop = true;
            // Counted, not announced: the run's thread looks a few times a
            // second, and a wake-up per file would take a core from the work.
            done.fetch_add(1, std::memory_order_relaxed);
        }
        h.setBudget(nullptr);
        UI_SetThreadService(prevUi);
    };
    // The workers start on files once all of them are there: each one's
    // first steps map memory, and a thread being made (its stack mapped)
    // would wait behind them for the process's address-space lock.
    bool gateOpen = false;
    std::condition_variable gate;
    auto member = [&](BatchHost* h) {
        {
            std::unique_lock<std::mutex> lock(m);
            gate.wait(lock, [&] { return gateOpen; });
        }
        {
            WorkCrew::Member in(crew);
            takeFiles(*h);
            in.helpOthers();
        }
        {
            std::lock_guard<std::mutex> lock(m);
            --running;
        }
        cv.notify_all();
    };
    std::vector<std::thread> pool;
    pool.reserve(workers.size());
    int started = 0;
    for (; started < fileWorkers; ++started) {
        BatchHost* h = workers[std::size_t(started)].get();
        {
            std::lock_guard<std::mutex> lock(m);
            ++running;
        }
        try {
            pool.emplace_back(member, h);
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(m);
            --running;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m);
        gateOpen = true;
    }
    gate.notify_all();
    // Fewer threads only cost time; without any, the run's thread converts.
    for (int k = std::max(started, 1); k < fileWorkers; ++k) crew.absent();
    if (started == 0) {
        ++running;
        member(workers[0].get());
    }
    {
        std::unique_lock<std::mutex> lock(m);
        std::size_t shown = std::size_t(-1);
        while (running > 0) {
            if (done.load(std::memory_order_relaxed) != shown) {
                shown = done.load(std::memory_order_relaxed);
                lock.unlock();
                host.progress(shown, job.size());
                lock.lock();
                continue;
            }
            cv.wait_for(lock, std::chrono::milliseconds(50));
            if (running == 0) break;
            lock.unlock();
            if (host.escapePressed()) stop = true;
            lock.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    for (std::size_t i = 0; i < job.size(); ++i) {
        if (!ran[i]) continue;
        if (ends[i] == EntryEnd::Converted) {
            ++res.converted;
        } else {
            ++res.failed;
            res.failedInputs.push_back(job[i].input);
        }
    }
    return stop.load();
}

}  // namespace

BatchResult BAT_Run(const BatchJob& job, const BatchOptions& o, BatchHost& host, const std::string& dir, int jobs,
                    int openAtOnce) {
    BatchResult res;
    const int inFormat = FMT_GetLoadFormat();
    const int outFormat = FMT_GetSaveFormat();
    // No undo copies while a batch runs: one image at a time in memory.
    const std::int16_t keepUndo = SET_Get(kSetKeepUndo);
    SET_Set(kSetKeepUndo, 0);
    BAT_BeginRun();
    ERR_ClearBatchCancel();
    std::vector<std::unique_ptr<BatchHost>> workers;
    std::size_t fileWorkers = std::min<std::size_t>(std::size_t(std::max(jobs, 1)), job.size());
    if (openAtOnce > 0) fileWorkers = std::min(fileWorkers, std::size_t(openAtOnce));
    for (std::size_t k = 0; jobs > 1 && k < fileWorkers; ++k) {
        std::unique_ptr<BatchHost> w = host.worker();
        if (!w) break;
        workers.push_back(std::move(w));
    }
    bool stopped;
    if (!workers.empty()) {
        stopped = runParallel(job, o, host, workers, jobs, dir, inFormat, outFormat, res);
    } else if (jobs == 1) {
        // One thread in all: every file, and the work inside each, on the
        // calling thread.
        WorkCrew alone(1);
        WorkCrew::Member member(alone);
        stopped = runSerial(job, o, host, dir, inFormat, outFormat, res);
    } else {
        stopped = runSerial(job, o, host, dir, inFormat, outFormat, res);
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
    box.caption = STR_Load(kMsgBatchCaption);
    box.text = STR_Load(complete ? kMsgBatchComplete : kMsgBatchAborted);
    box.icon = MsgIcon::None;
    box.buttons = MsgButtons::Ok;
    UI_Service().messageBox(box);
}

}  // namespace hm
