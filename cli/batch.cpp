// huemason batch: many files converted by the viewer's batch run, in worker
// processes (the program's state is single-threaded, so each worker is a
// forked copy converting its share) and in shards for job arrays.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "platform/files.h"
#include "platform/settings.h"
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
    "                      each image (median cut)\n"
    "  --dither [TYPE]     dither reductions: halftone, fast, fs, stucki, burkes,\n"
    "                      sierra, jarvis, stevenson (default: the dither_type\n"
    "                      setting)\n"
    "  --gray              make the images gray\n"
    "  --compress METHOD   none, rle, lzw, packbits, g3, g4 (TIFF) where the\n"
    "                      output format leaves the choice; default none\n"
    "  --output-dir DIR    where the outputs go (also --out; default: .)\n"
    "  --list FILE         read more names from FILE, one a line (--list -: from\n"
    "                      standard input; a FILE argument '-' does the same)\n"
    "  --jobs N            N worker processes (default: the number of cores)\n"
    "  --shard K/N         convert only every N-th file of the sorted list,\n"
    "                      starting at K (0 <= K < N): one task of a job array\n"
    "  --yes, --no         the answer to a reader's questions; default --yes\n"
    HM_CLI_MAX_PIXELS_HELP
    "  -h, --help          this text\n"
    "  --                  the arguments after it are files, even when they\n"
    "                      begin with '-'\n"
    "\n"
    "Exit status: 0 when every file was converted, 1 when any failed, 2 wrong\n"
    "usage.\n";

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
    MsgAnswer messageBox(const MessageBox& box) override {
        static const std::string kAsk = "\n\nCancel Batch?";
        if (box.text.size() >= kAsk.size() && box.text.compare(box.text.size() - kAsk.size(), kAsk.size(), kAsk) == 0) {
            MessageBox b = box;
            b.text.resize(b.text.size() - kAsk.size());
            b.buttons = MsgButtons::Ok;
            ui().messageBox(b);
            return MsgAnswer::No;
        }
        return ui().messageBox(box);
    }
};

