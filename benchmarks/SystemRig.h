// What bench_system needs around the real programs: a private run folder,
// processes started without a shell, and what /proc says about a process.
//
// Contract:
// - A RunFolder is a fresh directory under /tmp, made the runtime directory
//   (and state folder) of this process and of every process it starts, so the
//   pipe of a run never meets another's. It is removed at the end.
// - A Process is started with its standard output and error in files of the
//   run folder; the destructor kills one still running and its children.
// - CpuNs adds the run time of every thread of a process (schedstat, in
//   nanoseconds: the clock ticks of /proc/<pid>/stat are too coarse for a
//   fraction of a millisecond per exchange). PeakRssKb is VmHWM.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

class RunFolder {
public:
    RunFolder();
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // A configurator for the host to start that only says it was started,
    // for runs whose configurator is the window inside this process. Answers
    // the COMMONPROGRAMFILES to give the host.
    std::string StandInConfigurator() const;
    bool StandInStarted() const;

private:
    std::string path_;
};

class Process {
public:
    // `environment`: "NAME=value" set over ours; "NAME" alone removes it.
    Process(const RunFolder& folder, std::vector<std::string> args, const std::vector<std::string>& environment);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    std::optional<int> Wait(std::chrono::milliseconds limit);
    std::string Errors() const;
    std::vector<pid_t> Children() const;

private:
    const RunFolder& folder_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::uint64_t CpuNs(pid_t pid);
std::uint64_t PeakRssKb(pid_t pid);
std::string ReadAll(const std::string& path);

template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        struct timespec pause {
            0, 5'000'000
        };
        nanosleep(&pause, nullptr);
    }
    return true;
}

}  // namespace bench
