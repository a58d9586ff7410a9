// The drawing surface when the program is built without Qt Gui: it keeps no
// picture, so every metafile render fails with the "too large" message.
#include "codecs/meta_surface.h"

namespace hm {

struct MetaSurface::Impl {};

MetaSurface::MetaSurface(int, int) : d_(std::make_unique<Impl>()) {}
MetaSurface::~MetaSurface() = default;
bool MetaSurface::ok() const { return false; }
int MetaSurface::width() const { return 0; }
int MetaSurface::height() const { return 0; }
void MetaSurface::fillWhite() {}
void MetaSurface::setMapMode(int) {}
void MetaSurface::setWindowOrg(int, int) {}
void MetaSurface::setWindowExt(int, int) {}
void MetaSurface::setViewportOrg(int, int) {}
void MetaSurface::setViewportExt(int, int) {}
void MetaSurface::lpToDp(long&, long&) const {}
void MetaSurface::textExtent(std::span<const std::uint8_t>, int& width, int& height) { width = height = 0; }
void MetaSurface::selectPalette(const std::vector<Rgb>&, bool) {}
void MetaSurface::play(const MetaRecord&) {}
void MetaSurface::setWorkBudget(std::uint64_t) {}
bool MetaSurface::budgetExhausted() const { return false; }
std::vector<std::uint32_t> MetaSurface::pixels() const { return {}; }
std::uint32_t MetaSurface::ternaryRop(std::uint8_t code, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
    std::uint32_t out = 0;
    for (int i = 0; i < 8; ++i)
        if ((code >> i) & 1) out |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return out & 0xFFFFFF;
}
void SURF_EnsureFonts() {}

}  // namespace hm