// The command line's host: records tell the console which file they are on;
// results go down a pipe when a worker runs it.
class CliHost : public HeadlessBatchHost {
public:
    explicit CliHost(int reportFd) : fd_(reportFd) {}
    ImageWindow* open(const std::string& path) override {
        ui().setFile(path);
        return HeadlessBatchHost::open(path);
    }
    int save(ImageWindow& w, const std::string& path) override {
        ui().setFile(path);
        return HeadlessBatchHost::save(w, path);
    }
    void progress(std::size_t i, std::size_t) override {
        // One byte per file started after the first: the parent counts them.
        if (fd_ >= 0 && i > 0) {
            const char c = '.';
            [[maybe_unused]] ssize_t n = write(fd_, &c, 1);
        }
    }

private:
    int fd_;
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

struct Tally {
    int converted = 0, failed = 0;
    bool complete = true;
};

// The workers of a run, for the signal handler: an interrupted batch ends
// its workers and leaves none of its temporary files behind.
constexpr int kMaxWorkers = 1024;
pid_t g_workerPids[kMaxWorkers];
volatile sig_atomic_t g_workerCount = 0;

extern "C" void onStopSignal(int sig) {
    const int n = g_workerCount;
    for (int i = 0; i < n; ++i) ::kill(g_workerPids[i], SIGTERM);
    FILE_RemoveLiveTemps();
    for (int i = 0; i < n; ++i) ::waitpid(g_workerPids[i], nullptr, 0);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void catchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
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

// Writes the worker's result: "C F complete\n" then the failed names.
void writeResult(int fd, const BatchResult& r) {
    char s[64];
    const int len = std::snprintf(s, sizeof s, "\n%d %d %d\n", r.converted, r.failed, r.complete ? 1 : 0);
    const std::size_t size = len > 0 ? std::size_t(len) : 0;
    std::size_t off = 0;
    while (off < size) {
        ssize_t n = write(fd, s + off, size - off);
        if (n <= 0) break;
        off += std::size_t(n);
    }
}

// Runs the job in `jobs` forked workers (entry i to worker i mod jobs).
Tally runWorkers(const BatchJob& job, const BatchOptions& o, int jobs) {
    Tally t;
    FileBar bar(job.size());
    struct Worker {
        pid_t pid;
        int fd;
        std::string out;
        std::size_t share;
    };
    std::vector<Worker> workers;
    std::fflush(nullptr);
    for (int k = 0; k < jobs; ++k) {
        BatchJob part;
        for (std::size_t i = std::size_t(k); i < job.size(); i += std::size_t(jobs)) part.push_back(job[i]);
        if (part.empty()) continue;
        int p[2];
        if (pipe(p) != 0) {
            t.failed += int(part.size());
            t.complete = false;
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            g_workerCount = 0;  // a worker has no workers of its own
            close(p[0]);
            CliHost host(p[1]);
            const BatchResult r = BAT_Run(part, o, host, std::string());
            writeResult(p[1], r);
            close(p[1]);
            std::fflush(nullptr);
            _exit(r.failed || !r.complete ? 1 : 0);
        }
        close(p[1]);
        if (pid < 0) {
            close(p[0]);
            complain("batch: cannot start a worker process");
            t.failed += int(part.size());
            t.complete = false;
            continue;
        }
        workers.push_back({pid, p[0], std::string(), part.size()});
        if (g_workerCount < kMaxWorkers) {
            g_workerPids[g_workerCount] = pid;
            g_workerCount = g_workerCount + 1;
        }
    }
    // Progress: each worker sends a '.' per file it has finished, then its result.
    std::size_t done = 0;
    std::size_t open = workers.size();
    std::vector<pollfd> fds;
    while (open > 0) {
        fds.clear();
        for (const Worker& w : workers) fds.push_back({w.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t i = 0; i < workers.size(); ++i) {
            if (workers[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[512];
            const ssize_t n = read(workers[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(workers[i].fd);
                workers[i].fd = -1;
                --open;
                continue;
            }
            for (ssize_t j = 0; j < n; ++j) {
                if (buf[j] == '.' && workers[i].out.empty()) ++done;
                else workers[i].out += buf[j];
            }
            bar.show(done);
        }
        // A closed worker is left out of the next poll by a negative fd.
    }
    bar.done();
    for (Worker& w : workers) {
        int status = 0;
        waitpid(w.pid, &status, 0);
        int c = 0, f = 0, complete = 0;
        if (std::sscanf(w.out.c_str(), "%d %d %d", &c, &f, &complete) == 3) {
            t.converted += c;
            t.failed += f;
            if (!complete) t.complete = false;
        } else {
            // The worker died before it could tell: its unfinished files failed.
            complain("batch: a worker process ended abnormally");
            t.failed += int(w.share);
            t.complete = false;
        }
    }
    return t;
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
            for (int r = to; r > 0 && r < FMT_Count() && !FMT_CanSave(to); ++r)
                if (FMT_GetExtension(r) == FMT_GetExtension(to) && FMT_CanSave(r)) to = r;
            if (to <= 0 || !FMT_CanSave(to)) return usage("--to needs a format that can be saved (see 'huemason formats')");
        } else if (a == "--compress") {
            if (!value(v)) return usage("--compress needs a method");
            if (!compressOption(v, compress)) return usage("unknown compression method '" + v + "'");
        } else if (a == "--output-dir" || a == "--out") {
            if (!value(outDir) || outDir.empty()) return usage(a + " needs a directory");
        } else if (a == "--list") {
            if (!value(v)) return usage("--list needs a file");
            if (v == "-") {
                readNames(std::cin, files);
            } else {
                std::ifstream in(v);
                if (!in) return usage("cannot read the list " + v);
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
    if (std::string why = checkColorOptions(colors); !why.empty()) return usage(why);

    BatchOptions o;
    o.color = colors.gray ? 0 : 1;
    o.dither = colors.dither == 1 ? 1 : 0;
    o.flatCut = colors.cut == 1 ? 0 : 1;
    o.compress = compress;
    if (colors.ditherType >= 0) SET_Set(kSetDitherType, std::int16_t(colors.ditherType));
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
    std::string ext = FMT_GetExtension(to);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::map<std::string, std::size_t> outputs;  // normalised output path -> first input
    std::vector<std::string> outNames(files.size());
    std::vector<bool> refused(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::filesystem::path in(files[i]);
        std::string stem = in.stem().string();
        // Keep the case of an upper-case name's extension.
        const std::string inExt = in.extension().string();
        std::string e = ext;
        if (!inExt.empty() && std::none_of(inExt.begin(), inExt.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            for (char& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
        const std::string out = (std::filesystem::path(outDir) / (stem + "." + e)).string();
        outNames[i] = out;
        struct stat st;
        if (stat(out.c_str(), &st) == 0 && inputs.count({st.st_dev, st.st_ino})) refused[i] = true;
        const std::string key = std::filesystem::weakly_canonical(out, ec).string();
        if (!outputs.emplace(ec ? out : key, i).second) refused[i] = true;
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
    BatchUi batchUi;
    UiService* prevUi = &UI_Service();
    UI_SetService(&batchUi);
    THERMO_SetSink(nullptr);
    const bool jobsAsked = jobs != 0;
    if (jobs == 0) jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    jobs = int(std::min<std::size_t>(std::size_t(jobs), std::max<std::size_t>(job.size(), 1)));
    // The workers' images together stay within the memory the machine has
    // free: each may hold one image at the pixel limit.
    if (const std::uint64_t avail = availableMemory(); avail > 0 && jobs > 1) {
        const std::uint64_t perWorker = LDI_PixelLimit() * kBytesPerLimitPixel;
        const int fit = int(std::clamp<std::uint64_t>(avail / perWorker, 1, std::uint64_t(jobs)));
        if (fit < jobs) {
            if (jobsAsked)
                complain("batch: " + std::to_string(fit) + " worker" + (fit == 1 ? "" : "s") + " instead of " +
                         std::to_string(jobs) + ": the free memory holds " + std::to_string(fit) +
                         " image" + (fit == 1 ? "" : "s") + " at the pixel limit");
            jobs = fit;
        }
    }
    // Temporary files a killed run left in the output folder go; those of
    // a run still writing (touched within the last minute) stay.
    FILE_RemoveStaleTemps(outDir, std::int64_t(std::time(nullptr)) - 60);
    catchStopSignals();

    Tally t;
    if (jobs <= 1) {
        FileBar bar(job.size());
        struct BarHost : CliHost {
            FileBar& bar;
            explicit BarHost(FileBar& b) : CliHost(-1), bar(b) {}
            void progress(std::size_t i, std::size_t) override { bar.show(i); }
        } host(bar);
        const BatchResult r = BAT_Run(job, o, host, std::string());
        bar.done();
        t.converted = r.converted;
        t.failed = r.failed;
        t.complete = r.complete;
    } else {
        t = runWorkers(job, o, jobs);
    }
    UI_SetService(prevUi);
    t.failed += refusedCount;
    std::printf("batch: %d converted, %d failed, of %zu file%s%s\n", t.converted, t.failed,
                job.size() + std::size_t(refusedCount), job.size() + std::size_t(refusedCount) == 1 ? "" : "s",
                t.complete ? "" : " (stopped)");
    return t.failed || !t.complete ? kExitFailed : kExitOk;
}

}  // namespace hm::cli
