#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "codecs/iff.h"
#include "formats/loadinfo.h"
#include "formats/registry.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

using test::Fixture;
using test::TempDir;

// Builds an ILBM form chunk by chunk.
struct IlbmBuilder {
    ByteWriter chunks;
    std::string formType = "ILBM";

    void chunk(const std::string& id, const std::vector<std::uint8_t>& data) {
        chunks.text(id);
        chunks.u32be(std::uint32_t(data.size()));
        chunks.bytes(data);
        if (data.size() & 1) chunks.u8(0);
    }
    void bmhd(std::uint16_t w, std::uint16_t h, std::uint8_t planes, std::uint8_t masking = 0,
              std::uint8_t compression = 0) {
        ByteWriter b;
        b.u16be(w);
        b.u16be(h);
        b.u32be(0);
        b.u8(planes);
        b.u8(masking);
        b.u8(compression);
        b.u8(0);
        b.u16be(0);
        b.u8(10);
        b.u8(11);
        b.u16be(w);
        b.u16be(h);
        chunk("BMHD", b.buffer());
    }
    void cmap(const std::vector<Rgb>& colors) {
        std::vector<std::uint8_t> d;
        for (const Rgb& c : colors) d.insert(d.end(), {c.r, c.g, c.b});
        chunk("CMAP", d);
    }
    void camg(std::uint32_t mode) {
        ByteWriter b;
        b.u32be(mode);
        chunk("CAMG", b.buffer());
    }
    std::vector<std::uint8_t> bytes() const {
        ByteWriter f;
        f.text("FORM");
        f.u32be(std::uint32_t(chunks.size() + 4));
        f.text(formType);
        f.bytes(chunks.buffer());
        return f.buffer();
    }
};

// Uncompressed body rows: planes[y][p] is plane p's row (plane bytes each).
std::vector<std::uint8_t> planarBody(std::uint32_t w, std::uint32_t h, int planes,
                                     const std::vector<std::uint32_t>& values, bool mask = false) {
    const std::size_t pb = ((w + 15) / 16) * 2;
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (int p = 0; p < planes + (mask ? 1 : 0); ++p) {
            std::vector<std::uint8_t> row(pb, 0);
            for (std::uint32_t x = 0; x < w; ++x)
                if (p < planes && (values[y * w + x] >> p & 1)) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
            if (p == planes) std::fill(row.begin(), row.end(), 0xFF);  // mask plane: must be ignored
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return out;
}

// ByteRun1 coding of a body, one plane row at a time, as literal packets.
std::vector<std::uint8_t> byteRun1(const std::vector<std::uint8_t>& plain, std::size_t planeBytes) {
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < plain.size(); at += planeBytes) {
        out.push_back(std::uint8_t(planeBytes - 1));
        out.insert(out.end(), plain.begin() + at, plain.begin() + at + planeBytes);
    }
    return out;
}

struct Loaded {
    int ok = 0;
    Dib dib;
    std::string message;
    int bits = -1, compressed = -1;
    std::optional<std::string> creator;
};

Loaded loadBytes(Fixture& fx, const std::vector<std::uint8_t>& bytes, const std::string& name = "t.iff") {
    TempDir dir;
    std::string path = dir.file(name);
    test::writeFile(path, bytes);
    Loaded l;
    fx.ui.clear();
    l.ok = test::load(IFF_Read, path.c_str(), &l.dib);
    l.bits = test::lastRecord().bitsPerPixel;
    l.compressed = test::lastRecord().compressed;
    l.creator = test::lastRecord().creator;
    if (!fx.ui.shown.empty()) l.message = fx.ui.shown.back().text;
    return l;
}

std::string fmtMsg(MessageId id) { return ERR_MessageText(id, {std::string("IFF")}); }

