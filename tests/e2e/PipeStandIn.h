// The test as a configurator on the plug-in's pipe: the few requests the bus
// tests make, written once for the simulated line and for the knxd route.
#pragma once

#include "tests/e2e/HostHarness.h"
#include "operations/PipeClient.h"
#include "common/PipeMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct DaliExchange {
    std::uint8_t d1;
    std::uint8_t d2;
    std::chrono::milliseconds took;  // real time, for the lost-link rule
};

// Connect's Result byte.
inline std::uint8_t ConnectOverPipe(PipeClient& pipe)
{
    pipe.send(pipe_msg::makeMessage(pipe_msg::Code::Connect));
    pipe_msg::Bytes answer(30);
    pipe.receive(answer);
    return answer[4];
}

inline DaliExchange DaliOverPipe(PipeClient& pipe, std::uint8_t c, std::uint8_t d1, std::uint8_t d2)
{
    const auto start = std::chrono::steady_clock::now();
    pipe.send(pipe_msg::makeDaliFrame({0, 255, 0xFF, 0xFE, c, d1, d2, 0}));
    pipe_msg::Bytes answer(30);
    pipe.receive(answer);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return {answer[6 + pipe_msg::tb::D1], answer[6 + pipe_msg::tb::D2], took};
}

// Sends Close and answers the host's exit status (-1: it did not end in 20 s).
inline int CloseOverPipe(PipeClient& pipe, HostProcess& host)
{
    pipe.send(pipe_msg::makeMessage(pipe_msg::Code::Close));
    pipe.close();
    return host.Wait(std::chrono::seconds(20)).value_or(-1);
}

// A run of ets3-host whose configurator is this test, on the pipe.
class HostOnPipe {
public:
    // `lineText`: the line file's text as outside tools write it (written as
    // it stands, so a malformed one stays malformed); empty: no line file,
    // the host's bus options in `arguments` instead. `environment`: more of
    // the host's environment, "NAME=value".
    explicit HostOnPipe(const std::string& lineText, const std::vector<std::string>& arguments = {},
                        std::vector<std::string> environment = {})
        : lineFile(lineText.empty() ? std::string() : folder.file("line.json"))
    {
        if (!lineFile.empty())
            std::ofstream(lineFile) << lineText;
        environment.push_back("COMMONPROGRAMFILES=" + folder.StandInConfigurator());
        host.emplace(folder, HostOptions{project, lineFile, environment, arguments});
        if (!WaitFor([&] { return folder.StandInStarted(); }, std::chrono::seconds(20)))
            started_ = ::testing::AssertionFailure() << "the host started no configurator: " << host->Errors();
        else if (!pipe.open())
            started_ = ::testing::AssertionFailure() << "the pipe did not open: " << host->Errors();
    }
    // For ASSERT_TRUE before the first request.
    const ::testing::AssertionResult& Started() const { return started_; }

    std::uint8_t Connect() { return ConnectOverPipe(pipe); }
    DaliExchange Dali(std::uint8_t c, std::uint8_t d1, std::uint8_t d2) { return DaliOverPipe(pipe, c, d1, d2); }
    int Close() { return CloseOverPipe(pipe, *host); }

    RunFolder folder;
    std::string project = folder.file("project.db");
    std::string lineFile;
    std::optional<HostProcess> host;
    PipeClient pipe{std::string(pipe_msg::PipeName)};

private:
    ::testing::AssertionResult started_ = ::testing::AssertionSuccess();
};

}  // namespace e2e
