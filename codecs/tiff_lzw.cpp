#include "codecs/tiff_lzw.h"

#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace hm {

namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEnd = 257;
constexpr std::uint32_t kFirst = 258;
constexpr std::uint32_t kMinWidth = 9;
constexpr std::uint32_t kMaxCodes = 4096;
// The table is emptied once this code is handed out: the last string a
// reader adds (one behind the writer) still gets a 12-bit code.
constexpr std::uint32_t kFull = kMaxCodes - 2;
// Every this many input bytes since the last check the compression ratio is
// compared with the one found then; when it has not improved the table is
// emptied.
constexpr std::int64_t kCheckGap = 10000;

// The string table: one 16-bit word per (byte, prefix code) pair holds the
// code of that string, or 0 when the table does not hold it (no string gets a
// code below the first free one). The words of one byte lie side by side, so
// strings made close together share cache lines. The words are kept per
// thread and are all 0 between strips: emptying the table clears only the
// words its strings used.
constexpr std::size_t kTableWords = std::size_t(256) * kMaxCodes;

std::uint16_t* table() {
    struct Words {
        std::uint16_t* words;
        Words() {
            constexpr std::size_t bytes = kTableWords * sizeof(std::uint16_t);
            words = static_cast<std::uint16_t*>(std::aligned_alloc(bytes, bytes));
            if (!words) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            madvise(words, bytes, MADV_HUGEPAGE);  // one huge page rather than 512 small ones
#endif
            std::memset(words, 0, bytes);
        }
        ~Words() { std::free(words); }
        Words(const Words&) = delete;
        Words& operator=(const Words&) = delete;
    };
    thread_local Words t;
    return t.words;
}

// Codes packed most significant bit first; whole 32-bit words go out as they
// fill. `bits` low bits of `acc` are pending (the bits above them are stale).
struct BitSink {
    std::uint8_t* o;
    std::uint64_t acc = 0;
    std::uint32_t bits = 0;

    void put(std::uint32_t code, std::uint32_t width) {
        acc = acc << width | code;
        bits += width;
        if (bits >= 32) {
            bits -= 32;
            const std::uint32_t w = std::uint32_t(acc >> bits);
            o[0] = std::uint8_t(w >> 24);
            o[1] = std::uint8_t(w >> 16);
            o[2] = std::uint8_t(w >> 8);
            o[3] = std::uint8_t(w);
            o += 4;
        }
    }

    // The last bits, the final byte padded with zeros.
    void flush() {
        while (bits >= 8) {
            bits -= 8;
            *o++ = std::uint8_t(acc >> bits);
        }
        if (bits > 0) *o++ = std::uint8_t(acc << (8 - bits));
        bits = 0;
    }
};

// The compression ratio so far as a fixed-point number with 8 fraction bits
// (input bytes over output bits), computed as libtiff computes it.
std::int64_t ratio(std::int64_t in, std::int64_t outBits) {
    if (in > 0x007fffff) {
        const std::int64_t r = outBits >> 8;
        return r == 0 ? 0x7fffffff : in / r;
    }
    return (in << 8) / outBits;
}

}  // namespace

std::size_t TIF_LzwBound(std::size_t n) {
    // At most one code a byte, a clear code per 3,836 codes (a full table) and
    // per 10,000 bytes (a ratio check), the first clear, a last clear and the
    // end code: 12 bits each at most.
    return n + n / 2 + n / 1024 + 8;
}

std::size_t TIF_LzwEncodeStrip(std::span<const std::uint8_t> strip, std::uint8_t* out) {
    BitSink sink{out};
    const std::size_t n = strip.size();
    std::uint32_t width = kMinWidth, maxCode = (1u << kMinWidth) - 1;
    if (n > 0) {
        std::uint16_t* const words = table();
        std::uint32_t used[kMaxCodes];  // code -> its word in the table
        std::uint32_t free = kFirst;
        std::int64_t outBits = 0, best = 0, checkpoint = kCheckGap;
        std::size_t base = 0;  // where the input count restarted
        const std::uint8_t* const p = strip.data();
        const auto empty = [&] {
            for (std::uint32_t c = kFirst; c < free; ++c) words[used[c]] = 0;
            free = kFirst;
        };
        sink.put(kClear, width);
        outBits += width;
        std::uint32_t ent = p[0];
        for (std::size_t i = 1; i < n; ++i) {
            const std::uint32_t c = p[i];
            const std::uint32_t at = c << 12 | ent;
            const std::uint32_t code = words[at];
            if (code != 0) {
                ent = code;
                continue;
            }
            sink.put(ent, width);
            outBits += width;
            ent = c;
            words[at] = std::uint16_t(free);
            used[free++] = at;
            bool restart = false;
            if (free == kFull) [[unlikely]] {
                restart = true;
            } else if (free > maxCode) [[unlikely]] {
                ++width;
                maxCode = (1u << width) - 1;
            } else if (std::int64_t(i + 1 - base) >= checkpoint) [[unlikely]] {
                // The next check is due this gap after this one, counted on
                // the input count of now even when the count restarts here.
                const std::int64_t in = std::int64_t(i + 1 - base);
                checkpoint = in + kCheckGap;
                const std::int64_t r = ratio(in, outBits);
                if (r <= best) restart = true;
                else best = r;
            }
            if (restart) {
                empty();
                best = 0;
                base = i + 1;
                sink.put(kClear, width);
                outBits = width;
                width = kMinWidth;
                maxCode = (1u << kMinWidth) - 1;
            }
        }
        // The last string, then the width the reader has reached after it.
        sink.put(ent, width);
        if (++free == kFull) {
            sink.put(kClear, width);
            width = kMinWidth;
        } else if (free > maxCode) {
            ++width;
        }
        free = std::uint32_t(free - 1);
        empty();
    }
    sink.put(kEnd, width);
    sink.flush();
    return std::size_t(sink.o - out);
}

}  // namespace hm
