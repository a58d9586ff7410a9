// PC Paintbrush images (ZSoft PCX, version 3 and later) and their clipboard
// variant PCC: read in every common plane layout, written as 1-bit, 4-plane
// 16-color, 8-bit with the 256-color tail palette, or 3-plane 24-bit.
#pragma once

#include "codecs/codec.h"

namespace hm {

// The PCX and PCC rows share the reader; its messages always name PCX.
Result<Dib> PCX_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<void> PCX_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
