#include "codecs/tiff_fax_encode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/tiff_fax_codes.h"
#include "platform/bytes.h"

namespace hm {

namespace {

struct Word {
    std::uint16_t code = 0;
    std::uint8_t len = 0;
};

constexpr Word word(const char* bits) {
    Word w;
    for (; bits[w.len]; ++w.len) w.code = std::uint16_t(w.code << 1 | unsigned(bits[w.len] - '0'));
    return w;
}

// One colour's run codes: terminating codes by run, makeup codes by run / 64
// (1 to 40, the shared ones from 1792 up).
struct RunCodes {
    Word term[64];
    Word makeup[41];
};

template <std::size_t T, std::size_t M>
constexpr RunCodes runCodes(const fax::Code (&term)[T], const fax::Code (&makeup)[M]) {
    static_assert(T == 64);
    RunCodes r{};
    for (const fax::Code& c : term) r.term[c.run] = word(c.bits);
    for (const fax::Code& c : makeup) r.makeup[c.run / 64] = word(c.bits);
    for (const fax::Code& c : fax::kSharedMakeup) r.makeup[c.run / 64] = word(c.bits);
    return r;
}

constexpr RunCodes kWhite = runCodes(fax::kWhiteTerm, fax::kWhiteMakeup);
constexpr RunCodes kBlack = runCodes(fax::kBlackTerm, fax::kBlackMakeup);

constexpr bool complete(const RunCodes& r) {
    for (const Word& w : r.term)
        if (!w.len) return false;
    for (unsigned i = 1; i <= 40; ++i)
        if (!r.makeup[i].len) return false;
    return true;
}
static_assert(complete(kWhite) && complete(kBlack), "every run needs its code words");

constexpr Word kPass = word("0001");
constexpr Word kHorizontal = word("001");
// Vertical modes by b1 - a1 plus 3: a1 three to the right of b1 first.
constexpr Word kVertical[7] = {word("0000011"), word("000011"), word("011"),    word("1"),
                               word("010"),     word("000010"), word("0000010")};
constexpr Word kEol = word("000000000001");

// The most bits one row can take: each step of a row moves a0 right (the first
// may not), and costs at most a horizontal code with two runs of up to 26
// bits, plus 12 for each 2,560 pixels of run.
constexpr std::size_t rowBound(std::uint32_t width) { return (std::size_t(width) + 2) * 4 + 16; }

unsigned pixel(const std::uint8_t* row, std::uint32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1u; }

// The first pixel at or after `from` that is not `color`, or `width` when
// none is before it. Reads whole words: the row has eight bytes of room past
// its last.
std::uint32_t change(const std::uint8_t* row, std::uint32_t from, std::uint32_t width, unsigned color) {
    if (from >= width) return width;
    const std::uint64_t flip = std::uint64_t(0) - color;
    const std::uint32_t byte = from >> 3;
    // Bits shifted in at the bottom are clear, so they never count as a change.
    std::uint64_t x = (loadU64be(row + byte) ^ flip) << (from & 7);
    if (x) return std::min<std::uint32_t>(from + std::uint32_t(std::countl_zero(x)), width);
    for (std::uint32_t pos = (byte + 8) * 8; pos < width; pos += 64) {
        x = loadU64be(row + pos / 8) ^ flip;
        if (x) return std::min<std::uint32_t>(pos + std::uint32_t(std::countl_zero(x)), width);
    }
    return width;
}

}  // namespace

FaxG4Encoder::FaxG4Encoder(std::uint32_t width)
    : width_(width), rowBytes_((std::size_t(width) + 7) / 8), cur_(rowBytes_ + 8, 0), ref_(rowBytes_ + 8, 0) {}

void FaxG4Encoder::reserveRow() {
    const std::size_t need = rowBound(width_);
    if (out_.size() - at_ < need) out_.resize(std::max(out_.size() * 2, at_ + need));
}

void FaxG4Encoder::put(std::uint32_t code, unsigned len) {
    acc_ = acc_ << len | code;
    have_ += len;
    if (have_ >= 32) {
        have_ -= 32;
        const auto w = std::uint32_t(acc_ >> have_);
        const std::uint8_t b[4] = {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8),
                                   std::uint8_t(w)};
        std::memcpy(out_.data() + at_, b, 4);
        at_ += 4;
    }
}

void FaxG4Encoder::addRow(const std::uint8_t* bits) {
    reserveRow();
    std::memcpy(cur_.data(), bits, rowBytes_);
    const std::uint8_t* bp = cur_.data();
    const std::uint8_t* rp = ref_.data();
    const std::uint32_t w = width_;
    auto span = [this](std::uint32_t run, const RunCodes& t) {
        while (run >= 2624) {
            put(t.makeup[40].code, t.makeup[40].len);
            run -= 2560;
        }
        if (run >= 64) {
            put(t.makeup[run >> 6].code, t.makeup[run >> 6].len);
            run &= 63;
        }
        put(t.term[run].code, t.term[run].len);
    };
    // a0 starts on an imaginary white pixel before the row.
    std::uint32_t a0 = 0;
    std::uint32_t a1 = pixel(bp, 0) ? 0 : change(bp, 0, w, 0);
    std::uint32_t b1 = pixel(rp, 0) ? 0 : change(rp, 0, w, 0);
    for (;;) {
        const std::uint32_t b2 = b1 < w ? change(rp, b1, w, pixel(rp, b1)) : w;
        if (b2 >= a1) {
            const std::int64_t d = std::int64_t(b1) - std::int64_t(a1);
            if (d < -3 || d > 3) {
                const std::uint32_t a2 = a1 < w ? change(bp, a1, w, pixel(bp, a1)) : w;
                put(kHorizontal.code, kHorizontal.len);
                if (a0 + a1 == 0 || pixel(bp, a0) == 0) {
                    span(a1 - a0, kWhite);
                    span(a2 - a1, kBlack);
                } else {
                    span(a1 - a0, kBlack);
                    span(a2 - a1, kWhite);
                }
                a0 = a2;
            } else {
                put(kVertical[d + 3].code, kVertical[d + 3].len);
                a0 = a1;
            }
        } else {
            put(kPass.code, kPass.len);
            a0 = b2;
        }
        if (a0 >= w) break;
        const unsigned c = pixel(bp, a0);
        a1 = change(bp, a0, w, c);
        b1 = change(rp, a0, w, c ^ 1u);
        b1 = change(rp, b1, w, c);
    }
    cur_.swap(ref_);
}

std::span<std::uint8_t> FaxG4Encoder::take() {
    const std::span<std::uint8_t> done(out_.data(), at_);
    at_ = 0;
    return done;
}

std::span<std::uint8_t> FaxG4Encoder::finish() {
    reserveRow();
    put(kEol.code, kEol.len);
    put(kEol.code, kEol.len);
    while (have_ >= 8) {
        have_ -= 8;
        out_[at_++] = std::uint8_t(acc_ >> have_);
    }
    if (have_) out_[at_++] = std::uint8_t(acc_ << (8 - have_));
    have_ = 0;
    acc_ = 0;
    return {out_.data(), at_};
}

}  // namespace hm
