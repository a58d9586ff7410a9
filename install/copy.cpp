/*
 * Turns one script line into finished files. COPY_Files resolves the destination folder, expands
 * the line into items, then runs them grouped by disk, letting the callback skip, stop or retry.
 * For each item COPY_DiskFolder supplies a root, oneSpec reduces the path to a relative one,
 * findMatches turns it into resolved sources, and copyFile writes them. A path is checked twice:
 * first as text by COPY_SafeRelative, then by realpath against its root, because text alone cannot
 * show where a symlink leads. One global buffer serves the run, and place.copied carries the file
 * count from item to item.
 */
#include "install/copy.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"

namespace hm {

namespace {

// The copy buffer, shared by the nested users of one copy.
struct CopyBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    int users = 0;
};
// Shared by the whole process and without a lock, so two copies must not run on different threads
// at once.
CopyBuffer g_buffer;

// Nested calls only raise the count; the first one allocates. Each successful call needs one
// releaseBuffer, while a failed call leaves the count at 0 and must not be released.
bool reserveBuffer() {
    if (g_buffer.users++ > 0) return true;
    // Halves the request when memory is short: 61440, 30720, and so on down to 960. The next half,
    // 480, is below 512 and ends the attempts.
    for (std::size_t n = kCopyBufferBytes; n >= 512; n /= 2) {
        g_buffer.data.reset(new (std::nothrow) std::uint8_t[n]());
        if (g_buffer.data) {
            g_buffer.size = n;
            return true;
        }
    }
    g_buffer.users = 0;
    return false;
}

void releaseBuffer() {
    // The test for a positive count keeps a surplus release from driving it negative. The memory
    // goes only when the last user leaves.
    if (g_buffer.users > 0 && --g_buffer.users == 0) {
        g_buffer.data.reset();
        g_buffer.size = 0;
    }
}

// Folds errno values into the codes the callback understands. The distinction matters to
// COPY_Files: on a named disk, the two not-found codes lead to the disk prompt, the others
// straight to the error callback.
int errorCode(int e) {
    switch (e) {
        case ENOENT: return kCopyNotFound;
        case ENOTDIR:
        case ELOOP: return kCopyPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return kCopyAccessDenied;
        case ENOMEM: return kCopyNoMemory;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return kCopyWriteFault;
        default: return kCopyOtherError;
    }
}

// The cast is needed because toupper is undefined for negative values, which a plain char above
// 127 can be.
char upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// Resolves symlinks, "." and "..", and works only for a path that exists. On failure errno is
// still realpath's, and callers pass it to errorCode, so nothing may come between that could
// change it.
std::optional<std::string> canonical(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// Both paths must already be canonical, since this compares text only. The slash test stops a
// sibling with the same beginning: "/a/bc" is not inside "/a/b", because the character at index 4
// is "c".
bool inside(const std::string& path, const std::string& root) {
    if (path == root) return true;
    if (root == "/") return true;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// A folder that cannot be opened gives an empty list, the same as an empty folder.
std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(d);
    // readdir promises no order. Sorting fixes both the order of wildcard copies and which entry
    // findEntry picks: with "FOO" and "Foo" present, "foo" finds "FOO".
    std::sort(names.begin(), names.end());
    return names;
}

// The entry of `dir` called `name`: the name itself, else the first entry
// that matches it without regard to case (scripts name files in capitals).
std::optional<std::string> findEntry(const std::string& dir, const std::string& name) {
    struct stat st;
    // lstat accepts a link whose target is missing; resolving it later is what reports the
    // failure.
    if (::lstat((dir + "/" + name).c_str(), &st) == 0) return name;
    for (const std::string& e : folderEntries(dir))
        if (sameText(e, name)) return e;
    return std::nullopt;
}

// Empty parts vanish, so "a//b/" gives "a" and "b", and an empty string gives no parts. A leading
// slash is lost too, so callers that need an absolute path put it back.
std::vector<std::string> splitPath(const std::string& rel) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t slash = rel.find('/', start);
        std::string p = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!p.empty()) parts.push_back(std::move(p));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

struct Match {
    std::string source;  // canonical path of a regular file inside the root
    std::string name;    // the name it gets in the destination
};

// A regular file inside the root, or an error code.
int checkedSource(const std::string& path, const std::string& root, std::string& out) {
    std::optional<std::string> c = canonical(path);
    if (!c) return errorCode(errno);
    if (!inside(*c, root)) return kCopyOutside;
    struct stat st;
    if (::stat(c->c_str(), &st) != 0) return errorCode(errno);
    if (!S_ISREG(st.st_mode)) return kCopyNotFound;
    // The resolved path is handed back, so the copy opens the file that was checked and not the
    // link that led to it.
    out = *c;
    return kCopyOk;
}

// Expects `rel` to have been through COPY_SafeRelative, so that no ".." is left. Folders are
// looked up one by one without regard to case, and the last part is then tried as a packed driver,
// a plain name or a pattern.
int findMatches(const std::string& root, const std::string& rel, std::vector<Match>& matches) {
    std::optional<std::string> croot = canonical(root);
    if (!croot) return kCopyPathNotFound;
    std::vector<std::string> parts = splitPath(rel);
    // A path that reduces to nothing, such as ".", names a folder and no file.
    if (parts.empty()) return kCopyNotFound;
    std::string name = parts.back();
    parts.pop_back();
    std::string dir = *croot;
    for (const std::string& p : parts) {
        std::optional<std::string> e = findEntry(dir, p);
        if (!e) return kCopyPathNotFound;
        dir += "/" + *e;
    }
    std::optional<std::string> cdir = canonical(dir);
    if (!cdir) return kCopyPathNotFound;
    // The walk above may have passed through links, so the folder is checked before its entries
    // are listed.
    if (!inside(*cdir, *croot)) return kCopyOutside;

    // A driver shipped compressed or renamed as NAME.SY$ is asked for as NAME.SYS.
    if (!hasWildcard(name) && name.size() > 4 && sameText(name.substr(name.size() - 4), ".sys")) {
        std::string packed = name;
        packed.back() = '$';
        if (std::optional<std::string> e = findEntry(*cdir, packed)) {
            std::string src;
            if (checkedSource(*cdir + "/" + *e, *croot, src) == kCopyOk) {
                matches.push_back({src, name});
                return kCopyOk;
            }
        }
    }
    if (!hasWildcard(name)) {
        std::optional<std::string> e = findEntry(*cdir, name);
        if (!e) return kCopyNotFound;
        std::string src;
        if (int r = checkedSource(*cdir + "/" + *e, *croot, src)) return r;
        // The copy takes the spelling found on the disk, not the script's capitals.
        matches.push_back({src, *e});
        return kCopyOk;
    }
    // The old "*.*" matched names without an extension too.
    std::string pattern = name == "*.*" ? "*" : name;
    for (const std::string& e : folderEntries(*cdir)) {
        // FNM_PERIOD keeps "*" from matching names that begin with a dot; a pattern must spell
        // that dot out.
        if (::fnmatch(pattern.c_str(), e.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
        std::string src;
        // A match that is a folder, or resolves outside the root, is passed over, whereas an exact
        // name returns its error. If every match is passed over the result is kCopyNotFound.
        if (checkedSource(*cdir + "/" + e, *croot, src) != kCopyOk) continue;
        matches.push_back({src, e});
    }
    return matches.empty() ? kCopyNotFound : kCopyOk;
}

// Streams the source through the caller's buffer into an OutputFile and commits only after the
// whole file was read and written and its mode set. `size` must not be 0, or the first read would
// look like the end of the file.
int copyFile(const std::string& source, const std::string& target, std::uint8_t* buffer, std::size_t size) {
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errorCode(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kCopyNotFound;
    }
    struct stat tst;
    if (::lstat(target.c_str(), &tst) == 0 && S_ISDIR(tst.st_mode)) {
        ::close(fd);
        return kCopyAccessDenied;
    }
    OutputFile out;
    if (!out.open(target, OutputFile::Links::Replace)) {
        // Saved first, because close may change errno.
        int e = errno;
        ::close(fd);
        return errorCode(e);
    }
    int result = kCopyOk;
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        // A signal interrupted the read before any data arrived, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = kCopyReadFault;
            break;
        }
        if (n == 0) break;
        if (!out.write(buffer, std::size_t(n))) {
            result = kCopyWriteFault;
            break;
        }
    }
    ::close(fd);
    if (result != kCopyOk) return result;
    // A copy is never setuid, setgid or writable by others, whatever the disk says.
    if (::fchmod(::fileno(out.stream()), st.st_mode & 0755) != 0) return errorCode(errno);
    if (!out.commit()) return kCopyWriteFault;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return kCopyOk;
}

// Creates the missing folders of `path` (absolute).
int makeFolders(const std::string& path) {
    std::string built;
    for (const std::string& p : splitPath(path)) {
        built += "/" + p;
        struct stat st;
        if (::stat(built.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return kCopyPathNotFound;
            continue;
        }
        // EEXIST is accepted because another process may create the folder between the stat and
        // this call.
        if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return errorCode(errno);
    }
    return kCopyOk;
}

// The folder a destination names, created when missing;
// it must lie inside the chosen destination.
int destinationFolder(const CopyPlace& place, const std::string& text, std::string& out) {
    DiskPath d = COPY_ParseDiskPath(text);
    // A bare "0" has no colon, so the parser returns it as a path. It means the destination
    // itself, like "0:"; "0:DRIVERS" names a folder below it. Any other disk id, or none, is
    // refused on the next line.
    if (d.disk == 0 && d.path == "0") d.disk = '0', d.path.clear();
    if (d.disk != '0' || place.destination.empty() || place.destination.front() != '/') return kCopyOutside;
    std::optional<std::string> rel = COPY_SafeRelative(d.path);
    if (!rel) return kCopyOutside;
    // The chosen destination must exist before realpath can resolve it into the root that the
    // checks below compare with.
    if (int r = makeFolders(place.destination)) return r;
    std::optional<std::string> root = canonical(place.destination);
    if (!root) return errorCode(errno);
    std::string dir = *root;
    for (const std::string& p : splitPath(*rel)) {
        dir += "/" + p;
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return kCopyPathNotFound;
        } else if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            return errorCode(errno);
        }
        // Each level is resolved and checked before the next is created, so a link leading out of
        // the destination is noticed before any folder is made beyond it.
        std::optional<std::string> c = canonical(dir);
        if (!c) return errorCode(errno);
        if (!inside(*c, *root)) return kCopyOutside;
        dir = *c;
    }
    out = dir;
    return kCopyOk;
}

