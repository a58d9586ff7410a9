/*
 * Converts between the printer's planar files and DIBs. Reader and writer walk the data in the
 * same nesting of plane, column and row, so each file record becomes one image column in a single
 * color channel. Reading produces a 24-bit DIB; writing looks up palette colors for shallower
 * images and crops or pads to the fixed square.
 */
#include "codecs/cvp.h"

#include <algorithm>
#include <array>
#include <vector>

#include "codecs/codec.h"
#include "platform/bytes.h"
#include "platform/message.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace hm {

namespace {

// The printer's picture is always this square; each plane holds one record
// of kCvpSide bytes per column, top pixel first.
constexpr std::uint32_t kCvpSide = 512;
constexpr int kCvpPlanes = 3;
constexpr std::uint8_t kCvpPaper = 255;

Result<Dib> readPlanes(LoadContext& ctx, ByteReader& in) {
    Result<Dib> made = DIB_CreateForLoad(ctx, kCvpSide, kCvpSide, 24, 0);
    if (!made) return fail(LDI_CreateFailure(made.error(), kMsgFmtNoMemory));
    Dib dib = made.take();
    for (int p = 0; p < kCvpPlanes; ++p) {
        // A DIB pixel is stored blue, green, red, so plane 0 goes to byte 2 and plane 2 to byte 0.
        const std::size_t byteInPixel = std::size_t(2 - p);  // red plane first
        for (std::uint32_t c = 0; c < kCvpSide; ++c) {
            std::span<const std::uint8_t> record = in.bytes(kCvpSide);
            // Tested before the record is indexed. A file with fewer than 3*512*512 = 786,432
            // bytes fails as a whole, and bytes past that are not looked at.
            if (in.exhausted()) return fail(kMsgFmtIncomplete);
            for (std::uint32_t r = 0; r < kCvpSide; ++r) dib.topRow(r)[3 * std::size_t(c) + byteInPixel] = record[r];
            // Reports at columns 1, 33, 65 and so on, and at the last column. Column 33 of plane 1
            // gives step 512+34 = 546; the final report is 1536, the end of the range set by
            // CVP_Read.
            if (c % 32 == 1 || c + 1 == kCvpSide) ctx.progress(int(p * kCvpSide + c + 1));
        }
    }
    return dib;
}

}  // namespace

Result<Dib> CVP_Read(std::span<const std::uint8_t> file, LoadContext& ctx) {
    ctx.setSteps(0, int(kCvpPlanes * kCvpSide));
    ctx.record.planes = clampWord(kCvpPlanes);
    ctx.record.gray = clampWord(0);
    ctx.record.compressed = clampWord(0);
    ctx.record.bitsPerPixel = clampWord(8);
    ctx.record.type = clampWord(kLdiTypeRaster);
    ctx.record.version = clampWord(1);
    ctx.record.creator = STR_Load(kMsgCreatorKodak);
    ByteReader in(file);
    return readPlanes(ctx, in);
}

Result<void> CVP_Write(const std::string& path, const Dib& dib, const SaveOptions&) {
    if (!DIB_Validate(dib.span())) {
        return fail(kMsgCannotWriteFile);
    }
    const std::uint32_t columns = std::min(dib.width(), kCvpSide);
    const std::uint32_t rows = std::min(dib.height(), kCvpSide);
    const std::uint16_t bits = dib.bitCount();
    // Pixel values past a short table are black.
    std::array<Rgb, 256> table{};
    for (std::uint32_t i = 0; bits <= 8 && i < std::min<std::uint32_t>(dib.numColors(), 256); ++i)
        table[i] = dib.color(i);
    auto channel = [&](std::span<const std::uint8_t> row, std::uint32_t x, int p) -> std::uint8_t {
        if (bits == 24) return row[3 * std::size_t(x) + std::size_t(2 - p)];
        std::uint32_t i;
        // At 4 bits the even pixel is the high half of the byte: x = 5 reads the low half of byte
        // 2. At 1 bit the leftmost pixel is the highest bit.
        if (bits == 8) i = row[x];
        else if (bits == 4) i = (row[x >> 1] >> (x & 1 ? 0 : 4)) & 0x0F;
        else i = (row[x >> 3] >> (7 - (x & 7))) & 1;
        const Rgb c = table[i];
        return p == 0 ? c.r : p == 1 ? c.g : c.b;
    };

    OutputFile out;
    if (!out.open(path)) {
        return out.failure(kMsgCannotOpenOutput);
    }
    // One buffer serves all columns. Only its first `rows` bytes are overwritten, so the rest
    // stays white and pads a short image at the bottom.
    std::vector<std::uint8_t> record(kCvpSide, kCvpPaper);
    bool ok = true;
    for (int p = 0; ok && p < kCvpPlanes; ++p) {
        for (std::uint32_t c = 0; ok && c < columns; ++c) {
            for (std::uint32_t r = 0; r < rows; ++r) record[r] = channel(dib.topRow(r), c, p);
            ok = out.write(record);
        }
        // Clears the last image column before the padding columns are written: an image 300 wide
        // gets 212 white records in each plane.
        std::fill(record.begin(), record.end(), kCvpPaper);
        for (std::uint32_t c = columns; ok && c < kCvpSide; ++c) ok = out.write(record);
    }
    if (!ok || !out.commit()) {
        return out.failure(kMsgCannotWriteFile);
    }
    return {};
}

}  // namespace hm
