#include "platform/files.h"

#include "platform/crew.h"
#include "platform/message.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hm {

namespace {

// Files from this size on are mapped rather than read: no copy, and no
// fresh pages to fault in for one. Mapping and unmapping take the whole
// process's address-space lock and make every core running one of its
// threads flush its TLB: with many threads loading small files, reading them
// is cheaper, so a thread of a crew of several maps only large files.
constexpr std::size_t kMapFrom = std::size_t(64) << 10;
constexpr std::size_t kSharedMapFrom = std::size_t(4) << 20;

}  // namespace

InputFile::~InputFile() { release(); }

InputFile::InputFile(InputFile&& o) noexcept { *this = std::move(o); }

InputFile& InputFile::operator=(InputFile&& o) noexcept {
    if (this != &o) {
        release();
        data_ = o.data_;
        size_ = o.size_;
        mapped_ = o.mapped_;
        open_ = o.open_;
        owned_ = std::move(o.owned_);
        o.data_ = nullptr;
        o.size_ = 0;
        o.mapped_ = false;
        o.open_ = false;
    }
    return *this;
}

void InputFile::release() {
    if (mapped_ && data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    owned_.reset();
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
    open_ = false;
}

bool InputFile::open(const std::string& path) {
    release();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    size_ = std::size_t(st.st_size);
    if (size_ > 0) {
        const std::size_t mapFrom = CREW_Shared() ? kSharedMapFrom : kMapFrom;
        void* p = size_ > mapFrom ? ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
        if (p != MAP_FAILED) {
            data_ = static_cast<const std::uint8_t*>(p);
            mapped_ = true;
        } else {
            owned_.reset(new (std::nothrow) std::uint8_t[size_]);
            if (!owned_) {
                ::close(fd);
                size_ = 0;
                return false;
            }
            std::size_t got = 0;
            while (got < size_) {
                ssize_t n = ::read(fd, owned_.get() + got, size_ - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += std::size_t(n);
            }
            size_ = got;
            data_ = owned_.get();
        }
    }
    ::close(fd);
    open_ = true;
    return true;
}

namespace {
// Per thread: each batch worker says it for the saves it makes.
thread_local bool g_refuseLinks = false;

// The live temporary files, in fixed slots a signal handler can walk and
// several threads fill: a slot is free (0), being written (1) or live (2),
// changed by lock-free atomics, which a signal handler may read.
constexpr int kLiveSlots = 64;
char g_live[kLiveSlots][4096];
std::atomic<int> g_liveState[kLiveSlots];
static_assert(std::atomic<int>::is_always_lock_free);

int registerTemp(const std::string& path) {
    if (path.size() >= sizeof g_live[0]) return -1;
    for (int i = 0; i < kLiveSlots; ++i) {
        int expected = 0;
        if (!g_liveState[i].compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
        std::memcpy(g_live[i], path.c_str(), path.size() + 1);
        g_liveState[i].store(2, std::memory_order_release);
        return i;
    }
    return -1;
}

// Threads between creating a temporary file and registering it, and whether a
// stop has begun: the stop waits for the first to be none, and once it has
// begun no thread creates another file (so none is left behind the walk).
std::atomic<int> g_creating{0};
std::atomic<bool> g_stopping{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void unregisterTemp(int slot) {
    if (slot >= 0 && slot < kLiveSlots) g_liveState[slot].store(0, std::memory_order_release);
}

// ".NAME.partXXXXXX", as openTemp names its files.
bool isTempName(const std::string& name) {
    constexpr std::size_t kSuffix = 5 + 6;  // ".part" and the six letters mkstemp chose
    if (name.size() < 2 + kSuffix || name[0] != '.') return false;
    if (name.compare(name.size() - kSuffix, 5, ".part") != 0) return false;
    for (std::size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}
}  // namespace

void FILE_RemoveLiveTemps() {
    // Another thread may have just made a file it has not registered yet:
    // it is a few system calls away from it (and cannot be this thread,
    // which it would have to be interrupted by: it holds the stop signals
    // back meanwhile). Waited for at most about 0.2 s.
    g_stopping.store(true);
    for (int n = 0; n < 4000 && g_creating.load() > 0; ++n) {
        const timespec pause{0, 50000};
        ::nanosleep(&pause, nullptr);
    }
    for (int i = 0; i < kLiveSlots; ++i)
        if (g_liveState[i].load(std::memory_order_acquire) == 2) ::unlink(g_live[i]);
}

int FILE_RemoveStaleTemps(const std::string& dir, std::int64_t before) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    int removed = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!isTempName(name)) continue;
        struct stat st;
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || std::int64_t(st.st_mtime) >= before) continue;
        if (::unlinkat(::dirfd(d), name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

void FILE_SetRefuseLinks(bool refuse) { g_refuseLinks = refuse; }
bool FILE_RefusesLinks() { return g_refuseLinks; }

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& target, Links links, bool program) {
    discard();
    error_ = 0;
    program_ = program;
    std::string path = target;
    struct stat lst;
    const bool isLink = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    if (isLink && g_refuseLinks && links == Links::Follow) return false;
    if (isLink && links == Links::Replace) {
        // The temporary file is renamed over the link, whatever it names.
        direct_ = false;
        path_ = path;
        return openTemp();
    }
    if (isLink) {
        // Writing through a link replaces the file it names, not the link.
        char* real = ::realpath(path.c_str(), nullptr);
        if (real) {
            path = real;
            std::free(real);
        }
    }
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // A device or a pipe is written in place: there is nothing to replace.
        fp_ = std::fopen(path.c_str(), "wb");
        if (!fp_) error_ = errno;
        path_ = path;
        direct_ = true;
        ok_ = true;
        written_ = 0;
        return fp_ != nullptr;
    }
    direct_ = false;
    path_ = path;
    return openTemp();
}

namespace {

// The process's file creation mask. The system tells it in /proc without
// changing it; umask() reads it only by setting another, and a thread that
// read it meanwhile would put the other one back for good (every later file
// world-writable), so that call is the last resort.
mode_t creationMask() {
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return mode_t(mask & 0777);
    }
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

mode_t FILE_CreationMode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return 0666 & ~creationMask();
}

bool OutputFile::openTemp() {
    const std::string& path = path_;
    std::string dir = ".";
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
    temp_ = dir + "/." + FILE_BaseName(path) + ".partXXXXXX";
    // The file is known as live from the moment it exists: a stop signal
    // waits until it is, so its handler can remove it.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, sig);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    g_creating.fetch_add(1);
    int fd = -1;
    if (g_stopping.load()) {
        errno = EINTR;  // the program is being stopped
    } else {
        fd = ::mkstemp(temp_.data());
        if (fd >= 0) slot_ = registerTemp(temp_);
    }
    g_creating.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        error_ = errno;
        temp_.clear();
        return false;
    }
    // The file gets the permissions a plain fopen would have given it.
    const mode_t mask = creationMask();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Best effort: only root may give a file away, and a group only to
        // its members; the mode is set after, as a chown clears set-id bits.
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0)
            (void)!::fchown(fd, uid_t(-1), st.st_gid);
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        ::fchmod(fd, (program_ ? 0777 : 0666) & ~mask);
    }
    fp_ = ::fdopen(fd, "wb");
    if (!fp_) {
        error_ = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        unregisterTemp(slot_);
        slot_ = -1;
        return false;
    }
    ok_ = true;
    written_ = 0;
    return true;
}

