#include "codecs/tiff_fax.h"
#include "codecs/tiff_fax_codes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include <tiffio.h>

#include "platform/bytes.h"

namespace hm {

namespace {

// The bound the reader gives libtiff for one allocation (codecs/tiff.cpp):
// run arrays libtiff could not allocate under it are left to libtiff, so the
// file keeps the message it gives today.
constexpr std::uint64_t kLibraryAllocBound = std::uint64_t(512) << 20;
// libtiff trims a strip byte count beyond ten times the strip's decoded size
// (plus 4096) once it passes 1 MiB; such strips are left to it.
constexpr std::uint64_t kLargeStrip = std::uint64_t(1) << 20;

enum Kind : std::uint8_t { kInvalid = 0, kTerm, kMakeup, kPass, kHoriz, kVertical, kLong };

using fax::Code;
using fax::kBlackMakeup;
using fax::kBlackTerm;
using fax::kSharedMakeup;
using fax::kWhiteMakeup;
using fax::kWhiteTerm;

struct Entry {
    std::uint16_t run = 0;  // run length, or for a vertical mode the offset plus 3
    std::uint8_t len = 0;   // bits of the code word
    std::uint8_t kind = kInvalid;
};

// A lookup table indexed by the next Bits bits of the stream; every entry a
// code word is a prefix of holds it. EOL and the uncompressed-mode escape
// stay invalid: the decoder gives up on both.
template <unsigned Bits>
struct Table {
    std::array<Entry, std::size_t(1) << Bits> e{};
    bool clash = false;  // two code words sharing an entry (a typo above)

    constexpr void add(const char* bits, std::uint16_t run, std::uint8_t kind) {
        unsigned len = 0, value = 0;
        for (; bits[len]; ++len) value = value << 1 | unsigned(bits[len] - '0');
        const unsigned spread = Bits - len;
        for (unsigned i = 0; i < (1u << spread); ++i) {
            Entry& at = e[(value << spread) | i];
            if (at.kind != kInvalid) clash = true;
            at = Entry{run, std::uint8_t(len), kind};
        }
    }
    template <std::size_t N>
    constexpr void add(const Code (&codes)[N], std::uint8_t kind) {
        for (const Code& c : codes) add(c.bits, c.run, kind);
    }
};

constexpr Table<12> kWhite = [] {
    Table<12> t;
    t.add(kWhiteTerm, kTerm);
    t.add(kWhiteMakeup, kMakeup);
    t.add(kSharedMakeup, kMakeup);
    return t;
}();

constexpr Table<13> kBlack = [] {
    Table<13> t;
    t.add(kBlackTerm, kTerm);
    t.add(kBlackMakeup, kMakeup);
    t.add(kSharedMakeup, kMakeup);
    return t;
}();

// The 2D mode codes: pass, horizontal and the seven vertical offsets.
constexpr Table<7> kModes = [] {
    Table<7> t;
    t.add("0001", 0, kPass);
    t.add("001", 0, kHoriz);
    t.add("1", 3, kVertical);
    t.add("011", 4, kVertical);
    t.add("000011", 5, kVertical);
    t.add("0000011", 6, kVertical);
    t.add("010", 2, kVertical);
    t.add("000010", 1, kVertical);
    t.add("0000010", 0, kVertical);
    return t;
}();

// The first nine bits of a run code: every code word up to nine bits long,
// kLong where a longer one may start. Most runs are found here, in a table
// small enough to stay in the first-level cache; the rest in the whole one.
constexpr unsigned kShortBits = 9;
template <unsigned Bits>
constexpr std::array<Entry, 1u << kShortBits> shortTable(const Table<Bits>& full) {
    std::array<Entry, 1u << kShortBits> t{};
    for (unsigned i = 0; i < t.size(); ++i) {
        const Entry e = full.e[i << (Bits - kShortBits)];
        t[i] = e.kind != kInvalid && e.len <= kShortBits ? e : Entry{0, 0, kLong};
    }
    return t;
}
constexpr auto kWhiteShort = shortTable(kWhite);
constexpr auto kBlackShort = shortTable(kBlack);

static_assert(!kWhite.clash && !kBlack.clash && !kModes.clash, "code words must form a prefix code");

// The strip's bits, first bit first, from a copy with eight zero bytes past
// its end so whole words can be read at any byte it holds. Past its end the
// stream reads as zeros (as libtiff pads a short final code); whether a row
// used any of them is asked with over().
struct BitStream {
    const std::uint8_t* p;
    std::size_t n;            // bytes of data
    std::size_t next = 0;     // the next byte not in acc
    std::uint64_t acc = 0;    // `have` bits at the top, then the bytes after them or zeros
    std::uint64_t have = 0;   // (64 bits wide, like the counters of Row: stores of runs cannot alias it)

