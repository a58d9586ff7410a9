// The layout of a self-displaying picture file: the viewer program padded to
// kStubSize bytes, a complete JPEG file, and a trailer of viewer options.
#pragma once

#include <cstddef>

namespace hm::exe {

constexpr std::size_t kStubSize = 56672;
constexpr std::size_t kAboutTextSize = 256;
// About flag (2 bytes), Save As flag (2 bytes), about text.
constexpr std::size_t kTrailerSize = 2 + 2 + kAboutTextSize;
static_assert(kTrailerSize == 260);

}  // namespace hm::exe