TEST(IffCodec, PaletteImagesAndExtraHalfBrite) {
    Fixture fx;
    const std::uint32_t w = 40, h = 3;
    std::vector<std::uint32_t> v(w * h);
    for (std::uint32_t i = 0; i < v.size(); ++i) v[i] = i % 32;
    std::vector<Rgb> pal;
    for (int i = 0; i < 32; ++i) pal.push_back(Rgb{std::uint8_t(8 * i), std::uint8_t(255 - 8 * i), 200});
    for (bool ehb : {false, true}) {
        IlbmBuilder b;
        b.bmhd(w, h, 5);
        b.cmap(pal);
        if (ehb) b.camg(0x80);
        b.chunk("BODY", planarBody(w, h, 5, v));
        Loaded l = loadBytes(fx, b.bytes());
        ASSERT_EQ(l.ok, 1) << l.message;
        EXPECT_EQ(l.dib.bitCount(), 8);
        ASSERT_EQ(l.dib.numColors(), ehb ? 64u : 32u);
        EXPECT_EQ(l.dib.color(5), pal[5]);
        if (ehb) {
            EXPECT_EQ(l.dib.color(37), (Rgb{20, 107, 100}));
        }
        EXPECT_EQ(l.dib.topRow(0)[31], 31);
        EXPECT_EQ(l.dib.topRow(2)[0], (2 * 40) % 32);
        EXPECT_EQ(l.bits, 8);
        EXPECT_EQ(l.compressed, 1);
        EXPECT_EQ(l.creator, STR_Load(19210));
    }
    // Doubling stops at 256 entries.
    std::vector<Rgb> big(200, Rgb{100, 100, 100});
    IlbmBuilder b;
    b.bmhd(8, 1, 8);
    b.cmap(big);
    b.camg(0x80);
    b.chunk("BODY", std::vector<std::uint8_t>(16, 0));
    Loaded l = loadBytes(fx, b.bytes());
    ASSERT_EQ(l.ok, 1);
    EXPECT_EQ(l.dib.numColors(), 256u);
    EXPECT_EQ(l.dib.color(255), (Rgb{50, 50, 50}));
}

TEST(IffCodec, DeepAndGrayImages) {
    Fixture fx;
    const std::uint32_t w = 17, h = 2;
    std::vector<std::uint32_t> v(w * h);
    for (std::uint32_t i = 0; i < v.size(); ++i) v[i] = (i * 40503u) & 0xFFFFFF;
    const std::size_t pb = ((w + 15) / 16) * 2;
    for (int comp : {0, 1}) {
        IlbmBuilder b;
        b.bmhd(w, h, 24, 0, std::uint8_t(comp));
        auto body = planarBody(w, h, 24, v);
        b.chunk("BODY", comp ? byteRun1(body, pb) : body);
        Loaded l = loadBytes(fx, b.bytes());
        ASSERT_EQ(l.ok, 1) << l.message;
        ASSERT_EQ(l.dib.bitCount(), 24);
        const std::uint8_t* px = l.dib.topRow(1) + 3 * 4;  // pixel (4, 1)
        std::uint32_t want = v[w + 4];
        EXPECT_EQ(px[2], want & 0xFF) << "red from planes 0-7";
        EXPECT_EQ(px[1], want >> 8 & 0xFF);
        EXPECT_EQ(px[0], want >> 16 & 0xFF);
    }
    // No color map and 4 planes: unscaled gray levels 0-15; a mask plane
    // (masking 1) is read and skipped.
    std::vector<std::uint32_t> g(w * h);
    for (std::uint32_t i = 0; i < g.size(); ++i) g[i] = i % 16;
    IlbmBuilder b;
    b.bmhd(w, h, 4, 1);
    b.chunk("BODY", planarBody(w, h, 4, g, true));
    Loaded l = loadBytes(fx, b.bytes());
    ASSERT_EQ(l.ok, 1) << l.message;
    ASSERT_EQ(l.dib.bitCount(), 24);
    for (std::uint32_t x = 0; x < w; ++x) EXPECT_EQ(l.dib.topRow(1)[3 * x + 1], g[w + x]) << x;
}