    void refill() {
        if (have >= 16) return;
        const std::uint64_t take = (63 - have) >> 3;
        if (next <= n) {
            acc |= loadU64be(p + next) >> have;
        }
        next += take;
        have += take * 8;
    }
    unsigned peek(unsigned bits) const { return unsigned(acc >> (64 - bits)); }
    void consume(std::uint64_t bits) {
        acc <<= bits;
        have -= bits;
    }
    std::uint64_t pos() const { return std::uint64_t(next) * 8 - have; }
    bool over() const { return pos() > std::uint64_t(n) * 8; }
};

// One row being decoded into runs, with the reference row's runs for 2D rows.
struct Row {
    BitStream bs;
    std::int64_t lastx;
    std::uint32_t* cur;
    std::size_t cap;
    const std::uint32_t* ref = nullptr;
    std::size_t refCount = 0;
    std::size_t pa = 0;          // runs in cur
    std::int64_t a0 = 0;         // pixels the runs cover
    std::int64_t pending = 0;    // pixels of the current colour not yet in a run (pass mode)

    bool set(std::int64_t x) {
        if (pa >= cap) return false;
        cur[pa++] = std::uint32_t(pending + x);
        a0 += x;
        pending = 0;
        return true;
    }

    // One run in 1D coding: makeup codes, then a terminating one; -1 when the
    // code is not a run code or the run passes the row's end.
    template <unsigned Bits>
    std::int64_t run(const Table<Bits>& t, const std::array<Entry, 1u << kShortBits>& head) {
        const std::int64_t room = lastx - a0;
        std::int64_t len = 0;
        for (;;) {
            bs.refill();
            Entry e = head[bs.peek(kShortBits)];
            if (e.kind == kLong) [[unlikely]]
                e = t.e[bs.peek(Bits)];
            if (e.kind != kTerm && e.kind != kMakeup) return -1;
            bs.consume(e.len);
            len += e.run;
            if (len > room) return -1;
            if (e.kind == kTerm) return len;
        }
    }

    bool oneD() {
        for (;;) {
            const std::int64_t w = run(kWhite, kWhiteShort);
            if (w < 0 || !set(w)) return false;
            if (a0 >= lastx) return true;
            const std::int64_t b = run(kBlack, kBlackShort);
            if (b < 0 || !set(b)) return false;
            if (a0 >= lastx) return true;
            // A pair of empty runs adds no change: it is dropped, as libtiff
            // drops it, so the reference runs of the next row are the same.
            if (cur[pa - 1] == 0 && cur[pa - 2] == 0) pa -= 2;
        }
    }

    // b1 steps to the next reference change. Past the reference runs only
    // once the row is complete, when b1 is not looked at again (libtiff reads
    // whatever lies there).
    bool nextB1(std::size_t& pb, std::int64_t& b1) const {
        if (pb < refCount) {
            b1 += ref[pb++];
            return true;
        }
        ++pb;
        return a0 >= lastx;
    }

