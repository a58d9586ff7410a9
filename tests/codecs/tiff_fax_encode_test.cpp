// Group 4 strips coded by the program's own encoder: the whole file must be
// the one libtiff's encoder writes for the same image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <tiffio.h>

#include "codecs/bmp.h"
#include "codecs/pcx.h"
#include "codecs/tiff.h"
#include "platform/settings.h"
#include "tests/codecs/peer_support.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using test::Fixture;
using test::TempDir;
using test::havePeer;

// The image saved as Group 4 through our encoder and through libtiff's.
struct Saved {
    // Whole files, header and directory included, not just the strip data.
    std::vector<std::uint8_t> ours, library;
};

// Returns both files' bytes and leaves ours.tif and library.tif in tmp, where the callers read
// ours.tif again; the next call overwrites them. The checks are EXPECT because ASSERT can't be
// used in a function that returns a value, so a failed save still reaches the reads below.
Saved saveBoth(const Dib& d, const TempDir& tmp) {
    SET_Set(kSetTif1BitCompression, 4);
    Saved s;
    const std::string a = tmp.file("ours.tif"), b = tmp.file("library.tif");
    EXPECT_EQ(test::save(TIF_Write, a, d, 0, 1, 1), 1);
    // The switch outlives this call, so it is turned back on after the second save; the first save
    // of the next call counts on finding it on.
    TIF_UseOwnFaxEncoder(false);
    EXPECT_EQ(test::save(TIF_Write, b, d, 0, 1, 1), 1);
    TIF_UseOwnFaxEncoder(true);
    s.ours = test::readFile(a);
    s.library = test::readFile(b);
    return s;
}

// The first strip of a file as it is stored.
std::vector<std::uint8_t> firstStrip(const std::string& path) {
    // Stays empty when the file can't be opened, has no strip byte counts or gives a short read,
    // so a caller must check for empty before comparing two results.
    std::vector<std::uint8_t> raw;
    TIFF* t = TIFFOpen(path.c_str(), "rc");
    if (!t) return raw;
    // Points into memory libtiff owns: it is not freed here and is not used after TIFFClose.
    std::uint64_t* counts = nullptr;
    if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        raw.resize(counts[0]);
        if (TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size())) != tmsize_t(raw.size())) raw.clear();
    }
    TIFFClose(t);
    return raw;
}

// Only the palette depends on minIsWhite: the bits drawn by fill mean black at index 1 when it is
// set and black at index 0 otherwise.
Dib monochrome(int w, int h, bool minIsWhite = false) {
    Dib d = test::patternDib(w, h, 1);
    d.setColor(minIsWhite ? 1 : 0, Rgb{0, 0, 0});
    d.setColor(minIsWhite ? 0 : 1, Rgb{255, 255, 255});
    return d;
}

// The leftmost pixel is the byte's high bit: x = 10 lands in byte 1 with mask 0x80 >> 2 = 0x20.
void setPixel(Dib& d, int x, int y, bool on) {
    std::uint8_t& b = d.topRow(std::uint32_t(y))[std::size_t(x) / 8];
    const auto m = std::uint8_t(0x80u >> (x & 7));
    b = on ? b | m : b & ~m;
}

enum class Fill {
    White,
    Black,
    Checker,        // every pixel differs from its neighbours
    Noise,          // random pixels: horizontal modes almost throughout
    Text,           // runs of random lengths, each row the one above shifted a little: vertical and pass modes
    Garbage,        // random bits past the width in every row
    LongRuns,       // runs at the makeup boundaries: 63, 64, 1728, 1792, 2560, 2623, 2624 and beyond
    LeftEdgeBlack,  // rows starting black, on white rows and on black rows
};

