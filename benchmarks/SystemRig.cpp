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

RunFolder::RunFolder()
{
    char name[] = "/tmp/lumar-b-XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("cannot make a run folder");
    path_ = name;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    setenv("XDG_STATE_HOME", (path_ + "/state").c_str(), 1);
}

RunFolder::~RunFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string RunFolder::StandInConfigurator() const
{
    const std::string common = file("common");
    const fs::path dir = fs::path(common) / "EIBA sc" / "Baggage" / NORVEX_BAGGAGE_FOLDER;
    fs::create_directories(dir);
    const fs::path program = dir / "pg_LUMAR.exe";
    std::ofstream(program) << "#!/bin/sh\ntouch '" << file("started") << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    return common;
}

bool RunFolder::StandInStarted() const { return fs::exists(file("started")); }

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

std::vector<std::string> Environment(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& change : changes) {
        const std::size_t equals = change.find('=');
        const std::string name = change.substr(0, equals) + "=";
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (equals != std::string::npos)
            env.push_back(change);
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Process::Process(const RunFolder& folder, std::vector<std::string> args, const std::vector<std::string>& environment)
    : folder_(folder)
{
    std::vector<std::string> env = Environment(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, folder.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, folder.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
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