    bool twoD() {
        std::size_t pb = 0;
        std::int64_t b1 = ref[pb++];
        // b1 moves on to the first change right of a0 of the colour opposite
        // a0's, two reference runs at a time; not before the row's first run.
        auto seekB1 = [&] {
            if (pa == 0) return true;
            while (b1 <= a0 && b1 < lastx) {
                if (pb + 1 >= refCount) return false;
                b1 += std::int64_t(ref[pb]) + ref[pb + 1];
                pb += 2;
            }
            return true;
        };
        while (a0 < lastx) {
            bs.refill();
            const Entry m = kModes.e[bs.peek(7)];
            if (m.kind == kInvalid) return false;
            bs.consume(m.len);
            if (m.kind == kPass) {
                if (!seekB1() || pb >= refCount) return false;
                b1 += ref[pb++];
                if (b1 < a0 || b1 > lastx) return false;
                pending += b1 - a0;
                a0 = b1;
                if (!nextB1(pb, b1)) return false;
            } else if (m.kind == kHoriz) {
                const bool blackFirst = pa & 1;
                const std::int64_t r1 = blackFirst ? run(kBlack, kBlackShort) : run(kWhite, kWhiteShort);
                if (r1 < 0 || !set(r1)) return false;
                const std::int64_t r2 = blackFirst ? run(kWhite, kWhiteShort) : run(kBlack, kBlackShort);
                if (r2 < 0 || !set(r2) || !seekB1()) return false;
            } else {
                const int offset = int(m.run) - 3;
                if (!seekB1()) return false;
                const std::int64_t x = b1 - a0 + offset;
                if (x < 0 || a0 + x > lastx || !set(x)) return false;
                if (offset >= 0) {
                    if (!nextB1(pb, b1)) return false;
                } else {
                    if (pb == 0) return false;
                    b1 -= ref[--pb];
                }
            }
        }
        if (pending && !set(0)) return false;
        return a0 == lastx;
    }
};

// Zeros, then the EOL's closing one: the start of every Group 3 row. At
// least the eleven zeros of an EOL must come first; libtiff skips anything
// else to the next EOL without a word, so such a strip is left to it.
bool syncEol(BitStream& bs) {
    bs.refill();
    if (bs.peek(11) != 0) return false;
    for (;;) {
        bs.refill();
        const std::uint64_t z = std::uint64_t(std::countl_zero(bs.acc));
        if (z < bs.have) {
            bs.consume(z + 1);
            return !bs.over();
        }
        bs.consume(bs.have);
        if (bs.over()) return false;
    }
}

// The row's bits from its runs into `line` (cleared, with eight bytes of
// room past the row): white clear, black set. A black run within one word
// is one masked store; longer ones are filled byte-wise.
void fillRow(std::uint8_t* line, const std::uint32_t* runs, std::size_t count) {
    std::uint64_t x = 0;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        x += runs[i];
        const std::uint64_t len = runs[i + 1];
        if (len == 0) continue;
        std::uint8_t* p = line + (x >> 3);
        const std::uint64_t off = x & 7;
        if (off + len <= 64) {
            const std::uint64_t end = off + len;
            const std::uint64_t mask = (~std::uint64_t(0) >> off) ^ (end == 64 ? 0 : ~std::uint64_t(0) >> end);
            storeU64be(p, loadU64be(p) | mask);
        } else {
            const std::uint64_t last = (x + len - 1) >> 3;
            std::uint8_t* q = line + last;
            *p |= std::uint8_t(0xFF >> off);
            std::memset(p + 1, 0xFF, std::size_t(q - p - 1));
            *q |= std::uint8_t(0xFF << (7 - ((x + len - 1) & 7)));
        }
        x += len;
    }
}

std::uint32_t libraryRuns(std::uint32_t width) { return std::uint32_t((std::uint64_t(width) + 1 + 31) / 32 * 32); }

}  // namespace

FaxDecoder::FaxDecoder(std::uint32_t width, FaxCoding coding, bool twoD)
    : width_(width), coding_(coding), twoD_(coding == FaxCoding::Group4 || (coding == FaxCoding::Group3 && twoD)),
      cap_(libraryRuns(width) - 1) {
    a_.assign(std::size_t(cap_) + 2, 0);
    if (twoD_) b_.assign(std::size_t(cap_) + 2, 0);
}

bool FaxDecoder::decodeStrip(std::span<const std::uint8_t> data, bool lsbFirst, std::uint32_t rows,
                             std::uint8_t* first, std::ptrdiff_t step) {
    padded_.assign(data.size() + 8, 0);
    if (lsbFirst)
        std::transform(data.begin(), data.end(), padded_.begin(), [](std::uint8_t b) { return kBitReversed[b]; });
    else
        std::copy(data.begin(), data.end(), padded_.begin());
    BitStream outer{padded_.data(), data.size()};
    const std::size_t rowBytes = (std::size_t(width_) + 7) / 8;

    std::uint32_t* cur = a_.data();
    std::uint32_t* ref = twoD_ ? b_.data() : nullptr;
    std::size_t refCount = 0;
    if (ref) {
        // The row above the strip's first is white.
        ref[0] = width_;
        ref[1] = 0;
        refCount = 2;
    }
    line_.assign(rowBytes + 8, 0);
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::uint8_t* const out = first + std::ptrdiff_t(r) * step;
        Row row{outer, std::int64_t(width_), cur, cap_, ref, refCount};
        BitStream& bs = row.bs;
        bool ok;
        if (coding_ == FaxCoding::Group4) {
            ok = row.twoD();
        } else if (coding_ == FaxCoding::ModifiedHuffman) {
            ok = row.oneD();
            bs.consume(bs.have & 7);  // the next row starts on a byte
        } else {
            ok = syncEol(bs);
            if (ok && twoD_) {
                bs.refill();
                const bool oneD = bs.peek(1);
                bs.consume(1);
                ok = oneD ? row.oneD() : row.twoD();
            } else if (ok) {
                ok = row.oneD();
            }
        }
        if (!ok || bs.over()) return false;
        std::memset(line_.data(), 0, rowBytes);
        fillRow(line_.data(), cur, row.pa);
        std::memcpy(out, line_.data(), rowBytes);
        outer = bs;
        if (ref) {
            cur[row.pa] = 0;  // the change past the row's end the next row may look up
            refCount = row.pa + 1;
            std::swap(cur, ref);
        }
    }
    return true;
}

