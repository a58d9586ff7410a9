#include <gtest/gtest.h>

#include "codecs/bmp.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

// WPG drawings and EPS files reach info, convert and batch through their rows.
TEST(VectorCli, InfoConvertAndBatch) {
    HM_REQUIRE_CORPUS();
    test::TempDir tmp;
    const std::string wpg = test::corpusDir() + "/wpg/exif_WPG.wpg";
    auto info = test::runCli({"info", wpg});
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char* want : {"width:          592", "height:         257", "version:        1", "records:        12"})
        EXPECT_NE(info.out.find(want), std::string::npos) << want << "\n" << info.out;
    auto json = test::runCli({"info", "--json", wpg});
    EXPECT_NE(json.out.find("\"records\": 12"), std::string::npos) << json.out;

    if (PROC_FindProgram("gs").empty()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    const std::string eps = test::corpusDir() + "/eps/kif_rgb-gimp-2.8.10.eps";
    auto conv = test::runCli({"convert", eps, tmp.file("e.bmp")});
    ASSERT_EQ(conv.status, 0) << conv.err;
    Dib d;
    ASSERT_EQ(test::load(BMP_Read, tmp.file("e.bmp"), &d), 1);
    EXPECT_EQ(d.width(), 33u);
    auto batch = test::runCli({"batch", "--to", "bmp", "--out", tmp.path().string(), wpg, eps});
    EXPECT_EQ(batch.status, 0) << batch.err << batch.out;
    for (const char* out : {"exif_WPG.bmp", "kif_rgb-gimp-2.8.10.bmp"})
        EXPECT_TRUE(std::filesystem::exists(tmp.file(out))) << out << "\n" << batch.out << batch.err;
}

}  // namespace
}  // namespace hm
