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
#include <sys/uio.h>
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

namespace {

// Small writes gather in a buffer before they go to the system; a large one
// goes with what was gathered in one call, from the caller's memory (a copy
// of every byte through a buffer large enough for a whole picture file cost
// more than the calls it saved, and more memory for each thread). One
// buffer per thread, reused by its files; a second file open at once on the
// thread gets one of its own.
constexpr std::size_t kWriteBuffer = std::size_t(64) << 10;
struct ThreadBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    bool taken = false;
};
thread_local ThreadBuffer t_writeBuffer;

std::uint8_t* takeBuffer(bool& own) {
    ThreadBuffer& t = t_writeBuffer;
    if (!t.taken) {
        if (!t.bytes) t.bytes.reset(new (std::nothrow) std::uint8_t[kWriteBuffer]);
        if (t.bytes) {
            t.taken = true;
            own = false;
            return t.bytes.get();
        }
    }
    own = true;
    return new (std::nothrow) std::uint8_t[kWriteBuffer];
}

// Writes `a` then `b` whole, in one call while the system takes them so.
bool writeAll(int fd, const std::uint8_t* a, std::size_t na, int& error, const std::uint8_t* b = nullptr,
              std::size_t nb = 0) {
    while (na + nb > 0) {
        iovec parts[2] = {{const_cast<std::uint8_t*>(a), na}, {const_cast<std::uint8_t*>(b), nb}};
        const int first = na ? 0 : 1;
        const ssize_t w = ::writev(fd, parts + first, 2 - first - (nb ? 0 : 1));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error = w < 0 ? errno : ENOSPC;
            return false;
        }
        std::size_t done = std::size_t(w);
        const std::size_t fromA = std::min(done, na);
        a += fromA;
        na -= fromA;
        done -= fromA;
        b += done;
        nb -= done;
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file made without a name is named through /proc/self/fd (naming it by
// its descriptor alone takes a privilege).
bool canNameUnnamed() {
    static const bool yes = ::access("/proc/self/fd", F_OK) == 0;
    return yes;
}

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

bool OutputFile::open(const std::string& target, Links links, bool program) {
    discard();
    error_ = 0;
    program_ = program;
    ok_ = true;
    written_ = 0;
    direct_ = false;
    unnamed_ = false;
    path_ = target;
    // One look at the name: what is not a link is what a stat would find.
    struct stat st;
    bool found = ::lstat(target.c_str(), &st) == 0;
    const bool isLink = found && S_ISLNK(st.st_mode);
    if (isLink && g_refuseLinks && links == Links::Follow) return false;
    if (isLink && links == Links::Replace) {
        // The temporary file is renamed over the link, whatever it names.
        struct stat named;
        const bool keep = ::stat(target.c_str(), &named) == 0 && S_ISREG(named.st_mode);
        return openTemp(keep ? &named : nullptr);
    }
    if (isLink) {
        // Writing through a link replaces the file it names, not the link.
        char* real = ::realpath(target.c_str(), nullptr);
        if (real) {
            path_ = real;
            std::free(real);
        }
        found = ::stat(path_.c_str(), &st) == 0;
    }
    if (found && !S_ISREG(st.st_mode)) {
        // A device or a pipe is written in place: there is nothing to replace.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) error_ = errno;
        direct_ = true;
        return fd_ >= 0;
    }
    if (found) return openTemp(&st);
    // Nothing at the name (not even a dangling link): a file without a name,
    // where the file system makes one, else a named temporary.
    return (!isLink && openUnnamed()) || openTemp(nullptr);
}

bool OutputFile::openUnnamed() {
    if (!canNameUnnamed() || g_stopping.load()) return false;
    // The system gives it the mode a plain fopen would (the creation mask
    // and the folder's default permissions applied). It vanishes with the
    // program, whatever stops it, until it is linked to its name complete:
    // no temporary file to list, to remove or to leave behind.
    const int fd = ::open(folderOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, program_ ? 0777 : 0666);
    if (fd < 0) return false;
    fd_ = fd;
    unnamed_ = true;
    return true;
}

bool OutputFile::openTemp(const struct stat* existing) {
    const std::string& path = path_;
    temp_ = folderOf(path) + "/." + FILE_BaseName(path) + ".partXXXXXX";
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
    if (existing) {
        // Best effort: only root may give a file away, and a group only to
        // its members; the mode is set after, as a chown clears set-id bits.
        const struct stat& st = *existing;
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0)
            (void)!::fchown(fd, uid_t(-1), st.st_gid);
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        // The file gets the permissions a plain fopen would have given it.
        ::fchmod(fd, (program_ ? 0777 : 0666) & ~creationMask());
    }
    fd_ = fd;
    return true;
}

bool OutputFile::flushBuffer() {
    const std::size_t n = used_;
    used_ = 0;
    if (n == 0 || writeAll(fd_, buf_, n, error_)) return true;
    ok_ = false;
    return false;
}

void OutputFile::releaseBuffer() {
    if (!buf_) return;
    if (ownBuf_) delete[] buf_;
    else t_writeBuffer.taken = false;
    buf_ = nullptr;
    ownBuf_ = false;
    used_ = 0;
}

FILE* OutputFile::stream() {
    if (fp_ || fd_ < 0) return fp_;
    if (ok_) flushBuffer();  // a failure is kept for commit
    releaseBuffer();
    fp_ = ::fdopen(fd_, "wb");
    if (!fp_) {
        ok_ = false;
        error_ = errno;
    }
    return fp_;
}

bool OutputFile::write(const void* data, std::size_t n) {
    if (fd_ < 0 || !ok_) return false;
    if (n == 0) return true;
    if (fp_) {
        std::size_t w = std::fwrite(data, 1, n, fp_);
        written_ += w;
        if (w != n) {
            ok_ = false;
            error_ = errno;
        }
        return ok_;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (!buf_) buf_ = takeBuffer(ownBuf_);
    if (buf_ && used_ + n <= kWriteBuffer) {
        std::memcpy(buf_ + used_, p, n);
        used_ += n;
        written_ += n;
        return true;
    }
    // What was gathered, and these bytes from the caller's memory.
    const std::size_t gathered = used_;
    used_ = 0;
    if (!writeAll(fd_, buf_, gathered, error_, p, n)) {
        ok_ = false;
        return false;
    }
    written_ += n;
    return true;
}

namespace {
// Whether the system names a file by its descriptor alone for this program
// (it takes a privilege, or a system that lets the file's own opener do
// it); found out at the first try. The other way, through /proc, costs a
// look-up of that path for each file.
std::atomic<bool> g_byDescriptorRefused{false};
}  // namespace

bool OutputFile::linkUnnamed() {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (g_stopping.load()) {
        error_ = EINTR;
        return false;
    }
    int refused = 0;
    if (!g_byDescriptorRefused.load(std::memory_order_relaxed)) {
        if (::linkat(fd_, "", AT_FDCWD, path_.c_str(), AT_EMPTY_PATH) == 0) return true;
        refused = errno;
        if (refused != ENOENT && refused != EPERM && refused != EEXIST) {
            error_ = refused;
            return false;
        }
    }
    if (refused != EEXIST) {
        if (::linkat(AT_FDCWD, self, AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (refused) g_byDescriptorRefused.store(true, std::memory_order_relaxed);
            return true;
        }
        if (errno != EEXIST) {
            error_ = errno;
            return false;
        }
    }
    // A file came to the name while this one was written: it is replaced,
    // as a named temporary file would replace it, through a name of that kind.
    static std::atomic<std::uint64_t> drawn{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = std::uint64_t(now.tv_nsec) ^ (std::uint64_t(::getpid()) << 32) ^
                         (drawn.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string stem = folderOf(path_) + "/." + FILE_BaseName(path_) + ".part";
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, sig);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    g_creating.fetch_add(1);
    bool linked = false;
    errno = EINTR;
    for (int attempt = 0; attempt < 100 && !linked && !g_stopping.load(); ++attempt) {
        temp_ = stem;
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            temp_ += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        linked = ::linkat(AT_FDCWD, self, AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (linked) slot_ = registerTemp(temp_);
        else if (errno != EEXIST) break;
    }
    g_creating.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!linked) {
        error_ = errno;
        temp_.clear();
        return false;
    }
    bool good = ::rename(temp_.c_str(), path_.c_str()) == 0;
    if (!good) {
        error_ = errno;
        ::unlink(temp_.c_str());
    }
    temp_.clear();
    unregisterTemp(slot_);
    slot_ = -1;
    return good;
}

bool OutputFile::commit() {
    if (fd_ < 0) return false;
    bool good = ok_;
    if (fp_) {
        good = good && std::fflush(fp_) == 0 && !std::ferror(fp_);
        if (!good && ok_) error_ = errno;
    } else if (good) {
        good = flushBuffer();
    }
    releaseBuffer();
    // A file without a name is named while it is open, complete.
    const bool linked = good && unnamed_ && linkUnnamed();
    if (unnamed_) good = linked;
    if ((fp_ ? std::fclose(fp_) : ::close(fd_)) != 0) {
        if (good) error_ = errno;
        good = false;
    }
    fp_ = nullptr;
    fd_ = -1;
    if (direct_) return good;
    if (unnamed_) {
        unnamed_ = false;
        // Linked, but the system did not take all of it after all.
        if (linked && !good) ::unlink(path_.c_str());
        return good;
    }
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
    if (fp_) std::fclose(fp_);
    else if (fd_ >= 0) ::close(fd_);
    fp_ = nullptr;
    fd_ = -1;
    releaseBuffer();
    unnamed_ = false;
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
