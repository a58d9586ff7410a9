// The program's string table: every text shown to the user, by number.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace hm {

// The text of string `id`, or nullptr when the table has no such entry.
const std::string* STR_Find(MessageId id);

// The text of string `id`, or "" when there is none.
std::string STR_Load(MessageId id);

}  // namespace hm
