/*
 * Checks the reader and the writer of a headerless 512 by 512 image stored as a red, a green and a
 * blue plane, one byte per sample. The fixture wraps both directions: loadPath runs the reader on
 * a file and save runs the writer and hands back the bytes it left on disk. Tests build or save a
 * file in the fixture's temporary directory, then compare pixels, raw bytes, the load record or
 * the last message. The record and the messages are shared state that outlives a call, so they
 * must be looked at before the next load.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/cvp.h"
#include "formats/loadinfo.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::TempDir;

// Bytes in one plane, 262144. A complete file is three of them, 786432 bytes, with plane p
// starting at p * kPlane.
constexpr std::size_t kPlane = 512 * 512;

class KodakCvp : public ::testing::Test, public Fixture {
protected:
    // Also ties the two results together: a nonzero return must come with an image, and a zero
    // return must leave the Dib empty.
    Dib loadPath(const std::string& path) {
        // The record stays open so tests can read what the reader fed it.
        Dib dib;
        int ok = test::load(CVP_Read, path.c_str(), &dib);
        EXPECT_EQ(ok != 0, bool(dib));
        return dib;
    }
    // Writes to one fixed name, so a second call in the same test replaces the first file. The
    // bytes are returned by value and stay usable.
    std::vector<std::uint8_t> save(const Dib& dib) {
        const std::string path = tmp.file("out.cvp");
        EXPECT_EQ(test::save(CVP_Write, path.c_str(), dib, 1, 0, 24), 1);
        return test::readFile(path);
    }
    TempDir tmp;
};

TEST_F(KodakCvp, PlanesAreStoredColumnByColumn) {
    // Byte r of record c of plane p is the pixel in column c, row r from the top.
    std::vector<std::uint8_t> f(3 * kPlane);
    // The steps 80, 3 and 7 differ so that swapped planes or swapped axes change the value. Plane
    // 1, column 200, row 511 gives 80 + 600 + 3577 = 4257, stored modulo 256 as 161.
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t c = 0; c < 512; ++c)
            for (std::size_t r = 0; r < 512; ++r) f[p * kPlane + c * 512 + r] = std::uint8_t(p * 80 + c * 3 + r * 7);
    f.push_back(0xEE);  // bytes after the planes are never read
    const std::string path = tmp.file("in.cvp");
    test::writeFile(path, f);
    Dib dib = loadPath(path);
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib.width(), 512u);
    EXPECT_EQ(dib.height(), 512u);
    EXPECT_EQ(dib.bitCount(), 24);
    // The neighbors (1,0) and (0,1) hold 3 and 7 in the red plane, which a transposed read would
    // exchange.
    for (auto [c, r] : {std::pair{0, 0}, {1, 0}, {0, 1}, {511, 3}, {200, 511}}) {
        // A 24-bit Dib pixel is blue, green, red, so plane 0 lands in px[2] and plane 2 in px[0].
        std::span<const std::uint8_t> px = dib.topRow(std::uint32_t(r)).subspan(3 * c);
        EXPECT_EQ(px[2], std::uint8_t(0 + c * 3 + r * 7)) << c << "," << r;    // red
        EXPECT_EQ(px[1], std::uint8_t(80 + c * 3 + r * 7)) << c << "," << r;   // green
        EXPECT_EQ(px[0], std::uint8_t(160 + c * 3 + r * 7)) << c << "," << r;  // blue
    }
    // The record describes the file, 3 planes of 8 bits, while the Dib has 24 bits per pixel. One
    // step is counted per record: 3 planes of 512 columns make 1536.
    const LoadInfo& li = test::lastRecord();
    EXPECT_EQ(li.planes, 3);
    EXPECT_EQ(li.bitsPerPixel, 8);
    EXPECT_EQ(li.creator, "KODAK");
    EXPECT_EQ(li.lastStep, 1536);
    EXPECT_EQ(li.currentStep, 1536);
}

TEST_F(KodakCvp, ShortFilesFailInWhicheverRecordTheyEnd) {
    // An empty file, one byte less than a record, exactly one plane, and one byte less than a
    // whole file.
    for (std::size_t size : {std::size_t(0), std::size_t(511), kPlane, 3 * kPlane - 1}) {
        const std::string path = tmp.file("short.cvp");
        test::writeFile(path, std::vector<std::uint8_t>(size, 1));
        ui.clear();
        EXPECT_FALSE(loadPath(path)) << size;
        EXPECT_EQ(ui.lastText(), ERR_MessageText(9477, {"CVP"})) << size;
    }
}

TEST_F(KodakCvp, SavedBytes) {
    // 640 x 480: columns 0 to 511 of its 480 rows; rows 480 to 511 are white.
    Dib wide = test::patternDib(640, 480, 24);
    auto f = save(wide);
    ASSERT_EQ(f.size(), 3 * kPlane);
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t c : {std::size_t(0), std::size_t(300), std::size_t(511)}) {
            // Start of column c in plane p. Plane 1, column 300 begins at 262144 + 153600 =
            // 415744.
            const std::uint8_t* rec = f.data() + p * kPlane + c * 512;
            for (std::size_t r : {std::size_t(0), std::size_t(250), std::size_t(479)})
                EXPECT_EQ(rec[r], wide.topRow(std::uint32_t(r))[3 * c + 2 - p]) << p << " " << c << " " << r;
            EXPECT_TRUE(std::all_of(rec + 480, rec + 512, [](std::uint8_t b) { return b == 255; }));
        }

    // 100 x 100: 100 records of 100 image bytes and 412 of 255, then 412
    // records of 255, in each plane.
    Dib small = test::patternDib(100, 100, 24);
    auto g = save(small);
    ASSERT_EQ(g.size(), 3 * kPlane);
    for (std::size_t p = 0; p < 3; ++p) {
        const std::uint8_t* plane = g.data() + p * kPlane;
        for (std::size_t c = 0; c < 512; ++c)
            for (std::size_t r = 0; r < 512; ++r) {
                const std::uint8_t want = c < 100 && r < 100 ? small.topRow(std::uint32_t(r))[3 * c + 2 - p] : 255;
                // The first mismatch ends the test, since one shifted byte could otherwise report
                // hundreds of thousands of failures.
                if (plane[c * 512 + r] != want) {
                    ADD_FAILURE() << "plane " << p << " column " << c << " row " << r;
                    return;
                }
            }
    }
}

TEST_F(KodakCvp, RoundTripAndPaletteImages) {
    // At exactly 512 by 512 nothing is cropped or filled with white, so the whole pixel buffers
    // can be compared.
    Dib src = test::patternDib(512, 512, 24);
    const std::string path = tmp.file("rt.cvp");
    ASSERT_EQ(test::save(CVP_Write, path.c_str(), src, 1, 0, 24), 1);
    Dib back = loadPath(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.bytes(), src.bytes());

    // A palette image is written by its colors.
    Dib pal = test::patternDib(512, 512, 8, 100);
    ASSERT_EQ(test::save(CVP_Write, path.c_str(), pal, 1, 0, 8), 1);
    Dib backPal = loadPath(path);
    ASSERT_TRUE(backPal);
    // The image comes back with 24 bits, so only the colors can match, not the bytes.
    EXPECT_EQ(test::dibToRgb(backPal), test::dibToRgb(pal));
}

TEST_F(KodakCvp, FailedSaveLeavesNoFile) {
    // The directory "missing" is not created, which makes opening the output fail.
    const std::string path = tmp.file("missing/x.cvp");
    EXPECT_EQ(test::save(CVP_Write, path.c_str(), test::patternDib(8, 8, 24), 1, 0, 24), 0);
    EXPECT_EQ(ui.lastText(), ERR_MessageText(8215));
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace hm
