#include "codecs/gif.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "codecs/codec.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"

namespace hm {

namespace {

constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImage = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr int kMaxCodes = 4096;
constexpr int kMaxWidth = 12;
constexpr std::size_t kStackSize = 8192;
// The writer's string table: which strings it holds and their codes are the
// classic 5003-slot coder's, so the bytes are the same; the lookup itself is
// direct: one 16-bit word per (prefix code, pixel) pair holds the code of that
// string, or 0 when the table does not hold it (no string gets a code below
// the clear code's). One load a pixel, no hashing, no probing. The words of
// one pixel lie side by side, so the strings made close together (whose codes
// are close) share cache lines. The words are kept per thread and are all 0
// between images: emptying the table clears only the words its strings used.
// Words for every (pixel, prefix code) pair of 8-bit pixels, the most there are.
constexpr std::size_t kTableBytes = sizeof(std::uint16_t) * kMaxCodes << 8;
constexpr std::size_t kPacketSize = 254;
// A minimum code size outside these bounds cannot come from a real encoder
// and would make the first codes wider than 12 bits.
constexpr int kMinCodeSizeLow = 1;
constexpr int kMinCodeSizeHigh = 11;

// The data sub-blocks of one image as a stream of codes, least significant
// bit first.
inline std::uint64_t le64(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(v);
    return v;
}

class BitReader {
public:
    explicit BitReader(ByteReader& in) : in_(in) {}

    // False with `error` set when the data is cut short or used up.
    bool read(int width, int& code) {
        if (bits_ < width && at_ + 8 <= block_.size()) {
            // Whole bytes up to 56 bits at once, from within the block.
            std::uint64_t v;
            std::memcpy(&v, block_.data() + at_, 8);
            const int take = (63 - bits_) >> 3;
            acc_ |= (le64(v) & ((std::uint64_t(1) << (8 * take)) - 1)) << bits_;
            at_ += std::size_t(take);
            bits_ += 8 * take;
        }
        while (bits_ < width) {
            if (at_ < block_.size()) {
                acc_ |= std::uint64_t(block_[at_++]) << bits_;
                bits_ += 8;
                continue;
            }
            if (ended_) {
                error = kMsgFmtCannotRead;
                return false;
            }
            const std::uint8_t size = in_.u8();
            if (in_.exhausted()) {
                error = kMsgFmtIncomplete;
                return false;
            }
            if (size == 0) {
                ended_ = true;
                continue;
            }
            block_ = in_.upTo(size);
            at_ = 0;
            if (block_.empty()) {
                error = kMsgFmtIncomplete;
                return false;
            }
        }
        code = int(acc_ & ((1u << width) - 1));
        acc_ >>= width;
        bits_ -= width;
        return true;
    }

    // Skips what is left of the data up to its terminating empty block.
    void skipRest() {
        if (ended_) return;
        while (true) {
            const std::uint8_t size = in_.u8();
            if (in_.exhausted() || size == 0) break;
            in_.upTo(size);
        }
        ended_ = true;
    }

    MessageId error = 0;

private:
    ByteReader& in_;
    std::span<const std::uint8_t> block_;
    std::size_t at_ = 0;
    std::uint64_t acc_ = 0;
    int bits_ = 0;
    bool ended_ = false;
};

enum class Got { Pixel, End, Error };

// Every pixel value, and room behind the last for a block of 16 read from it:
// a root code's string is copied from here like any other.
constexpr auto kRoots = [] {
    std::array<std::uint8_t, 256 + 16> a{};
    for (std::size_t i = 0; i < 256; ++i) a[i] = std::uint8_t(i);
    return a;
}();

class LzwDecoder {
public:
    // `kept`: the pixels go to rows that stay where they are (a DIB's rows of
    // 8-bit pixels), so a later string may be copied from where it was
    // written.
    LzwDecoder(ByteReader& in, int minCodeSize, bool kept) : bits_(in), m_(minCodeSize) {
        copies_ = kept && minCodeSize <= 8;
        clear_ = 1 << m_;
        end_ = clear_ + 1;
        for (int i = 0; i < clear_; ++i) {
            suffix_[std::size_t(i)] = std::uint16_t(i);
            length_[std::size_t(i)] = 1;
            from_[std::size_t(i)] = copies_ ? kRoots.data() + i : nullptr;
        }
        free_ = clear_ + 2;
        reset();
    }

