// huemason batch: many files converted by the viewer's batch run, on worker
// threads over one queue of files, and in shards for job arrays.
#include <malloc.h>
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
#include <set>
#include <string>
#include <thread>
#include <unordered_set>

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

// The memory a worker may hold for one image at the pixel limit before the
// run's memory budget sees it: the image as loaded, at most 32 bits a pixel,
// by a reader that says its size only once it has made the image. Readers
// that say it first wait for their share before the pixels are allocated,
// and the copy a conversion makes is taken from the budget with the image,
// so neither needs room of its own here.
constexpr std::uint64_t kBytesPerLimitPixel = 4;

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

// The blocks a worker frees after a file are kept for its next one: handed
// back to the system and asked for again, each would take the process's
// address-space lock (and flush the TLB of every core running one of its
// threads), which the other workers would then wait for. Only blocks larger
// than a 4000 x 3000 bitmap's converted copy are mapped afresh each time.
// Each worker's first blocks come from a heap of its own, which grows 16 MB
// at a time (address space only: the pages come as they are written) rather
// than by what each block needs: every step of it takes the same lock, while
// all the workers are starting at once.
void keepFreedMemory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
#endif
}

// What the command line asks for.
struct BatchRequest : CommonOptions {
    BatchRequest() { compress = 0; }
    std::vector<std::string> files;
    std::string outDir = ".";
    int to = -1, jobs = 0, shardK = 0, shardN = 1;
};

constexpr int kGoOn = -1;

// Reads one option (at args[i], its value moved past) into `r`: kGoOn, or
// the exit status when the command ends there.
int readOption(const std::vector<std::string>& args, std::size_t& i, BatchRequest& r) {
    const std::string& a = args[i];
    auto value = [&](std::string& v) {
        if (i + 1 >= args.size()) return false;
        v = args[++i];
        return true;
    };
    std::string v, why;
    if (const OptionRead got = readCommonOption(args, i, r, why); got != OptionRead::NotMine) {
        if (got == OptionRead::Error) return usage(why);
        if (r.compressGiven) g_compressNotes.given = true;
    } else if (a == "--help" || a == "-h") {
        std::fputs(kHelp, stdout);
        return kExitOk;
    } else if (a == "--to" || a == "--format") {
        if (!value(v)) return usage("--to needs a format");
        r.to = findRow(v);
        // Several rows share an extension (IMG): the first that saves.
        if (r.to > 0 && !FMT_CanSave(r.to)) r.to = FMT_FindSaveRow(FMT_GetExtension(r.to));
        if (r.to <= 0 || !FMT_CanSave(r.to)) return usage("--to needs a format that can be saved (see 'huemason formats')");
    } else if (a == "--output-dir" || a == "--out") {
        if (!value(r.outDir) || r.outDir.empty()) return usage(a + " needs a directory");
    } else if (a == "--list") {
        if (!value(v)) return usage("--list needs a file");
        if (v == "-") {
            readNames(std::cin, r.files);
        } else {
            std::ifstream in(v);
            // A list that is not there is a failure of the run, not of its usage.
            if (!in) {
                complain("batch: " + v + ": cannot read the list");
                return kExitFailed;
            }
            readNames(in, r.files);
        }
    } else if (a == "--jobs" || a == "-j") {
        if (!value(v) || (r.jobs = std::atoi(v.c_str())) < 1 || r.jobs > 1024)
            return usage("--jobs needs a number from 1 to 1024");
    } else if (a == "--shard") {
        if (!value(v) || std::sscanf(v.c_str(), "%d/%d", &r.shardK, &r.shardN) != 2 || r.shardN < 1 || r.shardK < 0 ||
            r.shardK >= r.shardN)
            return usage("--shard needs K/N with 0 <= K < N");
    } else if (a == "-") {
        readNames(std::cin, r.files);
    } else if (a.size() > 1 && a[0] == '-') {
        return usage("unknown option '" + a + "'");
    } else {
        r.files.push_back(a);
    }
    return kGoOn;
}

int readArguments(const std::vector<std::string>& args, BatchRequest& r) {
    bool optionsEnd = false;  // after "--" every argument is a file
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (optionsEnd || args[i] == "--") {
            if (optionsEnd) r.files.push_back(args[i]);
            optionsEnd = true;
            continue;
        }
        if (const int status = readOption(args, i, r); status != kGoOn) return status;
    }
    if (r.to < 0) return usage("needs --to EXT");
    return kGoOn;
}

