/*
 * Turns a setup script into compact lines and answers lookups on them. INF_Load reads the file
 * within a size limit and passes the bytes to INF_Parse, which builds the lines, the image and the
 * section index together. Lookups then start at INF_FindSection and walk with INF_NextLine up to
 * the empty string that closes the section; INF_GetValue compares keys on that walk, and
 * INF_GetField splits a single line. An InfLine is a plain index, so it holds only for the script
 * it came from and while its lines stay unchanged.
 */
#include "install/inf.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hm {

namespace {

// tolower is undefined for negative values, which a plain char above 127 can be, hence the cast.
char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The position of the first unquoted `c` in `s`, npos when there is none.
std::size_t findUnquoted(std::string_view s, char c, std::size_t from = 0) {
    // The scan starts as unquoted, so `from` must lie outside quotes. A quote that is never closed
    // hides everything after it.
    bool quoted = false;
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '"') quoted = !quoted;
        else if (s[i] == c && !quoted) return i;
    }
    return std::string_view::npos;
}

// Strips blanks, quotes and line ends from both ends in any mixture; quotes in the middle stay.
std::string trimValue(std::string_view v) {
    auto strip = [](char c) { return isBlank(c) || c == '"' || c == '\r' || c == '\n'; };
    std::size_t b = 0, e = v.size();
    while (b < e && strip(v[b])) ++b;
    while (e > b && strip(v[e - 1])) --e;
    return std::string(v.substr(b, e - b));
}

// An index past the last line counts as an end too, so a walk stops even in a script without its
// closing empty string.
bool isSectionEnd(const InfScript& inf, std::size_t i) { return i >= inf.lines.size() || inf.lines[i].empty(); }

// A section header names its section; quotes around a name with blanks
// (kept by the compaction) are not part of the name.
bool headerNames(std::string_view line, std::string_view name) {
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    std::string inner;
    for (char c : line.substr(1, line.size() - 2))
        if (c != '"') inner += c;
    return sameText(inner, name);
}

// The lower-case name a header line opens, as headerNames compares it.
std::optional<std::string> sectionKey(std::string_view line) {
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    std::string key;
    for (char c : line.substr(1, line.size() - 2))
        if (c != '"') key += lower(c);
    return key;
}

}  // namespace

