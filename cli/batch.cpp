// huemason batch: many files converted by the viewer's batch run, on worker
// threads over one queue of files, and in shards for job arrays.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "cli/cli.h"
#include "color/ceg.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "image/image_record.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "tasks/batch.h"

namespace hm::cli {

namespace {

const char kHelp[] =
    "Usage: huemason batch --to EXT [options] FILE...\n"
    "\n"
    "Converts every FILE to the format of EXT, each by the viewer's batch run:\n"
    "loaded, converted as the options say, saved as NAME.EXT in the output\n"
    "directory. An output that would write over one of the input files, or\n"
    "that a second input would also make, is refused (that file fails).\n"
    "\n"
    "Options:\n"
    "  --to EXT|ROW        the output format (required)\n"
    "  --from EXT|ROW      read every FILE with this format (default: by name)\n"
    "  --colors DEPTH      mono (or 2), 16, 256, 16bit, 24 or 32; for CEG or CEB\n"
    "                      output ceg700, ceg2048, ceg7000 or ceg700000.\n"
    "                      Default: keep each image's depth where the output\n"
    "                      format stores it, else the nearest it does\n"
    "  --flat              reduce with the fixed palette (the default)\n"
    "  --optimized         reduce 16 and 256 colors with a palette made for\n"
    "                      each image (see --palette); monochrome and 16-bit\n"
    "                      reductions always take the fixed palette\n"
    "                      each image (see --palette)\n"
    "  --palette METHOD    how --optimized makes it: best (fitted to the image)\n"
    "                      or classic (median cut); default: the\n"
    "                      palette_method setting (best)\n"
    "  --dither [TYPE]     dither reductions: halftone, fast, fs, stucki, burkes,\n"
    "                      sierra, jarvis, stevenson (default: the dither_type\n"
    "                      setting)\n"
    "  --gray              make the images gray\n"
    "  --compress METHOD   none, rle, lzw, packbits, g3, g4 (TIFF) where the\n"
    "                      output format leaves the choice; default none;\n"
    "                      0 to 9: the PNG zlib level. The fax schemes (rle,\n"
    "                      g3, g4) code monochrome TIFF only: deeper images are\n"
    "                      written with LZW. A choice the output cannot follow\n"
    "                      is warned about once a run\n"
    "  --output-dir DIR    where the outputs go (also --out; default: .)\n"
    "  --list FILE         read more names from FILE, one a line (--list -: from\n"
    "                      standard input; a FILE argument '-' does the same)\n"
    "  --jobs N            N threads in all, for the files and the work inside\n"
    "                      each (default: the number of cores)\n"
    "  --shard K/N         convert only every N-th file of the sorted list,\n"
    "                      starting at K (0 <= K < N): one task of a job array\n"
    "  --yes, --no         the answer to a reader's questions; default --yes\n"
    HM_CLI_MAX_PIXELS_HELP
    "  -h, --help          this text\n"
    "  --                  the arguments after it are files, even when they\n"
    "                      begin with '-'\n"
    "\n"
    "Output names: the input's name up to its last dot, then the new extension\n"
    "(my.photo.pcx becomes my.photo.gif; the viewer's Batch dialog cuts at the\n"
    "first dot and makes MY.GIF). An upper-case extension stays upper case.\n"
    "\n"
    "Exit status: 0 when every file was converted, 1 when any failed (or the\n"
    "--list FILE cannot be read), 2 wrong usage.\n";

int usage(const std::string& why) {
    complain("batch: " + why);
    std::fputs(kHelp, stderr);
    return kExitUsage;
}

int classOfDepth(int depth) {
    switch (depth) {
        case 1: return 0;
        case 4: return 1;
        case 8: return 2;
        case 16: return 3;
        case 24: return 4;
        case 32: return 5;
        default: return kBatchKeepDepth;
    }
}

int classOfCegMode(int mode) {
    switch (mode) {
        case kCegMode700: return 0;
        case kCegMode2048: return 1;
        case kCegMode7000: return 2;
        case kCegMode700000: return 3;
        default: return kBatchKeepDepth;
    }
}

bool readNames(std::istream& in, std::vector<std::string>& out) {
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return true;
}

// While a batch runs, every error asks "Cancel Batch?". The command goes on
// with the next file: the error is shown as it stands and the answer is No.
class BatchUi : public UiService {
public:
    explicit BatchUi(CliUi& to) : to_(to) {}
    MsgAnswer messageBox(const MessageBox& box) override {
        static const std::string kAsk = "\n\nCancel Batch?";
        if (box.text.size() >= kAsk.size() && box.text.compare(box.text.size() - kAsk.size(), kAsk.size(), kAsk) == 0) {
            MessageBox b = box;
            b.text.resize(b.text.size() - kAsk.size());
            b.buttons = MsgButtons::Ok;
            to_.messageBox(b);
            return MsgAnswer::No;
        }
        return to_.messageBox(box);
    }

private:
    CliUi& to_;
};

// An explicit --compress, and which of its warnings the run has given: one
// flag per kind, shared by the worker threads, so that each is said once a
// run however many workers meet it.
struct CompressNotes {
    bool given = false;
    int asked = 0;
    static constexpr std::size_t kKinds = 16;
    std::array<std::atomic<bool>, kKinds> said{};

