#include "codecs/tiff_lzw.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/bytes.h"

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

namespace {

// The decoder's table. A string is found in the strip's output where it was
// first made: each code the table gains is the string decoded before it and
// the first byte of the one decoded after it, which lie side by side in the
// output. So an entry is where that earlier string starts and its length,
// and decoding a code is a copy from earlier in the same output. The single
// bytes are copied the same way, from the 256 bytes 0 to 255 the decoder puts
// just before the output.
struct Entry {
    std::uint32_t at;  // from the start of those 256 bytes
    std::uint32_t len;
};

// libtiff counts this many table entries before it stops taking codes: the
// 4,096 a 12-bit code can name and room for writers that go on past a full
// table without a clear code (the entries past 4,096 are never named).
constexpr std::uint32_t kLibraryEntries = kMaxCodes - 1 + 1024;

}  // namespace

bool TIF_LzwDecodeStrip(std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t n) {
    const std::uint8_t* const src = in.data();
    const std::size_t size = in.size();
    if (n == 0) return true;
    // The bit order of the oldest writers; libtiff has its own reader for it.
    if (size >= 2 && src[0] == 0 && (src[1] & 1)) return false;
    if (n > std::numeric_limits<std::uint32_t>::max() - 2 * kMaxCodes) return false;
    std::uint8_t* const base = out - kLzwDecodeLead;
    Entry table[kLibraryEntries + 1];
    for (std::uint32_t c = 0; c < 256; ++c) {
        base[c] = std::uint8_t(c);
        table[c] = Entry{c, 1};
    }
    const std::uint32_t end = std::uint32_t(n + kLzwDecodeLead);
    std::uint32_t p = kLzwDecodeLead;

    const std::uint64_t totalBits = std::uint64_t(size) * 8;
    std::uint64_t bitPos = 0;
    std::uint32_t width = kMinWidth;
    // The next free entry; the width grows when it passes `last`, one code
    // early. A code may name any entry up to `limit`: the free one too (the
    // string about to be made), none before the first clear code, and none
    // once libtiff's count of entries is full.
    std::uint32_t free = kFirst, last = (1u << kMinWidth) - 2;
    std::int32_t limit = -1;
    std::uint32_t prevAt = 0, prevLen = 0;  // the string decoded last

    const auto next = [&](std::uint32_t& code) {
        if (bitPos + width > totalBits) [[unlikely]]
            return false;  // the data ends inside the code
        const std::size_t byte = std::size_t(bitPos >> 3);
        std::uint64_t w;
        if (byte + 8 <= size) [[likely]] {
            w = loadU64be(src + byte);
        } else {
            w = 0;
            for (std::size_t i = byte; i < size; ++i) w |= std::uint64_t(src[i]) << (56 - 8 * (i - byte));
        }
        code = std::uint32_t((w << (bitPos & 7)) >> (64 - width));
        bitPos += width;
        return true;
    };

    for (;;) {
        std::uint32_t code;
        if (!next(code)) return false;
        if (code - kClear < 2) [[unlikely]] {
            if (code == kEnd) return false;  // the codes end before the rows do
            free = kFirst;
            width = kMinWidth;
            last = (1u << kMinWidth) - 2;
            limit = std::int32_t(free);
            do {
                if (!next(code)) return false;
            } while (code == kClear);
            if (code >= kEnd) return false;
            base[p] = std::uint8_t(code);
            prevAt = p;
            prevLen = 1;
            if (++p == end) return true;
            continue;
        }
        if (std::int32_t(code) > limit) [[unlikely]]
            return false;  // a code the table does not hold yet
        // The entry this code adds: the last string and the first byte of
        // this one. Named by the code itself, it is this string.
        table[free] = Entry{prevAt, prevLen + 1};
        const Entry e = table[code];
        const std::uint8_t* const s = base + e.at;
        std::uint8_t* const d = base + p;
        if (e.len > end - p) [[unlikely]] {
            std::memcpy(d, s, end - p);  // the source ends before the destination
            return true;
        }
        // A copy 8 bytes at a time: every byte it keeps but the last was
        // written before the copy started, and the bytes it writes past the
        // string are overwritten by the next one. The last byte is the
        // string's first when the code names the string being made (whose
        // source runs into the destination).
        const std::uint8_t tail = s[std::uint32_t(code) == free ? 0 : e.len - 1];
        for (std::uint32_t i = 0; i < e.len; i += 8) {
            std::uint64_t block;  // loaded whole before it is stored: the two may overlap
            std::memcpy(&block, s + i, 8);
            std::memcpy(d + i, &block, 8);
        }
        d[e.len - 1] = tail;
        prevAt = p;
        prevLen = e.len;
        p += e.len;
        if (++free > last) [[unlikely]] {
            if (width < 12) ++width;
            last = (1u << width) - 2;
        }
        // libtiff takes only a clear code or the end once its count is full.
        limit = free >= kLibraryEntries ? -1 : std::int32_t(free);
        if (p == end) return true;
    }
}

}  // namespace hm
