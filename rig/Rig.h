// Runs of the real programs in a private folder, for the end-to-end tests and
// the benchmarks alike.
//
// Contract:
// - A RunFolder is a fresh directory under /tmp, made the runtime directory
//   of this process and of every process it starts, so the pipe of one run
//   never meets another's. It is removed at the end.
// - StandInConfigurator makes "<folder>/common/EIBA sc/Baggage/<n>/pg_LUMAR.exe"
//   a script that only touches "started", for runs whose configurator is a
//   window inside the calling process; it answers the COMMONPROGRAMFILES to
//   give the host. StandInDeviceFile answers the device identity file the
//   host handed the stand-in (LUMAR_DEVICE_FILE; empty when none), and
//   StandInLinkFile the file where it tells why the device cannot be
//   reached (LUMAR_LINK_FILE).
// - Spawn starts a program without a shell, its standard output and error in
//   the files named; `environment` changes ours: "NAME=value" sets, "NAME"
//   alone removes.
// - A Process is a program started by Spawn's rules (or with its output in
//   pipes, read by ReadSome) that is never left behind: its destructor kills
//   it and every process below it and reaps it, unless it has already been
//   reaped. All calls are synchronous and belong to the thread that made it.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rig {

class RunFolder {
public:
    explicit RunFolder(const std::string& prefix = "lumar");
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    std::string StandInConfigurator() const;
    bool StandInStarted() const;
    std::string StandInDeviceFile() const;
    std::string StandInLinkFile() const;

private:
    std::string path_;
};

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& environment, const std::string& out,
            const std::string& err);

std::string ReadAll(const std::string& path);
// A text's lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);

struct Launch {
    std::vector<std::string> argv;         // argv[0]: the program, looked up in PATH without a slash; no shell
    std::vector<std::string> environment;  // as for Spawn
    std::string directory;                 // where it runs; empty: ours
    // Files for standard output and error; empty: a pipe, read by ReadSome.
    // The same file for both: one log, in the order written.
    std::string out;
    std::string err;
    // Adds to the files instead of starting them anew (a log kept across runs).
    bool append = false;
};

class Process {
public:
    explicit Process(Launch launch);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status (128 + the signal, when a signal ended it), or nullopt
    // when it still runs after `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // Waits however long it takes.
    int Wait();
    bool Running() { return !Wait(std::chrono::milliseconds(0)); }
    // The signal that ended it; 0 when it exited, or runs.
    int EndSignal() const { return endSignal_; }

    void Send(int signal) const;
    // Sends `signal`; what still runs after `grace` is killed with all below
    // it. The exit status.
    int Stop(int signal = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(2));
    // SIGKILL to it and every process below it, then reaps it.
    void Kill();
    // The processes it started, still running.
    std::vector<pid_t> Children() const;

    // One poll over the pipes, reading what has come; false when both pipes
    // are at their end (or there are none).
    bool ReadSome();
    const std::string& Out() const { return out_; }
    // Whether standard output is a pipe not yet at its end.
    bool OutOpen() const { return outFd_ >= 0; }
    const std::string& Err() const { return err_; }

private:
    bool Reap(int options);

    pid_t pid_ = -1;
    std::optional<int> status_;
    int endSignal_ = 0;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

// The processes `pid` started, still running.
std::vector<pid_t> Children(pid_t pid);

// The CPU time process `pid` has used, every thread of it counted, those
// that have ended too, in nanoseconds; 0 when it cannot be read.
std::uint64_t CpuNs(pid_t pid);

// Polls `condition` until it holds or `limit` has passed.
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

}  // namespace rig