    MessageId error() const { return error_ ? error_ : bits_.error; }

    // The next pixels, up to `n` of them (each cut to `mask`), into `out`;
    // `got` says how many came before the end code or an error.
    Got fill(std::uint8_t* out, std::size_t n, int mask, std::size_t& got) {
        rowEnd_ = out + n;
        std::size_t k = 0;
        while (k < n) {
            if (sp_ > 0) {
                // The rest of a stacked string, its first pixel on top.
                const std::size_t take = std::min(sp_, n - k);
                const std::uint16_t* top = stack_.data() + sp_;
                for (std::size_t j = 0; j < take; ++j) out[k + j] = std::uint8_t(*--top & mask);
                sp_ -= take;
                k += take;
                last_ = nullptr;
                continue;
            }
            std::size_t wrote = 0;
            const Got g = step(out + k, n - k, mask, wrote);
            if (g != Got::Pixel) {
                got = k;
                return g;
            }
            k += wrote;
        }
        got = k;
        return Got::Pixel;
    }

private:
    // Reads one code. Its string goes straight to `out` when the table knows
    // its length and it fits in `room` (then `wrote` is that length), else
    // onto the stack (`wrote` 0). `room` is at least 1.
    Got step(std::uint8_t* out, std::size_t room, int mask, std::size_t& wrote) {
        int code;
        if (!started_) {
            do {
                if (!bits_.read(width_, code)) return Got::Error;
            } while (code == clear_);
            return start(code, out, mask, wrote);
        }
        if (!bits_.read(width_, code)) return Got::Error;
        if (code == clear_) {
            reset();
            do {
                if (!bits_.read(width_, code)) return Got::Error;
            } while (code == clear_);
            return start(code, out, mask, wrote);
        }
        if (code == end_) {
            bits_.skipRest();
            return Got::End;
        }
        const int incoming = code;
        // A code not yet in the table is the previous string and its first
        // pixel again.
        const bool repeat = code >= free_;
        const int named = repeat ? prev_ : code;
        // 0: the string's length is not known (see below).
        const std::size_t base = named < free_ ? length_[std::size_t(named)] : 0;
        const std::size_t len = base != 0 ? base + (repeat ? 1 : 0) : 0;
        const std::uint8_t* const from = repeat ? nullptr : from_[std::size_t(code)];
        if (from && len <= room && (len + 15) / 16 * 16 <= room) {
            // Its pixels are where the string was first written: copied in
            // blocks of 16 (a block may pass the string's end, never the row's).
            // When the string was written just before, a block's bytes past
            // the string's end may lie in that block's own target: each block
            // is read whole before it is stored (a move, not a copy).
            for (std::size_t j = 0; j < len; j += 16) std::memmove(out + j, from + j, 16);
            first_ = out[0];
            wrote = len;
        } else if (len != 0 && len <= room) {
            // A string of fixed length and content (every string on its
            // chain was made from an earlier one): written last pixel first.
            std::uint8_t* d = out + len;
            if (repeat) *--d = std::uint8_t(first_ & mask);
            int c = named;
            while (c >= clear_) {
                *--d = std::uint8_t(suffix_[std::size_t(c)] & mask);
                c = prefix_[std::size_t(c)];
            }
            first_ = suffix_[std::size_t(c)];
            *--d = std::uint8_t(first_ & mask);
            wrote = len;
        } else {
            // Other strings are followed link by link onto the stack, where a
            // loop or an overlong chain is caught.
            std::uint16_t* const stack = stack_.data();
            std::size_t sp = 0;
            if (repeat) {
                stack[sp++] = std::uint16_t(first_);
                code = prev_;
            }
            while (code >= clear_) {
                if (sp >= kStackSize - 1 || prefix_[std::size_t(code)] == code) {
                    error_ = kMsgFmtCannotRead;
                    return Got::Error;
                }
                stack[sp++] = suffix_[std::size_t(code)];
                code = prefix_[std::size_t(code)];
            }
            first_ = suffix_[std::size_t(code)];
            stack[sp++] = std::uint16_t(first_);
            sp_ = sp;
            wrote = 0;
        }
        if (free_ < kMaxCodes) {
            // The new string's length is known when its prefix's is and the
            // prefix was made before it.
            const bool known = prev_ < free_ && length_[std::size_t(prev_)] != 0;
            const std::size_t n = known ? std::size_t(length_[std::size_t(prev_)]) + 1 : 0;
            prefix_[std::size_t(free_)] = std::uint16_t(prev_);
            suffix_[std::size_t(free_)] = std::uint16_t(first_);
            length_[std::size_t(free_)] = std::uint16_t(n);
            // The new string lies in the row where the previous one began
            // when this one follows it there; it is copied from there when
            // its blocks of 16 can be read without passing the row's end.
            from_[std::size_t(free_)] = known && wrote != 0 && last_ && last_ + n - 1 == out &&
                                                last_ + (n + 15) / 16 * 16 <= lastEnd_
                                            ? last_
                                            : nullptr;
            ++free_;
            if (free_ >= limit_ && limit_ < kMaxCodes) {
                limit_ *= 2;
                ++width_;
            }
        }
        prev_ = incoming;
        last_ = copies_ && wrote != 0 ? out : nullptr;
        lastEnd_ = rowEnd_;
        return Got::Pixel;
    }

