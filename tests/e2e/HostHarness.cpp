#include "tests/e2e/HostHarness.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

using rig::ReadAll;
using rig::Spawn;

HostProcess::HostProcess(const RunFolder& folder, const HostOptions& options) : folder_(folder)
{
    // The tests read the whole trace: every DALI frame and KNX telegram.
    std::vector<std::string> args = {ETS3_HOST_PATH, "--project", options.project, "--trace", "4"};
    if (!options.line.empty()) {
        args.push_back("--line");
        args.push_back(options.line);
    }
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    // The run folder is the runtime directory unless the caller names another.
    std::vector<std::string> extra = {"XDG_RUNTIME_DIR=" + folder.path(),
                                      // The configurator's session logs stay in the run folder.
                                      "XDG_STATE_HOME=" + folder.path() + "/state"};
    extra.insert(extra.end(), options.environment.begin(), options.environment.end());
    pid_ = Spawn(args, extra, folder.file("host.out"), folder.file("host.err"));
}

HostProcess::~HostProcess()
{
    if (!status_) {
        for (pid_t child : Children())
            kill(child, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> HostProcess::Wait(std::chrono::milliseconds limit)
{
    if (status_)
        return status_;
    WaitFor(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_.has_value();
        },
        limit);
    return status_;
}

std::string HostProcess::Output() const { return ReadAll(folder_.file("host.out")); }
std::string HostProcess::Errors() const { return ReadAll(folder_.file("host.err")); }

std::vector<pid_t> HostProcess::Children() const
{
    std::vector<pid_t> children;
    std::istringstream list(ReadAll("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children"));
    for (pid_t child; list >> child;)
        children.push_back(child);
    return children;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Dump(const std::string& project)
{
    const std::string out = project + ".dump";
    const pid_t pid = Spawn({ETS3_HOST_PATH, "--project", project, "--dump"}, {}, out, "/dev/null");
    int status = 0;
    waitpid(pid, &status, 0);
    return ReadAll(out);
}

}  // namespace e2e
