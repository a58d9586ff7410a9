// Kodak Color Video Printer files: a 512 x 512 picture as three color planes,
// stored column by column, with no header.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> CVP_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
// The top-left 512 x 512 part of the image; a smaller image is padded with
// white on the right and at the bottom.
Result<void> CVP_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
