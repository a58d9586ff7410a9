// The include-direction check: the tree passes it, and a header included
// from a folder below its own makes it fail, naming the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/test_support.h"

namespace hm {
namespace {

using CheckRun = test::CommandRun;

CheckRun checkLayers(const std::string& root) {
    return test::runCommand("python3 " + std::string(HM_SOURCE_DIR) + "/scripts/check-layers " + root);
}

TEST(Layers, TheTreeIncludesOnlyDownward) {
    const CheckRun r = checkLayers(HM_SOURCE_DIR);
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Layers, AnUpwardIncludeFails) {
    test::TempDir tmp;
    for (const char* d : {"image", "codecs", "formats", "tests"}) std::filesystem::create_directory(tmp.path() / d);
    const auto write = [&](const char* name, const std::string& text) {
        test::writeFile(tmp.file(name), std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    write("codecs/ok.cpp", "#include \"image/dib.h\"\n#include \"codecs/codec.h\"\n");
    write("tests/any.cpp", "#include \"formats/registry.h\"\n");
    EXPECT_EQ(checkLayers(tmp.path().string()).status, 0) << "downward and test includes pass";
    write("image/planted.cpp", "#include <vector>\n\n#include \"formats/registry.h\"\n");
    const CheckRun r = checkLayers(tmp.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("image/planted.cpp:3: image/ includes \"formats/registry.h\""), std::string::npos) << r.out;
    write("image/planted.cpp", "#include \"color/flat.h\"\n");
    EXPECT_EQ(checkLayers(tmp.path().string()).status, 1) << "one layer up is up too";
    write("image/planted.cpp", "#include \"platform/bytes.h\"\n");
    EXPECT_EQ(checkLayers(tmp.path().string()).status, 0) << "a header of a lower layer is fine";
    for (const char* reporter : {"platform/errors.h", "platform/ui.h"}) {
        write("codecs/planted.cpp", std::string("#include \"") + reporter + "\"\n");
        const CheckRun silent = checkLayers(tmp.path().string());
        EXPECT_EQ(silent.status, 1) << reporter;
        EXPECT_NE(silent.out.find("codecs/planted.cpp:1: codecs/ includes"), std::string::npos) << silent.out;
    }
}

}  // namespace
}  // namespace hm

namespace hm {
namespace {

// The command line needs no window system and starts without Qt: it links no
// Qt library at all (metafiles are drawn by the drawing module it loads).
TEST(Layers, TheCommandLineLinksNoQt) {
    FILE* p = ::popen(("ldd " + std::string(HM_CLI_PATH) + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    ASSERT_NE(out.find("libc"), std::string::npos) << out;
    EXPECT_EQ(out.find("libQt"), std::string::npos) << out;
    // libtiff is opened when a TIFF file is first read or written; libwpg
    // and the libraries it brings by the WordPerfect drawing module, on the
    // first drawing.
    for (const char* lib : {"libtiff", "libwpg", "librevenge", "libwpd"})
        EXPECT_EQ(out.find(lib), std::string::npos) << lib << "\n" << out;
}

}  // namespace
}  // namespace hm
