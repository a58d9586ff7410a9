// Finding a format by what a file holds rather than by its name, for input
// that has no name (standard input). Only formats with a clear signature
// are recognised.
#pragma once

#include <cstdint>
#include <span>

namespace hm {

// The row that reads bytes beginning with `head` (the first few hundred
// bytes are plenty), or -1.
int FMT_FindByContent(std::span<const std::uint8_t> head);

}  // namespace hm
