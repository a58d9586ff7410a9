// Builds small metafiles record by record for the metafile and clipboard
// tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace hm::test {

class MetafileBuilder {
public:
    // Appends a record of `function` with the given parameter words.
    MetafileBuilder& add(std::uint16_t function, std::initializer_list<int> words) {
        return add(function, std::vector<int>(words));
    }
    MetafileBuilder& add(std::uint16_t function, const std::vector<int>& words) {
        ByteWriter w;
        w.u32le(std::uint32_t(3 + words.size()));
        w.u16le(function);
        for (int v : words) w.u16le(std::uint16_t(v));
        records_.bytes(w.buffer());
        ++count_;
        return *this;
    }
    // A record with raw parameter bytes (padded to a whole word).
    MetafileBuilder& addRaw(std::uint16_t function, std::vector<std::uint8_t> params) {
        if (params.size() & 1) params.push_back(0);
        ByteWriter w;
        w.u32le(std::uint32_t(3 + params.size() / 2));
        w.u16le(function);
        w.bytes(params);
        records_.bytes(w.buffer());
        ++count_;
        return *this;
    }
    MetafileBuilder& brush(std::uint8_t r, std::uint8_t g, std::uint8_t b, int style = 0) {
        return add(0x02FC, {style, r | g << 8, b, 0});
    }
    int count() const { return count_; }

    // Header, records and the end record.
    std::vector<std::uint8_t> metafile(std::uint16_t type = 1) const {
        ByteWriter body;
        body.bytes(records_.buffer());
        body.u32le(3);
        body.u16le(0);
        ByteWriter w;
        w.u16le(type);
        w.u16le(9);
        w.u16le(0x300);
        w.u32le(std::uint32_t((18 + body.size()) / 2));
        w.u16le(16);
        w.u32le(64);
        w.u16le(0);
        w.bytes(body.buffer());
        return w.buffer();
    }
    // The placeable form: a 22-byte header before the metafile.
    std::vector<std::uint8_t> placeable(int left, int top, int right, int bottom, int unitsPerInch) const {
        ByteWriter w;
        w.u32le(0x9AC6CDD7);
        w.u16le(0);
        w.u16le(std::uint16_t(left));
        w.u16le(std::uint16_t(top));
        w.u16le(std::uint16_t(right));
        w.u16le(std::uint16_t(bottom));
        w.u16le(std::uint16_t(unitsPerInch));
        w.u32le(0);
        w.u16le(0);
        w.bytes(metafile());
        return w.buffer();
    }

private:
    ByteWriter records_;
    int count_ = 0;
};

}  // namespace hm::test
