#include "platform/strings.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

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

// Where each text is in the table's source: the index is made on the first
// look-up in one pass over the rows, without copying a text; a text is
// unescaped into its string when it is first asked for.
struct Row {
    MessageId id = 0;
    std::uint32_t order = 0;  // the row's place in the file: the first of two rows for one id wins
    std::string_view text;
};

struct Table {
    std::vector<Row> rows;  // by id, then by order
    std::unique_ptr<std::string[]> texts;
    std::unique_ptr<std::once_flag[]> made;
};

// Made once and kept to the end of the process (never destroyed: a message
// may be looked up while the program exits).
const Table& table() {
    static const Table& t = *new Table([] {
        Table index;
        index.rows.reserve(1024);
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
            index.rows.push_back(Row{MessageId(id), std::uint32_t(index.rows.size()), text});
        }
        // The file is kept in order of ids; a row out of place is sorted in.
        const auto before = [](const Row& a, const Row& b) { return a.id != b.id ? a.id < b.id : a.order < b.order; };
        if (!std::is_sorted(index.rows.begin(), index.rows.end(), before))
            std::sort(index.rows.begin(), index.rows.end(), before);
        index.texts = std::make_unique<std::string[]>(index.rows.size());
        index.made = std::make_unique<std::once_flag[]>(index.rows.size());
        return index;
    }());
    return t;
}

}  // namespace

const std::string* STR_Find(MessageId id) {
    const Table& t = table();
    auto it = std::lower_bound(t.rows.begin(), t.rows.end(), id, [](const Row& r, MessageId v) { return r.id < v; });
    if (it == t.rows.end() || it->id != id) return nullptr;
    const std::size_t i = std::size_t(it - t.rows.begin());
    std::call_once(t.made[i], [&] { t.texts[i] = unescape(it->text); });
    return &t.texts[i];
}

std::string STR_Load(MessageId id) {
    const std::string* s = STR_Find(id);
    return s ? *s : std::string();
}

}  // namespace hm
