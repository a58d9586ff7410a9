// The batch facility: many files of one format converted to another in one
// pass. This is the run without any window: the options, the job, the
// per-file conversion and the loop that drives open, convert, retitle, save
// and close through a host (the viewer's image windows, or plain image
// records in the command line and tests).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "image/image_record.h"
#include "platform/ui.h"

namespace hm {

// The options of the Batch dialog; they live as long as the program and are
// never written to the profile.
struct BatchOptions {
    int dither = 0;    // reduce with dithering
    int color = 1;     // 1 keep color, 0 make gray
    int flatCut = 1;   // 1 flat reduction, 0 optimized (median cut)
    int compress = 0;  // save compressed
    int pngLevel = -1;  // the PNG writer's zlib level, 0..9 (-1: the profile's)
    // The Colors entry: 0..5 = 1, 4, 8, 16, 24, 32 bits; for CEG or CEB output
    // 0..3 = CEG modes 253, 5, 13, 15. kBatchKeepDepth (the command line
    // without --colors) keeps the image's depth where the output format
    // stores it, else converts to the nearest depth it does.
    int colorClass = 0;
};
enum : int { kBatchKeepDepth = -1 };
BatchOptions& BAT_Options();

struct BatchEntry {
    std::string input;   // as the job was collected (the dialog upper-cases)
    std::string output;
};
using BatchJob = std::vector<BatchEntry>;

// Only a..z change; the rest of the name stays.
std::string BAT_UpperCase(std::string s);
// The output name of listed file `name`: its text up to the first "." and
// "." plus `extension` (a name without "." gets it appended).
std::string BAT_OutputName(const std::string& name, const std::string& extension);
// The ordinary files of `dir` that format `row` lists ("*." + its
// extension, any case; every file for the list-all row), sorted.
std::vector<std::string> BAT_ListFiles(const std::string& dir, int row);

// One entry of the Colors list: the class and its string.
struct BatchColorEntry {
    int colorClass;
    int stringId;
};
bool BAT_IsCegFormat(int row);
// The entries offered for output format `row`: only classes the format saves.
std::vector<BatchColorEntry> BAT_ColorEntries(int row);
// The depth class of a Colors class (1, 4, 8, 16, 24, 32) or the CEG mode.
int BAT_ClassDepth(int colorClass);
int BAT_ClassCegMode(int colorClass);
// The save-option byte of format `row` for the Colors class.
std::uint8_t BAT_ClassSaveOptions(int row, int colorClass);

// Converts the window's image for saving in `outFormat` as the options say;
// `inFormat` is the row it was read by. False only when a CEG conversion
// failed (other failures are reported by the conversions, and the image is
// saved as it stands).
bool BAT_ConvertImage(ImageWindow& w, const BatchOptions& o, int inFormat, int outFormat);

// The bytes the images of a run on several threads may hold at once. A
// worker takes an image's share when its load knows the image's size (before
// the pixels are read) and gives it back when the image is closed; a share
// that does not fit waits until others give theirs back, and one image alone
// is always let through.
class BatchBudget {
public:
    explicit BatchBudget(std::uint64_t bytes) : limit_(bytes) {}
    // Three quarters of the memory the system has available now
    // (MemAvailable of /proc/meminfo, else the free pages).
    static std::uint64_t fromAvailableMemory();
    // What converting an image of `width` x `height` whose pixels take
    // `bytes` may hold: the loaded pixels, a converted copy of up to four
    // bytes a pixel, and a megabyte for tables and the writer.
    static std::uint64_t imageNeed(std::int64_t width, std::int64_t height, std::int64_t bytes);
    void take(std::uint64_t bytes);
    void give(std::uint64_t bytes);
    std::uint64_t limit() const { return limit_; }
    // The most held at once so far.
    std::uint64_t peak() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t limit_;
    std::uint64_t used_ = 0, peak_ = 0;
};

// What the run needs of the program around it.
class BatchHost {
public:
    virtual ~BatchHost() = default;
    // Opens `path` with the current load format as a new image window (null
    // after the loader reported why).
    virtual ImageWindow* open(const std::string& path) = 0;
    virtual void paint(ImageWindow&) {}
    // Saves the window under `path` in its record's format without asking;
    // 1 when saved.
    virtual int save(ImageWindow& w, const std::string& path) = 0;
    virtual void close(ImageWindow& w) = 0;
    // Drains the keyboard; true when Escape was among the keys.
    virtual bool escapePressed() { return false; }
    // The pause after a failed load; true when Escape was pressed in it.
    virtual bool pauseAfterFailure() { return escapePressed(); }
    // Called before each file (index of the entry, count) and at the end; on
    // several threads, with the number of files done, on the run's thread.
    virtual void progress(std::size_t, std::size_t) {}
    // For a run on several threads: a host for one more worker, made on the
    // run's thread and then used on the worker's thread alone. Null: the
    // host works on the run's thread only (the viewer's image windows), and
    // the run goes one file at a time.
    virtual std::unique_ptr<BatchHost> worker() { return nullptr; }
    // The message service of the worker's thread while it works (null: the
    // program's).
    virtual UiService* messages() { return nullptr; }
    // The budget the worker's loads take from (null: none).
    virtual void setBudget(BatchBudget*) {}
};

// The image windows of the command line and tests: records loaded by the
// format readers, saved by the writers (through a temporary file: a failed
// save leaves no partial output and the old file untouched).
class HeadlessBatchHost : public BatchHost {
public:
    // Loads through row `loadRow` (-1: the current load format), reporting to
    // `host` (null: the UI service).
    explicit HeadlessBatchHost(int loadRow = -1, FormatHost* host = nullptr) : loadRow_(loadRow), host_(host) {}
    ImageWindow* open(const std::string& path) override;
    int save(ImageWindow& w, const std::string& path) override;
    void close(ImageWindow& w) override;
    std::unique_ptr<BatchHost> worker() override { return std::make_unique<HeadlessBatchHost>(loadRow_, host_); }
    void setBudget(BatchBudget* b) override { budget_ = b; }

protected:
    int loadRow_;
    FormatHost* host_;

private:
    std::vector<std::unique_ptr<ImageWindow>> windows_;
    BatchBudget* budget_ = nullptr;
    std::map<const ImageWindow*, std::uint64_t> held_;  // each window's share of the budget
};
// Loads `path` through row `row` (-1: the current load format) into `w` as
// the viewer's Open does (depth class, Color, compressed, format row, CEG
// pair); 0 after the load reported why to `host` (null: the UI service).
int BAT_LoadInto(ImageWindow& w, const std::string& path, int row = -1, FormatHost* host = nullptr);
// Saves `w` under `path` in its record's format (the CEG encoding for CEG
// and CEB rows); 1 when saved.
int BAT_SaveWindow(ImageWindow& w, const std::string& path);

// The job's names are upper-cased: `name` in `dir` as it is, else the file
// whose name matches it in any case (the first in name order).
std::string BAT_ResolveName(const std::string& dir, const std::string& name);

struct BatchResult {
    bool complete = false;  // ran through every entry
    int converted = 0;      // saved
    int failed = 0;         // not loaded, not converted or not saved
    std::vector<std::string> failedInputs;
};
// Runs the job: for each entry, opened by its input name (relative names
// within `dir`), converted, retitled to its output name, saved in `dir` and
// closed. Escape between files or in the pause after a failed load, or Yes
// to "Cancel Batch?" stops the run. Counts the run (the runs count) and sets
// the batch-running flag while it goes on.
// `jobs` is the number of threads the run may use in all (0: one file at a
// time, and the work inside each on the machine's cores, as the viewer
// runs). With `jobs` above 1 and a host that makes workers, `jobs` threads
// each take the next entry of the job as they finish one (so big and small
// files balance), each through its own worker host and message service,
// within a budget of the available memory; at most `openAtOnce` (0: any
// number) take entries, the others help. A thread that finds no entry left
// helps with the chunked work inside the images still being converted (a
// quantizer's passes), so that the last files of a run end sooner; at 1
// everything runs on the calling thread. The results are those of one
// thread (failedInputs in job order), and a stop lets the files being
// converted finish.
BatchResult BAT_Run(const BatchJob& job, const BatchOptions& o, BatchHost& host, const std::string& dir,
                    int jobs = 0, int openAtOnce = 0);
// The box at the end of a run: "Batch Processing Complete" or "... Aborted".
void BAT_ReportEnd(bool complete);

}  // namespace hm