InfScript INF_Parse(std::span<const std::uint8_t> text) {
    InfScript inf;
    inf.image.reserve(text.size() + 3);
    std::string line;
    auto finishLine = [&] {
        // Blank lines are never stored; an empty string in lines can therefore only mean the end
        // of a section.
        if (line.empty()) return;
        if (line.front() == '[') {
            // Each header is preceded by the empty string that closes what came before, even when
            // it is the first line. "[a]", "k = 1", "[b]" become "", "[a]", "k=1", "", "[b]", "",
            // and the index holds a at 1 and b at 4.
            inf.image.push_back('\0');
            inf.lines.emplace_back();
        }
        inf.image.insert(inf.image.end(), line.begin(), line.end());
        inf.image.push_back('\0');
        inf.lines.push_back(std::move(line));
        line.clear();
    };
    bool quoted = false, comment = false;
    for (std::uint8_t b : text) {
        char c = char(b);
        if (c == '\n') {
            finishLine();
            // Quotes and comments end with their line, so an unclosed quote cannot swallow the
            // next one.
            quoted = comment = false;
            continue;
        }
        // A NUL inside the text would split the image's strings; it carries nothing.
        if (comment || c == '\r' || c == '\0') continue;
        // This test does not look at quoted: a semicolon starts a comment inside quotes as well.
        if (c == ';') {
            comment = true;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (isBlank(c) && !quoted) continue;
        line += c;
    }
    // The last line may lack a newline and would otherwise be lost.
    finishLine();
    inf.image.insert(inf.image.end(), std::begin(kInfImageEnd), std::end(kInfImageEnd));
    inf.lines.emplace_back();
    // emplace keeps the entry already there, so of several sections with the same name the first
    // one counts.
    for (std::size_t i = 0; i < inf.lines.size(); ++i)
        if (std::optional<std::string> name = sectionKey(inf.lines[i])) inf.sections.emplace(std::move(*name), i);
    return inf;
}

Result<InfScript> INF_Load(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(kMsgSetupNoMemory);
    struct stat st;
    // Only regular files are accepted, and the size is checked before anything is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > kInfMaxScriptBytes) {
        ::close(fd);
        return fail(kMsgSetupNoMemory);
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return fail(kMsgSetupNoMemory);
        }
        if (n == 0) break;
        // The limit is checked again while reading, because the file may have grown since fstat.
        if (bytes.size() + std::size_t(n) > kInfMaxScriptBytes) {
            ::close(fd);
            return fail(kMsgSetupNoMemory);
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return INF_Parse(bytes);
}

// Uses the index when there is one and otherwise searches the lines. Either way the first header
// of that name decides: if its section is empty the answer is none, even when a later section of
// the same name has lines.
InfLine INF_FindSection(const InfScript& inf, std::string_view name) {
    if (!inf.sections.empty()) {
        // A header's name never holds a quote (they are dropped from it).
        if (name.find('"') != std::string_view::npos) return std::nullopt;
        std::string key;
        for (char c : name) key += lower(c);
        auto it = inf.sections.find(key);
        if (it == inf.sections.end() || isSectionEnd(inf, it->second + 1)) return std::nullopt;
        return it->second + 1;
    }
    for (std::size_t i = 0; i < inf.lines.size(); ++i) {
        if (!headerNames(inf.lines[i], name)) continue;
        if (isSectionEnd(inf, i + 1)) return std::nullopt;
        return i + 1;
    }
    return std::nullopt;
}

InfLine INF_NextLine(const InfScript& inf, InfLine line) {
    if (!line || isSectionEnd(inf, *line + 1)) return std::nullopt;
    return *line + 1;
}

// The given line is counted too; starting from none gives 0.
std::size_t INF_LineCount(const InfScript& inf, InfLine line) {
    std::size_t n = 0;
    for (InfLine l = line; l; l = INF_NextLine(inf, l)) ++n;
    return n;
}

// The first matching line wins. The key is compared as a prefix and must be followed by "=", so
// looking for "dir" passes over "dirs=x".
std::optional<std::string> INF_GetValue(const InfScript& inf, std::string_view section, std::string_view key) {
    for (InfLine l = INF_FindSection(inf, section); l; l = INF_NextLine(inf, l)) {
        std::string_view s = inf.lines[*l];
        if (s.size() < key.size() || !sameText(s.substr(0, key.size()), key)) continue;
        std::size_t i = key.size();
        while (i < s.size() && (isBlank(s[i]) || s[i] == '\r' || s[i] == '\n')) ++i;
        if (i >= s.size() || s[i] != '=') continue;
        std::string_view v = s.substr(i + 1);
        // A value with a comma or "=" outside quotes is returned untouched, quotes included, so
        // that INF_GetField can still split it. A single value is trimmed: "a, b" in quotes loses
        // them.
        if (findUnquoted(v, ',') != std::string_view::npos || findUnquoted(v, '=') != std::string_view::npos)
            return std::string(v);
        return trimValue(v);
    }
    return std::nullopt;
}

// For the line k=a,"b,c",d field 0 is k, field 1 is a, field 2 is b,c, field 3 is d, and field 4
// is none. An empty field between two commas is an empty string, not none.
std::optional<std::string> INF_GetField(std::string_view s, int n) {
    std::size_t eq = findUnquoted(s, '='), comma = findUnquoted(s, ',');
    // An "=" after the first comma belongs to a field: a,k=b has no key, and its field 2 is k=b.
    bool hasKey = eq != std::string_view::npos && (comma == std::string_view::npos || eq < comma);
    if (n == 0) {
        if (!hasKey) return std::nullopt;
        return trimValue(s.substr(0, eq));
    }
    if (n < 0) return std::nullopt;
    std::size_t start = hasKey ? eq + 1 : 0;
    for (int k = 1; k < n; ++k) {
        std::size_t next = findUnquoted(s, ',', start);
        if (next == std::string_view::npos) return std::nullopt;
        start = next + 1;
    }
    std::size_t end = findUnquoted(s, ',', start);
    std::string_view f = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Leading blanks are skipped before the quotes are dropped and trailing ones afterwards, so
    // quoted blanks survive only at the front.
    std::size_t b = 0;
    while (b < f.size() && isBlank(f[b])) ++b;
    std::string out;
    for (char c : f.substr(b))
        if (c != '"') out += c;
    while (!out.empty() && isBlank(out.back())) out.pop_back();
    return out;
}

std::optional<std::string> INF_GetField(const InfScript& inf, InfLine line, int n) {
    if (!line || *line >= inf.lines.size()) return std::nullopt;
    return INF_GetField(inf.lines[*line], n);
}

std::optional<std::string> INF_Lookup(const InfScript& inf, std::string_view name) {
    // A dot at either end leaves no section or no key, so a sentence such as "Press F3 to exit
    // Install." is never looked up.
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return INF_GetValue(inf, name.substr(0, dot), name.substr(dot + 1));
}

std::string INF_Translate(const InfScript* inf, const std::string& text) {
    if (!inf || text.find('.') == std::string::npos) return text;
    std::optional<std::string> v = INF_Lookup(*inf, text);
    // A key that exists with an empty value yields an empty text, not the original one.
    return v ? *v : text;
}

}  // namespace hm
