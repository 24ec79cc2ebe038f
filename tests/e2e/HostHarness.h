// End-to-end runs: the real ets3-host process with its project file and
// simulated line in a private folder, and either the real pg_LUMAR or a
// TForm1 inside the test as the configurator.
//
// Contract:
// - A RunFolder is a fresh directory under /tmp that also serves as the
//   runtime directory of every process of the run, so the pipe of one run
//   never meets another's. It is removed at the end.
// - HostProcess starts ets3-host without a shell; its standard output and
//   error go to files in the run folder. The destructor kills a host that is
//   still running, so a failed test leaves no process behind.
// - For an in-test configurator, UseStandInConfigurator makes the host start a
//   tiny script instead of pg_LUMAR, which only reports that it was started.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

class RunFolder {
public:
    RunFolder();
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // "<folder>/common/EIBA sc/Baggage/<n>/pg_LUMAR.exe" as a script that
    // touches "started"; answers the COMMONPROGRAMFILES to give the host.
    std::string UseStandInConfigurator() const;
    bool StandInStarted() const;

private:
    std::string path_;
};

struct HostOptions {
    std::string project;
    std::string line;                         // empty: the host's default
    std::vector<std::string> environment;     // "NAME=value", added to ours (XDG_RUNTIME_DIR too)
    std::vector<std::string> arguments = {};  // more of the host's options
};

class HostProcess {
public:
    HostProcess(const RunFolder& folder, const HostOptions& options);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // The exit status, or nullopt when the host still runs after `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    std::string Output() const;
    std::string Errors() const;
    pid_t pid() const { return pid_; }
    // The processes the host started (the configurator).
    std::vector<pid_t> Children() const;

private:
    const RunFolder& folder_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A text's lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// `ets3-host --project FILE --dump`, its standard output.
std::string Dump(const std::string& project);

// Polls `condition` until it holds or `limit` has passed.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        struct timespec pause {
            0, 10'000'000
        };
        nanosleep(&pause, nullptr);
    }
    return true;
}

}  // namespace e2e
