// CEG files (the CEG display's own format: a 1000-byte header and the raw
// code rows) and CEB files (Windows bitmaps whose pixels are CEG codes).
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> CEG_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<void> CEG_Write(const std::string& path, const Dib& encoded, const SaveOptions& options);
Result<Dib> CEB_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<void> CEB_Write(const std::string& path, const Dib& encoded, const SaveOptions& options);

}  // namespace hm