TEST(IffCodec, HoldAndModify) {
    Fixture fx;
    std::vector<Rgb> pal(16);
    pal[3] = Rgb{0x50, 0xA0, 0xF0};
    // set color 3, modify blue to 1, red to 2, green to 15; then a gray
    // would come from a missing map entry.
    std::vector<std::uint32_t> v = {3, 0x10 | 1, 0x20 | 2, 0x30 | 15};
    IlbmBuilder b;
    b.bmhd(4, 1, 6);
    b.cmap(pal);
    b.camg(0x800);
    b.chunk("BODY", planarBody(4, 1, 6, v));
    Loaded l = loadBytes(fx, b.bytes());
    ASSERT_EQ(l.ok, 1) << l.message;
    ASSERT_EQ(l.dib.bitCount(), 24);
    const std::uint8_t* r = l.dib.topRow(0);
    const std::vector<std::uint8_t> want = {0xF0, 0xA0, 0x50, 0x10, 0xA0, 0x50, 0x10, 0xA0, 0x20, 0x10, 0xF0, 0x20};
    EXPECT_EQ(std::vector<std::uint8_t>(r, r + 12), want);

    // A map entry keeps its low bits: a modification replaces only the top
    // four bits of its channel (B G R in the DIB).
    pal[3] = Rgb{0x5C, 0xA3, 0xF7};
    IlbmBuilder fine;
    fine.bmhd(4, 1, 6);
    fine.cmap(pal);
    fine.camg(0x800);
    fine.chunk("BODY", planarBody(4, 1, 6, v));
    l = loadBytes(fx, fine.bytes());
    ASSERT_EQ(l.ok, 1) << l.message;
    r = l.dib.topRow(0);
    const std::vector<std::uint8_t> kept = {0xF7, 0xA3, 0x5C, 0x17, 0xA3, 0x5C, 0x17, 0xA3, 0x2C, 0x17, 0xF3, 0x2C};
    EXPECT_EQ(std::vector<std::uint8_t>(r, r + 12), kept);
}

TEST(IffCodec, ChunkScan) {
    Fixture fx;
    std::vector<std::uint32_t> v(16, 1);
    IlbmBuilder b;
    b.chunk("ANNO", {'o', 'd', 'd'});  // odd size: a pad byte follows
    b.bmhd(16, 1, 1);
    b.cmap({Rgb{0, 0, 0}, Rgb{9, 9, 9}});
    b.chunk("BODY", planarBody(16, 1, 1, v));
    b.cmap({Rgb{1, 1, 1}, Rgb{200, 0, 0}});  // after BODY: ignored
    Loaded l = loadBytes(fx, b.bytes());
    ASSERT_EQ(l.ok, 1) << l.message;
    EXPECT_EQ(l.dib.color(1), (Rgb{9, 9, 9}));

    // A chunk size near 2^32 ends the scan at the end of the file.
    IlbmBuilder huge;
    huge.bmhd(16, 1, 1);
    huge.chunks.text("JUNK");
    huge.chunks.u32be(0xFFFFFFF9u);
    auto bytes = huge.bytes();
    storeU32le(bytes.data() + 4, 0);
    bytes[4] = 0xFF, bytes[5] = 0xFF, bytes[6] = 0xFF, bytes[7] = 0xFF;
    l = loadBytes(fx, bytes);
    EXPECT_EQ(l.ok, 0);
    EXPECT_EQ(l.message, STR_Load(8193));
}

