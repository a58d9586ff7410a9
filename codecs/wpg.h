// WordPerfect graphics files (WPG version 1): the last bitmap of a file read
// into a packed DIB, and 1-, 4- and 8-bit images written as one bitmap with
// its color map.
#pragma once

#include "codecs/codec.h"

namespace hm {

Result<Dib> WPG_Read(std::span<const std::uint8_t> file, LoadContext& ctx);
Result<void> WPG_Write(const std::string& path, const Dib& dib, const SaveOptions& options);

}  // namespace hm
