// The error reporter: every failure the user sees is one string-table message,
// formatted with typed arguments (a user's text is only ever an argument,
// never a template), shown through the UI service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace hm {

enum : int { kErrError = 2, kErrWarning = 3 };

// Message numbers used by more than one part of the program.
enum : MessageId {
    kMsgUnknownError = 8194,        // "Cannot perform operation, unknown error."
    kMsgCannotWriteToDisk = 8196,   // "Cannot write file to disk"
    kMsgCannotWriteFile = 8197,     // "Cannot write file, check disk space"
    kMsgNoMemoryToDraw = 8201,
    kMsgNoMemoryToLoad = 8202,      // "Not enough memory to load file"
    kMsgNoMemory = 8204,            // "Not enough memory to perform operation"
    kMsgCannotPrint = 8214,
    kMsgCannotOpenOutput = 8215,    // "Cannot open output file, check disk space"
    kMsgCannotWriteHeader = 8216,
    kMsgFixingAlignment = 8227,     // "Correcting bad DIB alignment" (warning)
    kMsgIllegalImage = 8228,        // "Illegal image, cannot perform operation"
    kMsgRleError = 8246,            // "Error decompressing RLE image"
    kMsgTooManyPixels = 8250,       // an image past the pixel limit (max_megapixels)
    kMsgBatchOutputIsLink = 8251,   // a batch output name that is a symbolic link
    kMsgLowMemory = 19456,          // "Getting low on memory"
    // The per-format family: "%s" is the format's upper-case extension.
    kMsgFmtCannotWrite = 9473,
    kMsgFmtDamaged = 9474,
    kMsgFmtIllegalColormap = 9475,
    kMsgFmtBadHeader = 9476,
    kMsgFmtIncomplete = 9477,
    kMsgFmtNotLegal = 9478,
    kMsgFmtNotLegalFormat = 9479,
    kMsgFmtNoMemory = 9480,
    kMsgFmtOutOfMemory = 9481,
    kMsgFmtDamagedCannotLoad = 9482,
    kMsgFmtUnknownCompression = 9483,
    kMsgFmtUnknownFormat = 9484,
    kMsgFmtUnknownSubFormat = 9485,
    kMsgFmtUnrecognized = 9486,
    kMsgFmtUnsupported = 9487,
    kMsgFmtNoMemoryToSave = 9488,
    kMsgFmtCannotRead = 9489,
    kMsgFmtIllegalOrUnsupported = 9490,
    kMsgFmtCannotWriteHeader = 9491,
    kMsgFmtCannotWritePalette = 9492,
    kMsgFmtDecompressError = 9493,
    kMsgFmtNotRaster = 9494,
};

// One argument of a message: a number or a text.
struct MsgArg {
    std::variant<std::int64_t, std::uint64_t, std::string> v;

    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    MsgArg(T x) : v(std::int64_t(x)) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
    MsgArg(T x) : v(std::uint64_t(x)) {}
    MsgArg(std::string s) : v(std::move(s)) {}
    MsgArg(std::string_view s) : v(std::string(s)) {}
    MsgArg(const char* s) : v(std::string(s ? s : "")) {}
};

// Formats a template's printf conversions (%s %d %i %u %ld %lu %x %c %%, with
// flags and a width) with the given arguments; a conversion without an argument
// prints nothing and a surplus argument is ignored.
std::string ERR_FormatTemplate(std::string_view templ, const std::vector<MsgArg>& args);

// The text of message `id` with its arguments, or "Internal error (id = N)".
std::string ERR_MessageText(MessageId id, const std::vector<MsgArg>& args = {});

// Shows message `id` as an error (type 2) or a warning (type 3). While a batch
// runs, an error asks "Cancel Batch?" and Yes sets the batch-cancel flag.
void ERR_ReportArgs(int type, MessageId id, const std::vector<MsgArg>& args);

template <class... A>
void ERR_Report(int type, MessageId id, A&&... args) {
    ERR_ReportArgs(type, id, std::vector<MsgArg>{MsgArg(std::forward<A>(args))...});
}

// The batch-cancel flag, and whether a batch is running (errors then ask).
int ERR_GetBatchCancel();
void ERR_SetBatchCancel(int value);
void ERR_ClearBatchCancel();
bool ERR_BatchRunning();
void ERR_SetBatchRunning(bool running);

// Shows the low-memory warning (the one box outside the reporter).
void ERR_LowMemoryWarning();

// Deletes a file by name; writers call it after a failed write.
bool FILE_Delete(const std::string& path);

}  // namespace hm