    Got start(int code, std::uint8_t* out, int mask, std::size_t& wrote) {
        if (code == end_) {
            bits_.skipRest();
            return Got::End;
        }
        started_ = true;
        prev_ = code;
        // A first code beyond the roots names no string yet; it stands for
        // its own (out of range, later bounded) value, as it always has.
        first_ = code < clear_ ? code : 0;
        *out = std::uint8_t(code & mask);
        wrote = 1;
        last_ = copies_ ? out : nullptr;
        lastEnd_ = rowEnd_;
        return Got::Pixel;
    }

    // Empties the table. The roots never change; of the rest only the links
    // are cleared (a damaged file may follow one past the table's end, where
    // it reads 0), as a length or a place is looked at below the free code
    // only.
    void reset() {
        for (int i = clear_ + 2; i < free_; ++i) {
            prefix_[std::size_t(i)] = 0;
            suffix_[std::size_t(i)] = 0;
        }
        width_ = m_ + 1;
        free_ = clear_ + 2;
        limit_ = 2 * clear_;
        started_ = false;
    }

    BitReader bits_;
    int m_, clear_, end_;
    int width_ = 0, free_ = 0, limit_ = 0;
    int prev_ = 0, first_ = 0;
    bool started_ = false;
    MessageId error_ = 0;
    std::size_t sp_ = 0;
    std::array<std::uint16_t, kMaxCodes> prefix_{};
    std::array<std::uint16_t, kMaxCodes> suffix_{};
    std::array<std::uint16_t, kMaxCodes> length_{};  // a string's length; 0: unknown
    std::array<const std::uint8_t*, kMaxCodes> from_{};  // where a string can be copied from
    bool copies_ = false;
    const std::uint8_t* rowEnd_ = nullptr;  // the end of the row being filled
    const std::uint8_t* last_ = nullptr;    // where the last string was written whole, if kept
    const std::uint8_t* lastEnd_ = nullptr; // the end of its row
    std::array<std::uint16_t, kStackSize> stack_{};
};

void packRow(const std::vector<std::uint8_t>& values, std::uint16_t bits, std::span<std::uint8_t> row) {
    const std::size_t n = values.size();
    if (bits == 8) {
        std::copy(values.begin(), values.end(), row.begin());
    } else if (bits == 4) {
        for (std::size_t x = 0; x < n; ++x) {
            if (x & 1) row[x >> 1] |= values[x];
            else row[x >> 1] = std::uint8_t(values[x] << 4);
        }
    } else {
        for (std::size_t x = 0; x < n; ++x) {
            if ((x & 7) == 0) row[x >> 3] = 0;
            if (values[x]) row[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
        }
    }
}

struct ImagePlan {
    std::uint32_t width = 0, height = 0;
    bool interlaced = false;
};

// Decodes the image into the DIB's rows, top row first. An end code before
// the last row leaves the rest of the picture 0.
Result<void> decodeImage(LoadContext& ctx, ByteReader& in, const ImagePlan& plan, int minCodeSize, Dib& dib) {
    const std::uint16_t bits = dib.bitCount();
    const int mask = (1 << bits) - 1;
    LzwDecoder lzw(in, minCodeSize, bits == 8);
    std::vector<std::uint8_t> values(plan.width);
    // The rows of each pass: start and step; a sequential image has one pass.
    static constexpr int kPasses[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    const int passes = plan.interlaced ? 4 : 1;
    std::uint32_t done = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const std::uint32_t startRow = plan.interlaced ? std::uint32_t(kPasses[pass][0]) : 0;
        const std::uint32_t step = plan.interlaced ? std::uint32_t(kPasses[pass][1]) : 1;
        for (std::uint32_t y = startRow; y < plan.height; y += step) {
            // 8-bit pixels go straight into the row; others are packed there.
            std::uint8_t* const to = bits == 8 ? dib.topRow(y).data() : values.data();
            std::size_t got = 0;
            const Got g = lzw.fill(to, plan.width, mask, got);
            if (g == Got::Error) return fail(lzw.error());
            if (g == Got::End) {
                std::fill(to + got, to + plan.width, 0);
                if (bits != 8) packRow(values, bits, dib.topRow(y));
                return {};
            }
            if (bits != 8) packRow(values, bits, dib.topRow(y));
            ++done;
            if (done % 16 == 1 || done == plan.height) ctx.progress(int(done));
        }
    }
    return {};
}

void setGrayRamp(Dib& dib, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        auto v = std::uint8_t(n > 1 ? i * 255 / (n - 1) : 0);
        dib.setColor(i, {v, v, v});
    }
}

std::uint16_t dibBitsFor(int n) { return n <= 1 ? 1 : n <= 4 ? 4 : 8; }

Result<Dib> readGif(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ByteReader in(file);
    auto sig = in.upTo(6);
    if (sig.empty()) return fail(kMsgFmtDamagedCannotLoad);
    if (sig.size() == 6 && std::memcmp(sig.data(), "GIF87a", 6) == 0) ctx.record.version = clampWord(87);
    else if (sig.size() == 6 && std::memcmp(sig.data(), "GIF89a", 6) == 0) ctx.record.version = clampWord(89);
    else return fail(kMsgFmtUnrecognized);

    in.u16le();
    in.u16le();
    const std::uint8_t flags = in.u8();
    in.u8();
    in.u8();
    if (in.exhausted()) return fail(kMsgFmtIncomplete);
    const bool globalTable = flags & 0x80;
    const int s = flags & 7;
    int n = s + 1;
    ctx.describe({.planes = 1, .gray = 0, .compressed = 1, .bits = dibBitsFor(n), .type = kLdiTypeRaster});
    std::array<Rgb, 256> work{};
    if (globalTable) {
        const std::uint32_t entries = 1u << n;
        for (std::uint32_t i = 0; i < entries; ++i) {
            auto e = in.bytes(3);
            if (e.empty()) return fail(kMsgFmtIncomplete);
            work[i] = {e[0], e[1], e[2]};
        }
    }

    while (true) {
        const std::uint8_t intro = in.u8();
        if (in.exhausted()) return fail(kMsgFmtDamagedCannotLoad);
        if (intro == kExtension) {
            in.u8();
            // A sub-block cut short by the end of the file says so (the
            // file is incomplete) rather than failing without a word.
            while (true) {
                const std::uint8_t size = in.u8();
                if (in.exhausted() || !in.skip(size)) return fail(kMsgFmtIncomplete);
                if (size == 0) break;
            }
            continue;
        }
        // A trailer before any image: the file holds no picture.
        if (intro != kImage) return fail(kMsgFmtDamagedCannotLoad);

        in.u16le();
        in.u16le();
        ImagePlan plan;
        plan.width = in.u16le();
        plan.height = in.u16le();
        const std::uint8_t imageFlags = in.u8();
        if (in.exhausted()) return fail(kMsgFmtIncomplete);
        if (plan.width == 0 || plan.height == 0) return fail(kMsgFmtBadHeader);
        plan.interlaced = imageFlags & 0x40;
        const bool localTable = imageFlags & 0x80;
        const int t = imageFlags & 7;
        // The screen's table size decides the depth; an image that brings a
        // larger table of its own (or the only one) is held at that depth.
        if (localTable) n = globalTable ? std::max(n, t + 1) : t + 1;
        const std::uint16_t bits = dibBitsFor(n);
        const std::uint32_t colors = 1u << bits;
        ctx.record.bitsPerPixel = clampWord(bits);

        std::array<Rgb, 256> local{};
        if (localTable) {
            const std::uint32_t entries = 1u << (t + 1);
            for (std::uint32_t i = 0; i < entries; ++i) {
                auto e = in.bytes(3);
                if (e.empty()) return fail(kMsgFmtIncomplete);
                local[i] = {e[0], e[1], e[2]};
            }
        }
        const std::uint8_t minCodeSize = in.u8();
        if (in.exhausted()) return fail(kMsgFmtIncomplete);
        if (minCodeSize < kMinCodeSizeLow || minCodeSize > kMinCodeSizeHigh) return fail(kMsgFmtCannotRead);

        // Codes are at least m + 1 bits wide, one code yields at most 4096
        // pixels, and the strings of k codes hold at most k * k pixels in all;
        // a header that claims more than the data could hold is not believed.
        const std::uint64_t codes = std::uint64_t(in.remaining()) * 8 / (minCodeSize + 1u) + 16;
        const std::uint64_t most = codes > kMaxCodes ? codes * kMaxCodes : codes * codes;
        if (std::uint64_t(plan.width) * plan.height > most) return fail(kMsgFmtIncomplete);

        Result<Dib> made = DIB_CreateForLoad(ctx, plan.width, plan.height, bits, colors);
        if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtOutOfMemory));
        Dib dib = made.take();
        if (localTable) {
            for (std::uint32_t i = 0; i < colors; ++i) dib.setColor(i, local[i]);
        } else if (globalTable) {
            for (std::uint32_t i = 0; i < colors; ++i) dib.setColor(i, work[i]);
        } else {
            // No table anywhere: show the indices as grays.
            setGrayRamp(dib, colors);
        }
        ctx.setSteps(0, int(plan.height));
        HM_TRY(decodeImage(ctx, in, plan, minCodeSize, dib));
        return dib;
    }
}

