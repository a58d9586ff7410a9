// The CCITT codings of bilevel TIFF strips, decoded by the program itself:
// modified Huffman rows (compression 2, each row starting on a byte), Group 3
// rows after an EOL, one- or two-dimensional (compression 3), and Group 4
// rows (compression 4). Runs are kept in the layout libtiff's fax decoder
// keeps (white and black alternating, a zero-length white run when a row
// starts black, an imaginary change after each row for the next row's
// reference), so a clean strip gives the bits libtiff gives: white runs
// clear, black runs set, whatever the photometric interpretation says.
//
// The decoder only takes strips it can vouch for. Anything libtiff would
// warn about, repair or read differently (a bad code word, a row too long or
// short, an EOL inside a row, a missing EOL, data running out, a reference
// change it would look up past the runs of the row above) makes it give the
// strip up, and the caller reads that strip through libtiff as before, with
// libtiff's messages and repairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

typedef struct tiff TIFF;

namespace hm {

enum class FaxCoding : std::uint8_t {
    ModifiedHuffman,  // compression 2: 1D rows, no EOLs, each row byte aligned
    Group3,           // compression 3: an EOL before every row
    Group4,           // compression 4: 2D rows against the row above
};

class FaxDecoder {
public:
    // Rows of `width` pixels; `twoD` for Group 3 files whose options allow
    // 2D rows (each row then says which it is).
    FaxDecoder(std::uint32_t width, FaxCoding coding, bool twoD);

    // Decodes the `rows` rows of one strip, `data` in the file's byte order
    // (`lsbFirst` for FillOrder 2), into 1-bit rows: row r at `first + r *
    // step`, (width + 7) / 8 bytes of it written, the bits past the width
    // cleared. False when the strip is not one it vouches for; rows it wrote
    // by then are to be written again by whoever reads the strip instead.
    bool decodeStrip(std::span<const std::uint8_t> data, bool lsbFirst, std::uint32_t rows, std::uint8_t* first,
                     std::ptrdiff_t step);

    // The most runs a row may hold here (one less than libtiff keeps room
    // for, so the imaginary change after a row always fits).
    std::size_t runCapacity() const { return cap_; }

private:
    std::uint32_t width_;
    FaxCoding coding_;
    bool twoD_;
    std::size_t cap_;
    std::vector<std::uint32_t> a_, b_;   // this row's runs and the reference row's
    std::vector<std::uint8_t> padded_;   // the strip with room for whole-word reads
    std::vector<std::uint8_t> line_;     // one row being filled, with room for whole-word stores
};

// The strips of the open file's first directory (1-bit, one sample, in
// strips, CCITT coded) that the program decodes itself, written into the
// DIB's rows (bottom-up, `stride` bytes apart, from `bits`). Returns one
// flag a row, set where the row was written; empty when the image is left to
// libtiff altogether (another coding, uncompressed mode allowed, a layout or
// size libtiff would refuse before decoding).
std::vector<std::uint8_t> TIF_FaxDecodeStrips(TIFF* tif, std::span<const std::uint8_t> file, std::uint8_t* bits,
                                              std::size_t stride, std::uint32_t width, std::uint32_t height);

}  // namespace hm
