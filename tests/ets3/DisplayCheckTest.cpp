// A run that shows needs a display for the configurator's window; without one
// the host says so at once instead of waiting for a configurator that cannot
// start.
#include "ets3/DisplayCheck.h"
#include "tests/ets3/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

namespace {

// One command line with the environment it runs in, and whether the check should refuse it.
struct Case {
    const char* what;
    std::vector<std::string> args;
    // Everything the check can see. A variable not listed counts as unset, and the real
    // environment of the test run plays no part.
    std::map<std::string, std::string> env;
    bool refused;
};

TEST(DisplayCheck, ARunThatShowsNeedsADisplayOrAWindowlessPlatform)
{
    // A platform named in QT_QPA_PLATFORM decides alone: xcb needs DISPLAY even when
    // WAYLAND_DISPLAY is set, and wayland the reverse. With none named, either display will do. An
    // empty DISPLAY counts as unset, and options that open no window pass without any display.
    const std::vector<Case> cases{
        {"nothing set", {}, {}, true},
        {"an X display", {}, {{"DISPLAY", ":0"}}, false},
        {"a Wayland display", {"--project", "p.db"}, {{"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {"an empty DISPLAY", {}, {{"DISPLAY", ""}}, true},
        {"offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, false},
        {"minimal", {}, {{"QT_QPA_PLATFORM", "minimal"}}, false},
        {"xcb without DISPLAY", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, true},
        {"wayland without its display", {}, {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, true},
        {"--help shows nothing", {"--help"}, {}, false},
        {"--version shows nothing", {"--version"}, {}, false},
        {"--dump shows nothing", {"--project", "p.db", "--dump"}, {}, false},
        {"--report shows nothing", {"--project", "p.db", "--report", "r.html"}, {}, false},
        {"--restore shows nothing", {"--project", "p.db", "--restore", "s.db"}, {}, false},
        {"--list shows nothing", {"--project", "p.db", "--list"}, {}, false},
        {"--add-device shows nothing", {"--project", "p.db", "--add-device", "1.1.6"}, {}, false},
        {"--remove-device shows nothing", {"--project", "p.db", "--remove-device", "1.1.6"}, {}, false},
        {"--device shows", {"--project", "p.db", "--device", "1.1.6"}, {}, true},
    };
    for (const Case& c : cases) {
        // Answers like getenv, with null for an unset variable, so that unset and empty stay
        // distinct for the check. The pointers stay valid because they point into cases.
        const auto env = [&](const char* name) -> const char* {
            const auto found = c.env.find(name);
            return found == c.env.end() ? nullptr : found->second.c_str();
        };
        const auto missing = ets3host::MissingDisplay(c.args, env);
        EXPECT_EQ(missing.has_value(), c.refused) << c.what;
        // An accepted case has no message, so both sides become the empty text; a refused one must
        // give exactly this wording.
        EXPECT_EQ(missing.value_or(""), c.refused ? "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen" : "")
            << c.what;
    }
}

TEST(DisplayCheck, TheHostSaysItInOneLineAtOnce)
{
    // Only a path is formed here: the X characters are not replaced and the folder is not created.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lumar-nodisplay-XXXXXX";
    const auto started = std::chrono::steady_clock::now();
    // All three variables are overridden with nullopt, so the outcome does not depend on the
    // desktop the tests run under.
    const ets3test::Finished run = ets3test::RunToEnd(
        {ETS3_HOST_PATH, "--project", (folder / "p.db").string()},
        {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
    // The time covers the whole life of the child process. The limit is generous for a start-up,
    // yet short enough to catch a host that waits for the configurator.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(run.exitCode, 1);
    // The complete error output is compared, so a further line of any kind would fail the test.
    EXPECT_EQ(run.err, "ets3-host: no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "p.db")) << "nothing is created before the check";
}

}  // namespace