// The writer's LZW coder: a table of strings (prefix code, pixel), codes
// packed least significant bit first into packets of 254 bytes. A row is
// coded with the coder's state in locals and the bit buffer stored eight
// bytes at a time.
class LzwEncoder {
public:
    LzwEncoder(int minCodeSize, std::vector<std::uint8_t>& out)
        : out_(out), initWidth_(minCodeSize + 1), clear_(1 << minCodeSize), end_(clear_ + 1),
          words_(table()), slots_(words_.words) {
        width_ = initWidth_;
        maxCode_ = (1 << width_) - 1;
        free_ = clear_ + 2;
    }

    ~LzwEncoder() { emptyTable(); }

    LzwEncoder(const LzwEncoder&) = delete;
    LzwEncoder& operator=(const LzwEncoder&) = delete;

    // Codes one row of pixel values (each below 1 << minCodeSize).
    void row(std::span<const std::uint8_t> pixels) {
        const std::size_t n = pixels.size();
        if (n == 0) return;
        rowsFor(pixels);
        room(2 * n + 16);
        std::size_t i = 0;
        if (!started_) {
            emptyTable();
            write(clear_);
            current_ = pixels[0];
            started_ = true;
            i = 1;
        }
        std::uint64_t acc = acc_;
        std::uint32_t bits = bits_, width = std::uint32_t(width_), maxCode = std::uint32_t(maxCode_),
                      free = std::uint32_t(free_), current = std::uint32_t(current_);
        std::uint8_t* o = buf_.data() + len_;
        std::uint16_t* const slots = slots_;
        for (; i < n; ++i) {
            const std::uint32_t p = pixels[i];
            // The pixel's words first, off the chain from one string to the
            // next: only the load of the prefix's word waits for that.
            const std::uint16_t* const words = slots + (std::size_t(p) << kMaxWidth);
            const std::uint32_t code = words[current];
            if (code != 0) {
                current = code;
                continue;
            }
            if (free == std::uint32_t(kMaxCodes)) [[unlikely]] {
                // The table is full: the string's prefix goes out, then the
                // clear code, and the table starts again.
                acc_ = acc;
                bits_ = bits;
                len_ = std::size_t(o - buf_.data());
                width_ = int(width);
                maxCode_ = int(maxCode);
                free_ = int(free);
                write(int(current));
                emptyTable();
                cleared_ = true;
                write(clear_);
                current = p;
                acc = acc_;
                bits = bits_;
                width = std::uint32_t(width_);
                maxCode = std::uint32_t(maxCode_);
                free = std::uint32_t(free_);
                o = buf_.data() + len_;
                continue;
            }
            acc |= std::uint64_t(current) << bits;
            bits += width;
            std::memcpy(o, &acc, 8);
            o += bits >> 3;
            acc >>= bits & ~7u;
            bits &= 7;
            // After a code goes out the width grows once the next free code
            // no longer fits.
            if (free > maxCode) [[unlikely]] {
                ++width;
                maxCode = width == std::uint32_t(kMaxWidth) ? std::uint32_t(kMaxCodes) : (1u << width) - 1;
            }
            const std::uint32_t at = p << kMaxWidth | current;
            slots[at] = std::uint16_t(free);
            used_[free++] = at;
            current = p;
        }
        acc_ = acc;
        bits_ = bits;
        width_ = int(width);
        maxCode_ = int(maxCode);
        free_ = int(free);
        current_ = int(current);
        len_ = std::size_t(o - buf_.data());
        packets(false);
    }

