// A KNX line on loopback for end-to-end runs: lumar-gateway serving a line
// file as the device 1.1.5 behind its tunnelling server on a free UDP port,
// and knxd joined to it, with its client socket in the run folder. Both are
// ordinary processes of the test, never a system service.
//
// Contract:
// - KnxdProgram() is knxd's path, or empty when knxd is not installed (the
//   tests then skip).
// - The constructor writes the line file with the line-file writer and
//   returns once knxd's tunnel to the gateway is open and its socket is
//   there, or once that failed; Started() says which, for ASSERT_TRUE. The
//   destructor stops whatever still runs: no process outlives the test.
// - A ChildProgram is a rig::Process with its standard output and error in
//   files of the folder.
#pragma once

#include "tests/e2e/HostHarness.h"
#include "gateway/LineFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

class ChildProgram {
public:
    ChildProgram(std::vector<std::string> args, const std::string& outFile, const std::string& errFile);

    // Sends `signal` and waits for the end: the exit status (128 + signal
    // when killed), or nothing when it still runs after `limit`.
    std::optional<int> Stop(int signal, std::chrono::milliseconds limit);
    // Sends `signal` and returns at once (SIGSTOP, SIGCONT).
    void Signal(int signal) { process_.Send(signal); }
    bool Running();

private:
    rig::Process process_;
};

std::string KnxdProgram();

class KnxRig {
public:
    KnxRig(const RunFolder& folder, const gateway::LineFile& line);
    const ::testing::AssertionResult& Started() const { return started_; }

    std::string lineFile() const { return folder_.file("gateway-line.json"); }
    // What ets3-host --bus takes.
    std::string url() const { return "local:" + socket(); }
    std::string socket() const { return folder_.file("knxd.sock"); }
    std::uint16_t port() const { return port_; }
    std::string GatewayLog() const;
    std::string KnxdLog() const;

    ChildProgram& gateway() { return *gateway_; }
    ChildProgram& knxd() { return *knxd_; }
    // knxd anew on the same socket, after the test stopped it (and the
    // gateway anew behind it, which still holds the old knxd's tunnel):
    // returns once the new tunnel is open and knxd's socket is there.
    ::testing::AssertionResult RestartKnxd();

    // knxtool's decoding of every telegram on the line, from a monitor
    // started with StartMonitor().
    void StartMonitor();
    std::string MonitorLog() const;

private:
    ::testing::AssertionResult Start(const gateway::LineFile& line);
    ::testing::AssertionResult StartGateway();
    ::testing::AssertionResult StartKnxd();

    const RunFolder& folder_;
    std::uint16_t port_ = 0;
    std::optional<ChildProgram> gateway_;
    std::optional<ChildProgram> knxd_;
    std::optional<ChildProgram> monitor_;
    ::testing::AssertionResult started_ = ::testing::AssertionFailure();
};

}  // namespace e2e
