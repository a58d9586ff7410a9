// Windows metafiles: the reader of plain and placeable metafile files, and
// the renderer that draws a metafile into a packed DIB for the reader, the
// clipboard file reader and the paste of a metafile picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/codec.h"
#include "image/dib.h"
#include "codecs/meta_surface.h"
#include "platform/result.h"

namespace hm {

constexpr std::size_t kWmfHeaderSize = 18;
constexpr std::size_t kWmfPlaceableSize = 22;
constexpr std::uint32_t kWmfPlaceableKey = 0x9AC6CDD7;
// The largest picture a metafile is drawn into.
constexpr std::uint64_t kWmfMaxPixels = std::uint64_t(1) << 24;

// A metafile in memory: its 18-byte header and its records.
struct MetaFile {
    std::vector<std::uint8_t> bits;
};

// A metafile from a block holding header and records; fails (no message)
// when the block does not start with a metafile header.
Result<MetaFile> WMF_SetMetaFileBits(std::vector<std::uint8_t> block);

// The kinds of metafile WMF_Render draws (its `type`).
enum : int { kWmfPlain = 0, kWmfPicture = 1, kWmfPlaceable = 2 };
// Who is told of its progress (its `kind`).
enum : int { kWmfNoProgress = 0, kWmfLoadInfo = 1, kWmfThermometer = 2 };

// Pass flags of one walk over the records.
enum : std::uint16_t {
    kWmfMeasure = 0x01,
    kWmfCount = 0x02,
    kWmfCountLoadInfo = 0x04,
    kWmfCountThermo = 0x08,
    kWmfCollectBrushes = 0x10,
    kWmfPaletteBrushes = 0x20,
    kWmfPlay = 0x40,
};
constexpr std::size_t kWmfMaxPalette = 512;

// The state one walk carries from record to record.
struct WmfEnumState {
    std::uint16_t flags = 0;
    std::uint32_t counter = 0;
    std::int16_t minX = 32760, minY = 32760, maxX = -32760, maxY = -32760;
    std::vector<Rgb> palette;  // brush colors collected, at most kWmfMaxPalette
    LoadContext* load = nullptr;  // the load whose progress kWmfCountLoadInfo counts
};

// Handles one record of a walk (count, progress, brush palette, bounds,
// play, in that order); always 1.
int WMF_ENUMPROC(MetaSurface& dc, const MetaRecord& record, WmfEnumState& state);
// Walks the records of `mf` in file order, calling WMF_ENUMPROC for each. The
// walk ends at the end-of-file record, or at a record that is shorter than
// its own header or runs past the data.
void WMF_EnumMetaFile(const MetaFile& mf, MetaSurface& dc, WmfEnumState& state);

// Draws `mf` into a new DIB of the display's depth. `header` is, by `type`:
// plain, 8 writable bytes that receive the bounds (smallest x, smallest y,
// largest x, largest y, signed 16-bit little-endian); picture, 6 bytes of
// mapping mode, x extent and y extent; placeable, the 22-byte placeable
// header. Null after its own report; the metafile stays the caller's.
Result<Dib> WMF_Render(const MetaFile& mf, std::span<std::uint8_t> header, int type, int kind,
                       LoadContext* load = nullptr);

Result<Dib> WMF_Read(std::span<const std::uint8_t> file, LoadContext& ctx);

}  // namespace hm
