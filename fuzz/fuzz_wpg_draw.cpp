// The WordPerfect drawing reader and the version 2 bitmap reader on
// arbitrary bytes, straight from memory; small pictures keep runs quick.
#include "codecs/wpg_draw.h"
#include "image/pixel_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    (void)hm::WPG_Summarize(bytes);
    static const std::vector<hm::Rgb> palette = hm::PIX_Palette332();
    hm::WpgDrawOptions o;
    o.percent = 10;
    o.bits = size && (data[size - 1] & 1) ? 8 : 24;
    o.palette = palette;
    (void)hm::WPG_DrawPicture(bytes, o);
    (void)hm::WPG2_ReadRaster(bytes);
    return 0;
}
