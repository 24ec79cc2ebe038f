// pg_LUMAR's own command line: --help and --version are answered at once,
// before any window or display is needed. Everything else is left to Qt.
//
// Contract: Qt-free. AnswerCommandLine returns the exit status when the
// command line was such a question (the answer written to `out`), nothing
// otherwise.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace command_line {

inline constexpr const char* Version = "1.4.3a";

std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::ostream& out);

// Said once when no plug-in's pipe is there: how the configurator is meant
// to be started.
std::string StartedWithoutPlugin();

}  // namespace command_line
