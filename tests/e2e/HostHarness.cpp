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

RunFolder::RunFolder()
{
    char name[] = "/tmp/lumar-e-XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("cannot make a run folder");
    path_ = name;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

RunFolder::~RunFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string RunFolder::UseStandInConfigurator() const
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

namespace {

std::vector<std::string> Environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& add : extra) {
        const std::string name = add.substr(0, add.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(add);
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

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env, const std::string& out, const std::string& err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

}  // namespace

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
    pid_ = Spawn(args, Environment(extra), folder.file("host.out"), folder.file("host.err"));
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
    const pid_t pid = Spawn({ETS3_HOST_PATH, "--project", project, "--dump"}, Environment({}), out, "/dev/null");
    int status = 0;
    waitpid(pid, &status, 0);
    return ReadAll(out);
}

}  // namespace e2e
