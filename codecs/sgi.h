// Silicon Graphics image files: one gray or three color channels, verbatim
// or run-length coded on reading, verbatim on writing.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> SGI_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
// 8-bit images as one channel (the gray of each palette entry), 24-bit
// images as three.
Result<void> SGI_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
