/*
 * Runs a program with its output captured in files, then reads back its errors and peak memory.
 */
#include "benchmarks/SystemRig.h"

#include <cstdlib>
#include <sstream>

namespace bench {

// Only a reference to the folder is kept, so it must outlive this object.
Process::Process(const RunFolder& folder, std::vector<std::string> args, const std::vector<std::string>& environment)
    : folder_(folder), process_({std::move(args), environment, {}, folder.file("out"), folder.file("err")})
{}

std::string Process::Errors() const { return ReadAll(folder_.file("err")); }

std::uint64_t PeakRssKb(pid_t pid)
{
    std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    // "VmHWM:   5120 kB" gives 5120: strtoull skips the blanks and stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10);
    // A zombie has no such line, so read the peak before the process exits.
    return 0;
}

}  // namespace bench
