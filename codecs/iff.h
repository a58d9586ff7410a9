// Interleaved bitmaps in EA IFF 85 files (form ILBM): Amiga programs, Deluxe
// Paint (LBM) and Computer Eyes digitizers. The IFF, LBM and CE rows share
// this reader; none of them writes.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> IFF_Read(std::span<const std::uint8_t> file, LoadContext& ctx);

}  // namespace hm
