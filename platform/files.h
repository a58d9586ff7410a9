// File access for the codecs: a whole input file as a read-only byte span,
// and an output file that appears under its name only when it was written
// completely (flush and close checked), so a failed save never leaves a
// partial file or destroys the file it would have replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/result.h"

namespace hm {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(InputFile&& o) noexcept;
    InputFile& operator=(InputFile&& o) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Maps (a large file) or reads the whole file; false when it cannot be
    // opened or is not a regular file.
    bool open(const std::string& path);
    bool isOpen() const { return open_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }

private:
    void release();
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    bool open_ = false;
    std::unique_ptr<std::uint8_t[]> owned_;
};

// The permissions of a file written to `path` (through a temporary file):
// those of the regular file it replaces, else what a plain fopen would give,
// 0666 less the umask.
mode_t FILE_CreationMode(const std::string& path);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discards the file unless commit() succeeded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // What a link at the target means: a user's save writes the file the
    // link names; an installer replaces the link itself, so that a link
    // planted in its destination cannot send a copy elsewhere.
    enum class Links { Follow, Replace };

    // Creates a temporary file beside `path` (one without a name, in its
    // folder, where nothing is at `path` yet); false when it cannot be created.
    // A new file gets the mode a plain fopen would give it (executable too
    // for a program); a replaced file keeps its mode, and its owner and group
    // where the system lets us give them. Replacing makes a new file: other
    // hard links to the old one keep the old contents.
    bool open(const std::string& path, Links links = Links::Follow, bool program = false);
    bool isOpen() const { return fd_ >= 0; }

    // False once any write has failed; later writes are skipped. Small
    // writes gather in a buffer of the thread's; a large one goes to the
    // system with them in one call.
    bool write(const void* data, std::size_t n);
    bool write(std::span<const std::uint8_t> s) { return write(s.data(), s.size()); }
    bool good() const { return fd_ >= 0 && ok_; }
    std::uint64_t written() const { return written_; }
    // A stdio stream on the file, for formatted text and seeks (null when it
    // cannot be made); once asked for, every write goes through it. Errors are
    // caught at commit.
    FILE* stream();

    // Flushes, closes and moves the file to its name. False (and nothing left
    // behind) when any step failed.
    bool commit();
    // Removes what was written.
    void discard();

    // The system's error number of the step that failed (0: none seen).
    int error() const { return error_; }
    // A failure with message `id`; when the system refused the file itself
    // (no permission, a read-only file system), its error goes with it, so
    // that the user reads the system's reason rather than "check disk space".
    Failure failure(MessageId id) const;

private:
    bool openTemp(const struct stat* existing);
    bool openUnnamed();
    bool flushBuffer();
    void releaseBuffer();
    bool linkUnnamed();
    int fd_ = -1;
    FILE* fp_ = nullptr;  // once stream() made it; it owns fd_
    std::string path_;
    std::string temp_;
    bool ok_ = true;
    bool direct_ = false;   // written in place (a device or a pipe)
    bool unnamed_ = false;  // a file without a name yet, linked to its name at commit
    bool program_ = false;
    int slot_ = -1;  // the temporary file's place among the live ones
    std::uint8_t* buf_ = nullptr;
    std::size_t used_ = 0;
    bool ownBuf_ = false;  // buf_ is this file's, not the thread's
    std::uint64_t written_ = 0;
    int error_ = 0;
};

// Writes `bytes` as the whole of the file at `path` through an OutputFile:
// the file is there complete or not at all; a failure carries the message
// of the step that failed and the system's reason.
Result<void> FILE_WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes);

// While set, an output whose name is a symbolic link is refused (open()
// fails) instead of written through: a batch sets it for the names it made
// itself, so a link planted in its output folder cannot send a file elsewhere.
void FILE_SetRefuseLinks(bool refuse);
bool FILE_RefusesLinks();

// The temporary files of outputs being written (".NAME.partXXXXXX" beside
// each target) are known while they exist. (A new file is written without
// a name where the file system allows it, and has none to remove: it goes
// with the program unless it was linked to its name complete.) FILE_RemoveLiveTemps removes them
// and may be called from a signal handler, as the program stops: from then on
// no temporary file is made; FILE_RemoveStaleTemps removes, from
// `dir`, such files of this user's that were last written before `before`
// (left by a run that was killed) and returns how many it removed.
void FILE_RemoveLiveTemps();
int FILE_RemoveStaleTemps(const std::string& dir, std::int64_t before);

// Reads size * count bytes from a stream; returns the bytes read (short at end of file).
std::size_t MEM_HugeRead(void* destination, std::size_t size, std::size_t count, FILE* stream);
// Writes size * count bytes; returns the bytes written.
std::size_t MEM_HugeWrite(const void* source, std::size_t size, std::size_t count, FILE* stream);

// The last component of a path (after the last '/').
std::string FILE_BaseName(const std::string& path);
// The text after the last '.' of the last component, or "" when there is none.
std::string FILE_Extension(const std::string& path);

}  // namespace hm
