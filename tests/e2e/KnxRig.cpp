/*
 * Runs a gateway and knxd as child processes for a test and follows their progress by polling
 * their log files. Start saves the line file, StartGateway launches the gateway and reads the port
 * it chose into port_, and StartKnxd connects knxd to that port, so the order is fixed. The first
 * step that fails ends the chain, and its result carries the logs that explain it.
 */
#include "tests/e2e/KnxRig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <unistd.h>

namespace e2e {

using namespace std::chrono_literals;

namespace {

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

}  // namespace

ChildProgram::ChildProgram(std::vector<std::string> args, const std::string& outFile, const std::string& errFile)
    : process_({std::move(args), {}, {}, outFile, errFile})
{}

// A wait of zero only polls: no exit status yet means that the process still runs.
bool ChildProgram::Running() { return !process_.Wait(0ms); }

// The signal goes out once and nothing stronger follows when the limit passes. The empty result
// then compares unequal to 0, so RestartKnxd treats a time-out like a bad exit status.
std::optional<int> ChildProgram::Stop(int signal, std::chrono::milliseconds limit)
{
    process_.Send(signal);
    return process_.Wait(limit);
}

std::string KnxdProgram()
{
    for (const char* candidate : {"/usr/bin/knxd", "/usr/local/bin/knxd"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

// started_ is declared after port_ and the optional processes, so these are already constructed
// when Start fills them in. Declared earlier, it would have its results overwritten by their own
// initialisation.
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
    // The match holds iterators into this string, so it must outlive the wait: the port is read
    // from it below.
    std::string log;
    if (!WaitFor([&] { return std::regex_search(log = GatewayLog(), found, listening); }, 10s))
        return ::testing::AssertionFailure() << "the gateway does not listen: " << GatewayLog();
    port_ = static_cast<std::uint16_t>(std::stoi(found[1]));
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult KnxRig::StartKnxd()
{
    // Counted before knxd starts, so that only a tunnel opened from here on ends the wait.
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
    // From here until StartKnxd there is no knxd object, so after a failed gateway restart knxd()
    // must not be called.
    knxd_.reset();
    // The gateway serves one tunnel and keeps that of the knxd that ended
    // until its heartbeat time-out (knxd 0.14 ends without a
    // DISCONNECT_REQUEST), so it starts again too, on the line it saved.
    if (gateway_->Stop(SIGTERM, 10s) != 0)
        return ::testing::AssertionFailure() << "the gateway did not end: " << GatewayLog();
    // The new gateway may get another port. This updates port_, which the knxd started next
    // connects to.
    if (::testing::AssertionResult started = StartGateway(); !started)
        return started;
    return StartKnxd();
}

std::string KnxRig::GatewayLog() const { return rig::ReadAll(folder_.file("gateway.err")); }
// Errors come first and standard output after them, so the text is not in order of time.
std::string KnxRig::KnxdLog() const
{
    return rig::ReadAll(folder_.file("knxd.err")) + rig::ReadAll(folder_.file("knxd.out"));
}

void KnxRig::StartMonitor()
{
    // Line-buffered, so that what it decoded is in the file while it runs.
    monitor_.emplace(std::vector<std::string>{"stdbuf", "-oL", "knxtool", "vbusmonitor1", url()},
                     folder_.file("monitor.out"), folder_.file("monitor.err"));
}

std::string KnxRig::MonitorLog() const { return rig::ReadAll(folder_.file("monitor.out")); }

}  // namespace e2e