// The run's options from the request (and the color settings it names):
// kGoOn, or the exit status of a usage error.
int runOptions(const BatchRequest& r, BatchOptions& o) {
    // The run cuts monochrome and 16-bit images with the fixed palette
    // whatever the cut option says, as the viewer's Batch dialog does.
    ColorOptions checked = r.colors;
    if (checked.depth == 1 || checked.depth == 16) checked.cut = -1;
    if (std::string why = checkColorOptions(checked); !why.empty()) return usage(why);
    o.color = r.colors.gray ? 0 : 1;
    o.dither = r.colors.dither == 1 ? 1 : 0;
    o.flatCut = r.colors.cut == 1 ? 0 : 1;
    o.compress = r.compress;
    o.pngLevel = r.pngLevel;
    g_compressNotes.asked = r.compress;
    if (g_compressNotes.given) g_compressNotes.start();
    applyColorSettings(r.colors);
    if (BAT_IsCegFormat(r.to)) {
        if (r.colors.depth) return usage("CEG and CEB output takes --colors ceg700, ceg2048, ceg7000 or ceg700000");
        o.colorClass = r.cegMode ? classOfCegMode(r.cegMode) : kBatchKeepDepth;
    } else {
        if (r.cegMode) return usage("--colors ceg... needs CEG or CEB output");
        o.colorClass = classOfDepth(r.colors.depth);
    }
    return kGoOn;
}

