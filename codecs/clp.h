// Clipboard viewer files: several clipboard formats of one clipboard's
// contents; the reader takes the device-independent bitmap, else the device
// bitmap, else the metafile picture.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> CLP_Read(std::span<const std::uint8_t> file, LoadContext& ctx);

}  // namespace hm
