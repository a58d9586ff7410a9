/*
 * Checks the PNM codec in both directions, from hand-written files to pictures exchanged with
 * other programs. Small literal files pin down how each kind and maxval maps to a DIB depth and
 * 8-bit colors, and which message each kind of damage gives. PNM_Encode output is then read back
 * by PNM_Decode and by the peers, and files made by netpbm are decoded by us and compared with
 * netpbm's own conversion. Pictures are compared as RgbImage values, so the depth of the DIB is
 * checked separately.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "codecs/pnm.h"
#include "formats/registry.h"
#include "platform/errors.h"
#include "tests/codecs/pnm_peer.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using test::Fixture;
using test::RgbImage;
using test::TempDir;

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A literal with its NUL bytes.
template <std::size_t N>
std::string bin(const char (&s)[N]) {
    // N counts the closing NUL, which is left out. Passing the length keeps zero bytes inside the
    // literal; a string built from the pointer alone would stop at the first one, losing samples
    // such as the low byte of 0x8000.
    return std::string(s, N - 1);
}

// px holds three bytes per pixel, row by row from the top.
RgbImage rgb(int w, int h, std::vector<std::uint8_t> px) { return RgbImage{w, h, std::move(px)}; }

TEST(Pnm, ReadsEveryKindAtAnyMaxval) {
    Fixture fx;
    // Samples are scaled to 0..255 with rounding: 50 of 100 is 127.5 and gives 128, and the
    // two-byte sample 0x8000, high byte first, gives 128 as well. In a PBM a 1 is black, so 0xA0
    // (bits 101) reads black, white, black, while in a BLACKANDWHITE PAM a 1 is white. Alpha is
    // dropped without touching the color, even where it is 0.
    struct Case {
        const char* what;
        std::string file;
        int bits;
        RgbImage want;
    } cases[] = {
        {"plain PBM, digits touching", "P1\n# a comment\n3 1\n101", 1, rgb(3, 1, {0, 0, 0, 255, 255, 255, 0, 0, 0})},
        {"raw PBM", std::string("P4 3 1\n") + char(0xA0), 1, rgb(3, 1, {0, 0, 0, 255, 255, 255, 0, 0, 0})},
        {"plain PGM maxval 15", "P2 2 1 15\n0 15", 8, rgb(2, 1, {0, 0, 0, 255, 255, 255})},
        {"raw PGM maxval 100", std::string("P5 2 1 100\n") + char(50) + char(100), 8,
         rgb(2, 1, {128, 128, 128, 255, 255, 255})},
        {"raw PGM 16-bit", bin("P5 1 1 65535\n\x80\x00"), 8, rgb(1, 1, {128, 128, 128})},
        {"plain PPM maxval 1000", "P3 1 1 1000 1000 500 0", 24, rgb(1, 1, {255, 128, 0})},
        {"raw PPM", "P6\n1 1\n255\n\x01\x02\x03", 24, rgb(1, 1, {1, 2, 3})},
        {"comment inside the header", "P6\n1 #width\n1\n255\n\x01\x02\x03", 24, rgb(1, 1, {1, 2, 3})},
        {"PAM RGB_ALPHA", bin("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x0A\x14\x1E\x00"),
         24, rgb(1, 1, {10, 20, 30})},
        {"PAM GRAYSCALE_ALPHA 16-bit",
         bin("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\xFF\xFF\x00\x00"),
         8, rgb(1, 1, {255, 255, 255})},
        {"PAM BLACKANDWHITE", bin("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x00\x01"),
         1, rgb(2, 1, {0, 0, 0, 255, 255, 255})},
    };
    for (const Case& c : cases) {
        Result<Dib> d = PNM_Decode(bytesOf(c.file));
        ASSERT_TRUE(d) << c.what << ": " << d.error();
        // Depth follows the kind of file, not the maxval: 16-bit gray still lands in 8 bits.
        EXPECT_EQ(d->bitCount(), c.bits) << c.what;
        EXPECT_EQ(test::dibToRgb(*d), c.want) << c.what;
    }
}

TEST(Pnm, DamagedFilesFailWithTheirOwnMessage) {
    Fixture fx;
    // Input that ends too early is incomplete, while characters or numbers the header cannot hold
    // make a bad header. A sample above the maxval is damage: 0xC8 is 200 where 100 is the limit.
    // The huge claim needs 30,000,000,000 bytes and has one, so it counts as cut off. The PAM with
    // 5 channels has all its 5 bytes, leaving the channel count as the only reason to refuse it.
    struct Case {
        const char* what;
        std::string file;
        MessageId id;
    } cases[] = {
        {"not netpbm", "BM\n", kMsgFmtNotLegalFormat},
        {"too short", "P6", kMsgFmtNotLegal},
        {"no height", "P6 4", kMsgFmtIncomplete},
        {"letters for a size", "P6 4 x 255\n", kMsgFmtBadHeader},
        {"zero width", "P5 0 1 255\n", kMsgFmtBadHeader},
        {"maxval too large", "P5 1 1 65536\n\x01", kMsgFmtBadHeader},
        {"raw pixels cut off", "P6 2 2 255\n\x01\x02\x03", kMsgFmtIncomplete},
        {"huge claim", "P6 100000 100000 255\n\x01", kMsgFmtIncomplete},
        {"plain value past maxval", "P2 2 1 15\n3 16", kMsgFmtDamaged},
        {"plain samples cut off", "P2 3 1 15\n3 4  ", kMsgFmtIncomplete},
        {"raw value past maxval", "P5 1 1 100\n\xC8", kMsgFmtDamaged},
        {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\n", kMsgFmtIncomplete},
        {"PAM with 5 channels", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345", kMsgFmtUnsupported},
        {"PAM unknown key", "P7\nWIDE 1\nENDHDR\n", kMsgFmtBadHeader},
    };
    for (const Case& c : cases) {
        Result<Dib> d = PNM_Decode(bytesOf(c.file));
        ASSERT_FALSE(d) << c.what;
        EXPECT_EQ(d.error(), c.id) << c.what;
    }
    TempDir tmp;
    const std::string path = tmp.file("cut.ppm");
    // Index 6 is "raw pixels cut off", so a case added before it would change what is loaded here.
    test::writeFile(path, bytesOf(cases[6].file));
    // With kFmtAll the loader has to recognize the file first, and the message below names the
    // format it found.
    FMT_SetLoadFormat(kFmtAll);
    Dib d;
    EXPECT_EQ(FMT_LoadFile(path, &d), 0);
    ASSERT_EQ(fx.ui.shown.size(), 1u);
    EXPECT_EQ(fx.ui.shown[0].text, "Incomplete PNM file, cannot load");
}

TEST(Pnm, RoundTripsThroughEveryWriter) {
    Fixture fx;
    // readBits is the depth after reading, which may be more than was saved: 4-bit gray comes back
    // as 8, and a palette saved as PPM comes back as 24. With PnmKind::Natural the picture's
    // colors pick the format, as the magic shows.
    struct Case {
        const char* what;
        Dib dib;
        PnmKind kind;
        const char* magic;
        int readBits;
    } cases[] = {
        {"PBM", test::grayRampDib(37, 5, 1), PnmKind::Pbm, "P4", 1},
        {"PGM", test::grayRampDib(35, 7, 8), PnmKind::Pgm, "P5", 8},
        {"PGM of 4-bit gray", test::grayRampDib(35, 7, 4), PnmKind::Pgm, "P5", 8},
        {"PPM", test::patternDib(33, 9, 24), PnmKind::Ppm, "P6", 24},
        {"PPM of a palette", test::patternDib(33, 9, 8), PnmKind::Ppm, "P6", 24},
        {"PNM of black and white", test::grayRampDib(37, 5, 1), PnmKind::Natural, "P4", 1},
        {"PNM of gray", test::grayRampDib(35, 7, 8), PnmKind::Natural, "P5", 8},
        {"PNM of colors", test::patternDib(33, 9, 4), PnmKind::Natural, "P6", 24},
        {"PAM of black and white", test::grayRampDib(37, 5, 1), PnmKind::Pam, "P7", 1},
        {"PAM of gray", test::grayRampDib(35, 7, 8), PnmKind::Pam, "P7", 8},
        {"PAM of colors", test::patternDib(33, 9, 24), PnmKind::Pam, "P7", 24},
    };
    for (const Case& c : cases) {
        for (bool plain : {false, true}) {
            Result<std::vector<std::uint8_t>> f = PNM_Encode(c.dib, c.kind, plain);
            ASSERT_TRUE(f) << c.what;
            std::string magic = c.magic;
            // The plain forms are numbered 3 below the raw ones: P4 becomes P1, P5 becomes P2 and
            // P6 becomes P3. PAM has no plain form, so asking for one must still give P7.
            if (plain && magic != "P7") magic[1] = char(magic[1] - 3);
            EXPECT_EQ(std::string(f->begin(), f->begin() + 2), magic) << c.what;
            Result<Dib> back = PNM_Decode(*f);
            ASSERT_TRUE(back) << c.what << (plain ? " plain" : "");
            EXPECT_EQ(back->bitCount(), c.readBits) << c.what;
            EXPECT_EQ(test::dibToRgb(*back), test::dibToRgb(c.dib)) << c.what << (plain ? " plain" : "");
        }
    }
}

// netpbm, ImageMagick and Pillow read our files as we do, and we read theirs
// (plain and raw, other maxvals, PAM) as they do.
TEST(Pnm, PeersAgreeBothWays) {
    Fixture fx;
    // Only these two decide whether the test runs. Pillow is an extra reader, used when present.
    if (!test::toolAvailable("convert") || !test::toolAvailable("pamtopnm")) GTEST_SKIP() << "peers missing";
    TempDir tmp;
    const std::string ours = tmp.file("ours"), out = tmp.file("peer.pnm");
    auto run = [&](const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; };
    struct Mine {
        Dib dib;
        PnmKind kind;
    } mine[] = {{test::grayRampDib(37, 5, 1), PnmKind::Pbm}, {test::grayRampDib(35, 7, 8), PnmKind::Pgm},
                {test::patternDib(33, 9, 24), PnmKind::Ppm}, {test::grayRampDib(37, 5, 1), PnmKind::Pam},
                {test::grayRampDib(35, 7, 8), PnmKind::Pam},       {test::patternDib(33, 9, 24), PnmKind::Pam}};
    const bool pil = run("/usr/bin/python3 -c 'import PIL'");
    for (Mine& m : mine)
        for (bool plain : {false, true}) {
            test::writeFile(ours, *PNM_Encode(m.dib, m.kind, plain));
            const RgbImage want = test::dibToRgb(m.dib);
            // Each reader writes to the same file as a raw PNM with maxval 255 or 1, the only form
            // parsePnm takes.
            std::vector<std::string> readers = {"pamtopnm '" + ours + "' > '" + out + "'",
                                                "convert '" + ours + "' -depth 8 ppm:'" + out + "'"};
            // Pillow is given only the older PNM kinds, not PAM.
            if (pil && m.kind != PnmKind::Pam)
                readers.push_back("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                  "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" '" + ours + "' '" +
                                  out + "'");
            for (const std::string& r : readers) {
                ASSERT_TRUE(run(r)) << r;
                auto got = test::parsePnm(test::readFile(out));
                ASSERT_TRUE(got) << r;
                EXPECT_EQ(*got, want) << r << (plain ? " plain" : "");
            }
        }

    // Theirs: one picture in many forms, each read as netpbm reads it.
    const std::string src = tmp.file("src.ppm"), theirs = tmp.file("theirs"), ref = tmp.file("ref.ppm");
    test::writeFile(src, *PNM_Encode(test::patternDib(29, 11, 24), PnmKind::Ppm));
    // Between them these give plain and raw files, all four basic kinds including PAM, and maxvals
    // that do not divide evenly into 255. Above 255 a raw sample takes two bytes, so 300, 1000,
    // 4095 and 65535 test that width as well as the scaling, and 31 tests scaling up.
    const std::string writers[] = {
        "pnmtoplainpnm $SRC",
        "ppmtopgm $SRC",
        "ppmtopgm $SRC | pnmtoplainpnm",
        "ppmtopgm $SRC | pgmtopbm -threshold",
        "ppmtopgm $SRC | pgmtopbm -threshold | pnmtoplainpnm",
        "pamdepth 1000 $SRC",
        "pamdepth 65535 $SRC",
        "pamdepth 31 $SRC | pnmtoplainpnm",
        "ppmtopgm $SRC | pamdepth 4095",
        "pamtopam < $SRC",
        "ppmtopgm $SRC | pamtopam",
        "ppmtopgm $SRC | pamdepth 300 | pamtopam",
        "ppmtopgm $SRC | pgmtopbm -threshold | pamtopam",
    };
    // Taken by copy, as the path is written into the command in place.
    for (std::string w : writers) {
        for (std::size_t at; (at = w.find("$SRC")) != std::string::npos;) w.replace(at, 4, "'" + src + "'");
        // The redirection lands on the last command of the pipeline, so only the finished picture
        // goes into the file.
        ASSERT_TRUE(run(w + " > '" + theirs + "'")) << w;
        // The reference takes two steps: pamtopnm turns a PAM into a kind parsePnm knows, and
        // pamdepth brings the samples to maxval 255. Our decoder gets the untouched file and must
        // round its samples the way pamdepth does.
        ASSERT_TRUE(run("pamtopnm < '" + theirs + "' | pamdepth 255 > '" + ref + "'")) << w;
        auto want = test::parsePnm(test::readFile(ref));
        ASSERT_TRUE(want) << w;
        Result<Dib> got = PNM_Decode(test::readFile(theirs));
        ASSERT_TRUE(got) << w << ": " << got.error();
        EXPECT_EQ(test::dibToRgb(*got), *want) << w;
    }
}

}  // namespace
}  // namespace hm
