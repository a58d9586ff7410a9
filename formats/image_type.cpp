/*
 * Classifies a loaded image by depth and color, then works out what a format row can store of it.
 * FMT_PlanSave takes the type that FMT_LoadedType yields and searches the row's save options
 * through FMT_StorableDepth.
 */
#include "formats/image_type.h"

#include "formats/registry.h"

namespace hm {

namespace {

constexpr int kClasses[] = {1, 4, 8, 16, 24, 32};

}  // namespace

int FMT_DepthClassOfBits(int p) {
    if (p == 1) return 1;
    if (p <= 4) return 4;
    for (int c : kClasses)
        if (p <= c) return c;
    return 32;
}

ImageType FMT_LoadedType(const LoadRecord& r, const Dib& dib) {
    ImageType t;
    const int held = dib ? dib.bitCount() : 1;
    const int p = (r.planes >= 0 && r.bitsPerPixel >= 0) ? r.planes * r.bitsPerPixel : held;
    t.depth = FMT_DepthClassOfBits(p);
    // A record of 3 planes of 8 bits gives class 24, but a palette DIB that holds 8 bits brings it
    // down to 8.
    if (dib && held < 24 && t.depth > held) t.depth = FMT_DepthClassOfBits(held);
    t.color = r.gray <= 0;
    if (t.color && dib && held <= 8 && DIB_IsGrayTable(dib)) t.color = false;
    t.compressed = r.compressed > 0;
    return t;
}

int FMT_StorableDepth(int row, int depth) {
    auto stores = [&](int c) { return FMT_SaveOptions(row, FMT_DepthSlot(c)) != 0; };
    int at = FMT_DepthSlot(depth);
    if (at >= 0 && stores(depth)) return depth;
    for (int k = at + 1; k < 6; ++k)
        if (stores(kClasses[k])) return kClasses[k];
    for (int k = (at < 0 ? 5 : at - 1); k >= 0; --k)
        if (stores(kClasses[k])) return kClasses[k];
    return 0;
}

SavePlan FMT_PlanSave(int row, const ImageType& t) {
    SavePlan p;
    p.depth = FMT_StorableDepth(row, t.depth);
    // With no storable depth the plan leaves changes false, so a caller must test depth before
    // trusting changes.
    if (p.depth == 0) return p;
    const std::uint8_t opts = FMT_SaveOptions(row, FMT_DepthSlot(p.depth));
    p.color = t.color && (opts & kSaveColor) != 0;
    p.changes = p.depth != t.depth || p.color != t.color;
    return p;
}

}  // namespace hm
