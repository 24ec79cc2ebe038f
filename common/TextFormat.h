// printf into a std::string: text::format("Node %u", n). The format
// attribute makes the compiler check every call's arguments against its
// format, so callers pass the format as a literal (a format taken from a
// table could not be checked: keep the variable part in the table and the
// format at the call).
#pragma once

#include <string>

namespace text {

// The whole text, however long; an unusable format gives an empty text.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace text
