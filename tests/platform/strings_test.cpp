#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/strings.h"

namespace hm {
namespace {

// The table as resources/strings.tsv says it: for each id the text of its
// first row with a text, escapes undone; a row without text names no string.
std::map<unsigned, std::string> sourceTable() {
    std::ifstream in(std::string(HM_SOURCE_DIR) + "/resources/strings.tsv");
    std::map<unsigned, std::string> m;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || line.find_first_not_of("0123456789") < tab) continue;
        const unsigned id = unsigned(std::stoul(line.substr(0, tab)));
        std::string raw = line.substr(tab + 1);
        raw = raw.substr(0, raw.find('\t'));
        if (raw.empty() || id > 0xFFFF) continue;
        std::string text;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                const char c = raw[++i];
                text += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            } else {
                text += raw[i];
            }
        }
        m.emplace(id, text);
    }
    return m;
}

TEST(Strings, EveryIdFindsTheTextOfItsRow) {
    const std::map<unsigned, std::string> want = sourceTable();
    ASSERT_FALSE(want.empty());
    for (unsigned id = 0; id <= 0xFFFF; ++id) {
        const std::string* s = STR_Find(MessageId(id));
        const auto it = want.find(id);
        if (it == want.end()) {
            EXPECT_EQ(s, nullptr) << id;
            EXPECT_EQ(STR_Load(MessageId(id)), "") << id;
        } else {
            ASSERT_NE(s, nullptr) << id;
            EXPECT_EQ(*s, it->second) << id;
            EXPECT_EQ(STR_Find(MessageId(id)), s) << id;  // one string for the life of the program
        }
    }
}

// Texts are made on first use, by whichever thread asks first: every thread
// gets the same string.
TEST(Strings, ConcurrentLookupsShareOneText) {
    const std::map<unsigned, std::string> want = sourceTable();
    std::vector<MessageId> ids;
    for (const auto& [id, text] : want) ids.push_back(MessageId(id));
    std::vector<std::vector<const std::string*>> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&ids, &s] {
            for (auto it = ids.rbegin(); it != ids.rend(); ++it) s.push_back(STR_Find(*it));
        });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

}  // namespace
}  // namespace hm