    void start() {
        for (auto& f : said) f = false;
    }
    void note(ImageWindow& w, const std::string& out) {
        const int row = IMG_GetField(w, kFieldFormatIndex);
        if (!given || BAT_IsCegFormat(row)) return;
        const CompressionChoice c = compressionChoice(row, IMG_GetField(w, kFieldBitDepth), asked);
        if (c.warning.empty() || std::size_t(c.key) >= kKinds) return;
        if (said[std::size_t(c.key)].exchange(true)) return;
        complain("warning: " + out + ": " + c.warning);
    }
} g_compressNotes;

// One worker thread's host: its own console service, so that each message
// names the file that worker is on.
class WorkerHost : public HeadlessBatchHost {
public:
    WorkerHost() { console_.setAnswerYes(ui().answerYes()); }
    ImageWindow* open(const std::string& path) override {
        console_.setFile(path);
        return HeadlessBatchHost::open(path);
    }
    int save(ImageWindow& w, const std::string& path) override {
        console_.setFile(path);
        g_compressNotes.note(w, path);
        return HeadlessBatchHost::save(w, path);
    }
    UiService* messages() override { return &messages_; }

private:
    CliUi console_;
    BatchUi messages_{console_};
};


// The command line's host: records tell the console which file they are on;
// each worker thread gets a host of its own.
class CliHost : public HeadlessBatchHost {
public:
    ImageWindow* open(const std::string& path) override {
        ui().setFile(path);
        return HeadlessBatchHost::open(path);
    }
    int save(ImageWindow& w, const std::string& path) override {
        ui().setFile(path);
        g_compressNotes.note(w, path);
        return HeadlessBatchHost::save(w, path);
    }
    std::unique_ptr<BatchHost> worker() override { return std::make_unique<WorkerHost>(); }
};

// The file-count bar on a terminal's stderr.
class FileBar {
public:
    explicit FileBar(std::size_t total) : total_(total), on_(isatty(STDERR_FILENO) && total > 0) {}
    void show(std::size_t done) {
        if (!on_ || done == last_) return;
        last_ = done;
        constexpr std::size_t kWidth = 30;
        const std::size_t fill = done * kWidth / total_;
        std::fprintf(stderr, "\r\033[Kbatch [%s%s] %zu/%zu", std::string(fill, '#').c_str(),
                     std::string(kWidth - fill, ' ').c_str(), done, total_);
        std::fflush(stderr);
    }
    void done() {
        if (on_) std::fputs("\r\033[K", stderr);
    }

private:
    std::size_t total_;
    bool on_;
    std::size_t last_ = std::size_t(-1);
};

// An interrupted batch leaves none of its temporary files behind (the
// workers are threads of this process: they end with it).
extern "C" void onStopSignal(int sig) {
    FILE_RemoveLiveTemps();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The memory a worker may need for one image at the pixel limit: the image
// as loaded (24 bits a pixel) and the copy a conversion makes.
constexpr std::uint64_t kBytesPerLimitPixel = 6;

// MemAvailable of /proc/meminfo in bytes, or 0 when it cannot be read.
std::uint64_t availableMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kb * 1024;
    }
    return 0;
}

void catchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

}  // namespace

