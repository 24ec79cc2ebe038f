// Text conversions at the host's edges.
//
// The device model keeps its texts in UTF-8 (as SQLite and the terminal want
// them); the COM interfaces carry wide strings whose characters are code
// points. Output lines (trace, message boxes) are one line each, so control
// characters in a text are shown escaped.
//
// Everything here is pure and synchronous. BSTRs made here are the caller's
// to free.
#pragma once

#include "oleauto.h"

#include <string>
#include <string_view>

namespace ets3host {

std::string Utf8FromWide(std::wstring_view text);
// Malformed sequences become U+FFFD, so a damaged file never stops a run.
std::wstring WideFromUtf8(std::string_view text);

std::string Utf8FromBstr(BSTR text);
// Null only when out of memory.
BSTR BstrFromUtf8(std::string_view text);

// `text` on one line: \n, \r and \t as those two characters, other control
// characters as \xHH. Everything else, backslashes included, stays as it is.
std::string OneLine(std::string_view text);

}  // namespace ets3host