bool OutputFile::write(const void* data, std::size_t n) {
    if (!fp_ || !ok_) return false;
    if (n == 0) return true;
    std::size_t w = std::fwrite(data, 1, n, fp_);
    written_ += w;
    if (w != n) {
        ok_ = false;
        error_ = errno;
    }
    return ok_;
}

bool OutputFile::commit() {
    if (!fp_) return false;
    bool good = ok_ && std::fflush(fp_) == 0 && !std::ferror(fp_);
    if (!good && ok_) error_ = errno;
    if (std::fclose(fp_) != 0) {
        if (good) error_ = errno;
        good = false;
    }
    fp_ = nullptr;
    if (direct_) return good;
    if (good && ::rename(temp_.c_str(), path_.c_str()) != 0) {
        error_ = errno;
        good = false;
    }
    if (!good) ::unlink(temp_.c_str());
    temp_.clear();
    unregisterTemp(slot_);
    slot_ = -1;
    return good;
}

Failure OutputFile::failure(MessageId id) const {
    Failure f = fail(id);
    if (error_ == EACCES || error_ == EPERM || error_ == EROFS) f.systemError = error_;
    return f;
}

void OutputFile::discard() {
    if (fp_) {
        std::fclose(fp_);
        fp_ = nullptr;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    unregisterTemp(slot_);
    slot_ = -1;
}

std::size_t MEM_HugeRead(void* destination, std::size_t size, std::size_t count, FILE* stream) {
    std::size_t total = size * count, done = 0;
    auto* p = static_cast<std::uint8_t*>(destination);
    while (done < total) {
        std::size_t n = std::fread(p + done, 1, total - done, stream);
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::size_t MEM_HugeWrite(const void* source, std::size_t size, std::size_t count, FILE* stream) {
    std::size_t total = size * count, done = 0;
    auto* p = static_cast<const std::uint8_t*>(source);
    while (done < total) {
        std::size_t n = std::fwrite(p + done, 1, total - done, stream);
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::string FILE_BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FILE_Extension(const std::string& path) {
    std::string base = FILE_BaseName(path);
    std::size_t dot = base.rfind('.');
    return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

Result<void> FILE_WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes) {
    OutputFile out;
    if (!out.open(path)) return out.failure(kMsgCannotOpenOutput);
    if (!out.write(bytes.data(), bytes.size()) || !out.commit()) return out.failure(kMsgCannotWriteFile);
    return {};
}

}  // namespace hm
