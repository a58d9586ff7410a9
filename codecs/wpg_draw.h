// WordPerfect graphics drawings: the vector records of WPG version 1 and 2
// files (lines, polygons, rectangles, ellipses and arcs, curves, text, fill
// and line styles, color maps, embedded bitmaps) drawn onto the metafile
// drawing surface at the picture's own size, and the bitmaps of version 2
// files read as rasters. Everything here works on the file's bytes and
// returns a value or the number of the message that says why not; the load
// procedure in wpg.cpp reports.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/dib.h"
#include "platform/result.h"

namespace hm {

// What a walk over a file's records finds, without drawing anything.
struct WpgSummary {
    bool valid = false;        // the identifier and a header
    int version = 0;           // header byte 10
    int records = 0;           // records up to the end record or the end of the file
    bool hasBitmap = false;    // bitmap records (11 and 20; 14 in version 2 files)
    bool hasDrawing = false;   // records that draw lines, shapes or text
};

WpgSummary WPG_Summarize(std::span<const std::uint8_t> file);

// How a drawing is turned into pixels: the picture's size in 1200ths of an
// inch becomes pixels at 67 per inch, then `percent` of that; the pixels are
// read back at `bits` per pixel with `palette` (as metafile pictures are).
struct WpgDrawOptions {
    int percent = 100;
    int bits = 24;
    std::vector<Rgb> palette;
};

// Loads the WordPerfect drawing module (codecs/wpg_module.h) on first use;
// fails with kMsgWpgModuleMissing, naming the module and the package its
// libraries come from, when it cannot be loaded.
Result<void> WPG_LoadDrawingModule();

// Draws the file. Fails with 9494 when the file draws nothing, 8206 when the
// picture cannot be sized or allocated.
Result<Dib> WPG_DrawPicture(std::span<const std::uint8_t> file, const WpgDrawOptions& options);

// The last bitmap of a version 2 file as a DIB of its own depth (1, 2, 4 or
// 8 bits with the file's color palette, or 24 bits).
struct Wpg2Raster {
    Dib dib;
    int depth = 0;  // bits per pixel as stored
    bool compressed = false;
};
Result<Wpg2Raster> WPG2_ReadRaster(std::span<const std::uint8_t> file);

}  // namespace hm