TEST(IffCodec, Refusals) {
    Fixture fx;
    auto make = [](auto&& edit) {
        IlbmBuilder b;
        edit(b);
        return b.bytes();
    };
    auto body1 = std::vector<std::uint8_t>(2, 0);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    std::vector<Case> cases = {
        {"not a FORM", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'I', 'L', 'B', 'M'}, fmtMsg(9484)},
        {"PBM form", make([&](IlbmBuilder& b) { b.formType = "PBM "; b.bmhd(16, 1, 1); }), fmtMsg(9485)},
        {"ACBM form", make([&](IlbmBuilder& b) { b.formType = "ACBM"; }), STR_Load(8208)},
        {"no BMHD", make([&](IlbmBuilder& b) { b.chunk("BODY", body1); }), fmtMsg(9477)},
        {"short BMHD", make([&](IlbmBuilder& b) { b.chunk("BMHD", {0, 16, 0, 1, 0, 0, 0, 0, 1, 0, 0}); b.chunk("BODY", body1); }), fmtMsg(9477)},
        {"no BODY", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 1); }), STR_Load(8193)},
        {"ABIT only", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 1); b.chunk("ABIT", body1); }), STR_Load(8208)},
        {"compression 2", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 1, 0, 2); b.chunk("BODY", body1); }), fmtMsg(9483)},
        {"12 planes", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 12); b.chunk("BODY", std::vector<std::uint8_t>(24)); }), fmtMsg(9485)},
        {"0 planes", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 0); b.chunk("BODY", body1); }), fmtMsg(9485)},
        {"24 planes with CMAP", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 24); b.cmap({Rgb{}}); b.chunk("BODY", std::vector<std::uint8_t>(48)); }), fmtMsg(9485)},
        {"HAM with 4 planes", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 4); b.camg(0x800); b.chunk("BODY", std::vector<std::uint8_t>(8)); }), fmtMsg(9485)},
        {"run past the plane row", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 1, 0, 1); b.chunk("BODY", {0xFD, 0xAA, 0, 0}); }), fmtMsg(9482)},
        {"body shorter than the rows", make([&](IlbmBuilder& b) { b.bmhd(16, 40, 1); b.chunk("BODY", body1); }), fmtMsg(9482)},
        {"coded body ends early", make([&](IlbmBuilder& b) { b.bmhd(16, 2, 1, 0, 1); b.chunk("BODY", {0xFF, 0, 0xFF}); }), fmtMsg(9482)},
    };
    for (const Case& c : cases) {
        Loaded l = loadBytes(fx, c.bytes);
        EXPECT_EQ(l.ok, 0) << c.what;
        EXPECT_TRUE(l.dib.isNull()) << c.what;
        EXPECT_EQ(l.message, c.message) << c.what;
    }
}

TEST(IffCodec, Corpus) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    const std::string dir = test::corpusDir() + "/iff/";
    // Files matching their reference decode exactly, HAM ones included.
    struct Case {
        const char* name;
        int tolerance;
    };
    for (Case c : {Case{"kif_ps_testcard_bitmap_amiga.iff", 0}, {"kif_ps_testcard_gray_amiga.iff", 0},
                   {"kif_ps_testcard_rgb_amiga.iff", 0}, {"kif_testcard_indexed2_amiga.iff", 0},
                   {"kif_testcard_indexed4_amiga.iff", 0}, {"ser_brush-transparent-color.iff", 0},
                   {"ser_gradient.iff", 0}, {"ser_serenity-24bit.iff", 0}, {"kif_flag_ham6.iff", 0},
                   {"ser_ham6.iff", 0}}) {
        SCOPED_TRACE(c.name);
        Dib dib;
        ASSERT_EQ(test::load(IFF_Read, (dir + c.name).c_str(), &dib), 1) << fx.ui.lastText();
        auto ref = test::readPng(dir + "ref/" + c.name + ".png");
        ASSERT_TRUE(ref);
        EXPECT_LE(test::maxDifference(test::dibToRgb(dib), *ref), c.tolerance);
    }
    // Palette changes per line (PCHG) are not applied, and an 8-plane file
    // without a map is gray levels here (the reference reads it as CMYK):
    // these load at their size with other pixels than the reference.
    for (const char* name : {"kif_aga_pchg_amiga_16cl.iff", "kif_aga_pchg_amiga_64cl.iff",
                             "kif_ocs_pchg_amiga_16cl.iff", "kif_ocs_pchg_amiga_64cl.iff",
                             "kif_ps_testcard_cmyk.iff", "kif_meta_rgba.iff"}) {
        Dib dib;
        EXPECT_EQ(test::load(IFF_Read, (dir + name).c_str(), &dib), 1) << name << ": " << fx.ui.lastText();
    }
    // 48 planes (16 bits a channel) are refused by the plane-count rule.
    Dib deep;
    EXPECT_EQ(test::load(IFF_Read, (dir + "kif_sv5_testcard_rgb16.iff").c_str(), &deep), 0);
    EXPECT_EQ(fx.ui.lastText(), fmtMsg(9485));
    for (const char* sub : {"bad", "other"}) {
        for (const auto& e : std::filesystem::directory_iterator(dir + sub)) {
            fx.ui.clear();
            Dib dib;
            EXPECT_EQ(test::load(IFF_Read, e.path().c_str(), &dib), 0) << e.path();
            EXPECT_EQ(fx.ui.shown.size(), 1u) << e.path();
        }
    }
}

