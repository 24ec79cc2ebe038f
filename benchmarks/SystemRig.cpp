/*
 * Starts a program with its output going to run folder files, and reads a process's CPU time and
 * peak memory from the text under /proc.
 */
#include "benchmarks/SystemRig.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace bench {

namespace fs = std::filesystem;

// Only a reference to the folder is kept, so the folder must outlive this object.
Process::Process(const RunFolder& folder, std::vector<std::string> args, const std::vector<std::string>& environment)
    : folder_(folder), process_({std::move(args), environment, {}, folder.file("out"), folder.file("err")})
{}

std::string Process::Errors() const { return ReadAll(folder_.file("err")); }

std::uint64_t CpuNs(pid_t pid)
{
    std::uint64_t total = 0;
    std::error_code error;
    // A pid without a task folder sets the error and skips the loop, giving 0.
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
    // strtoull skips the blanks after the six-character key and stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

}  // namespace bench
