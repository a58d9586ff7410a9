// Group 4 coding of bilevel TIFF strips (compression 4): every row coded in
// two dimensions against the row above, the first against an imaginary white
// row, the strip ended by two EOLs and padded with zero bits to a byte, bits
// first to last in each byte. The mode of each step is the standard choice
// (pass when the reference row's second change lies left of the next change,
// vertical within three pixels, horizontal otherwise) made the way libtiff's
// coder makes it, so the bytes are those libtiff writes for the same rows and
// a file saved through either is the same file. Clear bits are white runs,
// set bits black, whatever the photometric interpretation says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hm {

class FaxG4Encoder {
public:
    explicit FaxG4Encoder(std::uint32_t width);

    // Codes the next row: (width + 7) / 8 bytes, the bits past the width
    // ignored.
    void addRow(const std::uint8_t* bits);

    // The whole bytes coded since the last take, which the caller writes out
    // before the next row: a large image's strip goes out in pieces.
    std::size_t pending() const { return at_; }
    std::span<std::uint8_t> take();

    // Ends the strip and returns its bytes not yet taken (valid until the
    // encoder goes).
    std::span<std::uint8_t> finish();

private:
    void reserveRow();
    void put(std::uint32_t code, unsigned len);

    std::uint32_t width_;
    std::size_t rowBytes_;
    std::vector<std::uint8_t> cur_, ref_;  // rows with room for whole-word reads
    std::vector<std::uint8_t> out_;
    std::size_t at_ = 0;    // bytes of out_ written
    std::uint64_t acc_ = 0;  // `have_` bits not yet stored, at the bottom
    unsigned have_ = 0;
};

}  // namespace hm