    void finish() {
        room(16);
        write(current_);
        write(end_);
        while (bits_ > 0) {
            buf_[len_++] = std::uint8_t(acc_);
            acc_ >>= 8;
            bits_ = bits_ > 8 ? bits_ - 8 : 0;
        }
        packets(true);
    }

private:
    // A thread's table: its words start at 0 and are left at 0. The table is
    // on small pages, each written (so given its own zeroed page) the first
    // time a row of it is needed, before any word of it is read: pages
    // faulted in by a read would share the zero page and be replaced at the
    // first write, and every such replacement flushes the TLB of every core
    // running one of the process's threads. A huge page would spare the TLB
    // misses, but each thread's first fault of one (2 MB cleared at once, as
    // many threads starting together) costs more than a batch of small files
    // gains from it. The rows are those of the pixel values up to the
    // highest one coded so far: palettes are mostly used from index 0 up, so
    // a thread only ever touches the rows its images use.
    struct Words {
        std::uint16_t* words = nullptr;
        std::uint32_t rows = 0;  // rows written so far, from pixel value 0 up
    };
    // The tables of threads that have ended, for the threads that start
    // next: unmapping one would take the address-space lock the other
    // threads' page faults wait for. There are never more than the most
    // threads that ran at once; the process's end returns them. Their pages
    // go back as each thread ends (a thread coding 8-bit images holds 2 MB
    // of them): given back by the ending threads side by side, they are not
    // left for the process's end to free one after another, which took 8 ms
    // after a batch of 15 threads.
    struct Spares {
        std::mutex m;
        std::vector<Words> tables;
    };
    static Spares& spares() {
        static Spares* const s = new Spares;  // threads may end after the statics are gone
        return *s;
    }
    struct Held {
        Words w;
        Held() {
            Spares& s = spares();
            {
                std::lock_guard<std::mutex> lock(s.m);
                if (!s.tables.empty()) {
                    w = s.tables.back();
                    s.tables.pop_back();
                    return;
                }
            }
            void* m = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m == MAP_FAILED) throw std::bad_alloc();
            w.words = static_cast<std::uint16_t*>(m);
        }
        ~Held() {
            if (w.rows) {
                const std::size_t used = (std::size_t(w.rows) << kMaxWidth) * sizeof(std::uint16_t);
                const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
                // Pages given back read as zeros, as a row not yet made must.
                if (madvise(w.words, (used + page - 1) / page * page, MADV_DONTNEED) == 0) w.rows = 0;
            }
            Spares& s = spares();
            std::lock_guard<std::mutex> lock(s.m);
            try {
                s.tables.push_back(w);
            } catch (const std::bad_alloc&) {
                munmap(w.words, kTableBytes);
            }
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
    };
    static Words& table() {
        thread_local Held table;
        return table.w;
    }

