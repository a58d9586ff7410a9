// The drawing module's entry (built into metadraw.so with
// codecs/meta_surface.cpp, never into the program): the table of C calls over
// the module's own MetaSurface. The module is built with hidden symbols, so
// its MetaSurface is private to it and the program's forwarding one is never
// confused with it.
#include <cstring>
#include <vector>

#include "codecs/meta_surface.h"
#include "codecs/meta_surface_module.h"

namespace hm {

namespace {

const HM_DrawHost* g_host = nullptr;
const DisplayCaps g_defaultCaps{};

MetaSurface* self(HM_DrawSurface* s) { return reinterpret_cast<MetaSurface*>(s); }
const MetaSurface* self(const HM_DrawSurface* s) { return reinterpret_cast<const MetaSurface*>(s); }

HM_DrawSurface* create(int width, int height) {
    try {
        return reinterpret_cast<HM_DrawSurface*>(new MetaSurface(width, height));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const HM_DrawModule kModule = {
    HM_DRAW_CONTRACT_VERSION,
    sizeof(HM_DrawModule),
    create,
    [](HM_DrawSurface* s) { delete self(s); },
    [](const HM_DrawSurface* s) { return self(s)->ok() ? 1 : 0; },
    [](const HM_DrawSurface* s) { return self(s)->width(); },
    [](const HM_DrawSurface* s) { return self(s)->height(); },
    [](HM_DrawSurface* s) { self(s)->fillWhite(); },
    [](HM_DrawSurface* s, int mode) { self(s)->setMapMode(mode); },
    [](HM_DrawSurface* s, int x, int y) { self(s)->setWindowOrg(x, y); },
    [](HM_DrawSurface* s, int x, int y) { self(s)->setWindowExt(x, y); },
    [](HM_DrawSurface* s, int x, int y) { self(s)->setViewportOrg(x, y); },
    [](HM_DrawSurface* s, int x, int y) { self(s)->setViewportExt(x, y); },
    [](const HM_DrawSurface* s, long* x, long* y) { self(s)->lpToDp(*x, *y); },
    [](HM_DrawSurface* s, const std::uint8_t* text, std::size_t size, int* width, int* height) {
        self(s)->textExtent(std::span<const std::uint8_t>(text, size), *width, *height);
    },
    [](HM_DrawSurface* s, const Rgb* entries, std::size_t count, int matchColors) {
        self(s)->selectPalette(std::vector<Rgb>(entries, entries + count), matchColors != 0);
    },
    [](HM_DrawSurface* s, std::uint16_t function, const std::uint8_t* params, std::size_t size) {
        self(s)->play(MetaRecord{function, std::span<const std::uint8_t>(params, size)});
    },
    [](HM_DrawSurface* s, std::uint64_t pixels) { self(s)->setWorkBudget(pixels); },
    [](const HM_DrawSurface* s) { return self(s)->budgetExhausted() ? 1 : 0; },
    [](const HM_DrawSurface* s, std::uint32_t* out) {
        const std::vector<std::uint32_t> p = self(s)->pixels();
        if (!p.empty()) std::memcpy(out, p.data(), p.size() * sizeof p[0]);
    },
    [] { SURF_EnsureFonts(); },
};

}  // namespace

// The module's display facts are the program's, asked at each use (the
// viewer sets them from the screen, tests set their own).
const DisplayCaps& DISP_Caps() {
    return g_host && g_host->displayCaps ? *g_host->displayCaps() : g_defaultCaps;
}

}  // namespace hm

extern "C" __attribute__((visibility("default"))) const HM_DrawModule* HM_DrawModuleEntry(const HM_DrawHost* host) {
    if (!host || host->version != HM_DRAW_CONTRACT_VERSION) return nullptr;
    hm::g_host = host;
    return &hm::kModule;
}
