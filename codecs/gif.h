// Graphics Interchange Format: the first image of a GIF87a or GIF89a file is
// read (extensions and later images are skipped); 1-, 4- and 8-bit images are
// written as GIF87a with our own variable-length-code LZW coder.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> GIF_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<void> GIF_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