TEST(IffCodec, PeerWrittenFiles) {
    if (std::system("command -v ppmtoilbm >/dev/null 2>&1") != 0) GTEST_SKIP() << "netpbm's ppmtoilbm missing";
    Fixture fx;
    TempDir dir;
    Dib src = test::patternDib(37, 11, 24);
    test::RgbImage img = test::dibToRgb(src);
    test::writePng(dir.file("in.png"), img);
    struct Variant {
        const char* args;
        const char* name;
    };
    for (Variant v : {Variant{"-24if", "deep.iff"}, {"-24if -compress", "deepz.iff"}, {"-map " , "mapped.iff"}}) {
        SCOPED_TRACE(v.name);
        std::string in = dir.file("in.ppm");
        ASSERT_EQ(std::system(("pngtopnm " + dir.file("in.png") + " > " + in + " 2>/dev/null").c_str()), 0);
        std::string cmd;
        if (std::string(v.args).rfind("-map", 0) == 0) {
            // A color-mapped file with 16 colors, made from a reduced image.
            cmd = "pnmquant 16 " + in + " 2>/dev/null > " + dir.file("q.ppm") + " && ppmtoilbm -compress " +
                  dir.file("q.ppm") + " > " + dir.file(v.name) + " 2>/dev/null && cp " + dir.file("q.ppm") + " " + in;
        } else {
            cmd = std::string("ppmtoilbm ") + v.args + " " + in + " > " + dir.file(v.name) + " 2>/dev/null";
        }
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_EQ(std::system(("ilbmtoppm " + dir.file(v.name) + " 2>/dev/null | pnmtopng > " + dir.file("ref.png") +
                               " 2>/dev/null").c_str()), 0);
        Dib dib;
        ASSERT_EQ(test::load(IFF_Read, dir.file(v.name).c_str(), &dib), 1) << fx.ui.lastText();
        auto ref = test::readPng(dir.file("ref.png"));
        ASSERT_TRUE(ref);
        EXPECT_EQ(test::maxDifference(test::dibToRgb(dib), *ref), 0);
    }
}

TEST(IffCodec, RegistryRows) {
    Fixture fx;
    for (int row : {kFmtCe, kFmtIff, kFmtLbm}) {
        EXPECT_EQ(FMT_Entry(row)->read, &IFF_Read);
        EXPECT_FALSE(FMT_CanSave(row));
    }
    EXPECT_EQ(FMT_FindByFileName("x/pic.lbm"), kFmtLbm);
    EXPECT_EQ(FMT_FindByFileName("x/pic.ce"), kFmtCe);
}

}  // namespace
}  // namespace hm