// The output of input `file` in `outDir`: its name up to the last dot and
// `ext`, upper-cased when the input's extension is.
std::string outputName(const std::string& file, const std::string& outDir, const std::string& ext) {
    const std::filesystem::path in(file);
    const std::string inExt = in.extension().string();
    std::string e = ext;
    if (!inExt.empty() && std::none_of(inExt.begin(), inExt.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        e = TXT_Upper(std::move(e));
    return (std::filesystem::path(outDir) / (in.stem().string() + "." + e)).string();
}

// Which outputs are refused: one that would write over an input file (by
// identity), or that an earlier input of the sorted list also makes.
// Decided over the whole list, so every shard refuses the same files.
std::vector<bool> refusedOutputs(const std::vector<std::string>& files, const std::vector<std::string>& outNames,
                                 const std::string& outDir) {
    std::vector<bool> refused(files.size(), false);
    // Every output is looked up here, before the workers start, even in a
    // folder that has none of them yet: the system then knows each name is
    // not there. A name it does not know yet is looked up under the
    // folder's lock, which the workers' creations and renames take, and a
    // creation or rename that has to look its own name up holds that lock
    // all the while: with many workers writing into one folder, those waits
    // took more of a run than these look-ups (a few microseconds each). The
    // inputs are only looked at when one of the outputs is there.
    std::set<FileId> inputs;
    bool inputsKnown = false;
    std::unordered_set<std::string> keys;  // normalised output paths
    keys.reserve(files.size());
    std::error_code ec;
    const std::filesystem::path outCanon = std::filesystem::canonical(outDir, ec);
    // Each output is the folder's path, a slash and its own name.
    std::string outPrefix = outCanon.string();
    if (!outPrefix.empty() && outPrefix.back() != '/') outPrefix += '/';
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& out = outNames[i];
        const std::size_t slash = out.rfind('/');
        const std::string_view leaf = slash == std::string::npos ? std::string_view(out) : std::string_view(out).substr(slash + 1);
        // One lstat for each output; a link is followed to the file it names.
        struct stat st;
        bool exists = ::lstat(out.c_str(), &st) == 0;
        const bool link = exists && S_ISLNK(st.st_mode);
        if (link) exists = ::stat(out.c_str(), &st) == 0;
        if (exists) {
            if (!inputsKnown) {
                for (const std::string& f : files) {
                    struct stat in;
                    if (::stat(f.c_str(), &in) == 0) inputs.insert({in.st_dev, in.st_ino});
                }
                inputsKnown = true;
            }
            if (inputs.count({st.st_dev, st.st_ino})) refused[i] = true;
        }
        std::string key;
        if (link || outCanon.empty()) {
            key = std::filesystem::weakly_canonical(out, ec).string();
            if (ec) key = out;
        } else {
            key.reserve(outPrefix.size() + leaf.size());
            key.append(outPrefix).append(leaf);
        }
        if (!keys.insert(key).second) refused[i] = true;
    }
    return refused;
}

// The job of this shard: each file with its output, less those refused
// (said here, and counted in `refusedCount`).
BatchJob shardJob(std::vector<std::string>& files, const BatchRequest& r, int& refusedCount) {
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    const std::string ext = TXT_Lower(FMT_GetExtension(r.to));
    std::vector<std::string> outNames(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) outNames[i] = outputName(files[i], r.outDir, ext);
    const std::vector<bool> refused = refusedOutputs(files, outNames, r.outDir);
    BatchJob job;
    refusedCount = 0;
    for (std::size_t i = std::size_t(r.shardK); i < files.size(); i += std::size_t(r.shardN)) {
        if (refused[i]) {
            complain(files[i] + ": " + outNames[i] +
                     " would write over an input file or another file's output; not converted");
            ++refusedCount;
            continue;
        }
        job.push_back({files[i], outNames[i]});
    }
    return job;
}

// How many images may be open at once (0: as many as there are threads):
// each may be one at the pixel limit, made before the budget holds it back,
// and together they stay within the memory the machine has free. The
// threads beyond those help inside the images.
int imagesAtOnce(int jobs, bool jobsAsked, std::size_t files) {
    const int wanted = int(std::min<std::size_t>(std::size_t(jobs), std::max<std::size_t>(files, 1)));
    const std::uint64_t avail = availableMemory();
    if (avail == 0 || wanted <= 1) return 0;
    const std::uint64_t perImage = LDI_PixelLimit() * kBytesPerLimitPixel;
    const int fit = int(std::clamp<std::uint64_t>(avail / perImage, 1, std::uint64_t(wanted)));
    if (fit >= wanted) return 0;
    if (jobsAsked)
        complain("batch: " + std::to_string(fit) + " file" + (fit == 1 ? "" : "s") + " at a time instead of " +
                 std::to_string(wanted) + ": the free memory holds " + std::to_string(fit) + " image" +
                 (fit == 1 ? "" : "s") + " at the pixel limit");
    return fit;
}

// Runs the job through the viewer's batch run, on the console.
BatchResult runJob(const BatchJob& job, const BatchOptions& o, const BatchRequest& r) {
    FMT_SetLoadFormat(r.from);
    FMT_SetSaveFormat(r.to);
    BatchUi batchUi(ui());
    UiService* prevUi = &UI_Service();
    UI_SetService(&batchUi);
    THERMO_SetSink(nullptr);
    const int jobs = r.jobs ? r.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    const int openAtOnce = imagesAtOnce(jobs, r.jobs != 0, job.size());
    // Temporary files a killed run left in the output folder go; those of
    // a run still writing (touched within the last minute) stay.
    FILE_RemoveStaleTemps(r.outDir, std::int64_t(std::time(nullptr)) - 60);
    catchStopSignals();
    keepFreedMemory();

    FileBar bar(job.size());
    struct BarHost : CliHost {
        FileBar& bar;
        explicit BarHost(FileBar& b) : bar(b) {}
        void progress(std::size_t i, std::size_t) override { bar.show(i); }
    } host(bar);
    BatchResult t = BAT_Run(job, o, host, std::string(), jobs, openAtOnce);
    bar.done();
    UI_SetService(prevUi);
    return t;
}

}  // namespace

int runBatch(const std::vector<std::string>& args) {
    BatchRequest r;
    if (const int status = readArguments(args, r); status != kGoOn) return status;
    BatchOptions o;
    if (const int status = runOptions(r, o); status != kGoOn) return status;
    std::error_code ec;
    if (!std::filesystem::is_directory(r.outDir, ec)) {
        complain(r.outDir + ": no such directory");
        return kExitFailed;
    }
    int refusedCount = 0;
    const BatchJob job = shardJob(r.files, r, refusedCount);
    BatchResult t = runJob(job, o, r);
    t.failed += refusedCount;
    const std::size_t total = job.size() + std::size_t(refusedCount);
    std::printf("batch: %d converted, %d failed, of %zu file%s%s\n", t.converted, t.failed, total,
                total == 1 ? "" : "s", t.complete ? "" : " (stopped)");
    return t.failed || !t.complete ? kExitFailed : kExitOk;
}

}  // namespace hm::cli
