// The WordPerfect drawing module: libwpg's reading of a drawing and the
// painter that turns what it reads into metafile records
// (codecs/wpg_painter.cpp), built as a shared object of its own, wpgdraw.so
// in the plugin folder, so that libwpg, librevenge and libwpd are loaded
// only by a process that draws a WPG file. WPG_DrawPicture
// (codecs/wpg_draw.cpp) loads it on first use and gives it a canvas: the
// records it plays go onto the program's metafile surface. Both sides are
// built together from this tree: the version guards against a module left
// from another build.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define HM_WPG_CONTRACT_VERSION 1
#define HM_WPG_MODULE_FILE "wpgdraw.so"
#define HM_WPG_ENTRY "HM_WpgModuleEntry"

// Where a drawing goes: the program's side.
typedef struct HM_WpgCanvas {
    void* self;
    // Makes the white surface of width x height pixels the records go onto;
    // 0 when it cannot be made.
    int (*begin)(void* self, int width, int height);
    // One metafile record: its function and parameter bytes.
    void (*play)(void* self, std::uint16_t function, const std::uint8_t* params, std::size_t size);
    void (*textExtent)(void* self, const std::uint8_t* text, std::size_t size, int* width, int* height);
} HM_WpgCanvas;

// How a drawing went.
typedef struct HM_WpgOutcome {
    int supported;  // the library takes the bytes for a WPG file
    int parsed;     // the library read it to its end
    int begun;      // a surface was made (begin returned 1)
    int drawn;      // records that drew something
    int width, height;  // the surface's pixels
    unsigned error;     // a message number when the drawing was refused, else 0
} HM_WpgOutcome;

typedef struct HM_WpgModule {
    std::uint32_t version;
    std::uint32_t size;  // sizeof(HM_WpgModule) of the module's build
    // Reads the file's `size` bytes and plays the drawing onto `canvas` at
    // `percent` of its size at 67 pixels per inch.
    void (*draw)(const std::uint8_t* file, std::size_t size, int percent, const HM_WpgCanvas* canvas,
                 HM_WpgOutcome* out);
} HM_WpgModule;

// The module's one exported entry: its table, or NULL when `version` is
// not its own.
typedef const HM_WpgModule* (*HM_WpgEntryFn)(std::uint32_t version);

}  // extern "C"