    // Makes the rows of the pixel values up to the row's highest ready. The
    // highest is found sixteen pixels a step (a loop of bytes would cost a
    // tenth of the coding).
    void rowsFor(std::span<const std::uint8_t> pixels) {
        using Lanes = std::uint8_t __attribute__((vector_size(16)));
        Lanes most{};
        std::size_t i = 0;
        for (; i + sizeof(Lanes) <= pixels.size(); i += sizeof(Lanes)) {
            Lanes v;
            std::memcpy(&v, pixels.data() + i, sizeof v);
            most = most > v ? most : v;
        }
        std::uint8_t top = 0;
        for (std::size_t k = 0; k < sizeof(Lanes); ++k) top = std::max(top, most[k]);
        for (; i < pixels.size(); ++i) top = std::max(top, pixels[i]);
        if (top < words_.rows) return;
        const std::size_t from = std::size_t(words_.rows) << kMaxWidth, to = std::size_t(top + 1) << kMaxWidth;
        std::memset(words_.words + from, 0, (to - from) * sizeof(std::uint16_t));
        words_.rows = top + 1u;
    }

    void emptyTable() {
        for (int c = clear_ + 2; c < free_; ++c) slots_[used_[std::size_t(c)]] = 0;
        free_ = clear_ + 2;
    }

