// What bench_system needs around the real programs: a private run folder,
// processes started without a shell, and what /proc says about a process.
//
// Contract:
// - The run folder and the spawning are the rig's (rig/Rig.h), shared with
//   the end-to-end tests.
// - A Process is a rig::Process with its standard output and error in files
//   of the run folder; the destructor kills one still running and all it
//   started.
// - CpuNs is the rig's: every thread of a process, those that ended
//   included (the gateway's own search in the host), in nanoseconds.
//   PeakRssKb is VmHWM.
#pragma once

#include "rig/Rig.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

using rig::CpuNs;
using rig::ReadAll;
using rig::RunFolder;
using rig::WaitFor;

class Process {
public:
    // `environment`: "NAME=value" set over ours; "NAME" alone removes it.
    Process(const RunFolder& folder, std::vector<std::string> args, const std::vector<std::string>& environment);

    pid_t pid() const { return process_.pid(); }
    std::optional<int> Wait(std::chrono::milliseconds limit) { return process_.Wait(limit); }
    std::string Errors() const;
    std::vector<pid_t> Children() const { return process_.Children(); }

private:
    const RunFolder& folder_;
    rig::Process process_;
};

std::uint64_t PeakRssKb(pid_t pid);

}  // namespace bench
