// Texts at the host's edges.
//
// The device model keeps its texts in UTF-8 (as SQLite and the terminal want
// them); the COM interfaces carry wide strings whose characters are code
// points, converted by the platform's one codec (oleauto.h: Utf8FromBstr,
// BstrFromUtf8). Output lines (trace, message boxes) are one line each, so
// control characters in a text are shown escaped.
//
// Everything here is pure and synchronous.
#pragma once

#include "platform/oleauto.h"

#include <string>
#include <string_view>

namespace knxbus {

// `text` on one line: \n, \r and \t as those two characters, other control
// characters as \xHH. Everything else, backslashes included, stays as it is.
std::string OneLine(std::string_view text);

}  // namespace knxbus
