#include "platform/strings.h"

#include <string_view>
#include <unordered_map>

namespace hm {

extern const char* const kStringTableTsv;  // generated from resources/strings.tsv

namespace {

std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

const std::unordered_map<MessageId, std::string>& table() {
    static const std::unordered_map<MessageId, std::string> t = [] {
        std::unordered_map<MessageId, std::string> m;
        std::string_view all(kStringTableTsv);
        while (!all.empty()) {
            std::size_t nl = all.find('\n');
            std::string_view line = all.substr(0, nl);
            all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
            if (line.empty() || line[0] == '#') continue;
            std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) continue;
            unsigned id = 0;
            for (char c : line.substr(0, tab)) {
                if (c < '0' || c > '9') {
                    id = 0x10000;
                    break;
                }
                id = id * 10 + unsigned(c - '0');
                if (id > 0xFFFF) break;
            }
            if (id > 0xFFFF) continue;
            // The text, without the name column that may follow it.
            std::string_view text = line.substr(tab + 1);
            text = text.substr(0, text.find('\t'));
            // A row with no text only names an id (one a translation may fill).
            if (text.empty()) continue;
            m.emplace(MessageId(id), unescape(text));
        }
        return m;
    }();
    return t;
}

}  // namespace

const std::string* STR_Find(MessageId id) {
    auto& t = table();
    auto it = t.find(id);
    return it == t.end() ? nullptr : &it->second;
}

std::string STR_Load(MessageId id) {
    const std::string* s = STR_Find(id);
    return s ? *s : std::string();
}

}  // namespace hm
