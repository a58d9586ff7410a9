/*
 * Checks the EPS writer by its text and by its picture. One test compares a small file byte for
 * byte, others look up just the lines that depend on depth, mode or title, and the last has
 * Ghostscript draw saved files and compares the pixels with the source image. Each test makes its
 * own Fixture and temporary directory and saves through test::save, whose fourth argument chooses
 * color or gray. The drawing test is skipped where Ghostscript is not installed.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "codecs/eps.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using test::Fixture;
using test::TempDir;

std::string readText(const std::string& path) {
    std::vector<std::uint8_t> b = test::readFile(path);
    return std::string(b.begin(), b.end());
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // Blank lines are kept as empty strings, so an index into the result is a line number counted
    // from 0. Tests rely on that to look at the lines after a known one.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(EpsWrite, ThreeByTwoColorImageIsByteExact) {
    Fixture fx;
    TempDir tmp;
    Dib d = DIB_Create(3, 2, 24, 0).take();
    for (std::uint32_t x = 0; x < 3; ++x) {
        // Each channel gets its own range, so a wrong channel order shows in the hex digits. The
        // Dib holds blue first and the file red first: pixel 0 is 00 80 F0 here and F08000 in the
        // file.
        std::span<std::uint8_t> top = d.topRow(0).subspan(3 * x);
        top[0] = std::uint8_t(x);         // blue
        top[1] = std::uint8_t(0x80 + x);  // green
        top[2] = std::uint8_t(0xF0 + x);  // red
        std::span<std::uint8_t> bottom = d.topRow(1).subspan(3 * x);
        bottom[0] = 3;
        bottom[1] = 2;
        bottom[2] = 1;
    }
    const std::string path = tmp.file("x.eps");
    ASSERT_EQ(test::save(EPS_Write, path.c_str(), d, 1, 0, 24), 1);
    // The matrix [3 0 0 -2 0 2] turns the picture over: the top of the unit square, y = 1, maps to
    // -2 + 2 = 0, the first data row, so rows are written from the top. The line count after
    // BeginData is the image height. The palette procedure is defined even in this 24-bit file,
    // which does not use it. The closing \004 is one byte with the value 4.
    const std::string want =
        "%!PS-Adobe-2.0 EPSF-2.0\n"
        "%%BoundingBox: 0 0 3 2\n"
        "%%Creator: Huemason\n"
        "%%Title: " + path + "\n\n"
        "% Huemason (graphics format converter)\n"
        "%\tQuorvane, Inc.\n"
        "%\t2200 Larkin Avenue, Suite 310\n"
        "%\tMadison, WI 53703\n\n"
        "/QRVDict 20 dict def QRVDict begin\n\n"
        "/bd {bind def} bind def\n"
        "/width 3 def /height 2 def\n"
        "/index_string width string def\n"
        "/rgb_string width 3 mul string def\n"
        "/gray_string 3 string def\n\n"
        "gsave\nsave\n0 0 translate\nwidth height scale\n"
        "%%BeginData: 2 ASCII Lines\n"
        "/palette_lookup8 { currentfile index_string\n"
        "readhexstring pop /rgb_index 0 def { 3 mul pal\n"
        "exch 3 getinterval rgb_string exch rgb_index exch\n"
        "putinterval /rgb_index rgb_index 3 add def} forall\n"
        "rgb_string} bd\n"
        "/read8 {currentfile gray_string readhexstring pop } bd\n"
        "/read24 {currentfile rgb_string readhexstring pop } bd\n"
        "3 2 8 [3 0 0 -2 0 2]\n"
        "{read24}\n"
        "false 3 colorimage\n"
        "F08000F18101F28202\n"
        "010203010203010203\n"
        "%%EndData\nrestore\ngrestore\n\nshowpage\n\n"
        "%%Trailer\n\n%%Pages 1\nend\n%%EOF\n\004";
    EXPECT_EQ(readText(path), want);
}

TEST(EpsWrite, LayoutByDepthAndMode) {
    struct Case {
        int bits, width;
        bool color;
        // Its length is the bytes in one packed row, rounded up: 5 pixels of 4 bits are 20 bits,
        // so 3 bytes. For 24 bits it is one gray byte per pixel, so 4 pixels give 4.
        const char* grayString;  // the gray_string line
        const char* program;     // the line that draws
        // Hex digits in one data row, two per byte. Color output from a palette spends a whole
        // byte on each index, so 9 one-bit pixels take 18 digits. Gray output keeps the packed
        // row, so the same 9 pixels take 2 bytes and 4 digits.
        std::size_t rowChars;
    };
    // Color at 24 bits is not in the table because the byte-exact test covers it.
    const Case cases[] = {
        {8, 7, true, "/gray_string 7 string def", "{palette_lookup8}", 14},
        {4, 5, true, "/gray_string 3 string def", "{palette_lookup8}", 10},
        {1, 9, true, "/gray_string 2 string def", "{palette_lookup8}", 18},
        {4, 5, false, "/gray_string 3 string def", "5 3 4 [5 0 0 -3 0 3]", 6},
        {1, 9, false, "/gray_string 2 string def", "9 3 1 [9 0 0 -3 0 3]", 4},
        {24, 4, false, "/gray_string 4 string def", "4 3 8 [4 0 0 -3 0 3]", 8},
        {8, 4, false, "/gray_string 4 string def", "4 3 8 [4 0 0 -3 0 3]", 8},
    };
    Fixture fx;
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.color ? " color" : " gray"));
        Dib d = test::patternDib(c.width, 3, c.bits);
        const std::string path = tmp.file("l.eps");
        ASSERT_EQ(test::save(EPS_Write, path.c_str(), d, c.color, 0, c.bits), 1);
        std::vector<std::string> l = lines(readText(path));
        EXPECT_NE(std::find(l.begin(), l.end(), c.grayString), l.end());
        // For color this is the procedure that fetches a row; for gray it is the line with width,
        // height, depth and matrix.
        auto at = std::find(l.begin(), l.end(), c.program);
        ASSERT_NE(at, l.end());
        // The last line before the hex data, so data[1] is the first row of digits.
        auto data = std::find(l.begin(), l.end(), c.color ? "false 3 colorimage" : "{read8} image");
        ASSERT_NE(data, l.end());
        // The images are 3 rows high. Finding %%EndData at data[4] shows that no row was wrapped
        // or added.
        for (int r = 1; r <= 3; ++r) EXPECT_EQ(data[r].size(), c.rowChars) << data[r];
        EXPECT_EQ(data[4], "%%EndData");
        if (c.color && c.bits <= 8) {
            auto pal = std::find_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("/pal <", 0) == 0; });
            ASSERT_NE(pal, l.end());
            // Six characters of "/pal <", six hex digits for each color, and five characters after
            // the digits. A table of 2 colors makes a line of 6 + 12 + 5 = 23.
            EXPECT_EQ(pal->size(), 6 + 6 * d.numColors() + 5);
        }
    }
}

TEST(EpsWrite, TitleHoldsNoControlCharacters) {
    Fixture fx;
    TempDir tmp;
    // The line feed and the tab are part of the real file name, which the file system accepts.
    const std::string path = tmp.file("a\nshowpage\tb.eps");
    ASSERT_EQ(test::save(EPS_Write, path.c_str(), test::patternDib(2, 2, 8), 1, 0, 8), 1);
    std::vector<std::string> l = lines(readText(path));
    ASSERT_GT(l.size(), 4u);
    // Control characters are dropped, not replaced. A line feed kept in the title would end the
    // comment and leave "showpage" on the next line as a command to run.
    EXPECT_EQ(l[3], "%%Title: " + tmp.file("ashowpageb.eps"));
    EXPECT_EQ(l[4], "");
}

TEST(EpsWrite, FailedSaveLeavesNoFile) {
    Fixture fx;
    TempDir tmp;
    EXPECT_EQ(test::save(EPS_Write, tmp.file("no/x.eps").c_str(), test::patternDib(2, 2, 8), 1, 0, 8), 0);
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, "Cannot open output file, check disk space");
    // Looks at the whole directory instead of one name, so a partial or temporary file under
    // another name would also be noticed.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// Ghostscript draws what we wrote: one pixel per point at 72 dpi.
std::optional<test::RgbImage> render(const std::string& eps, const std::string& ppm) {
    // Names stand in single quotes for the shell, so they may hold spaces but must not hold a
    // single quote.
    std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dEPSCrop -sOutputFile='" + ppm + "' '" +
                      eps + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    std::vector<std::uint8_t> b = test::readFile(ppm);
    // P6, width, height, maxval, with comment lines between them.
    std::size_t at = 0;
    // The first place belongs to the P6 mark and stays 0, so that k numbers the header fields in
    // file order: 1 width, 2 height, 3 largest sample value.
    int fields[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        // A comment is skipped up to its line feed, which the next pass then takes as white space.
        // Comments and blanks can therefore follow each other in any number.
        while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else
                ++at;
        }
        if (k == 0) {
            if (at + 2 > b.size() || b[at] != 'P' || b[at + 1] != '6') return std::nullopt;
            at += 2;
            continue;
        }
        while (at < b.size() && std::isdigit(b[at])) fields[k] = fields[k] * 10 + (b[at++] - '0');
    }
    // Exactly one white space byte parts the header from the pixels. Skipping more would eat
    // pixels whose value happens to be that of a space or line feed.
    ++at;
    test::RgbImage img;
    img.width = fields[1];
    img.height = fields[2];
    const std::size_t n = std::size_t(img.width) * img.height * 3;
    // A largest value of 255 means one byte per sample, which the size above assumes.
    if (fields[3] != 255 || b.size() < at + n) return std::nullopt;
    img.rgb.assign(b.begin() + long(at), b.begin() + long(at + n));
    return img;
}

TEST(EpsWrite, GhostscriptRendersThePixels) {
    if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghostscript (gs) is not installed";
    Fixture fx;
    TempDir tmp;
    for (auto [bits, color] : std::initializer_list<std::pair<int, bool>>{{24, true}, {8, true}, {4, true}, {1, true}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        // With 23 pixels, rows of 1 and 4 bits end inside a byte (23 and 92 bits), and unequal
        // sides reveal swapped dimensions.
        Dib d = test::patternDib(23, 9, bits);
        const std::string eps = tmp.file("g.eps");
        ASSERT_EQ(test::save(EPS_Write, eps.c_str(), d, color, 0, bits), 1);
        auto img = render(eps, tmp.file("g.ppm"));
        ASSERT_TRUE(img) << "gs failed";
        EXPECT_EQ(test::maxDifference(*img, test::dibToRgb(d)), 0);
    }
    // Gray mode writes the pixel values as gray levels.
    Dib g = test::patternDib(23, 9, 8);
    // Gray mode writes the index itself. With color i set to gray level i, index and color agree,
    // so the drawing can be compared with the palette's colors.
    for (std::uint32_t i = 0; i < 256; ++i) g.setColor(i, Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    ASSERT_EQ(test::save(EPS_Write, tmp.file("gray.eps").c_str(), g, 0, 0, 8), 1);
    auto img = render(tmp.file("gray.eps"), tmp.file("gray.ppm"));
    ASSERT_TRUE(img);
    EXPECT_EQ(test::maxDifference(*img, test::dibToRgb(g)), 0);
}

}  // namespace
}  // namespace hm
