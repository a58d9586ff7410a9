// Detection by content over files other programs wrote: every valid corpus
// file is found as its own format, and the strongest signature comes first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "formats/detect.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

TEST(ContentDetection, EveryCorpusFileIsFoundAsItsFormat) {
    HM_REQUIRE_CORPUS();
    // Corpus folder -> the extension of the row that reads it.
    const std::map<std::string, std::string> rowOf = {
        {"bmp", "BMP"}, {"gif", "GIF"}, {"iff", "IFF"}, {"macpaint", "MCP"}, {"msp", "MSP"}, {"pcx", "PCX"},
        {"sgi", "RGB"}, {"sunras", "RAS"}, {"tga", "TGA"}, {"tiff", "TIF"}, {"wmf", "WMF"}, {"wpg", "WPG"},
        {"eps", "EPS"},
    };
    // Files the corpus keeps as valid but no program reads: an 18-byte Targa
    // header with nothing after it.
    const std::set<std::string> unreadable = {"pil_p_8.tga"};
    for (const auto& [folder, ext] : rowOf) {
        for (const auto& e : fs::directory_iterator(fs::path(test::corpusDir()) / folder)) {
            if (!e.is_regular_file() || unreadable.count(e.path().filename().string())) continue;
            // A packed DIB (clipboard format) is its own row.
            const std::string want = e.path().extension() == ".dib" ? "DIB" : ext;
            SCOPED_TRACE(e.path().string());
            const auto bytes = test::readFile(e.path().string());
            bool found = false;
            for (const ContentMatch& m : FMT_ContentCandidates(bytes)) found = found || m.extension == want;
            EXPECT_TRUE(found);
        }
    }
}

TEST(ContentDetection, MagicNumbersComeBeforePlausibleHeaders) {
    struct Case {
        std::vector<std::uint8_t> head;
        const char* first;
    };
    auto bytes = [](std::string s, std::size_t size) {
        std::vector<std::uint8_t> v(s.begin(), s.end());
        v.resize(std::max(size, v.size()), 0);
        return v;
    };
    for (const Case& c : {
             Case{bytes("\x89PNG\r\n\x1a\n", 64), "PNG"},
             Case{bytes("GIF89a", 64), "GIF"},
             Case{bytes(std::string("II*\0", 4), 64), "TIF"},
             Case{bytes("\x59\xA6\x6A\x95", 64), "RAS"},
             Case{bytes("P6\n3 2\n255\n", 64), "PPM"},
             Case{bytes("P4 8 1\n", 64), "PBM"},
             Case{bytes(std::string("FORM\0\0\0\x20ILBM", 12), 64), "IFF"},
             Case{bytes("DanM", 64), "MSP"},
             Case{bytes("%!PS-Adobe-3.0 EPSF-3.0\n", 64), "EPS"},
             Case{bytes("WIDTH H 1\nHEIGHT H 1\nIMAGE H\n00\n", 0), "HEX"},
             Case{bytes("2 1\n\x01\x02\x03\x04\x05\x06", 0), "GEN"},
         }) {
        SCOPED_TRACE(c.first);
        const auto found = FMT_ContentCandidates(c.head);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front().extension, c.first);
        // Text formats have no magic number; the others have.
        EXPECT_EQ(found.front().magic, std::string(c.first) != "HEX" && std::string(c.first) != "GEN");
    }
    // Text and noise are nothing.
    EXPECT_TRUE(FMT_ContentCandidates(bytes("hello, world\n", 0)).empty());
    EXPECT_TRUE(FMT_ContentCandidates({}).empty());
}

}  // namespace
}  // namespace hm
