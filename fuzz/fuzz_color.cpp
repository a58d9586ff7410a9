// Feeds arbitrary DIBs that pass the DIB gate through every conversion of the
// color engine. The first two bytes choose the settings (dither type, fast
// dither) so that every kernel and cache mode is reached.
#include <cstdint>
#include <vector>

#include "color/convert.h"
#include "color/flat.h"
#include "color/median_cut.h"
#include "color/palette_map.h"
#include "color/quantize.h"
#include "platform/settings.h"
#include "platform/ui.h"

namespace {

class SilentUi : public hm::UiService {
public:
    hm::MsgAnswer messageBox(const hm::MessageBox&) override { return hm::MsgAnswer::Ok; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SilentUi ui;
    hm::UI_SetService(&ui);
    if (size < 2 + hm::kDibHeaderSize) return 0;
    hm::SET_Set(hm::kSetDitherType, std::int16_t(data[0] % 9));
    hm::SET_Set(hm::kSetFastDither, std::int16_t(data[1] & 1));
    std::vector<std::uint8_t> block(data + 2, data + size);
    if (!hm::DIB_Validate(block)) return 0;
    const hm::Dib dib = hm::Dib::fromBytes(std::move(block));
    // Keep each run small: the engine is linear in the pixels.
    if (std::uint64_t(dib.width()) * dib.height() > 4096) return 0;
    for (int t : {1, 4, 8, 16, 24}) {
        (void)hm::FLAT_Reduce(dib, t, data[1] & 2);
        (void)hm::FLAT_ReduceDither(dib, t, data[1] & 2);
    }
    const bool dither = data[1] & 4;
    hm::Result<hm::Dib> m16r = hm::MEDIAN_Reduce(dib, 16, dither);
    hm::Dib m16 = m16r ? m16r.take() : hm::Dib();
    (void)hm::MEDIAN_Reduce(dib, 256, dither);
    if (m16) (void)hm::PAL_MapImage(dib, m16);
    for (int n : {2, 16, 256})
        (void)hm::QUANT_Reduce(dib, n, hm::QuantMapping{(data[1] & 8) != 0, data[0] % 8});
    (void)hm::GRAY_Convert(dib);
    for (int t : {4, 8, 16, 24, 32}) (void)hm::DEPTH_Convert(dib, t);
    return 0;
}
