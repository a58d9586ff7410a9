// Messages as values: a string-table number with typed arguments (a user's
// text is only ever an argument, never a template), or a text of its own.
// Code that cannot report (codecs, image/, color/) returns or collects them;
// the edges that know the file and the user show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace hm {

using MessageId = std::uint16_t;

enum : int { kErrError = 2, kErrWarning = 3 };

}  // namespace hm

#include "platform/message_ids.h"

namespace hm {

// Message numbers used by more than one part of the program, by the names
// resources/strings.tsv gives them (generated at configure time).

// Whether `id` is of the per-format family (its "%s" names a format).
inline bool MSG_IsFormatFamily(MessageId id) { return id >= kMsgFmtCannotWrite && id <= kMsgFmtNotRaster; }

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

// A message to show: an error or a warning through the reporter, or a note
// shown in a box of its own (not through the reporter, so a running batch is
// not asked about it). `id` 0 shows `text` as it is.
struct Message {
    enum class Kind { Error, Warning, Note };
    Kind kind = Kind::Error;
    MessageId id = 0;
    std::vector<MsgArg> args;
    std::string text;
    bool information = false;  // a note with the information icon
};

}  // namespace hm
