/*
 * Runs the EPS reader on whole files and compares its pixels with Ghostscript run directly, or
 * with the TIFF reader's view of an embedded preview. Failing files are judged by the message
 * shown. Options reach the reader through a private profile file: the fixture names it in an
 * environment variable, setOption writes to it, and the next load uses it. The test of EPS_Split
 * works on bytes in memory and needs neither the fixture nor Ghostscript.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "codecs/eps.h"
#include "codecs/eps_render.h"
#include "codecs/tiff.h"
#include "formats/loadinfo.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Ghostscript's own drawing of `file` at `dpi`, as the reader asks for it
// (bounding box, antialiasing), written as PNG and read back.
std::optional<test::RgbImage> ghostscriptRender(const test::TempDir& dir, const std::string& file, int dpi) {
    const std::string gs = PROC_FindProgram("gs");
    const std::string png = dir.file("gs.png");
    // The old PNG goes first, so a failed run cannot pass off the previous picture as its own.
    fs::remove(png);
    // Switches that affect pixels, such as the resolution and the alpha bits, have to agree with
    // the reader's own, because the corpus test accepts no difference at all.
    PROC_Run({gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-dLastPage=1", "-sDEVICE=png16m",
              "-r" + std::to_string(dpi), "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sOutputFile=" + png, file},
             {"PATH=/usr/bin:/bin"}, dir.file("gs.log"), ProcessLimits{});
    return test::readPng(png);
}

struct EpsReadTest : ::testing::Test {
    test::Fixture fx;
    test::TempDir dir;
    std::string profile;
    void SetUp() override {
        // A skip here leaves SetUp at once and the test body does not run. TearDown still does,
        // and unsetting a variable that was not set is harmless.
        if (PROC_FindProgram("gs").empty()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
        profile = dir.file("win.ini");
        ::setenv("HUEMASON_PROFILE", profile.c_str(), 1);
        // The variable is set first and the profile state reset second. TearDown keeps that order,
        // so one test's options do not reach the next.
        PRO_Reset();
    }
    void TearDown() override {
        ::unsetenv("HUEMASON_PROFILE");
        PRO_Reset();
    }
    // A value stays in the profile for the rest of the test, so a test that needs another one must
    // write the same key again.
    void setOption(const std::string& key, const std::string& value) {
        PRO_WriteProfileString("Tintor", key, value);
    }
    struct Loaded {
        int ok = 0;
        Dib dib;
        std::string message;
    };
    // Messages are cleared first, so the text returned belongs to this load. It is the last one
    // shown, or empty if the load showed none.
    Loaded load(const std::string& path) {
        Loaded r;
        fx.ui.clear();
        r.ok = test::load(EPS_Read, path, &r.dib);
        r.message = fx.ui.shown.empty() ? "" : fx.ui.shown.back().text;
        return r;
    }
};

TEST_F(EpsReadTest, CorpusFilesHaveGhostscriptsPixels) {
    HM_REQUIRE_CORPUS();
    for (int dpi : {72, 150}) {
        // The option sets the reader's resolution and the argument of ghostscriptRender sets the
        // reference's; both must come from the same dpi.
        setOption("eps_dpi", std::to_string(dpi));
        for (const auto& e : fs::directory_iterator(test::corpusDir() + "/eps")) {
            if (!e.is_regular_file()) continue;
            const std::string f = e.path().string();
            SCOPED_TRACE(f + " at " + std::to_string(dpi) + " dpi");
            // The larger resolution on the small files only: enough to see it used.
            if (dpi != 72 && fs::file_size(f) > 200000) continue;
            Loaded r = load(f);
            // A fatal check inside the loop ends the whole test at the first file that does not
            // load. The trace above names that file.
            ASSERT_EQ(r.ok, 1) << r.message;
            EXPECT_EQ(r.dib.bitCount(), 24);
            auto ref = ghostscriptRender(dir, f, dpi);
            ASSERT_TRUE(ref);
            EXPECT_EQ(test::maxDifference(test::dibToRgb(r.dib), *ref), 0);
        }
    }
}

TEST_F(EpsReadTest, HostileProgramsFailWithinTheLimit) {
    // Seconds. The same 3 appears in the expected timeout message, so the two must change
    // together.
    setOption("eps_time_limit", "3");
    struct Case {
        const char* name;
        std::string program;
        // Empty when the wording is Ghostscript's own; then just the start of the message is
        // compared.
        std::string message;
    };
    // A valid header with a 20 by 20 point box, so the cases built on it get past the page size
    // check and fail in the program itself.
    const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 20 20\n";
    const std::vector<Case> cases = {
        {"endless loop", head + "{ 1 pop } loop\n", ERR_MessageText(kMsgEpsTimeout, {"EPS", 3})},
        {"reads a file", head + "(/etc/passwd) (r) file 100 string readstring pop ==\n", ""},
        {"deletes a file", head + "(" + dir.file("victim") + ") deletefile\n", ""},
        {"huge bounding box", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 9000000 9000000\nshowpage\n",
         ERR_MessageText(kMsgEpsPageTooLarge, {"EPS", 72})},
        {"huge page of its own", "%!PS\n<< /PageSize [2000000 2000000] >> setpagedevice 0 0 moveto 1 1 lineto stroke showpage\n", ""},
        {"not PostScript", "hello", ERR_MessageText(kMsgFmtNotLegal, {"EPS"})},
    };
    // The file has to exist before the loop, or its presence at the end would prove nothing about
    // deletefile.
    test::writeFile(dir.file("victim"), {1, 2, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir.file("h.eps"), bytesOf(c.program));
        Loaded r = load(dir.file("h.eps"));
        EXPECT_EQ(r.ok, 0);
        if (!c.message.empty()) {
            EXPECT_EQ(r.message, c.message);
        } else {
            // Ghostscript's own complaint is in the message.
            EXPECT_EQ(r.message.rfind("Ghostscript could not draw this EPS file:\n", 0), 0u) << r.message;
        }
    }
    EXPECT_TRUE(fs::exists(dir.file("victim")));
}

// A DOS binary EPS: the 30-byte header, the PostScript, then a preview.
std::vector<std::uint8_t> dosEps(const std::string& ps, const std::vector<std::uint8_t>& tiff) {
    // Four signature bytes, six 32-bit numbers and two closing bytes make the 30 header bytes. The
    // numbers are offset and length pairs for the PostScript at byte 4, the metafile preview at
    // 12, left 0 and 0 for none, and the TIFF preview at 20.
    std::vector<std::uint8_t> f = {0xC5, 0xD0, 0xD3, 0xC6};
    auto u32 = [&](std::uint32_t v) {
        // Low byte first: 30 is stored as 1E 00 00 00.
        for (int i = 0; i < 4; ++i) f.push_back(std::uint8_t(v >> (8 * i)));
    };
    u32(30);
    u32(std::uint32_t(ps.size()));
    u32(0);
    u32(0);
    // The preview follows the PostScript directly. With the 5 bytes of "%!PS\n" it starts at 35.
    u32(std::uint32_t(30 + ps.size()));
    u32(std::uint32_t(tiff.size()));
    f.push_back(0xFF);
    f.push_back(0xFF);
    f.insert(f.end(), ps.begin(), ps.end());
    f.insert(f.end(), tiff.begin(), tiff.end());
    return f;
}

TEST_F(EpsReadTest, BinaryFilesShowTheirPreviewWithoutGhostscript) {
    HM_REQUIRE_CORPUS();
    const std::string f = test::corpusDir() + "/eps/pil_binary_preview_map.eps";
    const std::vector<std::uint8_t> file = test::readFile(f);
    // The preview in parts points into this vector, which must stay alive and unchanged until the
    // bytes are copied below.
    Result<EpsParts> parts = EPS_Split(file);  // views into `file`
    ASSERT_TRUE(parts);
    ASSERT_FALSE(parts->tiffPreview.empty());
    // A path that does not exist keeps the reader from running Ghostscript, so the pixels can only
    // come from the preview.
    setOption("ghostscript", dir.file("no-such-gs"));
    Loaded r = load(f);
    ASSERT_EQ(r.ok, 1) << r.message;
    // The preview's own pixels, as the TIFF reader reads them.
    const auto preview = std::vector<std::uint8_t>(parts->tiffPreview.begin(), parts->tiffPreview.end());
    // TIF_Read takes a path, so the preview bytes need a file of their own.
    test::writeFile(dir.file("preview.tif"), preview);
    Dib tiff;
    ASSERT_EQ(test::load(TIF_Read, dir.file("preview.tif"), &tiff), 1);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(r.dib), test::dibToRgb(tiff)), 0);
    // A file whose PostScript fails shows its preview too; one with no
    // preview says why it could not be drawn.
    setOption("ghostscript", "");
    test::writeFile(dir.file("p.eps"), dosEps("%!PS\nnosuchoperator\n", preview));
    Loaded p = load(dir.file("p.eps"));
    ASSERT_EQ(p.ok, 1) << p.message;
    EXPECT_EQ(p.dib.width(), r.dib.width());
    setOption("ghostscript", dir.file("no-such-gs"));
    // Plain text without the binary header has no room for a preview, so there is nothing to fall
    // back on.
    test::writeFile(dir.file("n.eps"), bytesOf("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\n"));
    Loaded n = load(dir.file("n.eps"));
    EXPECT_EQ(n.ok, 0);
    EXPECT_EQ(n.message, ERR_MessageText(kMsgEpsNoGhostscript, {"EPS"}));
}

TEST(EpsSplit, SectionsMustLieInTheFile) {
    auto good = dosEps("%!PS\n", {1, 2, 3});
    ASSERT_TRUE(EPS_Split(good));
    // Where the PostScript offset and length and the TIFF offset and length start in the header.
    for (std::size_t field : {4u, 8u, 20u, 24u}) {
        auto bad = good;
        // The fourth byte of a field is its highest. With 0x7F there the value is at least
        // 2130706432, far beyond this small file.
        bad[field + 3] = 0x7F;  // offset or length far past the end
        Result<EpsParts> r = EPS_Split(bad);
        ASSERT_FALSE(r) << field;
        EXPECT_EQ(r.error(), kMsgFmtIncomplete);
    }
    // Twenty bytes keep the signature but end inside the 30-byte header.
    EXPECT_FALSE(EPS_Split(std::vector<std::uint8_t>(good.begin(), good.begin() + 20)));
}

}  // namespace
}  // namespace hm
