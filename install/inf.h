// The setup script: a text file of [sections] holding "key = value" lines and
// comma-separated field lines. It is read once into a compact image (one
// string per line, blanks outside quotes and comments dropped, an empty
// string closing every section) and looked up by section, key and field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.h"

namespace hm {

// The end of the image: two NULs and the old end-of-file byte.
inline constexpr std::uint8_t kInfImageEnd[3] = {0, 0, 26};
// A script larger than this is not a setup script; it is refused as if it
// could not be loaded, rather than read whole into memory.
inline constexpr std::size_t kInfMaxScriptBytes = std::size_t(16) << 20;

struct InfScript {
    std::vector<char> image;         // the compact image, end bytes included
    std::vector<std::string> lines;  // the image's strings in order ("" closes a section)
    // Each section's first header line, by lower-case name (made by INF_Parse;
    // a script put together otherwise is searched line by line).
    std::unordered_map<std::string, std::size_t> sections;
};

// A line of the script: its index in InfScript::lines.
using InfLine = std::optional<std::size_t>;

// Builds the compact image of a script's text.
InfScript INF_Parse(std::span<const std::uint8_t> text);
// Reads and compacts a script file; 393 when it cannot be read.
Result<InfScript> INF_Load(const std::string& path);

// The first line of section `name` (letter case ignored), none when it is missing or empty.
InfLine INF_FindSection(const InfScript& inf, std::string_view name);
// The next line of the same section, none at the section's end.
InfLine INF_NextLine(const InfScript& inf, InfLine line);
// The number of lines from `line` to the end of its section.
std::size_t INF_LineCount(const InfScript& inf, InfLine line);
// The value of `key` in `section`; none when the section or key is missing.
std::optional<std::string> INF_GetValue(const InfScript& inf, std::string_view section, std::string_view key);
// Field n (1-based) of a line, none when the line has fewer fields. Field 0
// answers whether the line has a "key =" part (the key when it has).
std::optional<std::string> INF_GetField(const InfScript& inf, InfLine line, int n);
std::optional<std::string> INF_GetField(std::string_view line, int n);
// "section.key", split at the last ".".
std::optional<std::string> INF_Lookup(const InfScript& inf, std::string_view name);

// The text a dialog shows for `text`: the script's value when the text names
// one ("dialog.caption" shows [dialog] caption), else the text itself.
std::string INF_Translate(const InfScript* inf, const std::string& text);

}  // namespace hm
