#include "ets3/DisplayCheck.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ets3host {

namespace {

// Arguments after which the host shows nothing.
constexpr std::array<std::string_view, 9> WindowlessOptions{
    "--help", "-h", "--version", "--dump", "--report", "--restore", "--list", "--add-device", "--remove-device"};

bool Set(const Environment& env, const char* name)
{
    const char* value = env(name);
    return value && *value;
}

bool Shows(const std::vector<std::string>& args)
{
    return std::none_of(args.begin(), args.end(), [](const std::string& a) {
        return std::find(WindowlessOptions.begin(), WindowlessOptions.end(), a) != WindowlessOptions.end();
    });
}

// Qt's platform plug-ins: xcb needs an X display, wayland a Wayland one; the
// others (offscreen, minimal, vnc, linuxfb, eglfs...) need neither.
bool HasDisplay(const Environment& env)
{
    const std::string_view platform = Set(env, "QT_QPA_PLATFORM") ? env("QT_QPA_PLATFORM") : "";
    if (platform.starts_with("xcb"))
        return Set(env, "DISPLAY");
    if (platform.starts_with("wayland"))
        return Set(env, "WAYLAND_DISPLAY");
    if (!platform.empty())
        return true;
    return Set(env, "DISPLAY") || Set(env, "WAYLAND_DISPLAY");
}

}  // namespace

std::optional<std::string> MissingDisplay(const std::vector<std::string>& args, const Environment& env)
{
    if (!Shows(args) || HasDisplay(env))
        return std::nullopt;
    return std::string(NoDisplayText);
}

}  // namespace ets3host
