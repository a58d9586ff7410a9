// Running a peer program over a file we wrote, for the codec tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace hm::test {

// Whether `tool` is on the PATH.
inline bool havePeer(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `command` (a shell line that writes the PNG `png`) and reads the PNG.
inline std::optional<RgbImage> peerDecode(const std::string& command, const std::string& png) {
    if (std::system((command + " 2>/dev/null").c_str()) != 0) return std::nullopt;
    return readPng(png);
}

}  // namespace hm::test
