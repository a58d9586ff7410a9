#include <gtest/gtest.h>

#include "codecs/bmp.h"
#include "platform/module.h"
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

// Metafiles are drawn by the drawing module in the plugin folder: without it
// a drawing fails with a message that names the module, and writes nothing;
// a raster format still converts.
TEST(VectorCli, DrawingNeedsTheDrawingModule) {
    HM_REQUIRE_CORPUS();
    test::TempDir tmp;
    std::filesystem::create_directory(tmp.path() / "noplugins");
    const std::string env = "HUEMASON_PLUGIN_DIR=" + tmp.file("noplugins");
    for (const char* file : {"wmf/lwmf_fulltest.wmf", "wpg/exif_WPG.wpg"}) {
        const std::string in = test::corpusDir() + "/" + file;
        const std::string out = tmp.file("drawn.bmp");
        auto r = test::runCli({"convert", in, out}, {env});
        EXPECT_EQ(r.status, 1) << file << "\n" << r.err;
        EXPECT_NE(r.err.find("The drawing module " + tmp.file("noplugins") + "/metadraw.so could not be loaded"),
                  std::string::npos)
            << file << "\n" << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << file;
        // (the font library keeps a little memory to the end)
        auto drawn = test::runCli({"convert", in, out}, {"LSAN_OPTIONS=detect_leaks=0"});
        EXPECT_EQ(drawn.status, 0) << file << "\n" << drawn.err;
        std::filesystem::remove(out);
    }
    auto raster = test::runCli({"convert", std::string(HM_SOURCE_DIR) + "/samples/palette.bmp", tmp.file("p.pcx")}, {env});
    EXPECT_EQ(raster.status, 0) << raster.err;
}

// WPG drawings are read by the WordPerfect drawing module beside the
// drawing module: without it a drawing fails with a message that names the
// module and the package of its libraries, while a WPG bitmap and a
// metafile still load.
TEST(VectorCli, WpgDrawingNeedsTheWordPerfectModule) {
    HM_REQUIRE_CORPUS();
    test::TempDir tmp;
    const std::filesystem::path dir = tmp.path() / "plugins";
    std::filesystem::create_directory(dir);
    std::filesystem::copy_file(MOD_PluginDir() + "/metadraw.so", dir / "metadraw.so");
    const std::vector<std::string> env = {"HUEMASON_PLUGIN_DIR=" + dir.string(), "LSAN_OPTIONS=detect_leaks=0"};
    const std::string out = tmp.file("drawn.bmp");
    auto r = test::runCli({"convert", test::corpusDir() + "/wpg/exif_WPG.wpg", out}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("The WordPerfect drawing module " + (dir / "wpgdraw.so").string() + " could not be loaded"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Debian package libwpg"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    for (const char* file : {"wpg/im_input.wpg", "wmf/lwmf_fulltest.wmf"}) {
        auto ok = test::runCli({"convert", test::corpusDir() + "/" + file, out}, env);
        EXPECT_EQ(ok.status, 0) << file << "\n" << ok.err;
        std::filesystem::remove(out);
    }
}

}  // namespace
}  // namespace hm
