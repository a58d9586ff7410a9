// Every damaged file of the corpus, loaded as the open command loads it (the
// row its name picks), against the list of what each one did last time: the
// message shown, word for word, or the size it loaded at. A change of any
// message shows up here. HM_UPDATE_GOLDEN=1 rewrites the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

const char* kGolden = HM_SOURCE_DIR "/tests/codecs/data/bad_file_messages.tsv";

// The row of each corpus folder (file names there keep their sources' extensions).
const std::map<std::string, int> kFolderRows = {
    {"bmp", kFmtBmp}, {"eps", kFmtEps}, {"gif", kFmtGif},     {"iff", kFmtIff},     {"macpaint", kFmtMcp},
    {"msp", kFmtMsp}, {"pcx", kFmtPcx}, {"sgi", kFmtRgb},     {"sunras", kFmtRas},  {"tga", kFmtTga},
    {"tiff", kFmtTif}, {"wmf", kFmtWmf}, {"wpg", kFmtWpg},
};

std::string outcome(const std::string& folder, const std::string& path, const std::string& corpus) {
    test::Fixture fx;
    auto r = kFolderRows.find(folder);
    if (r == kFolderRows.end()) return "no row";
    const int row = r->second;
    FMT_SetLoadFormat(row);
    Dib dib;
    const int ok = test::loadFile(path, &dib);
    std::string out = FMT_GetExtension(row) + (ok ? " loaded " : " failed");
    if (ok)
        out += std::to_string(dib.width()) + "x" + std::to_string(dib.height()) + "x" +
               std::to_string(dib.bitCount());
    for (const MessageBox& box : fx.ui.shown) {
        std::string text = box.text;
        for (std::size_t at; (at = text.find(corpus)) != std::string::npos;) text.replace(at, corpus.size(), "<corpus>");
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::replace(text.begin(), text.end(), '\t', ' ');
        out += " | " + text;
    }
    return out;
}

TEST(BadFiles, EachGivesTheMessageItGaveBefore) {
    HM_REQUIRE_CORPUS();
    const std::string corpus = test::corpusDir();
    std::map<std::string, std::string> got;
    for (const auto& fmt : fs::directory_iterator(corpus)) {
        const fs::path bad = fmt.path() / "bad";
        if (!fs::is_directory(bad)) continue;
        for (const auto& e : fs::directory_iterator(bad)) {
            if (!e.is_regular_file()) continue;
            const std::string key = fmt.path().filename().string() + "/bad/" + e.path().filename().string();
            got[key] = outcome(fmt.path().filename().string(), e.path().string(), corpus);
        }
    }
    ASSERT_FALSE(got.empty());
    if (const char* u = std::getenv("HM_UPDATE_GOLDEN"); u && *u == '1') {
        std::ofstream f(kGolden);
        for (const auto& [k, v] : got) f << k << '\t' << v << '\n';
        GTEST_SKIP() << "rewrote " << kGolden;
    }
    std::map<std::string, std::string> want;
    std::ifstream f(kGolden);
    for (std::string line; std::getline(f, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) want[line.substr(0, tab)] = line.substr(tab + 1);
    }
    for (const auto& [k, v] : got) {
        auto w = want.find(k);
        if (w == want.end()) {
            ADD_FAILURE() << k << ": not in the list; now: " << v;
            continue;
        }
        EXPECT_EQ(v, w->second) << k;
    }
    for (const auto& [k, v] : want)
        if (!got.count(k)) ADD_FAILURE() << k << ": listed but not in the corpus";
}

}  // namespace
}  // namespace hm
