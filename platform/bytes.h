// Checked readers and writers over byte spans. Every read says when the data
// ran out instead of reading past it, and endianness is explicit at each read.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace hm {

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t position() const { return pos_; }
    std::size_t size() const { return data_.size(); }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool exhausted() const { return failed_; }  // a read ran out of data
    bool atEnd() const { return pos_ >= data_.size(); }

    // Moves to an absolute offset; false (and exhausted) past the end.
    bool seek(std::size_t offset) {
        if (offset > data_.size()) {
            failed_ = true;
            pos_ = data_.size();
            return false;
        }
        pos_ = offset;
        return true;
    }
    bool skip(std::size_t n) {
        if (n > remaining()) {
            failed_ = true;
            pos_ = data_.size();
            return false;
        }
        pos_ += n;
        return true;
    }
    bool has(std::size_t n) const { return n <= remaining(); }

    std::uint8_t u8() {
        if (!has(1)) return underrun(0);
        return data_[pos_++];
    }
    std::uint16_t u16le() {
        if (!has(2)) return underrun(2);
        std::uint16_t v = std::uint16_t(data_[pos_] | data_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    std::uint16_t u16be() {
        if (!has(2)) return underrun(2);
        std::uint16_t v = std::uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::uint32_t u32le() {
        if (!has(4)) return underrun(4);
        std::uint32_t v = std::uint32_t(data_[pos_]) | std::uint32_t(data_[pos_ + 1]) << 8 |
                          std::uint32_t(data_[pos_ + 2]) << 16 | std::uint32_t(data_[pos_ + 3]) << 24;
        pos_ += 4;
        return v;
    }
    std::uint32_t u32be() {
        if (!has(4)) return underrun(4);
        std::uint32_t v = std::uint32_t(data_[pos_]) << 24 | std::uint32_t(data_[pos_ + 1]) << 16 |
                          std::uint32_t(data_[pos_ + 2]) << 8 | std::uint32_t(data_[pos_ + 3]);
        pos_ += 4;
        return v;
    }
    std::int16_t i16le() { return std::int16_t(u16le()); }
    std::int16_t i16be() { return std::int16_t(u16be()); }
    std::int32_t i32le() { return std::int32_t(u32le()); }
    std::int32_t i32be() { return std::int32_t(u32be()); }

    // The next n bytes, or an empty span (and exhausted) when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t n) {
        if (!has(n)) {
            failed_ = true;
            pos_ = data_.size();
            return {};
        }
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    // Up to n bytes: what is left when fewer remain (not a failure).
    std::span<const std::uint8_t> upTo(std::size_t n) {
        std::size_t k = n < remaining() ? n : remaining();
        auto s = data_.subspan(pos_, k);
        pos_ += k;
        return s;
    }
    std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }
    std::span<const std::uint8_t> data() const { return data_; }

private:
    std::uint8_t underrun(std::size_t) {
        failed_ = true;
        pos_ = data_.size();
        return 0;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// Growable output buffer with explicit endianness.
class ByteWriter {
public:
    void u8(std::uint8_t v) { buf_.push_back(v); }
    void u16le(std::uint16_t v) {
        buf_.push_back(std::uint8_t(v));
        buf_.push_back(std::uint8_t(v >> 8));
    }
    void u16be(std::uint16_t v) {
        buf_.push_back(std::uint8_t(v >> 8));
        buf_.push_back(std::uint8_t(v));
    }
    void u32le(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) buf_.push_back(std::uint8_t(v >> (8 * i)));
    }
    void u32be(std::uint32_t v) {
        for (int i = 3; i >= 0; --i) buf_.push_back(std::uint8_t(v >> (8 * i)));
    }
    void bytes(std::span<const std::uint8_t> s) { buf_.insert(buf_.end(), s.begin(), s.end()); }
    void text(const std::string& s) {
        const std::size_t at = buf_.size();
        buf_.resize(at + s.size());
        if (!s.empty()) std::memcpy(buf_.data() + at, s.data(), s.size());
    }
    void fill(std::uint8_t v, std::size_t n) { buf_.insert(buf_.end(), n, v); }
    std::size_t size() const { return buf_.size(); }
    std::vector<std::uint8_t>& buffer() { return buf_; }
    const std::vector<std::uint8_t>& buffer() const { return buf_; }
    void clear() { buf_.clear(); }

private:
    std::vector<std::uint8_t> buf_;
};

// Little- and big-endian stores and loads into raw memory the caller owns.
inline void storeU16le(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void storeU32le(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
inline std::uint16_t loadU16le(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t loadU32le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Eight bytes as one big-endian word, as the bit readers and writers of the
// coders take them (the first byte's first bit is the word's top bit).
inline std::uint64_t loadU64be(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
}
inline void storeU64be(std::uint8_t* p, std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    std::memcpy(p, &w, 8);
}

// Each byte with its bits in the other order (the least significant first).
inline constexpr std::array<std::uint8_t, 256> kBitReversed = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
        t[i] = std::uint8_t(r);
    }
    return t;
}();

// Checked 64-bit arithmetic for sizes taken from files.
inline bool mulOverflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return __builtin_mul_overflow(a, b, &out);
}
inline bool addOverflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return __builtin_add_overflow(a, b, &out);
}

}  // namespace hm
