// Detection by content: which formats a file's bytes look like, whatever its
// name says. The registry asks it when a file's name finds no row or the
// row found refuses the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hm {

// The extensions (upper case, as the registry's rows name them) of the
// formats whose signature `file` carries, most specific first: formats with
// a magic number, then formats whose header fields are merely plausible.
// Several rows may share an extension (the three IMG rows): the registry
// tries each. Rows that a format plugin or a later row adds are named the
// same way (PNG, JPG, PBM ...), so a name that no row has is simply passed over.
struct ContentMatch {
    std::string extension;
    bool magic = false;  // a signature, not merely a plausible header
};
std::vector<ContentMatch> FMT_ContentCandidates(std::span<const std::uint8_t> file);

}  // namespace hm
