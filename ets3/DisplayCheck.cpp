#include "ets3/DisplayCheck.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ets3host {

namespace {

// Arguments after which the host shows nothing.
constexpr std::array<std::string_view, 9> WindowlessOptions{
    "--help", "-h", "--version", "--dump", "--report", "--restore", "--list", "--add-device", "--remove-device"};

constexpr int XTcpBasePort = 6000;
constexpr const char* Hint = ": set DISPLAY, or QT_QPA_PLATFORM=offscreen";

bool Shows(const std::vector<std::string>& args)
{
    return std::none_of(args.begin(), args.end(), [](const std::string& a) {
        return std::find(WindowlessOptions.begin(), WindowlessOptions.end(), a) != WindowlessOptions.end();
    });
}

std::string Value(const Environment& env, const char* name)
{
    const char* value = env(name);
    return value ? value : "";
}

// Closes the descriptor it holds, whatever way the attempt ends.
struct Socket {
    int fd;
    explicit Socket(int family) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

// A Unix socket someone accepts on; `abstract` puts the name in Linux's
// abstract namespace, where X servers listen besides the file.
bool UnixAnswers(const std::string& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t start = abstract ? 1 : 0;
    if (path.size() + start >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path + start, path.size());
    // An abstract name is as long as it is, with no closing zero.
    const socklen_t size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + path.size() + (abstract ? 0 : 1));
    Socket s(AF_UNIX);
    return s.fd >= 0 && ::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), size) == 0;
}

// A TCP port that accepts within `wait`; a host that never answers costs
// no more than that.
bool TcpAnswers(const std::string& host, int port, std::chrono::milliseconds wait)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool answered = false;
    for (const addrinfo* a = found; a && !answered; a = a->ai_next) {
        Socket s(a->ai_family);
        if (s.fd < 0 || ::fcntl(s.fd, F_SETFL, O_NONBLOCK) != 0)
            continue;
        if (::connect(s.fd, a->ai_addr, a->ai_addrlen) == 0) {
            answered = true;
            break;
        }
        if (errno != EINPROGRESS)
            continue;
        pollfd p{s.fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        answered = ::poll(&p, 1, static_cast<int>(wait.count())) == 1 &&
                   ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::freeaddrinfo(found);
    return answered;
}

// DISPLAY is "[host]:number[.screen]"; no host (or "unix") is the local
// server's socket, any other host its TCP port 6000 + number. Nothing when
// it answers, else what to say of it.
std::optional<std::string> XProblem(const std::string& display, const DisplayProbe& probe)
{
    const std::string named = "DISPLAY=" + display;
    const std::size_t colon = display.rfind(':');
    const std::string host = colon == std::string::npos ? "" : display.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : display.substr(colon + 1);
    const std::string digits = rest.substr(0, rest.find('.'));
    int number = -1;
    const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (colon == std::string::npos || digits.empty() || failed != std::errc() || end != digits.data() + digits.size() ||
        number < 0)
        return named + " is not a display name";
    // A launcher's socket path ("/private/tmp/...:0") cannot be judged here.
    if (host.starts_with('/'))
        return std::nullopt;
    if (host.empty() || host == "unix") {
        const std::string path = probe.xSocketFolder + "/X" + std::to_string(number);
        if (UnixAnswers(path, true) || UnixAnswers(path, false))
            return std::nullopt;
        return named + " does not answer on " + path;
    }
    const int port = XTcpBasePort + number;
    if (TcpAnswers(host, port, probe.tcpWait))
        return std::nullopt;
    return named + " does not answer on " + host + " port " + std::to_string(port);
}

// WAYLAND_DISPLAY is a socket name in XDG_RUNTIME_DIR, or a path.
std::optional<std::string> WaylandProblem(const std::string& display, const Environment& env)
{
    const std::string named = "WAYLAND_DISPLAY=" + display;
    const std::string runtime = Value(env, "XDG_RUNTIME_DIR");
    if (!display.starts_with('/') && runtime.empty())
        return named + " needs XDG_RUNTIME_DIR";
    const std::string path = display.starts_with('/') ? display : runtime + "/" + display;
    if (UnixAnswers(path, false))
        return std::nullopt;
    return named + " does not answer on " + path;
}

// What keeps each display the platform may use from being used; an empty
// list when one of them is there, nothing at all set when none is named.
struct Verdict {
    bool usable = false;
    std::vector<std::string> problems;
};

void TryX(const Environment& env, const DisplayProbe& probe, Verdict& verdict)
{
    const std::string display = Value(env, "DISPLAY");
    if (display.empty())
        return;
    if (std::optional<std::string> problem = XProblem(display, probe))
        verdict.problems.push_back(*problem);
    else
        verdict.usable = true;
}

void TryWayland(const Environment& env, Verdict& verdict)
{
    const std::string display = Value(env, "WAYLAND_DISPLAY");
    if (display.empty())
        return;
    if (std::optional<std::string> problem = WaylandProblem(display, env))
        verdict.problems.push_back(*problem);
    else
        verdict.usable = true;
}

// Qt's platform plug-ins, one or a ';' list tried in turn: xcb needs an X
// display, wayland a Wayland one; the others (offscreen, minimal, vnc,
// linuxfb, eglfs...) need neither. Unset, either display will do.
Verdict Judge(const Environment& env, const DisplayProbe& probe)
{
    Verdict verdict;
    const std::string platforms = Value(env, "QT_QPA_PLATFORM");
    if (platforms.empty()) {
        TryX(env, probe, verdict);
        TryWayland(env, verdict);
        return verdict;
    }
    std::string_view rest = platforms;
    bool triedX = false, triedWayland = false;
    while (!rest.empty() && !verdict.usable) {
        const std::string_view platform = rest.substr(0, rest.find(';'));
        rest.remove_prefix(std::min(rest.size(), platform.size() + 1));
        if (platform.starts_with("xcb")) {
            if (!std::exchange(triedX, true))
                TryX(env, probe, verdict);
        } else if (platform.starts_with("wayland")) {
            if (!std::exchange(triedWayland, true))
                TryWayland(env, verdict);
        } else if (!platform.empty()) {
            verdict.usable = true;
        }
    }
    return verdict;
}

}  // namespace

std::optional<std::string> MissingDisplay(const std::vector<std::string>& args, const Environment& env,
                                          const DisplayProbe& probe)
{
    if (!Shows(args))
        return std::nullopt;
    const Verdict verdict = Judge(env, probe);
    if (verdict.usable)
        return std::nullopt;
    if (verdict.problems.empty())
        return std::string(NoDisplayText);
    std::string line = "no display: ";
    for (std::size_t i = 0; i < verdict.problems.size(); ++i)
        line += (i ? "; " : "") + verdict.problems[i];
    return line + Hint;
}

}  // namespace ets3host
