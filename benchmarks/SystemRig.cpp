#include "benchmarks/SystemRig.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

Process::Process(const RunFolder& folder, std::vector<std::string> args, const std::vector<std::string>& environment)
    : folder_(folder)
{
    pid_ = rig::Spawn(std::move(args), environment, folder.file("out"), folder.file("err"));
}

Process::~Process()
{
    if (status_)
        return;
    for (pid_t child : Children())
        kill(child, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit)
{
    WaitFor(
        [&] {
            int status = 0;
            if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_.has_value();
        },
        limit);
    return status_;
}

std::string Process::Errors() const { return ReadAll(folder_.file("err")); }

std::vector<pid_t> Process::Children() const
{
    std::vector<pid_t> children;
    std::istringstream list(ReadAll("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children"));
    for (pid_t child; list >> child;)
        children.push_back(child);
    return children;
}

std::uint64_t CpuNs(pid_t pid)
{
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream stat(ReadAll(task.path() / "schedstat"));
        std::uint64_t ns = 0;
        if (stat >> ns)
            total += ns;
    }
    return total;
}

std::uint64_t PeakRssKb(pid_t pid)
{
    std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

}  // namespace bench
