// Small read-only formats of paint programs: MacPaint pages, Microsoft Paint
// (MSP versions 1 and 2), Dr. Halo CUT and Lotus Manuscript BIT.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> MCP_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<Dib> MSP_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<Dib> CUT_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<Dib> BIT_Read(std::span<const std::uint8_t> file, LoadContext& ctx);

}  // namespace hm