    void room(std::size_t more) {
        if (buf_.size() < len_ + more + 8) buf_.resize(len_ + more + 8);
    }

    // One code at the current width, then the width for the next one.
    void write(int code) {
        acc_ |= std::uint64_t(code) << bits_;
        bits_ += std::uint32_t(width_);
        while (bits_ >= 8) {
            buf_[len_++] = std::uint8_t(acc_);
            acc_ >>= 8;
            bits_ -= 8;
        }
        if (cleared_) {
            width_ = initWidth_;
            maxCode_ = (1 << width_) - 1;
            cleared_ = false;
        } else if (free_ > maxCode_) {
            ++width_;
            maxCode_ = width_ == kMaxWidth ? kMaxCodes : (1 << width_) - 1;
        }
    }

    // Moves whole packets (and at the end the last, shorter one) to the output.
    void packets(bool last) {
        std::size_t at = 0;
        while (len_ - at >= kPacketSize || (last && len_ > at)) {
            const std::size_t k = std::min(kPacketSize, len_ - at);
            out_.push_back(std::uint8_t(k));
            out_.insert(out_.end(), buf_.begin() + std::ptrdiff_t(at), buf_.begin() + std::ptrdiff_t(at + k));
            at += k;
        }
        std::memmove(buf_.data(), buf_.data() + at, len_ - at);
        len_ -= at;
    }

