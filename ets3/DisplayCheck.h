// Whether a run that shows the plug-in has a display for the configurator's
// window. Without one the configurator cannot start, and the plug-in would
// wait its whole start-up time for a pipe client that never comes; the host
// says so at once instead. A display that is named but does not answer (a
// DISPLAY left from a session that ended, an X server that died) counts as
// none, and the line names it.
//
// Contract: reads the environment only through the given lookup. Whether a
// display answers is tried on its socket, as a client would connect (the X
// server's Unix socket, abstract or in its folder, or its TCP port; the
// Wayland compositor's socket), without speaking the protocol: nothing of X
// or Wayland is linked. A TCP display is given at most `tcpWait` to accept.
// Runs that show nothing (--help, --version, --dump, --report, ...) never
// need a display and are not tried.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ets3host {

inline constexpr const char* NoDisplayText = "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";

using Environment = std::function<const char*(const char* name)>;

// Where the display servers are looked for; tests give a folder of their own.
struct DisplayProbe {
    // Local X servers listen on "<folder>/X<n>" (and on the abstract socket
    // of that name).
    std::string xSocketFolder = "/tmp/.X11-unix";
    std::chrono::milliseconds tcpWait{2000};
};

// The line to say when the run would show without a usable display; none
// when it may go on.
std::optional<std::string> MissingDisplay(const std::vector<std::string>& args, const Environment& env,
                                          const DisplayProbe& probe = {});

}  // namespace ets3host
