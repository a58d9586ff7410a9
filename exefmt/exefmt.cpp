// The save-only "EXE" format: writes an image as a program that shows it. The
// file is the viewer (padded to a fixed size), a JPEG written by the JPEG
// writer plugin, and a trailer with the viewer's About and Save As options.
// The quality is asked for once per save; during a batch run only for the
// first file of the run, whose answer the profile keeps for the others.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "addons/plugin_abi.h"
#include "exefmt/layout.h"
#include "quality_dialog.h"

#define HM_EXPORT extern "C" __attribute__((visibility("default")))

// The add-on library's services (linked against opalkit.so).
extern "C" {
std::uintptr_t OPK_OwnerWindow();
int OPK_BatchRunning();
int OPK_BatchRunsCount();
int OPK_SaveAbandoned(int reason);
}

namespace hm::exe {
extern const unsigned char kViewerStub[kStubSize];
extern const std::size_t kViewerStubUsed;
}  // namespace hm::exe

namespace {

using namespace hm::exe;

constexpr char kSection[] = "Tintor.JPEG";
constexpr int kUserCancelled = 4;
constexpr std::size_t kCopyBlock = 65536;

// What the plugin keeps between saves while it stays loaded.
struct State {
    int quality = 100;
    int saveAsFlag = 1;
    int aboutFlag = 1;
    std::string aboutText;
};
State g_state;
bool g_headless = false;  // the last save had no window system to ask with

// Asks for the quality; 1 OK, 0 Cancel. Without a window system (the
// command line) nothing can be asked: the last chosen quality is used.
int askQuality() {
    QualityChoice c;
    c.quality = g_state.quality;
    const int r = QUAL_Run(c, OPK_BatchRunning() != 0);
    g_headless = r < 0;
    if (r < 0) {
        const int stored = HM_ProfileInt(kSection, "output-quality", 0);
        if (stored > 0 && stored <= 100) g_state.quality = stored;
        return 1;
    }
    if (r == 1) {
        g_state.quality = c.quality;
        g_state.saveAsFlag = c.saveAs ? 1 : 0;
        g_state.aboutFlag = c.about ? 1 : 0;
        g_state.aboutText = c.aboutText.substr(0, kAboutTextSize - 1);
    }
    return r;
}

void writeInt(const char* key, int v) { HM_ProfileWrite(kSection, key, std::to_string(v).c_str()); }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool readAll(int fd, void* p, std::size_t n) {
    auto* b = static_cast<std::uint8_t*>(p);
    while (n > 0) {
        const ssize_t r = ::read(fd, b, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        b += r;
        n -= std::size_t(r);
    }
    return true;
}

// Everything a save made that must go again when it ends.
struct SaveGuard {
    std::string temp;     // the temporary JPEG
    void* out = nullptr;  // the output, written beside the target until complete
    ~SaveGuard() {
        if (!temp.empty()) ::unlink(temp.c_str());
        if (out) HM_OutputDiscard(out);
        writeInt("quality-override", 0);
    }
};

// The profile keys a save passes to the JPEG writer. A save without a window
// system (the command line) asks nothing and chooses nothing, so it leaves
// these keys as it found them.
struct ProfileKeys {
    static constexpr const char* kKeys[] = {"output-quality", "quality-override", "batch-count"};
    static constexpr int kAbsent = -2147483647 - 1;
    int before[3];
    ProfileKeys() {
        for (int i = 0; i < 3; ++i) before[i] = HM_ProfileInt(kSection, kKeys[i], kAbsent);
    }
    ~ProfileKeys() {
        if (!g_headless) return;
        for (int i = 0; i < 3; ++i) {
            if (HM_ProfileInt(kSection, kKeys[i], kAbsent) == before[i]) continue;
            HM_ProfileWrite(kSection, kKeys[i], before[i] == kAbsent ? nullptr : std::to_string(before[i]).c_str());
        }
    }
};

int save(const char* path, const void* hDib, int isColor, int compressed, int bitDepth) {
    (void)OPK_OwnerWindow();  // dialogs take the active window as owner
    g_headless = false;
    const ProfileKeys keys;
    int ok = 1;
    if (OPK_BatchRunning()) {
        const int run = OPK_BatchRunsCount();
        if (HM_ProfileInt(kSection, "batch-count", -1) == run) {
            g_state.quality = HM_ProfileInt(kSection, "output-quality", 0);
            if (g_state.quality == 0) ok = askQuality();
        } else {
            ok = askQuality();
            writeInt("batch-count", run);
            writeInt("output-quality", g_state.quality);
        }
    } else {
        ok = askQuality();
    }
    if (!ok) {
        OPK_SaveAbandoned(kUserCancelled);
        return 0;
    }

    SaveGuard guard;
    writeInt("output-quality", g_state.quality);
    writeInt("quality-override", 1);

    char dir[4096];
    if (HM_PluginDir(dir, sizeof dir) == 0) {
        HM_ShowText("Cannot load cjpeg.so");
        return 0;
    }
    const std::string writer = std::string(dir) + "/cjpeg.so";
    void* lib = ::dlopen(writer.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        HM_ShowText("Cannot load cjpeg.so");
        return 0;
    }
    auto fn = reinterpret_cast<HM_FmtSaveFn>(::dlsym(lib, "HM_FMT_SAVE"));
    if (!fn) fn = reinterpret_cast<HM_FmtSaveFn>(::dlsym(lib, "HM_Fmt_Save"));
    if (!fn) {
        ::dlclose(lib);
        HM_ShowText("Cannot find save proc");
        return 0;
    }

    const char* tmpdir = std::getenv("TMPDIR");
    std::string temp = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/JPEGXXXXXX";
    Fd tfd;
    tfd.fd = ::mkstemp(temp.data());
    if (tfd.fd < 0) {
        ::dlclose(lib);
        return 0;
    }
    guard.temp = temp;
    ::close(tfd.fd);
    tfd.fd = -1;
    const int result = fn(0, temp.c_str(), hDib, isColor, compressed, bitDepth);
    ::dlclose(lib);
    if (!result) return 0;

    // The output is put together beside the target and takes its place only
    // when complete, so a failed save leaves no partial program behind.
    guard.out = HM_OutputOpen(path, 1);
    if (!guard.out) return 0;
    std::FILE* out = HM_OutputStream(guard.out);

    static_assert(sizeof kViewerStub == kStubSize);
    if (kViewerStubUsed == 0) {
        HM_ShowText("Cannot load EXESTUB");
        return 0;
    }
    if (std::fwrite(kViewerStub, 1, kStubSize, out) != kStubSize) return 0;

    Fd in;
    in.fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return 0;
    struct stat st;
    if (::fstat(in.fd, &st) != 0 || st.st_size <= 0) {
        HM_ShowText("Error reading temp file");
        return 0;
    }
    std::uint64_t left = std::uint64_t(st.st_size);
    std::vector<std::uint8_t> buf(kCopyBlock);
    while (left > 0) {
        const std::size_t n = left > kCopyBlock ? kCopyBlock : std::size_t(left);
        if (!readAll(in.fd, buf.data(), n)) {
            HM_ShowText("Error reading temp file");
            return 0;
        }
        if (std::fwrite(buf.data(), 1, n, out) != n) return 0;
        left -= n;
    }

    std::uint8_t trailer[kTrailerSize] = {};
    trailer[0] = std::uint8_t(g_state.aboutFlag);
    trailer[2] = std::uint8_t(g_state.saveAsFlag);
    std::memcpy(trailer + 4, g_state.aboutText.data(), std::min(g_state.aboutText.size(), kAboutTextSize - 1));
    if (std::fwrite(trailer, 1, sizeof trailer, out) != sizeof trailer) return 0;

    // A new file is a program, executable by whoever may read it.
    void* done = guard.out;
    guard.out = nullptr;
    if (!HM_OutputCommit(done)) return 0;
    return result;
}

// The format's icon for format lists.
const char* const kIcon[] = {
    "16 16 3 1", "  c None", ". c #000080", "x c #FFFFFF",
    "................", ".xxxxxxxxxxxxxx.", ".x............x.", ".x.xxxxxxxxxx.x.",
    ".x.x........x.x.", ".x.x.xxxxxx.x.x.", ".x.x.x....x.x.x.", ".x.x.x.xx.x.x.x.",
    ".x.x.x.xx.x.x.x.", ".x.x.x....x.x.x.", ".x.x.xxxxxx.x.x.", ".x.x........x.x.",
    ".x.xxxxxxxxxx.x.", ".x............x.", ".xxxxxxxxxxxxxx.", "................",
};

}  // namespace

HM_EXPORT int HM_FMT_VERSION(std::uint16_t, std::uint16_t) { return HM_FMT_CONTRACT_VERSION; }

// The registration, also read as data by the add-on library (so that
// registering the plugin loads none of its Qt). 24-bit images only: Color,
// always compressed.
static constexpr HM_FormatRecord kRecord = {"EXE", "EXE - JPEG Run-Time Format", {}, 0, 1, {0, 0, 0, 0, 9, 0}, 59};
HM_EXPORT const HM_FormatRecord HM_FMT_RECORD = kRecord;

HM_EXPORT int HM_FMT_INIT(std::uintptr_t, HM_FormatRecord* rec) {
    if (!rec) return 0;
    *rec = kRecord;
    return 1;
}

HM_EXPORT std::uintptr_t HM_FMT_ICON(void) { return reinterpret_cast<std::uintptr_t>(kIcon); }

HM_EXPORT int HM_FMT_LOAD(std::uintptr_t, const char*, void** phDib) {
    if (phDib) *phDib = nullptr;
    return 0;
}

HM_EXPORT int HM_FMT_SAVE(std::uintptr_t, const char* path, const void* hDib, int isColor, int compressed,
                          int bitDepth) {
    if (!path || !hDib) return 0;
    return save(path, hDib, isColor, compressed, bitDepth);
}

HM_EXPORT int HM_FMT_VALIDATE(std::uintptr_t, const char*) { return 1; }
