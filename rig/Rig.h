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
//   give the host.
// - Spawn starts a program without a shell, its standard output and error in
//   the files named; `environment` changes ours: "NAME=value" sets, "NAME"
//   alone removes.
#pragma once

#include <chrono>
#include <ctime>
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

private:
    std::string path_;
};

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& environment, const std::string& out,
            const std::string& err);

std::string ReadAll(const std::string& path);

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
