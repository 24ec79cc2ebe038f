// End-to-end runs: the real ets3-host process with its project file and
// simulated line in a private folder, and either the real pg_LUMAR or a
// TForm1 inside the test as the configurator.
//
// Contract:
// - A RunFolder is a fresh directory under /tmp that also serves as the
//   runtime directory of every process of the run, so the pipe of one run
//   never meets another's. It is removed at the end.
// - HostProcess starts ets3-host without a shell (a rig::Process); its
//   standard output and error go to files in the run folder. The destructor
//   kills a host that is still running with all it started, so a failed test
//   leaves no process behind.
// - For an in-test configurator, StandInConfigurator makes the host start a
//   tiny script instead of pg_LUMAR, which only reports that it was started.
#pragma once

#include "rig/Rig.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

using rig::RunFolder;

struct HostOptions {
    std::string project;
    std::string line;                         // empty: the host's default
    std::vector<std::string> environment;     // "NAME=value", added to ours (XDG_RUNTIME_DIR too)
    std::vector<std::string> arguments = {};  // more of the host's options
    // Started as the leader of a session and process group of its own, as
    // from a terminal: a signal to the group reaches the host and the
    // configurator it starts.
    bool ownProcessGroup = false;
};

class HostProcess {
public:
    HostProcess(const RunFolder& folder, const HostOptions& options);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // The exit status, or nullopt when the host still runs after `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit) { return process_.Wait(limit); }
    std::string Output() const;
    std::string Errors() const;
    pid_t pid() const { return process_.pid(); }
    // The processes the host started (the configurator).
    std::vector<pid_t> Children() const { return process_.Children(); }

private:
    const RunFolder& folder_;
    rig::Process process_;
};

using rig::Lines;

// `ets3-host --project FILE --dump`, its standard output.
std::string Dump(const std::string& project);

using rig::WaitFor;

}  // namespace e2e
