// Whether a run that shows the plug-in has a display for the configurator's
// window. Without one the configurator cannot start, and the plug-in would
// wait its whole start-up time for a pipe client that never comes; the host
// says so at once instead.
//
// Contract: pure; reads the environment only through the given lookup.
// Runs that show nothing (--help, --version, --dump, --report) never need a
// display.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ets3host {

inline constexpr const char* NoDisplayText = "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";

using Environment = std::function<const char*(const char* name)>;

// The line to say when the run would show without a usable display; none
// when it may go on.
std::optional<std::string> MissingDisplay(const std::vector<std::string>& args, const Environment& env);

}  // namespace ets3host
