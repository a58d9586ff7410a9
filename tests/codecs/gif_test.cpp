/*
 * Checks the GIF writer and reader through files in a temporary directory. Writer tests save a
 * generated DIB, take the resulting bytes apart with imageAt and imageData, and compare the LZW
 * codes with those of the separate coder in referenceCodes. Reader tests edit a file the writer
 * produced, or assemble one from codeBlocks and gifFile, and then look at the loaded pixels, the
 * load record or the message shown. A test::Fixture gathers the messages, which are read through
 * fx.ui. Tests that need ImageMagick skip themselves when it is not installed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "codecs/gif.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "tests/codecs/peer_support.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The file is always out.gif in the given directory, so a second call replaces the first one's
// file, and several tests load it again under that name. The check is an EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
Bytes saveGif(const test::TempDir& dir, const Dib& dib) {
    const std::string path = dir.file("out.gif");
    EXPECT_EQ(test::save(GIF_Write, path.c_str(), dib, 1, 1, dib.bitCount()), 1);
    return test::readFile(path);
}

struct Loaded {
    int ok = 0;
    Dib dib;
};

Loaded loadGif(const test::TempDir& dir, const Bytes& file) {
    const std::string path = dir.file("in.gif");
    test::writeFile(path, file);
    // The format is chosen before the load because loadFile is given a path and a DIB but no
    // reader. Other tests pass GIF_Read to test::load instead.
    FMT_SetLoadFormat(kFmtGif);
    Loaded l;
    l.ok = test::loadFile(path, &l.dib);
    return l;
}

// Where the image block of a file we wrote starts: after the 13-byte screen
// descriptor and the global table.
std::size_t imageAt(const Bytes& f) { return 13 + 3 * (std::size_t(2) << (f[10] & 7)); }

// The data sub-blocks of the image, as sizes and the joined bytes.
struct ImageData {
    int minCodeSize = 0;
    // Holds the length byte of each sub-block in file order, without the zero that ends the chain.
    std::vector<std::size_t> packets;
    Bytes bytes;
};

ImageData imageData(const Bytes& f) {
    ImageData d;
    // The image descriptor takes 10 bytes: the 0x2C separator, four 16-bit fields and the flags.
    // The minimum code size comes straight after it, so this works for images without a local
    // color table.
    std::size_t at = imageAt(f) + 10;
    d.minCodeSize = f[at++];
    while (at < f.size() && f[at] != 0) {
        const std::size_t n = f[at++];
        d.packets.push_back(n);
        // Joining the sub-blocks matters because a code may begin in one and end in the next.
        d.bytes.insert(d.bytes.end(), f.begin() + std::ptrdiff_t(at), f.begin() + std::ptrdiff_t(at + n));
        at += n;
    }
    return d;
}

// Codes of given widths packed least significant bit first into sub-blocks.
Bytes codeBlocks(const std::vector<std::pair<int, int>>& codes) {
    Bytes data;
    std::uint32_t acc = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        // A new code goes above the bits still waiting. Fewer than 8 are left over from the code
        // before, so a 12-bit code fits the 32-bit accumulator easily. Codes 4, 1 and 5 at 3 bits
        // each give 4 + 8 + 320 = 0x14C, which leaves as the bytes 0x4C and 0x01.
        acc |= std::uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            data.push_back(std::uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) data.push_back(std::uint8_t(acc));
    // Everything goes into one sub-block whose length is a single byte, so the codes may fill at
    // most 255 bytes. The zero appended next ends the chain.
    data.insert(data.begin(), std::uint8_t(data.size()));
    data.push_back(0);
    return data;
}

// A GIF89a file with a 4-entry global table and one image block of the
// given size, flags and data (minimum code size first).
Bytes gifFile(int width, int height, std::uint8_t imageFlags, const Bytes& data, const Bytes& beforeImage = {}) {
    ByteWriter w;
    w.text("GIF89a");
    w.u16le(std::uint16_t(width));
    w.u16le(std::uint16_t(height));
    // Bit 7 announces a global table, and the low three bits, here 1, give its size as 2 << 1 = 4
    // entries. The 12 table bytes end at offset 25, where the image separator lands when
    // beforeImage is empty.
    w.u8(0x81);
    w.u8(0);
    w.u8(0);
    // Black, red, green and blue, so pixel value 1 must come back as red.
    const Bytes table = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    w.bytes(table);
    w.bytes(beforeImage);
    w.u8(0x2C);
    w.u16le(0);
    w.u16le(0);
    w.u16le(std::uint16_t(width));
    w.u16le(std::uint16_t(height));
    w.u8(imageFlags);
    // With bit 7 set in imageFlags, data has to begin with the local color table, ahead of the
    // minimum code size.
    w.bytes(data);
    w.u8(0x3B);
    return w.buffer();
}

TEST(GifWriter, ScreenFlagsTableAndCodeSize) {
    struct Case {
        int bits;
        std::uint8_t flags;
        int minCodeSize;
    };
    // The flags join bit 7 for the global table, the depth less one in bits 4 to 6 and again in
    // bits 0 to 2. For 4 bits that is 0x80 + 0x30 + 0x03 = 0xB3. A 1-bit image still uses a
    // minimum code size of 2, the smallest GIF allows.
    const Case cases[] = {{1, 0x80, 2}, {4, 0xB3, 4}, {8, 0xF7, 8}};
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        test::Fixture fx;
        Dib dib = test::patternDib(13, 5, c.bits);
        const Bytes f = saveGif(dir, dib);
        ASSERT_GT(f.size(), 13u);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
        EXPECT_EQ(loadU16le(&f[6]), 13);
        EXPECT_EQ(loadU16le(&f[8]), 5);
        EXPECT_EQ(f[10], c.flags);
        EXPECT_EQ(f[11], 0);
        EXPECT_EQ(f[12], 0);
        const std::uint32_t entries = 1u << c.bits;
        for (std::uint32_t i = 0; i < entries; ++i)
            EXPECT_EQ((Rgb{f[13 + 3 * i], f[14 + 3 * i], f[15 + 3 * i]}), dib.color(i)) << "entry " << i;
        const std::size_t at = imageAt(f);
        // The tests above read the table by depth, while imageAt finds its end from the flags
        // byte. Both must agree before the image block is read, for example 13 + 3 * 2 = 19 for a
        // 1-bit image.
        ASSERT_EQ(at, 13 + 3 * entries);
        // Separator, left and top at zero, width 13 and height 5 in little-endian order, flags
        // zero for no local table and no interlace, then the minimum code size.
        const Bytes block = {0x2C, 0, 0, 0, 0, 13, 0, 5, 0, 0, std::uint8_t(c.minCodeSize)};
        EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(at), f.begin() + std::ptrdiff_t(at + 11)), block);
        // The zero is the terminator of the data sub-blocks, and the trailer byte follows it.
        EXPECT_EQ(f[f.size() - 2], 0);
        EXPECT_EQ(f.back(), 0x3B);
    }
}

TEST(GifWriter, PacketsOf254AndAClearCodeAtTwelveBits) {
    // Noise fills the string table several times over.
    test::TempDir dir;
    test::Fixture fx;
    Dib dib = DIB_Create(300, 200, 8, 256).take();
    std::uint32_t seed = 7;
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 300; ++x) {
            // A linear congruential generator with a fixed seed keeps the noise the same on every
            // run. The pixel is taken from bits 16 to 23, as the lowest bits of such a generator
            // repeat after very short periods.
            seed = seed * 1103515245u + 12345u;
            dib.row(y)[x] = std::uint8_t(seed >> 16);
        }
    const Bytes f = saveGif(dir, dib);
    const ImageData d = imageData(f);
    ASSERT_GT(d.packets.size(), 2u);
    // A sub-block could hold 255 bytes, but the writer is held to 254 in every packet except the
    // last, which carries the remainder.
    for (std::size_t i = 0; i + 1 < d.packets.size(); ++i) EXPECT_EQ(d.packets[i], 254u) << "packet " << i;
    EXPECT_GE(d.packets.back(), 1u);
    EXPECT_LE(d.packets.back(), 254u);

    // Walk the codes with the widths a reader uses.
    const int m = d.minCodeSize, clear = 1 << m, end = clear + 1;
    // With m = 8, clear is 256, end is 257, the first free entry is 258 and codes start 9 bits
    // wide. The width has to grow once next reaches limit, which starts at 512.
    int width = m + 1, next = clear + 2, limit = 2 * clear;
    bool first = true;
    std::size_t bit = 0;
    int clearsAt12 = 0, codesAfterThem = 0;
    bool afterClear12 = false;
    // Collects w bits, lowest first, and moves the shared bit position on, so a code may straddle
    // bytes.
    auto read = [&](int w) {
        int code = 0;
        for (int i = 0; i < w; ++i, ++bit)
            if (d.bytes[bit >> 3] >> (bit & 7) & 1) code |= 1 << i;
        return code;
    };
    while ((bit + std::size_t(width)) <= d.bytes.size() * 8) {
        const int w = width;
        const int code = read(w);
        // Looks at the code that directly follows a clear sent at 12 bits, which must be read at 9
        // bits again. Equal counters at the end show that no such clear was the last code.
        if (afterClear12) {
            EXPECT_EQ(w, 9);
            ++codesAfterThem;
            afterClear12 = false;
        }
        if (code == clear) {
            // The clear that opens the stream is 9 bits wide and is not counted. One read at 12
            // bits comes after the table has grown.
            if (w == 12) {
                ++clearsAt12;
                afterClear12 = true;
            }
            width = m + 1;
            next = clear + 2;
            limit = 2 * clear;
            first = true;
            continue;
        }
        if (code == end) break;
        // The first code after a clear adds no table entry, since a reader has no previous string
        // to extend yet.
        if (first) {
            first = false;
            continue;
        }
        // Each further code adds one entry. After 254 of them next goes from 258 to 512, and the
        // width becomes 10. Once limit is 4096 the width stays at 12.
        if (next < 4096 && ++next >= limit && limit < 4096) {
            limit *= 2;
            ++width;
        }
    }
    EXPECT_GT(clearsAt12, 0);
    EXPECT_EQ(codesAfterThem, clearsAt12);

    Dib back;
    ASSERT_EQ(test::load(GIF_Read, dir.file("out.gif").c_str(), &back), 1);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(back), test::dibToRgb(dib)), 0);
}

TEST(GifWriter, RoundTripsEveryDepth) {
    test::TempDir dir;
    for (int bits : {1, 4, 8}) {
        // Widths 1 and 7 end inside a byte at 1 and 4 bits a pixel, 64 fills its bytes at every
        // depth, and 333 is a long odd row.
        for (int width : {1, 7, 64, 333}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
            test::Fixture fx;
            Dib dib = test::patternDib(width, 9, bits);
            saveGif(dir, dib);
            Dib back;
            ASSERT_EQ(test::load(GIF_Read, dir.file("out.gif").c_str(), &back), 1);
            EXPECT_EQ(back.bitCount(), bits);
            EXPECT_EQ(test::maxDifference(test::dibToRgb(back), test::dibToRgb(dib)), 0);
            EXPECT_TRUE(fx.ui.shown.empty());
        }
    }
}

// A plain LZW coder with a map for its string table: the codes the writer
// must produce, widths included, for an image's pixel values in file order.
Bytes referenceCodes(const std::vector<int>& pixels, int minCodeSize) {
    const int clear = 1 << minCodeSize, end = clear + 1;
    // The key is the code of a known string plus the pixel that follows it, and the value is the
    // code of the longer string.
    std::map<std::pair<int, int>, int> table;
    int free = clear + 2, width = minCodeSize + 1;
    std::vector<std::pair<int, int>> codes;
    // A code is recorded at the present width before the width may grow. With a minimum size of 8,
    // free = 512 no longer fits 9 bits, so the code sent then still has 9 bits and the next has
    // 10. The reader's table lags one entry behind, which is why growing before recording would
    // put the two out of step.
    auto emit = [&](int code) {
        codes.push_back({code, width});
        if (free > (1 << width) - 1 && width < 12) ++width;
    };
    emit(clear);
    // The image must have at least one pixel. As an example, pixels 1, 1, 1 with a minimum code
    // size of 2 give clear 4, then 1, then 6 for the new string 1 1, then end 5, all 3 bits wide.
    int current = pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        const auto found = table.find({current, pixels[i]});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        emit(current);
        if (free < 4096) {
            table[{current, pixels[i]}] = free++;
        } else {
            table.clear();
            free = clear + 2;
            // The clear code still goes out at the old width, and the width drops afterwards,
            // because a reader learns of the reset by reading this very code.
            codes.push_back({clear, width});
            width = minCodeSize + 1;
        }
        // The pixel that did not fit the string was not coded yet, so it starts the next one, also
        // after a reset.
        current = pixels[i];
    }
    emit(current);
    emit(end);
    Bytes data;
    std::uint32_t acc = 0;
    int bits = 0;
    for (auto [code, w] : codes) {
        acc |= std::uint32_t(code) << bits;
        for (bits += w; bits >= 8; bits -= 8, acc >>= 8) data.push_back(std::uint8_t(acc));
    }
    if (bits > 0) data.push_back(std::uint8_t(acc));
    return data;
}

// The pixel values of an image in file order (top row first).
std::vector<int> pixelValues(const Dib& dib) {
    const int bits = dib.bitCount(), width = int(dib.width()), height = int(dib.height());
    std::vector<int> pixels;
    for (int y = 0; y < height; ++y) {
        std::span<const std::uint8_t> row = dib.topRow(std::uint32_t(y));
        // At 4 bits the even pixel sits in the high half of its byte, and at 1 bit the leftmost
        // pixel is bit 7. Pixel 5 is thus the low half of byte 2, or bit 2 of byte 0.
        for (int x = 0; x < width; ++x)
            pixels.push_back(bits == 8 ? row[x]
                             : bits == 4 ? (x & 1 ? row[x >> 1] & 15 : row[x >> 1] >> 4)
                                         : (row[x >> 3] >> (7 - (x & 7))) & 1);
    }
    return pixels;
}

TEST(GifWriter, CodesMatchAPlainCoderAcrossTableResets) {
    test::TempDir dir;
    for (int bits : {1, 4, 8}) {
        for (auto [width, height] : {std::pair{3, 2}, std::pair{333, 41}, std::pair{640, 480}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + "x" + std::to_string(height));
            test::Fixture fx;
            Dib dib = test::patternDib(width, height, bits);
            const ImageData d = imageData(saveGif(dir, dib));
            EXPECT_EQ(d.minCodeSize, std::max(bits, 2));
            // Comparing the packed bytes checks code values and widths together, as one wrong
            // width shifts everything after it.
            EXPECT_EQ(d.bytes, referenceCodes(pixelValues(dib), std::max(bits, 2)));
        }
    }
}

// The string table a thread keeps between images (and hands on to the next
// thread when it ends) holds nothing of the images before: images whose
// highest pixel value rises, falls and rises again, of every depth, on one
// thread and on threads that follow one another.
TEST(GifWriter, CodesMatchAPlainCoderImageAfterImageAndThreadAfterThread) {
    test::TempDir dir;
    struct Case {
        int bits;
        std::uint32_t colors;
        int width, height;
    };
    // The color counts go 16, 200, 16, 3, 256, 2, so entries left over from an image with higher
    // pixel values would show up in the codes of a later one.
    const std::vector<Case> cases = {{8, 16, 200, 90}, {8, 200, 640, 120}, {4, 16, 333, 41},
                                     {8, 3, 64, 64},   {8, 256, 640, 200}, {1, 2, 100, 30}};
    auto codeAll = [&](int thread) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE("thread " + std::to_string(thread) + ", case " + std::to_string(i));
            Dib dib = test::patternDib(c.width, c.height, c.bits, c.colors);
            const std::string path = dir.file("t" + std::to_string(thread) + ".gif");
            ASSERT_EQ(test::save(GIF_Write, path.c_str(), dib, 1, 1, c.bits), 1);
            EXPECT_EQ(imageData(test::readFile(path)).bytes, referenceCodes(pixelValues(dib), std::max(c.bits, 2)));
        }
    };
    test::Fixture fx;
    // Joining each thread before starting the next makes them follow one another. The last pass
    // runs on the test's own thread.
    for (int thread = 0; thread < 3; ++thread) std::thread(codeAll, thread).join();
    codeAll(3);
}

// Pixels of a GIF are palette indices of at most 8 bits. The refusal must leave no file behind as
// well as show its message.
TEST(GifWriter, RefusesTrueColor) {
    test::TempDir dir;
    test::Fixture fx;
    Dib dib = test::patternDib(4, 4, 24);
    const std::string path = dir.file("no.gif");
    EXPECT_EQ(test::save(GIF_Write, path.c_str(), dib, 1, 1, 24), 0);
    EXPECT_EQ(fx.ui.lastText(), "Cannot save 24-bit GIF");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(GifWriter, PeerReadsWhatWeWrite) {
    if (!test::havePeer("convert")) GTEST_SKIP() << "ImageMagick not installed";
    test::TempDir dir;
    for (int bits : {1, 4, 8}) {
        SCOPED_TRACE(bits);
        test::Fixture fx;
        Dib dib = test::patternDib(57, 23, bits);
        saveGif(dir, dib);
        const std::string png = dir.file("peer.png");
        auto got = test::peerDecode("convert " + dir.file("out.gif") + " -type TrueColor PNG24:" + png, png);
        ASSERT_TRUE(got);
        EXPECT_EQ(test::maxDifference(*got, test::dibToRgb(dib)), 0);
    }
}

// Files another program wrote, read to its pixels: long strings running over
// row ends, strings near the end of narrow rows, interlaced rows, 8-bit and
// smaller tables.
TEST(GifReader, PeerWrittenFilesReadAsThePeerReadsThem) {
    if (!test::havePeer("convert")) GTEST_SKIP() << "ImageMagick not installed";
    test::TempDir dir;
    struct Case {
        const char* make;  // ImageMagick's picture and options
        int width, height;
    };
    const Case cases[] = {
        {"pattern:checkerboard", 1, 40},
        {"pattern:checkerboard", 15, 33},
        {"pattern:hs_diagcross", 16, 20},
        {"pattern:checkerboard -interlace GIF", 17, 29},
        {"gradient:red-blue -colors 200", 333, 57},
        {"plasma:fractal -seed 3 -colors 256", 301, 97},
        {"plasma:fractal -seed 4 -colors 256 -interlace GIF", 257, 61},
        {"plasma:fractal -seed 5 -colors 16", 123, 45},
        {"xc:white", 500, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.make) + " " + std::to_string(c.width));
        test::Fixture fx;
        const std::string gif = dir.file("peer.gif"), png = dir.file("peer.png");
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        ASSERT_EQ(std::system(("convert -size " + size + " " + c.make + " " + gif + " 2>/dev/null").c_str()), 0);
        // The reference is the peer's decode of the finished GIF, not of the source picture, so
        // colors lost when the GIF was made do not count as differences.
        auto want = test::peerDecode("convert " + gif + " -type TrueColor PNG24:" + png, png);
        ASSERT_TRUE(want);
        Dib back;
        ASSERT_EQ(test::load(GIF_Read, gif.c_str(), &back), 1);
        EXPECT_EQ(test::maxDifference(test::dibToRgb(back), *want), 0);
    }
}

// A string copied from where it was written just before, its blocks of 16
// reaching into their own target (found by fuzzing; the address sanitizer
// catches a copy that overlaps).
TEST(GifReader, StringsCopiedRightAfterTheirFirstWriting) {
    test::Fixture fx;
    Dib dib;
    ASSERT_EQ(test::load(GIF_Read, HM_SOURCE_DIR "/tests/codecs/data/hostile/gif-string-before-its-copy.gif", &dib), 1);
    // No reference pixels are compared here. The load has to succeed and give a DIB that passes
    // validation.
    EXPECT_TRUE(DIB_Validate(dib.span()).ok());
}

TEST(GifReader, ExtensionsAndLaterImagesAreSkipped) {
    test::TempDir dir;
    test::Fixture fx;
    Dib dib = test::patternDib(10, 6, 8);
    Bytes f = saveGif(dir, dib);
    const std::size_t at = imageAt(f);
    // A second image, different from the first, before the trailer.
    Dib other = test::patternDib(3, 3, 8);
    const Bytes g = saveGif(dir, other);
    // Copies the second file's image block without its trailer. f already holds its own bytes, so
    // it did not matter that the second save replaced out.gif. Inserting behind the first image
    // also keeps the offset in at correct.
    f.insert(f.end() - 1, g.begin() + std::ptrdiff_t(imageAt(g)), g.end() - 1);
    // An extension is 0x21, a label, sub-blocks led by their length, and a zero. The application
    // one has two sub-blocks, of 11 and 3 bytes, so a reader must follow the chain rather than
    // skip a single block.
    const Bytes extensions = {
        0x21, 0xF9, 4, 1, 0, 0, 5, 0,                                     // graphic control
        0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0,                        // comment
        0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,  // application
    };
    f.insert(f.begin() + std::ptrdiff_t(at), extensions.begin(), extensions.end());
    std::memcpy(f.data(), "GIF89a", 6);
    Loaded l = loadGif(dir, f);
    ASSERT_EQ(l.ok, 1);
    EXPECT_EQ(test::maxDifference(test::dibToRgb(l.dib), test::dibToRgb(dib)), 0);
    EXPECT_EQ(test::lastRecord().version, 89);
    EXPECT_EQ(test::lastRecord().bitsPerPixel, 8);
    EXPECT_EQ(test::lastRecord().compressed, 1);
}

TEST(GifReader, InterlacedImageWithFewerThanEightRows) {
    // Five rows in the stream order of an interlaced image: 0, 4, 2, 1, 3.
    test::TempDir dir;
    test::Fixture fx;
    Dib dib = test::patternDib(6, 5, 8);
    Bytes f = saveGif(dir, dib);
    // Byte 9 of the image descriptor holds the flags, and 0x40 marks interlacing. The pixel data
    // stays as written, so the k-th stored row has to appear at row order[k], for instance stored
    // row 1 at row 4.
    f[imageAt(f) + 9] = 0x40;
    Loaded l = loadGif(dir, f);
    ASSERT_EQ(l.ok, 1);
    const int order[5] = {0, 4, 2, 1, 3};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(std::memcmp(l.dib.topRow(std::uint32_t(order[k])).data(), dib.topRow(std::uint32_t(k)).data(), 6), 0) << k;
}

TEST(GifReader, EndCodeBeforeTheLastRowLeavesZeros) {
    // Minimum code size 2: clear (4), pixel 1, end (5), all 3 bits wide.
    test::TempDir dir;
    test::Fixture fx;
    Bytes data = {2};
    const Bytes blocks = codeBlocks({{4, 3}, {1, 3}, {5, 3}});
    data.insert(data.end(), blocks.begin(), blocks.end());
    Loaded l = loadGif(dir, gifFile(3, 2, 0, data));
    // One of six pixels is coded, and that still counts as a successful load. The 4-color table
    // gives a 4-bit DIB, where pixel 1 in the high half of the first byte reads 0x10.
    ASSERT_EQ(l.ok, 1);
    EXPECT_TRUE(fx.ui.shown.empty());
    EXPECT_EQ(l.dib.bitCount(), 4);
    EXPECT_EQ(l.dib.topRow(0)[0], 0x10);
    EXPECT_EQ(l.dib.topRow(0)[1], 0x00);
    EXPECT_EQ(l.dib.topRow(1)[0], 0x00);
    EXPECT_EQ(l.dib.color(1), (Rgb{255, 0, 0}));
}

TEST(GifReader, ALargerLocalTableSetsTheDepth) {
    // The screen names 4 colors, the image brings 256 of its own and uses index 200.
    Bytes local;
    // Entry i is (i, 255 - i, 9), so entry 200 must be (200, 55, 9).
    for (int i = 0; i < 256; ++i) local.insert(local.end(), {std::uint8_t(i), std::uint8_t(255 - i), 9});
    Bytes data = local;
    data.push_back(8);
    const Bytes blocks = codeBlocks({{256, 9}, {200, 9}, {257, 9}});
    data.insert(data.end(), blocks.begin(), blocks.end());
    test::TempDir dir;
    test::Fixture fx;
    // 0x87 is the local table flag plus size 7, meaning 2 << 7 = 256 entries. With a minimum code
    // size of 8, clear is 256 and end is 257.
    Loaded l = loadGif(dir, gifFile(1, 1, 0x87, data));
    ASSERT_EQ(l.ok, 1);
    EXPECT_EQ(l.dib.bitCount(), 8);
    EXPECT_EQ(l.dib.topRow(0)[0], 200);
    EXPECT_EQ(l.dib.color(200), (Rgb{200, 55, 9}));
}

TEST(GifReader, Errors) {
    Bytes good = {2};
    const Bytes blocks = codeBlocks({{4, 3}, {1, 3}, {5, 3}});
    good.insert(good.end(), blocks.begin(), blocks.end());
    Bytes codeSize12 = good;
    codeSize12[0] = 12;
    Bytes stopsEarly = {2};
    const Bytes noEnd = codeBlocks({{4, 3}, {1, 3}});
    stopsEarly.insert(stopsEarly.end(), noEnd.begin(), noEnd.end());
    const Bytes file = gifFile(3, 2, 0, good);
    // Keeps the 13-byte header and one of the four table entries.
    Bytes tableCut(file.begin(), file.begin() + 16);
    Bytes badBlock = file;
    badBlock[13 + 12] = 0x99;
    Bytes trailerFirst = file;
    trailerFirst[13 + 12] = 0x3B;
    // Stops after the descriptor, the minimum code size and the sub-block length, so the promised
    // 2 data bytes are absent.
    Bytes dataCut(file.begin(), file.begin() + std::ptrdiff_t(13 + 12 + 10 + 2));
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    const Case cases[] = {
        {"empty", {}, "The GIF File is Damaged -- Cannot Load"},
        {"other signature", Bytes{'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0}, "Unrecognized GIF format, cannot read"},
        {"color table cut short", tableCut, "Incomplete GIF file, cannot load"},
        {"unknown block", badBlock, "The GIF File is Damaged -- Cannot Load"},
        {"trailer before any image", trailerFirst, "The GIF File is Damaged -- Cannot Load"},
        {"code size 12", gifFile(3, 2, 0, codeSize12), "Cannot read GIF file, unknown error"},
        {"zero width", gifFile(0, 2, 0, good), "Illegal GIF File -- Bad Header"},
        {"data ends without an end code", gifFile(3, 2, 0, stopsEarly), "Cannot read GIF file, unknown error"},
        {"data cut short", dataCut, "Incomplete GIF file, cannot load"},
        {"claims far more pixels than its data holds", gifFile(60000, 60000, 0, good), "Incomplete GIF file, cannot load"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Fixture fx;
        Loaded l = loadGif(dir, c.file);
        EXPECT_EQ(l.ok, 0);
        EXPECT_FALSE(l.dib);
        // Each failure must show exactly one message. The fixture is created anew per case so that
        // none carries over.
        ASSERT_EQ(fx.ui.shown.size(), 1u);
        EXPECT_EQ(fx.ui.lastText(), c.message);
    }
}

}  // namespace
}  // namespace hm

namespace hm {
namespace {

TEST(GifWriter, OutputThatCannotBeOpenedIsReported) {
    test::TempDir dir;
    test::Fixture fx;
    Dib dib = test::patternDib(4, 4, 8);
    // The directory named missing is never created, so opening the file fails.
    const std::string path = dir.file("missing/out.gif");
    EXPECT_EQ(test::save(GIF_Write, path.c_str(), dib, 1, 1, 8), 0);
    EXPECT_EQ(fx.ui.lastText(), "Cannot open output file, check disk space");
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace hm
