/*
 * Tests IFF_Read on ILBM pictures. IlbmBuilder puts a form together chunk by chunk, planarBody
 * turns pixel values into plane rows for its BODY, and loadBytes writes the result to a file,
 * loads it and gathers the pixels, load record and last message. Other tests take real files from
 * a corpus or from netpbm, and chunksOf and withChunk swap single chunks in them. huffmanCoded
 * makes the compressed palette changes that the corpus files hold uncompressed. Corpus tests need
 * the corpus, and comparisons with netpbm depend on its tools being installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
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
    // Holds the chunks without the FORM header, which bytes() puts in front. A test may also write
    // to it directly to get a chunk header whose size does not match its data.
    ByteWriter chunks;
    std::string formType = "ILBM";

    // The id must have exactly four characters, since it is written as it stands. The size field
    // gives the true data length and leaves out the pad byte that brings an odd chunk to an even
    // offset.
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
        // Stands for the two 16-bit position fields, both zero. With all its fields the header
        // comes to 20 bytes.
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
    // The tests use three mode bits: 0x4 for interlaced, 0x80 for extra-half-brite and 0x800 for
    // hold-and-modify. They may be combined.
    void camg(std::uint32_t mode) {
        ByteWriter b;
        b.u32be(mode);
        chunk("CAMG", b.buffer());
    }
    std::vector<std::uint8_t> bytes() const {
        ByteWriter f;
        f.text("FORM");
        // The FORM size covers the four bytes of the form type and the chunks with their padding,
        // but not the 8 bytes of its own id and size.
        f.u32be(std::uint32_t(chunks.size() + 4));
        f.text(formType);
        f.bytes(chunks.buffer());
        return f.buffer();
    }
};

// Uncompressed body rows: planes[y][p] is plane p's row (plane bytes each).
template <typename V>
std::vector<std::uint8_t> planarBody(std::uint32_t w, std::uint32_t h, int planes, const std::vector<V>& values,
                                     bool mask = false) {
    // Plane rows are padded to whole 16-bit words. A width of 17 takes 4 bytes and a width of 40
    // takes 6.
    const std::size_t pb = ((w + 15) / 16) * 2;
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < h; ++y) {
        // For one picture row all planes follow each other, lowest bit first, and the mask plane
        // comes last when there is one. V has to be wide enough for the planes, so the 48-plane
        // case passes 64-bit values.
        for (int p = 0; p < planes + (mask ? 1 : 0); ++p) {
            std::vector<std::uint8_t> row(pb, 0);
            // The leftmost pixel is the top bit of its byte, so pixel 5 sets 0x80 >> 5 = 0x04 in
            // every plane where its value has a one.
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
        // A control byte n from 0 to 127 announces n + 1 literal bytes, so planeBytes may be at
        // most 128. A packet per plane row keeps packets from crossing rows. The body length has
        // to be a multiple of planeBytes.
        out.push_back(std::uint8_t(planeBytes - 1));
        out.insert(out.end(), plain.begin() + at, plain.begin() + at + planeBytes);
    }
    return out;
}

struct Loaded {
    int ok = 0;
    Dib dib;
    std::string message;
    // Starts at -1, which differs from the values the tests expect from a load record.
    int bits = -1, compressed = -1;
    std::optional<std::string> creator;
};

Loaded loadBytes(Fixture& fx, const std::vector<std::uint8_t>& bytes, const std::string& name = "t.iff") {
    TempDir dir;
    std::string path = dir.file(name);
    test::writeFile(path, bytes);
    Loaded l;
    // The fixture is shared by all loads of a test, so old messages go first. Otherwise a
    // successful load could report the failure before it.
    fx.ui.clear();
    l.ok = test::load(IFF_Read, path.c_str(), &l.dib);
    l.bits = test::lastRecord().bitsPerPixel;
    l.compressed = test::lastRecord().compressed;
    l.creator = test::lastRecord().creator;
    if (!fx.ui.shown.empty()) l.message = fx.ui.shown.back().text;
    return l;
}

// Builds the expected text from the message table with the format name filled in. Messages without
// that parameter are fetched by STR_Load.
std::string fmtMsg(MessageId id) { return ERR_MessageText(id, {std::string("IFF")}); }

TEST(IffCodec, PaletteImagesAndExtraHalfBrite) {
    Fixture fx;
    const std::uint32_t w = 40, h = 3;
    std::vector<std::uint32_t> v(w * h);
    // Counts through all 32 colors along the rows. Row 2 starts at value 80, which wraps to 80 -
    // 64 = 16.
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
        // With extra-half-brite the map doubles, and entry 32 + n is entry n at half brightness.
        // The pixels stay below 32 here, so just the table tells the two cases apart.
        ASSERT_EQ(l.dib.numColors(), ehb ? 64u : 32u);
        EXPECT_EQ(l.dib.color(5), pal[5]);
        if (ehb) {
            // Entry 5 is (40, 215, 200). Its halves are rounded down, which makes 215 into 107.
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
    // Doubling 200 colors would give 400. Entry 255 is then the half of entry 55, and 100 becomes
    // 50.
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
    // The factor spreads small indices over many planes. Value 21, which belongs to pixel (4, 1),
    // is 21 * 40503 = 0x0CFA83, so red is 0x83, green 0xFA and blue 0x0C.
    for (std::uint32_t i = 0; i < v.size(); ++i) v[i] = (i * 40503u) & 0xFFFFFF;
    const std::size_t pb = ((w + 15) / 16) * 2;
    for (int comp : {0, 1}) {
        IlbmBuilder b;
        b.bmhd(w, h, 24, 0, std::uint8_t(comp));
        auto body = planarBody(w, h, 24, v);
        // The same body goes in plain and run-length coded, and both must give the same pixels.
        b.chunk("BODY", comp ? byteRun1(body, pb) : body);
        Loaded l = loadBytes(fx, b.bytes());
        ASSERT_EQ(l.ok, 1) << l.message;
        ASSERT_EQ(l.dib.bitCount(), 24);
        std::span<const std::uint8_t> px = l.dib.topRow(1).subspan(3 * 4);  // pixel (4, 1)
        std::uint32_t want = v[w + 4];
        EXPECT_EQ(px[2], want & 0xFF) << "red from planes 0-7";
        EXPECT_EQ(px[1], want >> 8 & 0xFF);
        EXPECT_EQ(px[0], want >> 16 & 0xFF);
    }
    // No color map and 4 planes: unscaled gray levels 0-15; a mask plane
    // (masking 1) is read and skipped.
    std::vector<std::uint32_t> g(w * h);
    for (std::uint32_t i = 0; i < g.size(); ++i) g[i] = i % 16;
    // planarBody fills the mask rows with ones. A reader that did not step over them would take
    // the first mask row for part of row 1, the row that is checked.
    IlbmBuilder b;
    b.bmhd(w, h, 4, 1);
    b.chunk("BODY", planarBody(w, h, 4, g, true));
    Loaded l = loadBytes(fx, b.bytes());
    ASSERT_EQ(l.ok, 1) << l.message;
    ASSERT_EQ(l.dib.bitCount(), 24);
    for (std::uint32_t x = 0; x < w; ++x) EXPECT_EQ(l.dib.topRow(1)[3 * x + 1], g[w + x]) << x;
}

// More than 8 planes and direct color: which planes make which channel, and
// how channels narrower or wider than 8 bits reach 8 bits (B G R in the DIB).
TEST(IffCodec, DeepPlaneLayouts) {
    Fixture fx;
    std::vector<Rgb> bigMap(600);
    for (std::size_t i = 0; i < bigMap.size(); ++i) bigMap[i] = Rgb{std::uint8_t(i), std::uint8_t(i >> 8), 7};
    // One picture per case with a single nonzero pixel. value holds its plane bits with plane 0
    // lowest, dcol the channel widths for red, green and blue, and map adds the 600-color map.
    struct Case {
        const char* what;
        int planes;
        std::vector<std::uint8_t> dcol;
        bool map;
        std::uint64_t value;
        Rgb want;
    };
    // Channels are cut from the value with red lowest. Narrow ones repeat their bits: 32 in 6 bits
    // is 100000 and becomes 10000010 = 0x82, 1 in 5 bits becomes 0x08, and 5 in 3 bits is 101 and
    // becomes 10110110 = 0xB6. Wide ones are rounded, so 0x8000 gives 128 and 1 gives 0. Index 555
    // picks the entry (43, 2, 7).
    const std::vector<Case> cases = {
        {"12 planes: 4-bit channels widened", 12, {}, false, 0x3 | 0xA << 4 | 0xF << 8, {0x33, 0xAA, 0xFF}},
        {"24 planes with a map: channels", 24, {}, true, 0x12 | 0x34 << 8 | 0x56 << 16, {0x12, 0x34, 0x56}},
        {"32 planes: alpha dropped", 32, {}, false, 0x12 | 0x34 << 8 | 0x56 << 16 | 0x78ull << 24,
         {0x12, 0x34, 0x56}},
        {"48 planes: 16-bit channels rounded", 48, {}, false, 0xFFFF | 0x8000ull << 16 | 0x0001ull << 32,
         {255, 128, 0}},
        {"16 planes without a map: gray", 16, {}, false, 0x8000, {128, 128, 128}},
        {"10 planes index a long map", 10, {}, true, 555, bigMap[555]},
        {"DCOL 5-6-5", 16, {5, 6, 5, 0}, false, 31 | 32 << 5 | 1 << 11, {255, 0x82, 0x08}},
        {"DCOL 2-3-3 wins over the map", 8, {2, 3, 3, 0}, true, 2 | 5 << 2 | 7 << 5, {0xAA, 0xB6, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pixel 5 lies inside the row, so its neighbors stay zero and a shifted plane bit would
        // show in the result.
        std::vector<std::uint64_t> v(16, 0);
        v[5] = c.value;
        IlbmBuilder b;
        b.bmhd(16, 1, std::uint8_t(c.planes));
        if (c.map) b.cmap(bigMap);
        if (!c.dcol.empty()) b.chunk("DCOL", c.dcol);
        b.chunk("BODY", planarBody(16, 1, c.planes, v));
        Loaded l = loadBytes(fx, b.bytes());
        ASSERT_EQ(l.ok, 1) << l.message;
        ASSERT_EQ(l.dib.bitCount(), 24);
        std::span<const std::uint8_t> px = l.dib.topRow(0).subspan(3 * 5);
        EXPECT_EQ((Rgb{px[2], px[1], px[0]}), c.want);
        EXPECT_EQ(l.bits, 24);
    }
}

// With 6 planes the top two bits of a pixel choose what happens: 0 takes a map color, 1 replaces
// blue, 2 red and 3 green. The low four bits are the map index or the new value, and the other
// channels are held from the pixel to the left.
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
    std::span<const std::uint8_t> r = l.dib.topRow(0);
    // Pixel by pixel in B G R order: the map color, blue changed to 0x10, red to 0x20, green to
    // 0xF0. Each change stays in force for the pixels after it.
    const std::vector<std::uint8_t> want = {0xF0, 0xA0, 0x50, 0x10, 0xA0, 0x50, 0x10, 0xA0, 0x20, 0x10, 0xF0, 0x20};
    EXPECT_EQ(std::vector<std::uint8_t>(r.begin(), r.begin() + 12), want);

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
    // Blue 0xF7 modified with 1 becomes 0x17, red 0x5C with 2 becomes 0x2C, and green 0xA3 with 15
    // becomes 0xF3.
    const std::vector<std::uint8_t> kept = {0xF7, 0xA3, 0x5C, 0x17, 0xA3, 0x5C, 0x17, 0xA3, 0x2C, 0x17, 0xF3, 0x2C};
    EXPECT_EQ(std::vector<std::uint8_t>(r.begin(), r.begin() + 12), kept);
}

// The chunks of a form, in order.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunksOf(const std::vector<std::uint8_t>& form) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    ByteReader in(form);
    // Passes over FORM, its size and the form type to reach the first chunk.
    in.skip(12);
    while (in.has(8)) {
        auto id = in.bytes(4);
        const std::uint32_t size = in.u32be();
        auto data = in.upTo(size);
        out.emplace_back(std::string(id.begin(), id.end()), std::vector<std::uint8_t>(data.begin(), data.end()));
        // An odd chunk is followed by a pad byte that its size does not count. Without this step
        // the next id would be read one byte too early.
        if (size & 1) in.skip(1);
    }
    return out;
}

// The form with chunk `id` replaced by `data` (left out when empty).
std::vector<std::uint8_t> withChunk(const std::vector<std::uint8_t>& form, const std::string& id,
                                    const std::vector<std::uint8_t>& data) {
    // Going through the builder recomputes the form size and the padding, which a replacement of
    // another length needs. The new form is always of type ILBM. An id that does not occur in the
    // form is not added.
    IlbmBuilder b;
    for (auto& [name, bytes] : chunksOf(form)) {
        if (name != id) b.chunk(name, bytes);
        else if (!data.empty()) b.chunk(name, data);
    }
    return b.bytes();
}

// Huffman codes for `data` and the tree of 16-bit words palette changes use:
// walked from the last word, a node's word is its 1 branch (a leaf value, or
// minus twice the distance down to the branch), the word below it its 0
// branch (a leaf as 0x100 | value, or that node's own word).
std::vector<std::uint8_t> huffmanCoded(const std::vector<std::uint8_t>& data) {
    // A leaf has its byte value in symbol and no branches. An inner node has symbol -1 and the
    // indices of its two children.
    struct Node {
        std::uint64_t weight;
        int zero = -1, one = -1, symbol = -1;
    };
    std::vector<Node> nodes;
    std::array<std::uint64_t, 256> freq{};
    for (std::uint8_t b : data) ++freq[b];
    for (int v = 0; v < 256; ++v)
        if (freq[std::size_t(v)]) nodes.push_back({freq[std::size_t(v)], -1, -1, v});
    while (nodes.size() < 2) nodes.push_back({0, -1, -1, nodes.empty() ? 0 : (nodes[0].symbol + 1) % 256});
    // Lists the nodes that have no parent yet. There are at least two, because the loop above adds
    // leaves of weight 0 when needed, so the tree always has a branch and each leaf gets a code of
    // at least one bit.
    std::vector<int> open(nodes.size());
    for (std::size_t i = 0; i < open.size(); ++i) open[i] = int(i);
    while (open.size() > 1) {
        // Sorting the heaviest first leaves the two lightest at the back, where they are taken off
        // and joined under a new node. The last node made is therefore the root.
        std::sort(open.begin(), open.end(),
                  [&](int a, int b) { return nodes[std::size_t(a)].weight > nodes[std::size_t(b)].weight; });
        const int a = open.back();
        open.pop_back();
        const int b = open.back();
        open.pop_back();
        nodes.push_back({nodes[std::size_t(a)].weight + nodes[std::size_t(b)].weight, a, b, -1});
        open.push_back(int(nodes.size()) - 1);
    }
    // Words by slot, slot 0 being the last word of the table.
    std::vector<std::int16_t> slots(2 * nodes.size() + 2);
    std::array<std::string, 256> codes;
    auto leaf = [&](int n) { return nodes[std::size_t(n)].symbol >= 0; };
    // Lays out branch n from slot at upward and returns the first slot after its subtree, noting
    // the code of each leaf on the way. The 0 side is placed first because the 1 side begins where
    // it ends.
    std::function<int(int, int, const std::string&)> place = [&](int n, int at, const std::string& code) {
        const Node& node = nodes[std::size_t(n)];
        int next;
        if (leaf(node.zero)) {
            slots[std::size_t(at + 1)] = std::int16_t(0x100 | nodes[std::size_t(node.zero)].symbol);
            codes[std::size_t(nodes[std::size_t(node.zero)].symbol)] = code + "0";
            next = at + 2;
        } else {
            // A branch on the 0 side starts in the very next slot, so reading a 0 bit moves on by
            // one word and no distance has to be stored.
            next = place(node.zero, at + 1, code + "0");
        }
        if (leaf(node.one)) {
            slots[std::size_t(at)] = std::int16_t(nodes[std::size_t(node.one)].symbol);
            codes[std::size_t(nodes[std::size_t(node.one)].symbol)] = code + "1";
        } else {
            // The distance is counted in words and doubled into bytes, and its minus sign sets it
            // apart from a leaf. It has to be stored before next is moved past the 1 side.
            slots[std::size_t(at)] = std::int16_t(-2 * (next - at));
            next = place(node.one, next, code + "1");
        }
        return next;
    };
    const int used = place(int(nodes.size()) - 1, 0, "");
    // For the bytes 65, 65, 66 the lighter 66 becomes the 0 leaf and 65 the 1 leaf, so two slots
    // are used. The output is tree size 4, data size 3, the words 0x0142 and 0x0041, and the bits
    // 110 padded to 0xC0.
    ByteWriter w;
    w.u32be(std::uint32_t(2 * used));
    w.u32be(std::uint32_t(data.size()));
    // Slots are numbered from the end of the table, so writing them backward puts the root last,
    // where the walk starts.
    for (int i = used - 1; i >= 0; --i) w.u16be(std::uint16_t(slots[std::size_t(i)]));
    std::uint8_t acc = 0;
    int bits = 0;
    for (std::uint8_t b : data)
        for (char c : codes[b]) {
            // Bits fill each byte from the top, and the final byte is padded with zeros on the
            // right.
            acc = std::uint8_t(acc << 1 | (c == '1'));
            if (++bits == 8) {
                w.u8(acc);
                acc = 0;
                bits = 0;
            }
        }
    if (bits) w.u8(std::uint8_t(acc << (8 - bits)));
    return w.buffer();
}

bool havePeer() { return std::system("command -v ilbmtoppm >/dev/null 2>&1") == 0; }

// netpbm's decode of an IFF file at 8 bits a channel.
test::RgbImage peerDecode(const TempDir& dir, const std::vector<std::uint8_t>& form) {
    test::writeFile(dir.file("peer.iff"), form);
    // Reducing to a depth of 255 makes pictures with other sample ranges comparable with the 8-bit
    // DIB.
    const std::string cmd = "ilbmtoppm " + dir.file("peer.iff") + " 2>/dev/null | pamdepth 255 | pnmtopng > " +
                            dir.file("peer.png") + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto png = test::readPng(dir.file("peer.png"));
    EXPECT_TRUE(png);
    return png ? *png : test::RgbImage{};
}

// Palette changes of the corpus files, Huffman coded here: the same picture.
// netpbm decodes the coded files too, which checks the coder of this test.
TEST(IffCodec, HuffmanCodedPaletteChanges) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    TempDir dir;
    const std::string corpus = test::corpusDir() + "/iff/";
    for (const char* name : {"kif_ocs_pchg_amiga_64cl.iff", "kif_aga_pchg_amiga_16cl.iff"}) {
        SCOPED_TRACE(name);
        const auto form = test::readFile(corpus + name);
        std::vector<std::uint8_t> pchg;
        for (auto& [id, data] : chunksOf(form))
            if (id == "PCHG") pchg = data;
        ASSERT_GE(pchg.size(), 20u);
        ASSERT_EQ(pchg[1], 0) << "stored uncompressed";
        // The 20 header bytes stay in plain form. The compression field changes from 0 to 1, and
        // everything behind the header is packed, with the tree and data sizes in front.
        std::vector<std::uint8_t> coded(pchg.begin(), pchg.begin() + 20);
        coded[1] = 1;
        const auto packed = huffmanCoded(std::vector<std::uint8_t>(pchg.begin() + 20, pchg.end()));
        coded.insert(coded.end(), packed.begin(), packed.end());
        const auto recoded = withChunk(form, "PCHG", coded);
        auto ref = test::readPng(corpus + "ref/" + name + ".png");
        ASSERT_TRUE(ref);
        if (havePeer()) {
            // Checked before our own reader runs, so a mistake in huffmanCoded can be told from
            // one in IFF_Read.
            EXPECT_EQ(test::maxDifference(peerDecode(dir, recoded), *ref), 0) << "the coder";
        }
        Loaded l = loadBytes(fx, recoded);
        ASSERT_EQ(l.ok, 1) << l.message;
        EXPECT_EQ(test::maxDifference(test::dibToRgb(l.dib), *ref), 0);
    }
}

// Palette changes that do not hold what their header claims change nothing:
// the picture loads with its color map, with no huge allocation.
TEST(IffCodec, DamagedPaletteChanges) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    const auto form = test::readFile(test::corpusDir() + "/iff/kif_ocs_pchg_amiga_16cl.iff");
    std::vector<std::uint8_t> pchg;
    for (auto& [id, data] : chunksOf(form))
        if (id == "PCHG") pchg = data;
    ASSERT_GE(pchg.size(), 40u);
    // The same file without its PCHG chunk is the reference, since rejected palette changes must
    // leave just the color map in effect.
    Loaded plain = loadBytes(fx, withChunk(form, "PCHG", {}));
    ASSERT_EQ(plain.ok, 1);
    // Joins the real header to made-up contents. The header itself stays believable, so the damage
    // sits in the coding or in what follows it.
    auto header = [&](std::uint8_t compression, std::vector<std::uint8_t> rest) {
        std::vector<std::uint8_t> c(pchg.begin(), pchg.begin() + 20);
        c[1] = compression;
        c.insert(c.end(), rest.begin(), rest.end());
        return c;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> chunk;
    };
    // The damaged trees begin with the tree size and the unpacked size. One claims 0xFFFFFFFF
    // bytes from a single byte of bits. Another has the single word 0x8000, a branch that leads
    // far outside its 2-byte table as soon as a 1 bit is read. The last has a tree of size zero.
    // Clearing byte 3 takes away the flag that tells the layout of the changes.
    const std::vector<Case> cases = {
        {"cut short", std::vector<std::uint8_t>(pchg.begin(), pchg.begin() + std::ptrdiff_t(pchg.size() / 2))},
        {"header only", std::vector<std::uint8_t>(pchg.begin(), pchg.begin() + 12)},
        {"unknown coding", header(2, std::vector<std::uint8_t>(pchg.begin() + 20, pchg.end()))},
        {"neither small nor big", [&] { auto c = pchg; c[3] = 0; return c; }()},
        {"coded size beyond the bits", header(1, {0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x41, 0x55})},
        {"tree walks out", header(1, {0, 0, 0, 2, 0, 0, 0, 4, 0x80, 0x00, 0xFF, 0xFF})},
        {"no tree", header(1, {0, 0, 0, 0, 0, 0, 0, 1, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l = loadBytes(fx, withChunk(form, "PCHG", c.chunk));
        ASSERT_EQ(l.ok, 1) << l.message;
        EXPECT_EQ(test::maxDifference(test::dibToRgb(l.dib), test::dibToRgb(plain.dib)), 0);
    }
}

// A table of 16 registers per line (CTBL), or per line pair of an
// interlaced picture (SHAM), with and without hold-and-modify.
TEST(IffCodec, RegisterTablesPerLine) {
    Fixture fx;
    TempDir dir;
    const std::uint32_t w = 16, h = 6;
    std::vector<Rgb> pal(16);
    for (int i = 0; i < 16; ++i) pal[std::size_t(i)] = Rgb{std::uint8_t(16 * i), 0, 0};
    auto table = [](std::uint32_t line, std::uint32_t reg) {
        return std::uint16_t(reg << 8 | (line % 16) << 4 | (15 - reg));
    };
    // Multiplying by 17 repeats the four bits, so 0x52A becomes (0x55, 0x22, 0xAA).
    auto rgb4 = [](std::uint16_t v) {
        return Rgb{std::uint8_t((v >> 8 & 15) * 17), std::uint8_t((v >> 4 & 15) * 17), std::uint8_t((v & 15) * 17)};
    };
    struct Case {
        const char* chunk;
        bool laced, ham;
    };
    for (Case c : {Case{"CTBL", false, false}, {"SHAM", false, false}, {"SHAM", true, false}, {"SHAM", true, true}}) {
        SCOPED_TRACE(std::string(c.chunk) + (c.laced ? " laced" : "") + (c.ham ? " HAM" : ""));
        const int planes = c.ham ? 6 : 4;
        std::vector<std::uint32_t> v(w * h);
        for (std::uint32_t i = 0; i < v.size(); ++i) v[i] = i % w;  // HAM: code 0, the register itself
        ByteWriter t;
        // A SHAM chunk starts with a version word of zero, while CTBL goes straight to the colors.
        if (std::string(c.chunk) == "SHAM") t.u16be(0);
        for (std::uint32_t line = 0; line < h; ++line)
            for (std::uint32_t reg = 0; reg < 16; ++reg) t.u16be(table(line, reg));
        IlbmBuilder b;
        b.bmhd(w, h, std::uint8_t(planes));
        // The map has shades of red with no green or blue, so a picture drawn from it instead of
        // the line tables would not match.
        b.cmap(pal);
        b.camg((c.laced ? 0x4 : 0) | (c.ham ? 0x800 : 0));
        b.chunk(c.chunk, t.buffer());
        b.chunk("BODY", planarBody(w, h, planes, v));
        Loaded l = loadBytes(fx, b.bytes());
        ASSERT_EQ(l.ok, 1) << l.message;
        ASSERT_EQ(l.dib.bitCount(), 24);
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint32_t line = c.laced ? y / 2 : y;
            for (std::uint32_t x = 0; x < w; x += 5) {
                std::span<const std::uint8_t> px = l.dib.topRow(y).subspan(3 * x);
                EXPECT_EQ((Rgb{px[2], px[1], px[0]}), rgb4(table(line, x))) << x << "," << y;
            }
        }
        if (havePeer()) {
            EXPECT_EQ(test::maxDifference(test::dibToRgb(l.dib), peerDecode(dir, b.bytes())), 0);
        }
    }

    // Extra-half-brite colors follow the registers they halve, as on the
    // display (netpbm keeps the halves of the first map instead).
    std::vector<Rgb> map32(32, Rgb{200, 100, 50});
    // Pixel 3 shows the register the table replaces. Pixel 35 is 32 + 3 and must be the half of
    // that new color. Pixel 50 is 32 + 18, the half of a map color the table's 16 registers do not
    // reach. The fourth pixel is not checked.
    std::vector<std::uint32_t> v = {3, 35, 50, 0};
    ByteWriter t;
    // Register 3 becomes 0x0FA6, which widens to (255, 170, 102). Its half is (127, 85, 51), and
    // both are expected in B G R order.
    for (std::uint32_t reg = 0; reg < 16; ++reg) t.u16be(reg == 3 ? 0x0FA6 : 0);
    IlbmBuilder b;
    b.bmhd(4, 1, 6);
    b.cmap(map32);
    b.camg(0x80);
    b.chunk("CTBL", t.buffer());
    b.chunk("BODY", planarBody(4, 1, 6, v));
    Loaded l = loadBytes(fx, b.bytes());
    ASSERT_EQ(l.ok, 1) << l.message;
    std::span<const std::uint8_t> r = l.dib.topRow(0);
    EXPECT_EQ(std::vector<std::uint8_t>(r.begin(), r.begin() + 9),
              (std::vector<std::uint8_t>{102, 170, 255, 51, 85, 127, 25, 50, 100}));
}

TEST(IffCodec, ChunkScan) {
    Fixture fx;
    std::vector<std::uint32_t> v(16, 1);
    IlbmBuilder b;
    // If the pad byte were not skipped, the scan would lose step here and miss the BMHD behind it.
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
    // Adding the 8-byte chunk header and the pad byte to this size gives 2^32 + 2, so an offset
    // kept in 32 bits would wrap back to near the start.
    huge.chunks.u32be(0xFFFFFFF9u);
    auto bytes = huge.bytes();
    storeU32le(bytes.data() + 4, 0);
    // Raises the size of the form itself to the maximum too, so it does not stop the scan before
    // the oversized chunk does.
    bytes[4] = 0xFF, bytes[5] = 0xFF, bytes[6] = 0xFF, bytes[7] = 0xFF;
    l = loadBytes(fx, bytes);
    EXPECT_EQ(l.ok, 0);
    // The scan found a BMHD but no BODY, so this is the same message as for a form that lacks one.
    EXPECT_EQ(l.message, STR_Load(8193));
}

TEST(IffCodec, Refusals) {
    Fixture fx;
    // Gives each case a new builder to fill and returns the finished form, so cases share nothing.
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
    // Bodies have the full length unless length is the point of the case, so each refusal has one
    // cause. 51 planes would need 17 bits a channel, and the DCOL widths 4 + 4 + 5 make 13 for 12
    // planes. The code 0xFD repeats its byte 4 times into a 2-byte plane row. In the last case
    // 0xFF 0 fills the first row, and the second 0xFF has no byte to repeat.
    std::vector<Case> cases = {
        {"not a FORM", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'I', 'L', 'B', 'M'}, fmtMsg(9484)},
        {"PBM form", make([&](IlbmBuilder& b) { b.formType = "PBM "; b.bmhd(16, 1, 1); }), fmtMsg(9485)},
        {"ACBM form", make([&](IlbmBuilder& b) { b.formType = "ACBM"; }), STR_Load(8208)},
        {"no BMHD", make([&](IlbmBuilder& b) { b.chunk("BODY", body1); }), fmtMsg(9477)},
        {"short BMHD", make([&](IlbmBuilder& b) { b.chunk("BMHD", {0, 16, 0, 1, 0, 0, 0, 0, 1, 0, 0}); b.chunk("BODY", body1); }), fmtMsg(9477)},
        {"no BODY", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 1); }), STR_Load(8193)},
        {"ABIT only", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 1); b.chunk("ABIT", body1); }), STR_Load(8208)},
        {"compression 2", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 1, 0, 2); b.chunk("BODY", body1); }), fmtMsg(9483)},
        {"0 planes", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 0); b.chunk("BODY", body1); }), fmtMsg(9485)},
        // Neither a map index, nor channels of at most 16 bits, nor gray.
        {"17 planes", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 17); b.chunk("BODY", std::vector<std::uint8_t>(34)); }), fmtMsg(9485)},
        {"51 planes", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 51); b.chunk("BODY", std::vector<std::uint8_t>(102)); }), fmtMsg(9485)},
        {"DCOL planes differ", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 12); b.chunk("DCOL", {4, 4, 5, 0}); b.chunk("BODY", std::vector<std::uint8_t>(24)); }), fmtMsg(9485)},
        {"DCOL channel of no planes", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 8); b.chunk("DCOL", {4, 4, 0, 0}); b.chunk("BODY", std::vector<std::uint8_t>(16)); }), fmtMsg(9485)},
        {"run past the plane row", make([&](IlbmBuilder& b) { b.bmhd(16, 1, 1, 0, 1); b.chunk("BODY", {0xFD, 0xAA, 0, 0}); }), fmtMsg(9482)},
        {"body shorter than the rows", make([&](IlbmBuilder& b) { b.bmhd(16, 40, 1); b.chunk("BODY", body1); }), fmtMsg(9482)},
        {"coded body ends early", make([&](IlbmBuilder& b) { b.bmhd(16, 2, 1, 0, 1); b.chunk("BODY", {0xFF, 0, 0xFF}); }), fmtMsg(9482)},
    };
    for (const Case& c : cases) {
        Loaded l = loadBytes(fx, c.bytes);
        EXPECT_EQ(l.ok, 0) << c.what;
        // A refused file must leave the caller's DIB empty, not partly filled.
        EXPECT_TRUE(l.dib.isNull()) << c.what;
        EXPECT_EQ(l.message, c.message) << c.what;
    }
}

TEST(IffCodec, Corpus) {
    HM_REQUIRE_CORPUS();
    Fixture fx;
    const std::string dir = test::corpusDir() + "/iff/";
    // Files matching their reference decode exactly: HAM, palette changes
    // per line (small and big), a CMYK color map; 16-bit channels within 1.
    struct Case {
        const char* name;
        int tolerance;
    };
    for (Case c : {Case{"kif_ps_testcard_bitmap_amiga.iff", 0}, {"kif_ps_testcard_gray_amiga.iff", 0},
                   {"kif_ps_testcard_rgb_amiga.iff", 0}, {"kif_testcard_indexed2_amiga.iff", 0},
                   {"kif_testcard_indexed4_amiga.iff", 0}, {"ser_brush-transparent-color.iff", 0},
                   {"ser_gradient.iff", 0}, {"ser_serenity-24bit.iff", 0}, {"kif_flag_ham6.iff", 0},
                   {"ser_ham6.iff", 0}, {"kif_aga_pchg_amiga_16cl.iff", 0}, {"kif_aga_pchg_amiga_64cl.iff", 0},
                   {"kif_ocs_pchg_amiga_16cl.iff", 0}, {"kif_ocs_pchg_amiga_64cl.iff", 0},
                   {"kif_ps_testcard_cmyk.iff", 0}, {"kif_sv5_testcard_rgb16.iff", 1}}) {
        SCOPED_TRACE(c.name);
        Dib dib;
        ASSERT_EQ(test::load(IFF_Read, (dir + c.name).c_str(), &dib), 1) << fx.ui.lastText();
        auto ref = test::readPng(dir + "ref/" + c.name + ".png");
        ASSERT_TRUE(ref);
        EXPECT_LE(test::maxDifference(test::dibToRgb(dib), *ref), c.tolerance);
    }
    // 32 planes (red, green, blue, alpha) have no reference decode.
    Dib rgba;
    // The sample has no picture to compare with, so success and a 24-bit result are all that is
    // checked.
    EXPECT_EQ(test::load(IFF_Read, (dir + "kif_meta_rgba.iff").c_str(), &rgba), 1) << fx.ui.lastText();
    EXPECT_EQ(rgba.bitCount(), 24);
    // Both directories hold files the reader must turn down, each with exactly one message. The
    // list is cleared per file, so one extra message is traced to its file.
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
    // At 37 pixels a plane row needs 5 bytes and is padded to 6, so the peer's files have padding
    // the reader must pass over.
    Dib src = test::patternDib(37, 11, 24);
    test::RgbImage img = test::dibToRgb(src);
    test::writePng(dir.file("in.png"), img);
    const std::string in = dir.file("in.ppm");
    ASSERT_EQ(std::system(("pngtopnm " + dir.file("in.png") + " > " + in + " 2>/dev/null").c_str()), 0);
    // A color-mapped file with 16 colors is made from a reduced image.
    ASSERT_EQ(std::system(("pnmquant 16 " + in + " 2>/dev/null > " + dir.file("q.ppm")).c_str()), 0);
    // args picks the options for ppmtoilbm, and tolerance is the largest difference allowed in any
    // channel against netpbm's own decode.
    struct Variant {
        const char* args;
        int tolerance;
        bool withoutDcol = false;  // the DCOL chunk removed: plain deep planes
    };
    // Channels narrower than 8 bits are widened by repeating their bits,
    // where netpbm rounds (within 1); with channels of different widths it
    // first scales all to the widest, which moves some values by 2.
    const std::vector<Variant> variants = {
        {"-24if", 0},
        {"-24if -compress", 0},
        {"-map", 0},
        {"-dcforce -dcbits 4 4 4", 0},
        {"-dcforce -dcbits 5 5 5 -nocompress", 1},
        {"-dcforce -dcbits 5 6 5", 2},
        {"-dcforce -dcbits 10 11 12", 0},
        {"-dcforce -dcbits 4 4 4", 0, true},
        {"-dcforce -dcbits 6 6 6 -nocompress", 1, true},
        {"-dcforce -dcbits 5 6 5", 0, true},  // 16 planes: gray levels
        {"-fixplanes 9 -mp 16", 0},
        {"-fixplanes 16 -mp 16 -nocompress", 0},
        {"-hamforce -hamplanes 4", 0},
        {"-ham6", 0},
        {"-ham8 -nocompress", 0},
        {"-hamforce -hamplanes 10", 0},
    };
    for (const Variant& v : variants) {
        const std::string args = v.args;
        SCOPED_TRACE(args + (v.withoutDcol ? " without DCOL" : ""));
        const std::string out = dir.file("out.iff");
        // The entry -map is a marker that is not passed on. It selects the picture reduced to 16
        // colors and a compressed file, where the other entries hand their options to the tool
        // with the full-color picture.
        const std::string cmd = args == "-map" ? "ppmtoilbm -compress " + dir.file("q.ppm") + " > " + out
                                               : "ppmtoilbm " + args + " " + in + " > " + out;
        ASSERT_EQ(std::system((cmd + " 2>/dev/null").c_str()), 0);
        // Has to happen before the reference is made, so that netpbm and our reader decode the
        // same bytes.
        if (v.withoutDcol) test::writeFile(out, withChunk(test::readFile(out), "DCOL", {}));
        ASSERT_EQ(std::system(("ilbmtoppm " + out + " 2>/dev/null | pamdepth 255 | pnmtopng > " + dir.file("ref.png") +
                               " 2>/dev/null").c_str()), 0);
        Dib dib;
        ASSERT_EQ(test::load(IFF_Read, out.c_str(), &dib), 1) << fx.ui.lastText();
        auto ref = test::readPng(dir.file("ref.png"));
        ASSERT_TRUE(ref);
        EXPECT_LE(test::maxDifference(test::dibToRgb(dib), *ref), v.tolerance);
    }
}

TEST(IffCodec, RegistryRows) {
    Fixture fx;
    // All three rows share the one reader, and none of them can save. The lookups below check that
    // the file extension leads to the right row.
    for (int row : {kFmtCe, kFmtIff, kFmtLbm}) {
        EXPECT_EQ(FMT_Entry(row)->read, &IFF_Read);
        EXPECT_FALSE(FMT_CanSave(row));
    }
    EXPECT_EQ(FMT_FindByFileName("x/pic.lbm"), kFmtLbm);
    EXPECT_EQ(FMT_FindByFileName("x/pic.ce"), kFmtCe);
}

}  // namespace
}  // namespace hm