namespace {

// Each strip the decoder takes is written and its rows marked in `done`;
// the others are left as they are, for libtiff.
void decodeAll(FaxDecoder& decoder, TIFF* tif, std::span<const std::uint8_t> file, std::uint8_t* bits,
               std::size_t stride, std::uint32_t height, std::uint32_t perStrip, std::uint32_t strips, bool lsbFirst,
               tmsize_t stripSize, std::vector<std::uint8_t>& done) {
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t r0 = s * perStrip;
        const std::uint32_t rows = std::min(perStrip, height - r0);
        const std::uint64_t offset = TIFFGetStrileOffset(tif, s);
        const std::uint64_t count = TIFFGetStrileByteCount(tif, s);
        if (count == 0 || offset > file.size() || count > file.size() - offset) continue;
        if (count > kLargeStrip && stripSize > 0 && (count - 4096) / 10 > std::uint64_t(stripSize)) continue;
        std::uint8_t* firstRow = bits + std::size_t(height - 1 - r0) * stride;
        if (decoder.decodeStrip(file.subspan(std::size_t(offset), std::size_t(count)), lsbFirst, rows, firstRow,
                                -std::ptrdiff_t(stride)))
            std::fill_n(done.begin() + r0, rows, std::uint8_t(1));
    }
}

}  // namespace

std::vector<std::uint8_t> TIF_FaxDecodeStrips(TIFF* tif, std::span<const std::uint8_t> file, std::uint8_t* bits,
                                              std::size_t stride, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> done;
    std::uint16_t comp = COMPRESSION_NONE, bps = 1, spp = 1, fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    if (bps != 1 || spp != 1 || TIFFIsTiled(tif) || width == 0 || height == 0) return done;
    FaxCoding coding;
    bool twoD = false;
    if (comp == COMPRESSION_CCITTRLE) {
        coding = FaxCoding::ModifiedHuffman;
    } else if (comp == COMPRESSION_CCITTFAX3) {
        std::uint32_t options = 0;
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options);
        // Uncompressed stretches are libtiff's to refuse.
        if (options & GROUP3OPT_UNCOMPRESSED) return done;
        coding = FaxCoding::Group3;
        twoD = options & GROUP3OPT_2DENCODING;
    } else if (comp == COMPRESSION_CCITTFAX4) {
        coding = FaxCoding::Group4;
    } else {
        return done;
    }
    // libtiff takes any FillOrder value but 2 as most significant bit first.
    const bool lsbFirst = fillOrder == FILLORDER_LSB2MSB;

    std::uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0) return done;
    const std::uint32_t perStrip = std::min(rps, height);
    const std::uint32_t strips = std::uint32_t((std::uint64_t(height) + perStrip - 1) / perStrip);
    if (TIFFNumberOfStrips(tif) < strips) return done;
    if (TIFFScanlineSize(tif) != tmsize_t((std::uint64_t(width) + 7) / 8)) return done;
    const bool refRow = coding == FaxCoding::Group4 || twoD;
    if (std::uint64_t(libraryRuns(width)) * (refRow ? 2 : 1) * 2 * sizeof(std::uint32_t) > kLibraryAllocBound)
        return done;
    const tmsize_t stripSize = TIFFStripSize(tif);

    // Memory that cannot be had for the run arrays or a strip's copy leaves
    // the image to libtiff, which says so in its own words.
    try {
        FaxDecoder decoder(width, coding, twoD);
        done.assign(height, 0);
        decodeAll(decoder, tif, file, bits, stride, height, perStrip, strips, lsbFirst, stripSize, done);
    } catch (const std::bad_alloc&) {
        done.clear();
    }
    return done;
}

}  // namespace hm

