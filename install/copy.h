// The setup's copy engine: copies the files a script line names from the
// distribution's disks (folders) into the chosen destination, disk by disk,
// asking its caller through a callback what to show and what to do on errors.
//
// The script is outside input, so every path it names is confined: "\" is a
// folder separator, absolute paths and ".." that climb out are refused, a
// source must resolve (after symlinks) inside its disk folder and a target
// inside the destination; only regular files are copied, a symlink at a
// target is replaced rather than followed, and copies keep at most mode 0755.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "install/inf.h"

namespace hm {

// Callback codes.
enum : int {
    kCopyCbError = 1,       // number = error code, text = the file; answer 0 exit, 1 ignore, 2 retry
    kCopyCbStatus = 2,      // number 0 = a file starts (text = its line), 100 = it is done; answer 0 stops
    kCopyCbInsertDisk = 3,  // number = disk id, text = the folder looked in; answer 2 retry, 1 give up
    kCopyCbMayCopy = 4,     // text = the line; answer 0 skips it
    kCopyCbStart = 5,
    kCopyCbEnd = 6,
};
enum : int { kCopyAnswerExit = 0, kCopyAnswerIgnore = 1, kCopyAnswerRetry = 2 };
enum : int { kCopyAnswerGiveUp = 1 };

// Error codes (numbered as the old system's file errors, which the messages
// 20000 + code describe).
enum : int {
    kCopyOk = 0,
    kCopyStopped = -1,       // the caller asked to stop (exit request)
    kCopyNotFound = 2,
    kCopyPathNotFound = 3,
    kCopyAccessDenied = 5,
    kCopyNoMemory = 8,
    kCopyNoDisk = 15,        // the line names a disk the script does not list
    kCopyWriteFault = 29,    // a write wrote fewer bytes than asked (disk full)
    kCopyReadFault = 30,
    kCopyOtherError = 31,
    kCopyOutside = 87,       // the path leaves its folder
    kCopyTooMany = 88,       // the script asks for more copies than one setup makes
};

// The most files one setup run copies, however its lines and sections repeat.
inline constexpr std::size_t kCopyMaxFiles = 20000;

inline constexpr std::size_t kCopyBufferBytes = 61440;

using CopyCallback = std::function<int(int code, long number, const std::string& text)>;

// Where the script's paths are resolved.
struct CopyPlace {
    const InfScript* script = nullptr;
    std::string destination;  // the chosen destination directory
    std::string sourceDir;    // the folder the distribution is read from
    // Folders given at the disk prompt, by upper-case disk id.
    std::map<char, std::string> diskFolders;
    std::size_t copied = 0;  // files copied so far in this run (at most kCopyMaxFiles)
};

// A source or destination as the script writes it: an optional disk id, a colon, a path.
struct DiskPath {
    char disk = 0;  // upper case; 0 when there is none
    std::string path;  // "\" turned into "/"
};
DiskPath COPY_ParseDiskPath(const std::string& text);

// The path with "\" as "/", "." parts dropped and ".." applied; none when it
// is absolute or climbs out of its folder.
std::optional<std::string> COPY_SafeRelative(const std::string& path);

// The folder of disk `id`: the one given at its prompt, else its [disks]
// entry inside the source folder (a disk folder that is a link resolving
// outside the source folder is refused when the files are copied)
// path under the source folder. None when the script does not list it.
std::optional<std::string> COPY_DiskFolder(const CopyPlace& place, char id);
// The disk's label from [disks] (its second field).
std::string COPY_DiskLabel(const CopyPlace& place, char id);

// Copies the files one path names (wildcards allowed in its name) from `root` into
// `destinationDir`. 0 or an error code.
int COPY_OneSpec(const std::string& root, const std::string& relativePath, const std::string& destinationDir);

// Copies a script line's source ("#section" for a file list) to its
// destination. 0 on success.
int COPY_Files(CopyPlace& place, const std::string& source, const std::string& destination,
               const CopyCallback& callback);

// The free bytes of the file system holding `path` (its nearest existing
// folder); none when `path` is not absolute or cannot be measured.
std::optional<std::uint64_t> COPY_FreeSpace(const std::string& path);

}  // namespace hm