// The same seed gives the same image. Text and LongRuns fall to the default case in the first
// loop, which leaves their rows clear, and are drawn by the passes after it.
void fill(Dib& d, Fill f, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const int w = int(d.width()), h = int(d.height());
    for (int y = 0; y < h; ++y) {
        std::span<std::uint8_t> row = d.topRow(std::uint32_t(y));
        for (auto& b : row) b = 0;
        if (f == Fill::Garbage)
            for (auto& b : row) b = std::uint8_t(rng());
        // Sets or clears every pixel inside the width, so of the random bytes Garbage put in the
        // row only the bits past the width survive.
        for (int x = 0; x < w; ++x) {
            bool on = false;
            switch (f) {
            case Fill::White: break;
            case Fill::Black: on = true; break;
            case Fill::Checker: on = (x + y) % 2; break;
            case Fill::Noise: on = rng() % 2; break;
            case Fill::Garbage: on = (x / 3 + y) % 4 == 0; break;
            // Rows start with 1, 6 or 11 black pixels as y % 3 is 0, 1 or 2, and rows 1, 5, 9 and
            // so on are black throughout.
            case Fill::LeftEdgeBlack: on = x < (y % 3) * 5 + 1 || (y % 4 == 1); break;
            default: break;
            }
            setPixel(d, x, y, on);
        }
    }
    if (f == Fill::Text) {
        std::vector<int> edges;  // where the colour changes, the same for a few rows
        for (int y = 0; y < h; ++y) {
            // Every ninth row draws fresh edges, the first at 0 to 39 and the others 1 to 120
            // pixels apart.
            if (y % 9 == 0) {
                edges.clear();
                for (int x = int(rng() % 40); x < w; x += 1 + int(rng() % 120)) edges.push_back(x);
            } else {
                // Moves each edge by -4 to +4. A vertical mode reaches three pixels at most, so a
                // shift of 4 needs another mode. Edges pushed past the right end are simply not
                // reached.
                for (int& e : edges) e = std::max(0, e + int(rng() % 9) - 4);
                // Losing an edge joins two runs and swaps the colours of all that follows in the
                // row. The empty check keeps the modulo from dividing by zero.
                if (rng() % 3 == 0 && !edges.empty()) edges.erase(edges.begin() + long(rng() % edges.size()));
            }
            bool on = false;
            std::size_t k = 0;
            // The shifts can make edges cross, and the walk below needs them ascending. Two edges
            // at the same x cancel out: 3, 5, 5 turns black at 3 and stays black at 5.
            std::vector<int> sorted = edges;
            std::sort(sorted.begin(), sorted.end());
            for (int x = 0; x < w; ++x) {
                while (k < sorted.size() && sorted[k] <= x) on = !on, ++k;
                setPixel(d, x, y, on);
            }
        }
    }
    if (f == Fill::LongRuns) {
        // Row y starts at entry y of the 13, so each length opens some row once there are 13 rows.
        // With 14, row 13 opens with 63 again, in black where row 0 had it in white.
        const int runs[] = {63, 64, 1728, 1792, 2560, 2623, 2624, 5185, 1, 2561, 127, 128, 2559};
        for (int y = 0; y < h; ++y) {
            int x = 0;
            bool on = y % 2;
            for (int i = 0; x < w; ++i) {
                const int run = runs[(std::size_t(i) + std::size_t(y)) % std::size(runs)];
                // The last run is cut at the width: at 2624 pixels row 0 takes 63, 64 and 1728,
                // then 769 of the 1792.
                for (int j = 0; j < run && x < w; ++j, ++x) setPixel(d, x, y, on);
                on = !on;
            }
        }
    }
}

