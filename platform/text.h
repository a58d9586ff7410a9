// Text helpers the whole program shares: ASCII upper-casing and comparison
// without regard to case (file extensions, format names, entry names). Bytes
// outside ASCII are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace hm {

inline char TXT_UpperChar(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
inline char TXT_LowerChar(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline std::string TXT_Upper(std::string s) {
    for (char& c : s) c = TXT_UpperChar(c);
    return s;
}

inline std::string TXT_Lower(std::string s) {
    for (char& c : s) c = TXT_LowerChar(c);
    return s;
}

inline bool TXT_EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (TXT_UpperChar(a[i]) != TXT_UpperChar(b[i])) return false;
    return true;
}

// Whether `s` ends with `suffix`, without regard to case.
inline bool TXT_EndsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && TXT_EqualNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// A message of several lines on one line: each line break becomes a
// space after a colon or a full stop, else ": ".
inline std::string TXT_OneLine(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '\n') {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += out.back() == ':' || out.back() == '.' ? " " : ": ";
        }
    }
    return out;
}

}  // namespace hm
