/*
 * Checks the PNG codec by comparing pixels, as 8-bit RGB, from separate sources: our own round
 * trip, other programs reading our files, and reference decoders reading files we did not write.
 * Header bytes 24 and 25 are checked where the file's depth and color type matter. Tests that go
 * through the disk build shell commands around paths in a TempDir, and peerPnm turns what the peer
 * wrote into an RgbImage to compare with dibToRgb. The remaining tests cover the registry path,
 * the choice of compression level and the message for each kind of damage.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <zlib.h>

#include "codecs/png.h"
#include "codecs/pnm.h"
#include "formats/registry.h"
#include "platform/errors.h"
#include "platform/profile.h"
#include "tests/codecs/pnm_peer.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::RgbImage;
using test::TempDir;

// Records a failure but carries on, since a function that returns a value cannot use ASSERT. A
// failed decode gives an empty Dib, so callers follow with ASSERT_TRUE on the result before using
// it.
Dib decodeOrDie(const std::vector<std::uint8_t>& bytes) {
    Result<Dib> r = PNG_Decode(bytes);
    EXPECT_TRUE(r) << (r ? 0 : r.error());
    return r ? r.take() : Dib();
}

// Runs a shell line that writes a binary PNM at `out` (maxval 255 or 1).
std::optional<RgbImage> peerPnm(const std::string& command, const std::string& out) {
    // In a pipeline both the status and the added redirection belong to the last command. A
    // failure earlier in the line therefore shows only through what the last command makes of its
    // input, or when parsePnm refuses the output.
    if (std::system((command + " 2>/dev/null").c_str()) != 0) return std::nullopt;
    return test::parsePnm(test::readFile(out));
}

// Widths are chosen so that rows do not end on a convenient boundary: 41 pixels at 1 bit need 6
// bytes with 7 bits unused, and 43 pixels at 24 bits are 129 bytes, which a DIB pads to 132.
TEST(Png, RoundTripsKeepPixelsAndDepth) {
    Fixture fx;
    struct Case {
        const char* what;
        Dib dib;
        int colorType, depth;  // what the file stores (IHDR bytes 25 and 24)
        // Bits per pixel of the DIB read back, whereas depth counts bits per sample: a 24-bit
        // picture has depth 8 and readBits 24.
        int readBits;
    };
    Dib grayTable = test::patternDib(37, 19, 8, 200);
    // Grays in falling order, from 255 at index 0 to 56 at index 199. The file is expected to be
    // grayscale with no palette, so the writer has to store each entry's gray; storing the bare
    // indexes would change the picture.
    for (std::uint32_t i = 0; i < 200; ++i) grayTable.setColor(i, Rgb{std::uint8_t(255 - i), std::uint8_t(255 - i), std::uint8_t(255 - i)});
    Dib shortTable = test::patternDib(33, 9, 4, 16);
    shortTable.bytes()[32] = 5;  // biClrUsed: pixel values past the table show black
    Case cases[] = {
        {"1-bit black and white", test::grayRampDib(41, 17, 1), 0, 1, 1},
        {"1-bit colors", test::patternDib(41, 17, 1), 3, 1, 1},
        {"4-bit gray ramp", test::grayRampDib(31, 13, 4), 0, 4, 4},
        {"4-bit colors", test::patternDib(31, 13, 4), 3, 4, 4},
        {"4-bit short table", std::move(shortTable), 3, 4, 4},
        {"8-bit gray ramp", test::grayRampDib(29, 11, 8), 0, 8, 8},
        {"8-bit other grays", std::move(grayTable), 0, 8, 8},
        {"8-bit colors", test::patternDib(29, 11, 8, 100), 3, 8, 8},
        {"24-bit", test::patternDib(43, 21, 24), 2, 8, 24},
        {"1 x 1", test::patternDib(1, 1, 24), 2, 8, 24},
        // Large enough that the writer picks its coding from a sample of rows.
        {"24-bit, large", test::patternDib(700, 400, 24), 2, 8, 24},
        {"8-bit gray, large", test::grayRampDib(700, 400, 8), 0, 8, 8},
        {"8-bit palette, large", test::patternDib(700, 400, 8), 3, 8, 8},
    };
    for (Case& c : cases) {
        // 0 stores without compressing and 9 compresses hardest, in zlib's scale. Pixels and
        // header must not depend on the level.
        for (int level : {0, 1, 6, 9}) {
            Result<std::vector<std::uint8_t>> png = PNG_Encode(c.dib, level);
            ASSERT_TRUE(png) << c.what;
            // Guards the two index reads below. The 8-byte signature, chunk length, chunk type,
            // width and height fill bytes 0 to 23, so depth is byte 24 and color type byte 25.
            ASSERT_GT(png->size(), 26u);
            EXPECT_EQ((*png)[25], c.colorType) << c.what;
            EXPECT_EQ((*png)[24], c.depth) << c.what;
            Dib back = decodeOrDie(*png);
            ASSERT_TRUE(back) << c.what;
            EXPECT_EQ(back.bitCount(), c.readBits) << c.what;
            // Compared as colors, not as DIB bytes, because a gray file carries no color table and
            // the one built on reading may order its entries differently, as with the falling
            // grays above.
            EXPECT_EQ(test::dibToRgb(back), test::dibToRgb(c.dib)) << c.what << " level " << level;
        }
    }
}

TEST(Png, SavesAndLoadsThroughTheRegistry) {
    Fixture fx;
    TempDir tmp;
    const std::string path = tmp.file("pic.png");
    Dib d = test::patternDib(50, 30, 8, 256);
    FMT_SetSaveFormat(FMT_FindByExtension("png"));
    EXPECT_EQ(FMT_GetSaveFormat(), kFmtPng);
    ASSERT_EQ(FMT_Save(path, d, 4, 1, 8), 1);
    // Read with kFmtAll, not kFmtPng, so the row checked below shows which format the registry
    // settled on by itself.
    Result<Loaded> back = FMT_ReadFile(kFmtAll, path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->row, kFmtPng);
    EXPECT_EQ(test::dibToRgb(back->dib), test::dibToRgb(d));
    EXPECT_TRUE(fx.ui.shown.empty());
}

TEST(Png, CompressionLevelComesFromTheSaveThenTheProfile) {
    Fixture fx;
    TempDir tmp;
    const std::string profile = tmp.file("win.ini");
    // The environment belongs to the whole process, so the variable is removed again at the end.
    // PRO_Reset follows both changes, so that no profile state from before the change is carried
    // over.
    setenv("HUEMASON_PROFILE", profile.c_str(), 1);
    PRO_Reset();
    // Nothing has been written to the profile yet, so this is the built-in default.
    EXPECT_EQ(PNG_CompressionLevel(), 6);
    PRO_WriteProfileString("Tintor.PNG", "compression", "2");
    EXPECT_EQ(PNG_CompressionLevel(), 2);
    // A level from 0 to 9 given by the caller beats the profile, and 0 counts as a real level.
    // Values outside that range, such as -1 and 10, fall back to the profile's 2.
    EXPECT_EQ(PNG_CompressionLevel(9), 9);
    EXPECT_EQ(PNG_CompressionLevel(0), 0);
    EXPECT_EQ(PNG_CompressionLevel(-1), 2);
    EXPECT_EQ(PNG_CompressionLevel(10), 2) << "a level out of range is not one";
    // A save's level goes into the file; the next save without one is at the
    // profile's again.
    Dib big = test::patternDib(200, 100, 24);
    // The fourth member is the level. fromProfile leaves it at its default, which has to mean "not
    // given" and not 0, or the last file would be stored uncompressed.
    SaveOptions stored{4, 0, 24, 0}, smallest{4, 0, 24, 9}, fromProfile{4, 0, 24};
    const std::string a = tmp.file("a.png"), b = tmp.file("b.png"), c = tmp.file("c.png");
    ASSERT_TRUE(PNG_Write(a, big, stored));
    ASSERT_TRUE(PNG_Write(b, big, smallest));
    // Written after the saves at levels 0 and 9, so a level left over from either would show up in
    // this file.
    ASSERT_TRUE(PNG_Write(c, big, fromProfile));
    EXPECT_GT(test::readFile(a).size(), test::readFile(b).size());
    // Equal bytes, not just equal pixels: this is what proves level 2 was used, and it relies on
    // the encoder giving the same output for the same input.
    EXPECT_EQ(test::readFile(c), *PNG_Encode(big, 2));
    unsetenv("HUEMASON_PROFILE");
    PRO_Reset();

    Dib d = test::patternDib(200, 100, 24);
    // The same ordering when the level is passed straight to the encoder, with no save options or
    // profile involved.
    EXPECT_GT(PNG_Encode(d, 0)->size(), PNG_Encode(d, 9)->size());
}

TEST(Png, PeersReadWhatWeWrite) {
    Fixture fx;
    TempDir tmp;
    const bool im = test::toolAvailable("convert"), netpbm = test::toolAvailable("pngtopnm"),
               pil = std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
    // One peer is enough to run the test; each one found is then checked on its own.
    if (!im && !netpbm && !pil) GTEST_SKIP() << "no peer installed";
    struct Case {
        const char* what;
        Dib dib;
    } cases[] = {
        {"1-bit gray", test::grayRampDib(41, 17, 1)},      {"1-bit palette", test::patternDib(41, 17, 1)},
        {"4-bit gray", test::grayRampDib(31, 13, 4)},      {"4-bit palette", test::patternDib(31, 13, 4)},
        {"8-bit gray", test::grayRampDib(29, 11, 8)},      {"8-bit palette", test::patternDib(29, 11, 8, 100)},
        {"24-bit", test::patternDib(43, 21, 24)},
    };
    const std::string png = tmp.file("ours.png"), out = tmp.file("peer.pnm");
    for (Case& c : cases) {
        test::writeFile(png, *PNG_Encode(c.dib, 6));
        const RgbImage want = test::dibToRgb(c.dib);
        if (im) {
            // The ppm: prefix makes the output a PPM even for gray pictures, and -depth 8 gives
            // the maxval of 255 that parsePnm accepts.
            auto got = peerPnm("convert '" + png + "' -depth 8 ppm:'" + out + "'", out);
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(*got, want) << "ImageMagick, " << c.what;
        }
        if (netpbm) {
            // pngtopnm keeps the file's own sample range, so 4-bit gray comes out with maxval 15,
            // which parsePnm refuses. pamdepth rescales it: 7 becomes 7 * 255 / 15 = 119.
            auto got = peerPnm("pngtopnm '" + png + "' | pamdepth 255 > '" + out + "'", out);
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(*got, want) << "netpbm, " << c.what;
        }
        if (pil) {
            auto got = peerPnm("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                               "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" '" +
                                   png + "' '" + out + "'",
                               out);
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(*got, want) << "Pillow, " << c.what;
        }
    }
}

// Files in every color type, depth and interlace, made by the peers from one
// picture, read as libpng itself reads them (netpbm's pngtopnm: colors as
// stored, alpha dropped, 16-bit samples scaled to 8).
TEST(Png, PeerVariantsReadLikeLibpng) {
    Fixture fx;
    if (!test::toolAvailable("convert") || !test::toolAvailable("pngtopnm") || !test::toolAvailable("pamdepth"))
        GTEST_SKIP() << "ImageMagick or netpbm missing";
    TempDir tmp;
    const std::string src = tmp.file("src.ppm"), alpha = tmp.file("alpha.pgm");
    test::writeFile(src, *PNM_Encode(test::patternDib(45, 27, 24), PnmKind::Ppm));
    // Same size as the source picture, since it serves as that picture's alpha channel.
    test::writeFile(alpha, *PNM_Encode(test::grayRampDib(45, 27, 8), PnmKind::Pgm));
    struct Variant {
        std::string make;  // writes $OUT from $SRC (and $ALPHA)
        int bits;          // the DIB we read it into (0: by the depth the peer chose)
    };
    std::vector<Variant> variants;
    for (const char* il : {"", " -interlace PNG"}) {
        const std::string i = il;
        // A DIB has no 2-bit form here, so depth 2 is read into 4 bits, and 16-bit gray is cut to
        // 8.
        for (int d : {1, 2, 4, 8, 16})
            variants.push_back({"convert $SRC -colorspace gray" + i + " -define png:color-type=0 -define png:bit-depth=" +
                                    std::to_string(d) + " $OUT",
                                d == 1 ? 1 : d <= 4 ? 4 : 8});
        // The peer may settle on another depth than the one asked for, so bits stays 0 and the
        // expected value is worked out from the file's own header.
        for (int d : {1, 2, 4, 8})
            variants.push_back({"convert $SRC -colors " + std::to_string(1 << d) + i +
                                    " -define png:color-type=3 -define png:bit-depth=" + std::to_string(d) + " $OUT",
                                0});
        // PNG allows only depths 8 and 16 for color types 2, 4 and 6. Those with alpha are
        // expected in the same DIB depth as those without, since alpha is dropped.
        for (int d : {8, 16}) {
            const std::string bd = " -define png:bit-depth=" + std::to_string(d);
            variants.push_back({"convert $SRC" + i + " -define png:color-type=2" + bd + " $OUT", 24});
            variants.push_back({"convert $SRC $ALPHA -alpha off -compose copy-opacity -composite" + i +
                                    " -define png:color-type=6" + bd + " $OUT",
                                24});
            variants.push_back({"convert $SRC -colorspace gray $ALPHA -alpha off -compose copy-opacity -composite" + i +
                                    " -define png:color-type=4" + bd + " $OUT",
                                8});
        }
    }
    // netpbm's writer adds what the loop above does not ask for: single transparent colors, a
    // gamma value and uncompressed data. None of these may alter the stored colors.
    variants.push_back({"pnmtopng -interlace $SRC > $OUT", 24});
    variants.push_back({"pnmtopng -alpha=$ALPHA $SRC > $OUT", 24});
    variants.push_back({"pnmquant 16 $SRC 2>/dev/null | pnmtopng -transparent=rgb:00/00/00 -interlace > $OUT", 4});
    variants.push_back({"pnmtopng -compression=0 $ALPHA > $OUT", 8});
    variants.push_back({"pnmtopng -transparent=#808080 $ALPHA > $OUT", 8});
    variants.push_back({"pnmtopng -transparent=rgb:ff/ff/ff -gamma=1.0 $SRC > $OUT", 24});
    variants.push_back({"pamdepth 65535 $SRC | pnmtopng -transparent=rgb:00/00/00 > $OUT", 24});
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0) {
        const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); ";
        variants.push_back({pil + "im.convert('1').save(sys.argv[2])\" $SRC $OUT", 1});
        variants.push_back({pil + "im.convert('P').save(sys.argv[2], transparency=3)\" $SRC $OUT", 8});
        variants.push_back({pil + "im.convert('LA').save(sys.argv[2])\" $SRC $OUT", 8});
        // Fills the 16-bit range unevenly: gray 255 becomes 51000, which scales to 198 (51000 /
        // 257, rounded), while its high byte alone is 199. A reader that just drops the low byte
        // would differ from the reference.
        variants.push_back({pil + "im.convert('I').point(lambda v: v * 200).convert('I;16').save(sys.argv[2])\" $SRC $OUT", 8});
    }
    const std::string png = tmp.file("v.png"), ref = tmp.file("ref.pnm");
    int made = 0;
    for (const Variant& v : variants) {
        std::string cmd = v.make;
        // Puts the quoted paths in place of the names, wherever they occur. The search starts over
        // after each replacement, so it ends only because the paths do not contain the names
        // themselves.
        for (auto [key, val] : {std::pair<std::string, std::string>{"$SRC", src}, {"$ALPHA", alpha}, {"$OUT", png}})
            for (std::size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), "'" + val + "'");
        // Every variant writes to the same path. Without this, a peer that failed quietly would
        // leave the previous picture to be tested again.
        fs::remove(png);
        if (std::system((cmd + " 2>/dev/null").c_str()) != 0 || !fs::exists(png)) {
            ADD_FAILURE() << "peer could not make: " << v.make;
            continue;
        }
        ++made;
        auto want = peerPnm("pngtopnm '" + png + "' | pamdepth 255 > '" + ref + "'", ref);
        ASSERT_TRUE(want) << v.make;
        const std::vector<std::uint8_t> bytes = test::readFile(png);
        Dib got = decodeOrDie(bytes);
        ASSERT_TRUE(got) << v.make;
        const int depth = bytes[24];
        // With bits at 0, the file's depth decides: 1 stays 1, 2 and 4 give 4, and 8 gives 8.
        EXPECT_EQ(got.bitCount(), v.bits ? v.bits : depth == 1 ? 1 : depth <= 4 ? 4 : 8) << v.make;
        EXPECT_EQ(test::dibToRgb(got), *want) << v.make;
    }
    EXPECT_GT(made, 0);
}

TEST(Png, ReferenceDecodesOfTheCorpusReadAsLibpngReadsThem) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    int seen = 0;
    for (const auto& e : fs::recursive_directory_iterator(test::corpusDir())) {
        // The limit counts files really compared, not files passed over.
        if (e.path().extension() != ".png" || seen >= 200) continue;
        // The library's simple reader composites alpha, which ours drops.
        const std::vector<std::uint8_t> bytes = test::readFile(e.path().string());
        const std::string text(bytes.begin(), bytes.end());
        // Bit 4 of the color type marks an alpha channel (types 4 and 6). The size test comes
        // first so that byte 25 exists. Looking for tRNS in the whole file may also hit compressed
        // data by chance, which costs only one skipped picture.
        if (bytes.size() < 26 || (bytes[25] & 4) || text.find("tRNS") != std::string::npos) continue;
        auto want = test::readPng(e.path().string());
        if (!want) continue;
        ++seen;
        Dib got = decodeOrDie(bytes);
        ASSERT_TRUE(got) << e.path();
        EXPECT_EQ(test::dibToRgb(got), *want) << e.path();
    }
    // Keeps the test from passing when no file was compared at all.
    EXPECT_GT(seen, 0);
}

TEST(Png, DamagedFilesFailWithTheirOwnMessage) {
    Fixture fx;
    const std::vector<std::uint8_t> good = *PNG_Encode(test::patternDib(64, 64, 24), 6);
    auto patched = [&](std::size_t at, std::uint8_t v) {
        std::vector<std::uint8_t> f = good;
        f[at] = v;
        return f;
    };
    // A well-formed header claiming 100,000 x 100,000 pixels over a few bytes
    // of data is refused before anything is allocated for it.
    std::vector<std::uint8_t> huge = good;
    // Width is at byte 16 and height at byte 20, high byte first: 00 01 86 A0 is 65536 + 34464 =
    // 100,000.
    for (int at : {16, 20}) huge[at + 1] = 0x01, huge[at + 2] = 0x86, huge[at + 3] = 0xA0, huge[at] = 0;
    // The checksum covers the chunk's type and data, 4 + 13 bytes from offset 12, and is stored
    // high byte first at offset 29. It has to match, or the case would end as a damaged header
    // before the size is looked at.
    const uLong crc = crc32(0, huge.data() + 12, 17);
    for (int i = 0; i < 4; ++i) huge[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        MessageId id;
    } cases[] = {
        {"not a PNG", std::vector<std::uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, kMsgFmtNotLegalFormat},
        {"a few bytes", std::vector<std::uint8_t>{0x89, 'P'}, kMsgFmtNotLegal},
        {"cut in the pixels", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2), kMsgFmtIncomplete},
        {"cut in the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), kMsgFmtIncomplete},
        {"header checksum", patched(29, std::uint8_t(good[29] ^ 0x55)), kMsgFmtDamaged},
        {"pixel data", patched(60, std::uint8_t(good[60] ^ 0xFF)), kMsgFmtDamaged},
        {"huge claim", huge, kMsgFmtIncomplete},
    };
    for (const Case& c : cases) {
        Result<Dib> r = PNG_Decode(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.id) << c.what;
    }

    TempDir tmp;
    const std::string path = tmp.file("cut.png");
    test::writeFile(path, cases[2].bytes);
    FMT_SetLoadFormat(kFmtPng);
    Dib d;
    // The same damage through the loader, which reports it to the user. Finding exactly one
    // message also shows that the direct PNG_Decode calls above put up none. The index 2 picks
    // "cut in the pixels", so it depends on the order of the table.
    EXPECT_EQ(FMT_LoadFile(path, &d), 0);
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, "Incomplete PNG file, cannot load");
}

}  // namespace
}  // namespace hm