TEST(TiffFaxEncode, FilesAreTheLibrarys) {
    Fixture fx;
    TempDir tmp;
    struct Case {
        const char* name;
        int width, height;
        Fill fill;
        bool minIsWhite = false;
    };
    const Case cases[] = {
        {"white", 61, 5, Fill::White},
        {"black", 61, 5, Fill::Black},
        {"white, one pixel", 1, 1, Fill::White},
        {"black, one pixel", 1, 1, Fill::Black},
        {"checker, width 1", 1, 9, Fill::Checker},
        {"checker, width 7", 7, 9, Fill::Checker},
        {"checker, width 8", 8, 9, Fill::Checker},
        {"checker, width 9", 9, 9, Fill::Checker},
        {"checker, width 61", 61, 20, Fill::Checker},
        {"checker, width 1728", 1728, 6, Fill::Checker},
        {"noise, width 7", 7, 40, Fill::Noise},
        {"noise, width 64", 64, 40, Fill::Noise},
        {"noise, width 2481", 2481, 30, Fill::Noise},
        {"noise, one row", 1728, 1, Fill::Noise},
        {"noise, a strip written in pieces", 2481, 1200, Fill::Noise},
        {"text, width 1728", 1728, 200, Fill::Text},
        {"text, width 2481", 2481, 150, Fill::Text},
        {"text, width 9", 9, 60, Fill::Text},
        {"text, min-is-white", 1728, 40, Fill::Text, true},
        {"bits past the width", 61, 30, Fill::Garbage},
        {"long runs", 9000, 14, Fill::LongRuns},
        {"long runs, one row", 2624, 1, Fill::LongRuns},
        {"rows starting black", 61, 24, Fill::LeftEdgeBlack},
        {"white, width 2481, one row", 2481, 1, Fill::White},
        {"black, width 2481", 2481, 3, Fill::Black},
    };
    // Each case's seed is its place in the table, so a case inserted in the middle changes the
    // random images of those after it.
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dib d = monochrome(c.width, c.height, c.minIsWhite);
        fill(d, c.fill, seed++);
        const Saved s = saveBoth(d, tmp);
        // Two empty results would compare equal and pass.
        ASSERT_FALSE(s.library.empty());
        EXPECT_EQ(s.ours, s.library);
        // And it reads back to the image.
        Dib back;
        ASSERT_EQ(test::load(TIF_Read, tmp.file("ours.tif"), &back), 1);
        EXPECT_EQ(test::dibToRgb(back), test::dibToRgb(d));
    }
}

// Real bilevel pages and drawings from other programs, min-is-white and
// min-is-black as they come.
TEST(TiffFaxEncode, CorpusPagesAreTheLibrarys) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    TempDir tmp;
    struct Page {
        const char* file;
        // The pages come in three formats, so each names its own reader.
        ReadFn read;
    };
    const Page pages[] = {
        {"tiff/irs_fax4.tiff", TIF_Read},    {"tiff/goimg_bw-gopher_ccittGroup4.tiff", TIF_Read},
        {"tiff/im_input_mono.tiff", TIF_Read}, {"tiff/irs_l1.tiff", TIF_Read},
        {"pcx/kif_mono.pcx", PCX_Read},      {"pcx/tm_CGA_BW.PCX", PCX_Read},
        {"bmp/ser_bitmap.bmp", BMP_Read},    {"bmp/tm_blauesglas_mono.bmp", BMP_Read},
    };
    // Optional: without the tool the comparison with the library's file still runs.
    const bool tiffcp = havePeer("tiffcp");
    for (const Page& p : pages) {
        SCOPED_TRACE(p.file);
        Dib d;
        ASSERT_EQ(test::load(p.read, test::corpusDir() + "/" + p.file, &d), 1);
        ASSERT_EQ(d.bitCount(), 1);
        const Saved s = saveBoth(d, tmp);
        ASSERT_FALSE(s.library.empty());
        EXPECT_EQ(s.ours, s.library);
        // libtiff's own tool, coding the pixels it reads from our file
        // again, stores the same strip.
        if (tiffcp) {
            const std::string ours = tmp.file("ours.tif"), again = tmp.file("again.tif");
            ASSERT_EQ(std::system(("tiffcp -c g4 '" + ours + "' '" + again + "' 2>/dev/null").c_str()), 0);
            // Only the strips are compared, since the tool writes a directory of its own. The
            // empty check keeps two failed reads from passing as a match.
            const std::vector<std::uint8_t> strip = firstStrip(ours);
            ASSERT_FALSE(strip.empty());
            EXPECT_EQ(strip, firstStrip(again));
        }
    }
}

}  // namespace
}  // namespace hm
