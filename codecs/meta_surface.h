// The drawing surface that metafile records are played onto: a device
// context stand-in with mapping modes, origins and extents, a saved-state
// stack, the object table a metafile fills and selects from, clipping, and
// the raster operations of pens and blits. It draws into a 32-bit picture
// in memory (through Qt's painter; no window and no display are needed).
// Everything a record says is bounded by the record: counts past its end,
// object numbers past the table and embedded bitmaps that fail validation
// are ignored, never followed. The Qt drawing is the drawing module's
// (codecs/meta_surface_module.h): a program loads it, and Qt, on its first
// surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "image/dib.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace hm {

// One metafile record as the player sees it: its function number and its
// parameter words (word 0 is record byte 6).
struct MetaRecord {
    std::uint16_t function = 0;
    std::span<const std::uint8_t> params;

    std::size_t words() const { return params.size() / 2; }
    std::uint16_t uword(std::size_t k) const { return k < words() ? loadU16le(params.data() + 2 * k) : 0; }
    std::int16_t word(std::size_t k) const { return std::int16_t(uword(k)); }
    std::uint32_t dword(std::size_t k) const { return std::uint32_t(uword(k)) | std::uint32_t(uword(k + 1)) << 16; }
};

// Metafile function numbers the program looks at by name.
enum : std::uint16_t {
    kMetaEof = 0x0000,
    kMetaSetMapMode = 0x0103,
    kMetaSetWindowOrg = 0x020B,
    kMetaSetWindowExt = 0x020C,
    kMetaSetViewportOrg = 0x020D,
    kMetaSetViewportExt = 0x020E,
    kMetaLineTo = 0x0213,
    kMetaMoveTo = 0x0214,
    kMetaPolygon = 0x0324,
    kMetaPolyline = 0x0325,
    kMetaEllipse = 0x0418,
    kMetaRectangle = 0x041B,
    kMetaSetPixel = 0x041F,
    kMetaTextOut = 0x0521,
    kMetaPolyPolygon = 0x0538,
    kMetaRoundRect = 0x061C,
    kMetaPatBlt = 0x061D,
    kMetaDrawText = 0x062F,
    kMetaArc = 0x0817,
    kMetaPie = 0x081A,
    kMetaChord = 0x0830,
    kMetaBitBlt = 0x0922,
    kMetaStretchBlt = 0x0B23,
    kMetaExtTextOut = 0x0A32,
    kMetaPaintRegion = 0x012B,
    kMetaFillRegion = 0x0228,
    kMetaFrameRegion = 0x0429,
    kMetaDibBitBlt = 0x0940,
    kMetaDibStretchBlt = 0x0B41,
    kMetaSetDibToDev = 0x0D33,
    kMetaStretchDib = 0x0F43,
    kMetaCreateBrushIndirect = 0x02FC,
};

class MetaSurface {
public:
    // A surface of width x height pixels, white until drawn on. A 0 x 0
    // surface keeps state and measures text but has nothing to draw on (a
    // memory context without a bitmap, as the measuring pass uses).
    MetaSurface(int width, int height);
    ~MetaSurface();
    MetaSurface(const MetaSurface&) = delete;
    MetaSurface& operator=(const MetaSurface&) = delete;

    // False when the picture could not be allocated.
    bool ok() const;
    int width() const;
    int height() const;

    void fillWhite();
    void setMapMode(int mode);
    void setWindowOrg(int x, int y);
    void setWindowExt(int x, int y);
    void setViewportOrg(int x, int y);
    void setViewportExt(int x, int y);
    // The device point of logical point (x, y) in the current mapping.
    void lpToDp(long& x, long& y) const;

    // Width and height, in logical units, of `text` in the selected font.
    void textExtent(std::span<const std::uint8_t> text, int& width, int& height);

    // The logical palette selected and realized into this surface: the one
    // palette-index and palette-relative colors refer to. When `matchColors`
    // is set (a palette display) palette-relative colors take the nearest
    // entry.
    void selectPalette(const std::vector<Rgb>& entries, bool matchColors);

    // Plays one record. Records the player does not know are skipped.
    void play(const MetaRecord& record);

    // The drawing work a surface may do: every drawing record costs the
    // pixels of the picture it may touch (its bounds where the record gives
    // them, else the whole picture) and a little for itself. Past the budget
    // records are no longer drawn and budgetExhausted() is true. 0: no budget.
    void setWorkBudget(std::uint64_t pixels);
    bool budgetExhausted() const;

    // The picture as 0x00RRGGBB values, top row first.
    std::vector<std::uint32_t> pixels() const;

    // Raster-operation pixels (the low 24 bits of pattern, source and
    // destination) combined by a ternary raster-operation code (bits 16-23
    // of a blit's operation).
    static std::uint32_t ternaryRop(std::uint8_t code, std::uint32_t pattern, std::uint32_t source,
                                    std::uint32_t destination);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Loads the drawing module when it is not yet loaded: a failure names the
// module and why it could not be loaded (every surface is then empty and
// draws nothing). Callers check it before they draw.
Result<void> SURF_Load();

// Creates the Qt application object that font work needs when the program
// has none (the command line, tests), on the offscreen platform.
void SURF_EnsureFonts();

}  // namespace hm
