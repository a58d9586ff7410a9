/*
 * Parses an INI file into one Line per text line and answers look-ups by scanning them in file
 * order. save() writes back the text of each Line and nothing else, so a change to a value must
 * also rebuild its text, as set() does. The PRO_ functions work on one shared Profile, loaded on
 * first use and kept until PRO_Reset().
 */
#include "platform/profile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/text.h"

namespace hm {

namespace {

bool sameText(const std::string& a, const std::string& b) { return TXT_EqualNoCase(a, b); }

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    // An all-blank string must leave here, as substr() throws for a start of npos.
    if (b == std::string::npos) return std::string();
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Parents are made first: for "a/b/c" it recurses to "a", then makes "a/b" and "a/b/c". A path
// that exists passes only when it is a folder.
bool makeDirs(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeDirs(dir.substr(0, slash))) return false;
    // EEXIST counts as success because another process may make the folder after the stat() above.
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::unique_ptr<Profile> g_user;

}  // namespace

bool Profile::load() {
    lines_.clear();
    std::ifstream in(path_, std::ios::binary);
    if (!in) return false;
    std::string raw, section;
    while (std::getline(in, raw)) {
        // The '\r' of a CRLF line is dropped here, so save() writes plain '\n' endings.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        Line l;
        l.text = raw;
        std::string t = trim(raw);
        if (!t.empty() && t[0] == '[' && t.find(']') != std::string::npos) {
            // "[Main] ; note" gives "Main": text after the first ']' stays in the line but not in
            // the name.
            section = trim(t.substr(1, t.find(']') - 1));
            l.section = section;
        } else {
            l.section = section;
            std::size_t eq = t.find('=');
            // The first '=' splits the line, so "a = b=c" is key "a" with value "b=c". Comments
            // and lines starting with '=' get no key, which hides them from look-ups.
            if (!t.empty() && t[0] != ';' && t[0] != '#' && eq != std::string::npos && eq > 0) {
                l.key = trim(t.substr(0, eq));
                l.value = trim(t.substr(eq + 1));
            }
        }
        lines_.push_back(std::move(l));
    }
    return true;
}

bool Profile::save() const {
    std::size_t slash = path_.rfind('/');
    if (slash != std::string::npos && !makeDirs(path_.substr(0, slash))) return false;
    std::string text;
    for (const Line& l : lines_) {
        text += l.text;
        text += '\n';
    }
    OutputFile out;
    return out.open(path_) && out.write(text.data(), text.size()) && out.commit();
}

// The first match in the file wins when a key is repeated; set() and remove() act on that same
// line.
std::optional<std::string> Profile::get(const std::string& section, const std::string& key) const {
    for (const Line& l : lines_)
        if (!l.key.empty() && sameText(l.section, section) && sameText(l.key, key)) return l.value;
    return std::nullopt;
}

std::string Profile::getString(const std::string& section, const std::string& key, const std::string& def) const {
    auto v = get(section, key);
    return v ? *v : def;
}

int Profile::getInt(const std::string& section, const std::string& key, int def) const {
    auto v = get(section, key);
    if (!v) return def;
    const char* p = v->c_str();
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(p, &end, 10);
    if (end == p) return def;
    // An out-of-range number gives the default and is not clamped; "12px" gives 12. The
    // comparisons matter where long is wider than int.
    if (errno == ERANGE || n > 2147483647L || n < -2147483647L - 1) return def;
    return int(n);
}

void Profile::set(const std::string& section, const std::string& key, const std::string& value) {
    std::size_t lastInSection = std::string::npos;
    // The scan runs to the end because a section may be split over several places in the file.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        Line& l = lines_[i];
        if (!sameText(l.section, section)) continue;
        lastInSection = i;
        if (!l.key.empty() && sameText(l.key, key)) {
            l.value = value;
            // The key keeps the file's spelling but the spacing goes: "Size = 3" set to 5 becomes
            // "Size=5".
            l.text = l.key + "=" + value;
            return;
        }
    }
    Line nl;
    nl.section = section;
    nl.key = key;
    nl.value = value;
    nl.text = key + "=" + value;
    if (lastInSection == std::string::npos) {
        // A blank line sets the new section apart, unless the file is empty or already ends in
        // one.
        if (!lines_.empty() && !trim(lines_.back().text).empty()) lines_.push_back(Line{"", lines_.back().section, "", ""});
        lines_.push_back(Line{"[" + section + "]", section, "", ""});
        lines_.push_back(std::move(nl));
        return;
    }
    // After the section's last non-blank line.
    std::size_t at = lastInSection;
    while (at > 0 && trim(lines_[at].text).empty() && sameText(lines_[at - 1].section, section)) --at;
    // With the section's last key at index 4 and a blank at 5, the new line goes in at 5 and the
    // blank still separates the next section.
    lines_.insert(lines_.begin() + std::ptrdiff_t(at + 1), std::move(nl));
}

void Profile::remove(const std::string& section, const std::string& key) {
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (!lines_[i].key.empty() && sameText(lines_[i].section, section) && sameText(lines_[i].key, key)) {
            lines_.erase(lines_.begin() + std::ptrdiff_t(i));
            return;
        }
}

std::vector<std::string> Profile::keys(const std::string& section) const {
    std::vector<std::string> out;
    for (const Line& l : lines_)
        if (!l.key.empty() && sameText(l.section, section)) out.push_back(l.key);
    return out;
}

// A variable set to an empty string counts as unset.
std::string PRO_DefaultPath() {
    if (const char* p = std::getenv("HUEMASON_PROFILE"); p && *p) return p;
    if (const char* d = std::getenv("HUEMASON_CONFIG_DIR"); d && *d) return std::string(d) + "/win.ini";
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
    else base = ".";
    return base + "/huemason/win.ini";
}

// The reference holds until PRO_Reset(). A failed load is ignored and leaves an empty profile.
Profile& PRO_User() {
    if (!g_user) {
        g_user = std::make_unique<Profile>(PRO_DefaultPath());
        g_user->load();
    }
    return *g_user;
}

void PRO_Reset() { g_user.reset(); }

int PRO_GetProfileInt(const std::string& section, const std::string& key, int def) {
    return PRO_User().getInt(section, key, def);
}

std::string PRO_GetProfileString(const std::string& section, const std::string& key, const std::string& def) {
    return PRO_User().getString(section, key, def);
}

bool PRO_WriteProfileString(const std::string& section, const std::string& key, const std::string& value) {
    // The value stays in memory even if the save fails, so later reads see it.
    PRO_User().set(section, key, value);
    return PRO_User().save();
}

}  // namespace hm
