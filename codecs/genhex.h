// The system's own interchange formats: GEN, a line with the dimensions then
// raw red, green, blue pixels; HEX, tagged text fields with hexadecimal (or
// binary-digit) image data.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> GEN_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<void> GEN_Write(const std::string& path, const Dib& dib, const SaveOptions& options);
Result<Dib> HEX_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<void> HEX_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
