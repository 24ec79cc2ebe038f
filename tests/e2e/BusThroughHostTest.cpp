// The bus side of the chain with real processes: a client on the pipe (in
// place of the configurator) asks ets3-host's plug-in, which reaches the
// simulated gateway through the host's device connection.
#include "tests/e2e/HostHarness.h"

#include "operations/PipeClient.h"
#include "tests/e2e/PipeStandIn.h"
#include "common/PipeMessages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the function returns.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A file that cannot be opened reads as an empty string, so a missing file shows up in the
// caller's comparison or parse.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Addresses 3 and 4 are taken, which leaves address 10 free for the query that nobody answers.
constexpr const char* TwoGears = R"({ "gears": [ { "device_type": 6, "short_address": 3, "random_address": 4660 },
                                              { "device_type": 1, "short_address": 4 } ] })";

TEST(BusThroughHost, QueriesReachTheGearsAndTheLineKeepsTheirNewState)
{
    HostOnPipe run(TwoGears);
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(run.Connect(), 0) << run.host->Errors();

    // A DALI command address is the short address times two plus one: 2 * 3 + 1 = 7. The answer 6
    // is the device_type given for this gear in TwoGears.
    const auto type = run.Dali(0xAA, 2 * 3 + 1, 0x99);  // QUERY DEVICE TYPE, short address 3
    EXPECT_EQ(type.d1, 0xFF);
    EXPECT_EQ(type.d2, 6);
    EXPECT_GE(type.took, 150ms) << "the bus takes its time, as the configurator expects";

    const auto empty = run.Dali(0xAA, 2 * 10 + 1, 0x99);
    EXPECT_NE(empty.d1, 0xFF) << "nobody at address 10";

    // The group number is added to the command: 0x60 + 7 = 0x67.
    run.Dali(0xAB, 2 * 3 + 1, 0x60 + 7);  // ADD TO GROUP 7, sent twice

    run.pipe.send(pipe_msg::makeProgModeWrite(pipe_msg::ProgModeLedOn));
    // Close comes before the log and the line file are read, so both are examined after the
    // session has ended.
    ASSERT_EQ(run.Close(), 0) << run.host->Errors();
    EXPECT_NE(run.host->Errors().find("gateway programming LED on"), std::string::npos) << run.host->Errors();

    const auto line = nlohmann::json::parse(ReadText(run.lineFile));
    const auto& gears = line.at("gears");
    // contains() goes first because at() throws on a gear without the key.
    const auto gear = std::find_if(gears.begin(), gears.end(), [](const auto& g) {
        return g.contains("short_address") && g.at("short_address") == 3;
    });
    // Must stop the test here, as the iterator is dereferenced next.
    ASSERT_NE(gear, gears.end()) << line.dump();
    const auto& groups = gear->at("groups");
    EXPECT_NE(std::find(groups.begin(), groups.end(), 7), groups.end()) << "the gear keeps its group: " << line.dump();
}

TEST(BusThroughHost, AnUnreachableGatewayDeliversNoConnection)
{
    HostOnPipe run(R"({ "gateway_reachable": false, "gears": [] })");
    ASSERT_TRUE(run.Started());
    // Connect reports 2 here against 0 for a reachable gateway, and the session must still close
    // with 0.
    EXPECT_EQ(run.Connect(), 2);
    EXPECT_EQ(run.Close(), 0) << run.host->Errors();
}

TEST(BusThroughHost, AMalformedLineFileStopsTheHostAndStaysAsItWas)
{
    RunFolder folder;
    const std::string lineFile = folder.file("line.json");
    // A text where the other line files have a number, so the file is valid JSON with a wrong
    // type.
    const std::string broken = R"({ "gears": [ { "device_type": "six" } ] })";
    WriteFile(lineFile, broken);
    HostProcess host(folder,
                     {folder.file("project.db"), lineFile, {"COMMONPROGRAMFILES=" + folder.StandInConfigurator()}});
    // The host must end by itself with exit code 1, and its message must name both the file and
    // the key.
    EXPECT_EQ(host.Wait(20s), 1);
    EXPECT_NE(host.Errors().find(lineFile), std::string::npos) << host.Errors();
    EXPECT_NE(host.Errors().find("device_type"), std::string::npos) << host.Errors();
    EXPECT_FALSE(folder.StandInStarted());
    EXPECT_EQ(ReadText(lineFile), broken);
}

}  // namespace
}  // namespace e2e
