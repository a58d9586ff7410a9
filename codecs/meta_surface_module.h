// The drawing module: the metafile drawing surface (codecs/meta_surface.cpp,
// which draws through Qt) built as a shared object of its own, metadraw.so
// in the plugin folder, so that only a process that draws a metafile loads
// Qt. The program's MetaSurface (codecs/meta_surface_loader.cpp) loads it on
// first use and forwards every call through the table below; the module's
// side is codecs/meta_surface_entry.cpp. Both sides are built together from
// this tree: the version guards against a module left from another build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/dib.h"
#include "platform/display.h"

extern "C" {

#define HM_DRAW_CONTRACT_VERSION 1
#define HM_DRAW_MODULE_FILE "metadraw.so"
#define HM_DRAW_ENTRY "HM_DrawModuleEntry"

// A surface as the module hands it out: opaque to the program.
typedef struct HM_DrawSurface HM_DrawSurface;

// What the module asks of the program.
typedef struct HM_DrawHost {
    std::uint32_t version;
    // The display the program paints on (mapping modes measure in its dpi).
    const hm::DisplayCaps* (*displayCaps)(void);
} HM_DrawHost;

// The surface's calls, one per MetaSurface member (see codecs/meta_surface.h).
typedef struct HM_DrawModule {
    std::uint32_t version;
    std::uint32_t size;  // sizeof(HM_DrawModule) of the module's build
    HM_DrawSurface* (*create)(int width, int height);  // NULL when out of memory
    void (*destroy)(HM_DrawSurface*);
    int (*ok)(const HM_DrawSurface*);
    int (*width)(const HM_DrawSurface*);
    int (*height)(const HM_DrawSurface*);
    void (*fillWhite)(HM_DrawSurface*);
    void (*setMapMode)(HM_DrawSurface*, int mode);
    void (*setWindowOrg)(HM_DrawSurface*, int x, int y);
    void (*setWindowExt)(HM_DrawSurface*, int x, int y);
    void (*setViewportOrg)(HM_DrawSurface*, int x, int y);
    void (*setViewportExt)(HM_DrawSurface*, int x, int y);
    void (*lpToDp)(const HM_DrawSurface*, long* x, long* y);
    void (*textExtent)(HM_DrawSurface*, const std::uint8_t* text, std::size_t size, int* width, int* height);
    void (*selectPalette)(HM_DrawSurface*, const hm::Rgb* entries, std::size_t count, int matchColors);
    void (*play)(HM_DrawSurface*, std::uint16_t function, const std::uint8_t* params, std::size_t size);
    void (*setWorkBudget)(HM_DrawSurface*, std::uint64_t pixels);
    int (*budgetExhausted)(const HM_DrawSurface*);
    // width() x height() values (0x00RRGGBB, top row first) into `out`.
    void (*pixels)(const HM_DrawSurface*, std::uint32_t* out);
    void (*ensureFonts)(void);
} HM_DrawModule;

// The module's one exported entry: its table, or NULL when `host` is of
// another version.
typedef const HM_DrawModule* (*HM_DrawEntryFn)(const HM_DrawHost* host);

}  // extern "C"