int runBatch(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string outDir = ".";
    int from = kFmtAll, to = -1, jobs = 0, shardK = 0, shardN = 1;
    int cegMode = 0, compress = 0;
    ColorOptions colors;
    bool optionsEnd = false;  // after "--" every argument is a file
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnd || a == "--") {
            if (optionsEnd) files.push_back(a);
            optionsEnd = true;
            continue;
        }
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v, why;
        if (a == "--colors" && i + 1 < args.size() && cegModeOf(args[i + 1])) {
            cegMode = cegModeOf(args[++i]);
        } else if (int c = parseColorOption(args, i, colors, why); c != 0) {
            if (c < 0) return usage(why);
        } else if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (a == "--from") {
            if (!value(v) || (from = findRow(v)) < 0 || !FMT_CanLoad(from))
                return usage("--from needs a format that can be loaded (see 'huemason formats')");
        } else if (a == "--to" || a == "--format") {
            if (!value(v)) return usage("--to needs a format");
            to = findRow(v);
            // Several rows share an extension (IMG): the first that saves.
            if (to > 0 && !FMT_CanSave(to)) to = FMT_FindSaveRow(FMT_GetExtension(to));
            if (to <= 0 || !FMT_CanSave(to)) return usage("--to needs a format that can be saved (see 'huemason formats')");
        } else if (a == "--compress") {
            if (!value(v)) return usage("--compress needs a method");
            if (!compressOption(v, compress)) return usage("unknown compression method '" + v + "'");
            g_compressNotes.given = true;
        } else if (a == "--output-dir" || a == "--out") {
            if (!value(outDir) || outDir.empty()) return usage(a + " needs a directory");
        } else if (a == "--list") {
            if (!value(v)) return usage("--list needs a file");
            if (v == "-") {
                readNames(std::cin, files);
            } else {
                std::ifstream in(v);
                // A list that is not there is a failure of the run, not of its usage.
                if (!in) {
                    complain("batch: " + v + ": cannot read the list");
                    return kExitFailed;
                }
                readNames(in, files);
            }
        } else if (a == "--jobs" || a == "-j") {
            if (!value(v) || (jobs = std::atoi(v.c_str())) < 1 || jobs > 1024)
                return usage("--jobs needs a number from 1 to 1024");
        } else if (a == "--shard") {
            if (!value(v) || std::sscanf(v.c_str(), "%d/%d", &shardK, &shardN) != 2 || shardN < 1 ||
                shardK < 0 || shardK >= shardN)
                return usage("--shard needs K/N with 0 <= K < N");
        } else if (a == "--yes" || a == "--no") {
            ui().setAnswerYes(a == "--yes");
        } else if (a == "--max-pixels") {
            if (!value(v) || !maxPixelsOption(v)) return usage("--max-pixels needs a number of pixels (such as 100M)");
        } else if (a == "-") {
            readNames(std::cin, files);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (to < 0) return usage("needs --to EXT");
    // The run cuts monochrome and 16-bit images with the fixed palette
    // whatever the cut option says, as the viewer's Batch dialog does.
    ColorOptions checked = colors;
    if (checked.depth == 1 || checked.depth == 16) checked.cut = -1;
    if (std::string why = checkColorOptions(checked); !why.empty()) return usage(why);

    BatchOptions o;
    o.color = colors.gray ? 0 : 1;
    o.dither = colors.dither == 1 ? 1 : 0;
    o.flatCut = colors.cut == 1 ? 0 : 1;
    o.compress = compress;
    g_compressNotes.asked = compress;
    if (g_compressNotes.given) g_compressNotes.start();
    applyColorSettings(colors);
    if (BAT_IsCegFormat(to)) {
        if (colors.depth) return usage("CEG and CEB output takes --colors ceg700, ceg2048, ceg7000 or ceg700000");
        o.colorClass = cegMode ? classOfCegMode(cegMode) : kBatchKeepDepth;
    } else {
        if (cegMode) return usage("--colors ceg... needs CEG or CEB output");
        o.colorClass = classOfDepth(colors.depth);
    }

    std::error_code ec;
    if (!std::filesystem::is_directory(outDir, ec)) {
        complain(outDir + ": no such directory");
        return kExitFailed;
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());

    // Every input, by identity: no output may land on one of them. Decided
    // over the whole sorted list, so every shard refuses the same files.
    std::set<FileId> inputs;
    for (const std::string& f : files) {
        struct stat st;
        if (stat(f.c_str(), &st) == 0) inputs.insert({st.st_dev, st.st_ino});
    }
    const std::string ext = TXT_Lower(FMT_GetExtension(to));
    std::map<std::string, std::size_t> outputs;  // normalised output path -> first input
    const std::filesystem::path outCanon = std::filesystem::canonical(outDir, ec);
    if (ec) ec.clear();
    std::vector<std::string> outNames(files.size());
    std::vector<bool> refused(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::filesystem::path in(files[i]);
        std::string stem = in.stem().string();
        // Keep the case of an upper-case name's extension.
        const std::string inExt = in.extension().string();
        std::string e = ext;
        if (!inExt.empty() && std::none_of(inExt.begin(), inExt.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            e = TXT_Upper(std::move(e));
        const std::string out = (std::filesystem::path(outDir) / (stem + "." + e)).string();
        outNames[i] = out;
        // One lstat for most outputs (the folder is resolved once); a link
        // is followed to the file it names.
        struct stat st;
        bool there = lstat(out.c_str(), &st) == 0;
        const bool link = there && S_ISLNK(st.st_mode);
        if (link) there = stat(out.c_str(), &st) == 0;
        if (there && inputs.count({st.st_dev, st.st_ino})) refused[i] = true;
        std::string key;
        if (link || outCanon.empty()) {
            key = std::filesystem::weakly_canonical(out, ec).string();
            if (ec) key = out;
        } else {
            key = (outCanon / (stem + "." + e)).string();
        }
        if (!outputs.emplace(key, i).second) refused[i] = true;
    }

    BatchJob job;
    int refusedCount = 0;
    for (std::size_t i = std::size_t(shardK); i < files.size(); i += std::size_t(shardN)) {
        if (refused[i]) {
            complain(files[i] + ": " + outNames[i] +
                     " would write over an input file or another file's output; not converted");
            ++refusedCount;
            continue;
        }
        job.push_back({files[i], outNames[i]});
    }

    FMT_SetLoadFormat(from);
    FMT_SetSaveFormat(to);
    BatchUi batchUi(ui());
    UiService* prevUi = &UI_Service();
    UI_SetService(&batchUi);
    THERMO_SetSink(nullptr);
    const bool jobsAsked = jobs != 0;
    if (jobs == 0) jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    // The images open at once stay within the memory the machine has free:
    // each may be one at the pixel limit. The threads beyond those help
    // inside the images.
    int openAtOnce = 0;
    const int wanted = int(std::min<std::size_t>(std::size_t(jobs), std::max<std::size_t>(job.size(), 1)));
    if (const std::uint64_t avail = availableMemory(); avail > 0 && wanted > 1) {
        const std::uint64_t perImage = LDI_PixelLimit() * kBytesPerLimitPixel;
        const int fit = int(std::clamp<std::uint64_t>(avail / perImage, 1, std::uint64_t(wanted)));
        if (fit < wanted) {
            if (jobsAsked)
                complain("batch: " + std::to_string(fit) + " file" + (fit == 1 ? "" : "s") + " at a time instead of " +
                         std::to_string(wanted) + ": the free memory holds " + std::to_string(fit) + " image" +
                         (fit == 1 ? "" : "s") + " at the pixel limit");
            openAtOnce = fit;
        }
    }
    // Temporary files a killed run left in the output folder go; those of
    // a run still writing (touched within the last minute) stay.
    FILE_RemoveStaleTemps(outDir, std::int64_t(std::time(nullptr)) - 60);
    catchStopSignals();

    FileBar bar(job.size());
    struct BarHost : CliHost {
        FileBar& bar;
        explicit BarHost(FileBar& b) : bar(b) {}
        void progress(std::size_t i, std::size_t) override { bar.show(i); }
    } host(bar);
    BatchResult t = BAT_Run(job, o, host, std::string(), jobs, openAtOnce);
    bar.done();
    UI_SetService(prevUi);
    t.failed += refusedCount;
    std::printf("batch: %d converted, %d failed, of %zu file%s%s\n", t.converted, t.failed,
                job.size() + std::size_t(refusedCount), job.size() + std::size_t(refusedCount) == 1 ? "" : "s",
                t.complete ? "" : " (stopped)");
    return t.failed || !t.complete ? kExitFailed : kExitOk;
}

}  // namespace hm::cli