// Maps 1 to 9 onto "1" to "9" and 10 to 35 onto "A" to "Z".
char diskIdOf(int k) { return k <= 9 ? char('0' + k) : char('A' + (k - 10)); }
constexpr int kLastDisk = 9 + 26;  // "1".."9", then "A".."Z"

}  // namespace

// "a:WIN\X.SYS" gives disk "A" and path "WIN/X.SYS". Only a colon in second place marks a disk;
// otherwise the whole text is the path.
DiskPath COPY_ParseDiskPath(const std::string& text) {
    DiskPath s;
    std::string p = text;
    if (p.size() >= 2 && p[1] == ':') {
        s.disk = upper(p[0]);
        p = p.substr(2);
    }
    std::replace(p.begin(), p.end(), '\\', '/');
    s.path = std::move(p);
    return s;
}

// Works on text alone and never looks at the disk, so callers must still resolve links. An empty
// result is valid and means the folder itself.
std::optional<std::string> COPY_SafeRelative(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (!p.empty() && p.front() == '/') return std::nullopt;
    std::vector<std::string> kept;
    for (const std::string& part : splitPath(p)) {
        if (part == ".") continue;
        if (part == "..") {
            // Refused as soon as it climbs above the start, even if later parts would come back:
            // "a/../b" gives "b", but "a/../../b" gives none.
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out;
    for (const std::string& k : kept) out += (out.empty() ? "" : "/") + k;
    return out;
}

std::optional<std::string> COPY_DiskFolder(const CopyPlace& place, char id) {
    id = upper(id);
    // A folder given at the prompt wins over the script, which is how a retry after the prompt
    // reaches the new place.
    if (auto it = place.diskFolders.find(id); it != place.diskFolders.end()) return it->second;
    if (!place.script) return std::nullopt;
    for (InfLine l = INF_FindSection(*place.script, "disks"); l; l = INF_NextLine(*place.script, l)) {
        std::optional<std::string> key = INF_GetField(*place.script, l, 0);
        if (!key || key->size() != 1 || upper((*key)[0]) != id) continue;
        // A line without a path field counts as ".", which reduces to an empty path and so to the
        // source folder. The first line with this id decides; if its path is refused, later lines
        // are not tried.
        std::optional<std::string> rel = COPY_SafeRelative(INF_GetField(*place.script, l, 1).value_or("."));
        if (!rel) return std::nullopt;
        return rel->empty() ? place.sourceDir : place.sourceDir + "/" + *rel;
    }
    return std::nullopt;
}

std::string COPY_DiskLabel(const CopyPlace& place, char id) {
    id = upper(id);
    if (!place.script) return {};
    for (InfLine l = INF_FindSection(*place.script, "disks"); l; l = INF_NextLine(*place.script, l)) {
        std::optional<std::string> key = INF_GetField(*place.script, l, 0);
        if (key && key->size() == 1 && upper((*key)[0]) == id) return INF_GetField(*place.script, l, 2).value_or("");
    }
    return {};
}

namespace {

// COPY_OneSpec, counting the files against `copied` (null: no bound).
int oneSpec(const std::string& root, const std::string& relativePath, const std::string& destinationDir,
            std::size_t* copied) {
    std::optional<std::string> rel = COPY_SafeRelative(relativePath);
    if (!rel) return kCopyOutside;
    // Inside COPY_Files the buffer is already held, so only a direct COPY_OneSpec call reserves
    // and releases it here.
    bool own = g_buffer.users == 0;
    if (own && !reserveBuffer()) return kCopyNoMemory;
    std::vector<Match> matches;
    int r = findMatches(root, *rel, matches);
    for (std::size_t i = 0; r == kCopyOk && i < matches.size(); ++i) {
        // Checked before each file, because one wildcard can pass the limit partway through its
        // matches. Files copied up to then stay.
        if (copied && *copied >= kCopyMaxFiles) {
            r = kCopyTooMany;
            break;
        }
        r = copyFile(matches[i].source, destinationDir + "/" + matches[i].name, g_buffer.data.get(), g_buffer.size);
        if (copied && r == kCopyOk) ++*copied;
    }
    if (own) releaseBuffer();
    return r;
}

// A disk folder from [disks] must stay inside the source folder once links
// are resolved (a disk folder linked to /etc would copy the system's files).
bool diskEscapes(const CopyPlace& place, const std::string& folder) {
    std::optional<std::string> c = canonical(folder), src = canonical(place.sourceDir);
    // A folder that does not resolve is not called an escape: findMatches then fails with
    // kCopyPathNotFound, and the user gets the disk prompt.
    return c && src && !inside(*c, *src);
}

}  // namespace

int COPY_OneSpec(const std::string& root, const std::string& relativePath, const std::string& destinationDir) {
    return oneSpec(root, relativePath, destinationDir, nullptr);
}

int COPY_Files(CopyPlace& place, const std::string& source, const std::string& destination,
               const CopyCallback& callback) {
    if (!reserveBuffer()) {
        callback(kCopyCbError, kCopyNoMemory, source);
        return kCopyNoMemory;
    }
    std::string destDir;
    // A failure here is reported before kCopyCbStart, so the caller sees neither a start nor an
    // end for this run.
    if (int r = destinationFolder(place, destination, destDir)) {
        callback(kCopyCbError, r, destination);
        releaseBuffer();
        return r;
    }

    struct Item {
        std::string line;  // the script line, shown while it copies
        DiskPath where;
        bool taken = false;
    };
    std::vector<Item> items;
    if (!source.empty() && source.front() == '#') {
        if (place.script) {
            for (InfLine l = INF_FindSection(*place.script, source.substr(1)); l; l = INF_NextLine(*place.script, l))
                items.push_back({place.script->lines[*l], COPY_ParseDiskPath(INF_GetField(*place.script, l, 1).value_or("")), false});
        }
    } else {
        items.push_back({source, COPY_ParseDiskPath(source), false});
    }
    callback(kCopyCbStart, 0, {});

    int result = kCopyOk;
    // Leaves `result` alone when the item was copied, skipped or ignored; any other value ends
    // both loops below.
    auto copyItem = [&](Item& it) {
        if (callback(kCopyCbMayCopy, 0, it.line) == 0) return;
        if (callback(kCopyCbStatus, 0, it.line) == 0) {
            result = kCopyStopped;
            return;
        }
        for (;;) {
            // Looked up again on each pass, so a folder the callback has put into
            // place.diskFolders takes effect on a retry.
            std::optional<std::string> root;
            root = it.where.disk == 0 ? std::optional<std::string>(place.sourceDir) : COPY_DiskFolder(place, it.where.disk);
            const bool prompted = place.diskFolders.count(upper(it.where.disk)) != 0;
            // The missing root must be tested first, since the later cases dereference it. A
            // folder given at the prompt may lie anywhere, so only script folders are tested for
            // escape.
            int r = !root                                                        ? kCopyNoDisk
                    : it.where.disk != 0 && !prompted && diskEscapes(place, *root) ? kCopyOutside
                    : place.copied >= kCopyMaxFiles                              ? kCopyTooMany
                                                      : oneSpec(*root, it.where.path, destDir, &place.copied);
            std::string file = root ? *root + "/" + it.where.path : it.where.path;
            if ((r == kCopyNotFound || r == kCopyPathNotFound) && it.where.disk != 0) {
                // `root` is set here, as a missing one gives kCopyNoDisk. An answer other than
                // retry falls through to the ordinary error report.
                if (callback(kCopyCbInsertDisk, it.where.disk, *root) == kCopyAnswerRetry) continue;
            }
            if (r == kCopyOk) break;
            if (r == kCopyTooMany) {
                // Nothing a retry could change: the run stops here.
                callback(kCopyCbError, r, file);
                result = r;
                return;
            }
            int a = callback(kCopyCbError, r, file);
            if (a == kCopyAnswerRetry) continue;
            if (a == kCopyAnswerIgnore) return;
            result = r;
            return;
        }
        if (callback(kCopyCbStatus, 100, it.line) == 0) result = kCopyStopped;
    };

    // Disk by disk, whatever order the lines name them in, so each disk is
    // asked for once; names without a disk go with the first.
    for (int k = 1; k <= kLastDisk && result == kCopyOk; ++k) {
        char id = diskIdOf(k);
        for (Item& it : items) {
            if (result != kCopyOk) break;
            if (it.taken || !(it.where.disk == id || (k == 1 && it.where.disk == 0))) continue;
            it.taken = true;
            copyItem(it);
        }
    }
    // A name whose disk id is none of those never comes up; it is reported
    // rather than waited for.
    for (Item& it : items) {
        if (result != kCopyOk) break;
        if (it.taken) continue;
        it.taken = true;
        // Only the exit answer ends the run; a retry is treated like ignore, as the disk id would
        // still be unknown.
        if (callback(kCopyCbError, kCopyNoDisk, it.where.path) == kCopyAnswerExit) result = kCopyNoDisk;
    }
    callback(kCopyCbEnd, result, {});
    releaseBuffer();
    return result;
}

std::optional<std::uint64_t> COPY_FreeSpace(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::string p = path;
    // Climbs to the nearest existing folder, since the destination may not have been created yet:
    // "/opt/new/app" is measured at "/opt" if that is all there is.
    for (;;) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) break;
        std::size_t slash = p.find_last_of('/');
        if (slash == std::string::npos) return std::nullopt;
        p = slash == 0 ? "/" : p.substr(0, slash);
        if (p == "/") break;
    }
    struct statvfs vfs;
    if (::statvfs(p.c_str(), &vfs) != 0) return std::nullopt;
    std::uint64_t frsize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail counts the blocks open to ordinary users, without those reserved for root, in units
    // of f_frsize.
    std::uint64_t blocks = vfs.f_bavail;
    // A product beyond 64 bits is capped at the maximum instead of wrapping to a small number. The
    // zero test guards the division.
    if (blocks != 0 && frsize > UINT64_MAX / blocks) return UINT64_MAX;
    return blocks * frsize;
}

}  // namespace hm