    std::vector<std::uint8_t>& out_;
    const int initWidth_, clear_, end_;
    Words& words_;
    std::uint16_t* const slots_;  // (pixel << 12 | prefix) -> code
    int width_ = 0, maxCode_ = 0, free_ = 0;
    int current_ = 0;
    bool cleared_ = false, started_ = false;
    std::uint64_t acc_ = 0;
    std::uint32_t bits_ = 0;
    std::vector<std::uint8_t> buf_;
    std::size_t len_ = 0;
    std::array<std::uint32_t, kMaxCodes> used_{};  // code -> its word in slots_
};

std::uint8_t pixelAt(std::span<const std::uint8_t> row, std::uint32_t x, std::uint16_t bits) {
    if (bits == 8) return row[x];
    if (bits == 4) return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

}  // namespace

Result<Dib> GIF_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    Result<Dib> r = readGif(file, ctx);
    if (!r) return withFormatName(r.failure(), "GIF");
    return r;
}

Result<void> GIF_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    if (!DIB_Validate(dib.span())) {
        return fail(kMsgIllegalImage);
    }
    const std::uint16_t depth = dib.bitCount();
    if (depth == 24) {
        return fail(kMsgGifCannotSave24Bit);
    }
    const std::uint32_t width = dib.width(), height = dib.height();
    if (width > 0xFFFF || height > 0xFFFF) {
        return fail(kMsgIllegalImage);
    }
    const std::uint32_t entries = 1u << depth;
    const std::uint32_t have = std::min(entries, dib.numColors());

    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    ByteWriter head;
    head.text("GIF87a");
    head.u16le(std::uint16_t(width));
    head.u16le(std::uint16_t(height));
    head.u8(std::uint8_t(0x80 | ((depth - 1) << 4) | (depth - 1)));
    head.u8(0);
    head.u8(0);
    if (!out.write(head.buffer())) {
        return fail(kMsgFmtCannotWriteHeader);
    }
    ByteWriter table;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const Rgb c = i < have ? dib.color(i) : Rgb{};
        table.u8(c.r);
        table.u8(c.g);
        table.u8(c.b);
    }
    if (!out.write(table.buffer())) {
        return fail(kMsgFmtCannotWritePalette);
    }

    const int minCodeSize = std::max<int>(depth, 2);
    std::vector<std::uint8_t> data;
    ByteWriter image;
    image.u8(kImage);
    image.u16le(0);
    image.u16le(0);
    image.u16le(std::uint16_t(width));
    image.u16le(std::uint16_t(height));
    image.u8(0);
    image.u8(std::uint8_t(minCodeSize));
    data = image.buffer();

    LzwEncoder lzw(minCodeSize, data);
    std::vector<std::uint8_t> values(depth == 8 ? 0 : width);
    bool ok = true;
    for (std::uint32_t y = 0; y < height && ok; ++y) {
        std::span<const std::uint8_t> row = dib.topRow(y);
        if (depth == 8) {
            lzw.row(row.first(width));
        } else {
            for (std::uint32_t x = 0; x < width; ++x) values[x] = pixelAt(row, x, depth);
            lzw.row(values);
        }
        if (data.size() >= (1u << 16)) {
            ok = out.write(data.data(), data.size());
            data.clear();
        }
    }
    lzw.finish();
    data.push_back(0);
    data.push_back(kTrailer);
    if (!ok || !out.write(data.data(), data.size()) || !out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

}  // namespace hm
