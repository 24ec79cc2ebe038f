#include "tests/e2e/KnxRig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

}  // namespace

ChildProgram::ChildProgram(std::vector<std::string> args, const std::string& outFile, const std::string& errFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
}

ChildProgram::~ChildProgram()
{
    if (Running())
        Stop(SIGKILL, 5s);
}

bool ChildProgram::Running()
{
    if (status_)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return !status_;
}

std::optional<int> ChildProgram::Stop(int signal, std::chrono::milliseconds limit)
{
    if (Running())
        kill(pid_, signal);
    WaitFor([&] { return !Running(); }, limit);
    return status_;
}

std::string KnxdProgram()
{
    for (const char* candidate : {"/usr/bin/knxd", "/usr/local/bin/knxd"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

KnxRig::KnxRig(const RunFolder& folder, const gateway::LineFile& line) : folder_(folder), started_(Start(line)) {}

::testing::AssertionResult KnxRig::Start(const gateway::LineFile& line)
{
    gateway::saveLineFile(lineFile(), line);
    if (::testing::AssertionResult started = StartGateway(); !started)
        return started;
    return StartKnxd();
}

::testing::AssertionResult KnxRig::StartGateway()
{
    // Port 0: the gateway takes a free port and names it on its first line.
    gateway_.emplace(std::vector<std::string>{LUMAR_GATEWAY_PATH, "--line", lineFile(), "--listen", "127.0.0.1:0"},
                     folder_.file("gateway.out"), folder_.file("gateway.err"));
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+) as 1\\.1\\.5");
    std::smatch found;
    std::string log;
    if (!WaitFor([&] { return std::regex_search(log = GatewayLog(), found, listening); }, 10s))
        return ::testing::AssertionFailure() << "the gateway does not listen: " << GatewayLog();
    port_ = static_cast<std::uint16_t>(std::stoi(found[1]));
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult KnxRig::StartKnxd()
{
    const std::size_t tunnelsBefore = Count(GatewayLog(), "tunnel opened");
    knxd_.emplace(std::vector<std::string>{KnxdProgram(), "-e", "0.0.1", "-E", "0.0.2:8", "-u", socket(), "-b",
                                           "ipt:127.0.0.1:" + std::to_string(port_)},
                  folder_.file("knxd.out"), folder_.file("knxd.err"));
    if (!WaitFor([&] { return Count(GatewayLog(), "tunnel opened") > tunnelsBefore; }, 10s))
        return ::testing::AssertionFailure() << "knxd opened no tunnel: " << GatewayLog() << KnxdLog();
    if (!WaitFor([&] { return std::filesystem::exists(socket()); }, 10s))
        return ::testing::AssertionFailure() << "knxd made no socket: " << KnxdLog();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult KnxRig::RestartKnxd()
{
    if (knxd_ && knxd_->Running())
        return ::testing::AssertionFailure() << "knxd still runs";
    // A killed knxd leaves its socket file; the new one would not bind.
    std::filesystem::remove(socket());
    knxd_.reset();
    // The gateway serves one tunnel and keeps that of the knxd that ended
    // until its heartbeat time-out (knxd 0.14 ends without a
    // DISCONNECT_REQUEST), so it starts again too, on the line it saved.
    if (gateway_->Stop(SIGTERM, 10s) != 0)
        return ::testing::AssertionFailure() << "the gateway did not end: " << GatewayLog();
    if (::testing::AssertionResult started = StartGateway(); !started)
        return started;
    return StartKnxd();
}

std::string KnxRig::GatewayLog() const { return ReadFile(folder_.file("gateway.err")); }
std::string KnxRig::KnxdLog() const { return ReadFile(folder_.file("knxd.err")) + ReadFile(folder_.file("knxd.out")); }

void KnxRig::StartMonitor()
{
    // Line-buffered, so that what it decoded is in the file while it runs.
    monitor_.emplace(std::vector<std::string>{"stdbuf", "-oL", "knxtool", "vbusmonitor1", url()},
                     folder_.file("monitor.out"), folder_.file("monitor.err"));
}

std::string KnxRig::MonitorLog() const { return ReadFile(folder_.file("monitor.out")); }

}  // namespace e2e
