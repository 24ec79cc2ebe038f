// printf into a std::string: text::format("Node %u", n). The format
// attribute makes the compiler check every call's arguments against its
// format, so callers pass the format as a literal (a format taken from a
// table could not be checked: keep the variable part in the table and the
// format at the call).
#pragma once

#include <string>
#include <string_view>

namespace text {

// The whole text, however long; an unusable format gives an empty text.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `bytes` as UTF-8 a terminal or a log reader can take: every byte that is
// not part of a well-formed UTF-8 sequence (a stray continuation byte, a cut
// or overlong sequence, a surrogate, beyond U+10FFFF) becomes the four
// characters \xHH; everything else stays as it is.
std::string validUtf8(std::string_view bytes);

}  // namespace text
