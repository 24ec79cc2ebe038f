// The device connection through a real KNX daemon: ets3-host --bus reaches
// lumar-gateway through knxd, all as processes of the test on loopback.
// A client on the pipe stands in for the configurator, or a real TForm1.
#include "bus/KnxBus.h"
#include "tests/e2e/KnxRig.h"
#include "tests/e2e/LiveSession.h"

#include "operations/PipeClient.h"
#include "tests/e2e/PipeStandIn.h"
#include "common/PipeMessages.h"

#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <thread>
#include <sstream>

namespace e2e {
namespace {

using namespace std::chrono_literals;

#define SKIP_WITHOUT_KNXD()    \
    if (KnxdProgram().empty()) \
    GTEST_SKIP() << "knxd is not installed (scripts/install-deps.sh installs it)"

// On the gateway's own bus timing.
const gateway::LineFile TwoGears = Line({{6, 3}, {1, 4}}, false, true);

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ets3-host on the bus at `url`, the gateway at 1.1.5; this test is its
// configurator, on the pipe.
std::vector<std::string> BusOptions(const std::string& url) { return {"--bus", url, "--device", "1.1.5"}; }

// The host started, online through knxd, and one QUERY DEVICE TYPE to short
// address 3 answered: the link stands before the test breaks it.
::testing::AssertionResult OnlineAfterOneExchange(HostOnPipe& run)
{
    if (!run.Started())
        return ::testing::AssertionFailure() << "the host did not start: " << run.host->Errors();
    if (run.Connect() != 0)
        return ::testing::AssertionFailure() << "Connect failed: " << run.host->Errors();
    if (run.Dali(0xAA, 2 * 3 + 1, 0x99).d1 != 0xFF)
        return ::testing::AssertionFailure() << "the first exchange failed: " << run.host->Errors();
    return ::testing::AssertionSuccess();
}

TEST(ThroughKnxd, ConnectQueryAndProgrammingLedReachTheGateway)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, TwoGears);
    ASSERT_TRUE(rig.Started());
    rig.StartMonitor();
    HostOnPipe run({}, BusOptions(rig.url()));
    ASSERT_TRUE(run.Started());

    ASSERT_EQ(run.Connect(), 0) << run.host->Errors() << rig.GatewayLog();
    const auto type = run.Dali(0xAA, 2 * 3 + 1, 0x99);  // QUERY DEVICE TYPE, short address 3
    EXPECT_EQ(type.d1, 0xFF) << run.host->Errors() << rig.GatewayLog();
    EXPECT_EQ(type.d2, 6);
    EXPECT_GE(type.took, 150ms) << "the line's bus time is kept";
    EXPECT_NE(run.Dali(0xAA, 2 * 10 + 1, 0x99).d1, 0xFF) << "nobody at address 10";

    run.pipe.send(pipe_msg::makeProgModeWrite(pipe_msg::ProgModeLedOn));
    ASSERT_EQ(run.Close(), 0) << run.host->Errors();
    EXPECT_TRUE(WaitFor([&] { return Contains(rig.GatewayLog(), "programming LED on"); }, 5s)) << rig.GatewayLog();

    // The host's trace shows the telegrams, raw and decoded.
    const std::string trace = run.host->Errors();
    EXPECT_TRUE(Contains(trace, "trace 4 knx: -> 1.1.5 80  T_Connect")) << trace;
    EXPECT_TRUE(Contains(trace, "A_Memory_Write 0xF123 8 bytes")) << trace;
    EXPECT_TRUE(Contains(trace, "A_Memory_Response 0xF123 8 bytes")) << trace;
    EXPECT_TRUE(Contains(trace, "A_Memory_Write 0x0060 1 bytes")) << trace;
    // knxd's own decoder saw the same on the line.
    EXPECT_TRUE(WaitFor([&] { return Contains(rig.MonitorLog(), "A_Memory_Read"); }, 5s)) << rig.MonitorLog();
    const std::string monitor = rig.MonitorLog();
    EXPECT_TRUE(Contains(monitor, "to 1.1.5 hops: 06 T_Connect")) << monitor;
    EXPECT_TRUE(Contains(monitor, "A_Memory_Write Len:08  Addr: F123")) << monitor;
    EXPECT_TRUE(Contains(monitor, "A_Memory_Read Len: 08  Addr: F123")) << monitor;
    EXPECT_TRUE(Contains(monitor, "A_Memory_Response Len:08  Addr: F123")) << monitor;
}

TEST(ThroughKnxd, WithoutKnxdConnectAnswers2AndTracesWhy)
{
    SKIP_WITHOUT_KNXD();
    HostOnPipe run({}, BusOptions("local:/tmp/no-knxd-here.sock"));
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Connect(), 2);
    EXPECT_EQ(run.Close(), 0);
    EXPECT_TRUE(Contains(run.host->Errors(),
                         "trace 2 knx: connecting to 1.1.5 failed: knxd at "
                         "local:/tmp/no-knxd-here.sock is not running (No such file or directory): start it, "
                         "then press Connect"))
        << run.host->Errors();
}

// A clock that moves a second at every reading, so that the 3 s time-outs and
// their repetitions pass without waiting for them.
class RacingClock final : public gateway::Clock {
public:
    std::uint64_t nowMs() override { return now_ += 1000; }
    void sleepMs(unsigned ms) override { now_ += ms; }

private:
    std::uint64_t now_ = 0;
};

TEST(ThroughKnxd, ADeviceThatDoesNotAnswerIsNoConnectionAndTracedAsSuch)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, TwoGears);
    ASSERT_TRUE(rig.Started());
    RacingClock clock;
    std::ostringstream trace;
    knxbus::KnxBus bus(rig.url(), 0x1109, trace, clock);  // 1.1.9: nobody there
    EXPECT_FALSE(bus.open());
    const std::string lines = trace.str();
    EXPECT_NE(lines.find("trace 2 knx: connecting to 1.1.9 failed: no T_ACK after the repetitions"), std::string::npos)
        << lines;
    std::size_t repeats = 0;
    for (std::size_t at = lines.find("-> 1.1.9 43 00"); at != std::string::npos;
         at = lines.find("-> 1.1.9 43 00", at + 1))
        ++repeats;
    EXPECT_EQ(repeats, 4u) << "the descriptor read and its three repetitions: " << lines;
    EXPECT_NE(lines.find("-> 1.1.9 81  T_Disconnect"), std::string::npos) << lines;

    const std::uint8_t block[8] = {};
    EXPECT_FALSE(bus.writeMemory(0xF123, block, 8)) << "no connection, and no waiting for one";
}

TEST(ThroughKnxd, KnxdStoppedMidRunIsALostLinkAndNothingHangs)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, TwoGears);
    ASSERT_TRUE(rig.Started());
    HostOnPipe run({}, BusOptions(rig.url()));
    ASSERT_TRUE(OnlineAfterOneExchange(run));

    ASSERT_EQ(rig.knxd().Stop(SIGTERM, 10s), 0) << rig.KnxdLog();
    const auto lost = run.Dali(0xAA, 2 * 3 + 1, 0x99);
    EXPECT_EQ(lost.d1, 2 * 3 + 1) << "the block comes back as sent";
    EXPECT_LT(lost.took, 150ms) << "a fast answer is how the configurator sees a lost link";
    EXPECT_TRUE(Contains(run.host->Errors(), "trace 2 knx: the memory write of 0xF123, 8 bytes failed: "))
        << run.host->Errors();

    // The configurator's reconnection: disconnect, connect again.
    run.pipe.send(pipe_msg::makeMessage(pipe_msg::Code::Disconnect));
    EXPECT_EQ(run.Connect(), 1) << "the connection object stays, its open fails";
    EXPECT_EQ(run.Close(), 0) << run.host->Errors();
    EXPECT_EQ(
        Lines(run.host->Errors())
            .back()
            .rfind("ets3-host: the device connection was left without knxd: knxd at " + rig.url() + " is not running (",
                   0),
        0u)
        << "the run's last line says what to do: " << run.host->Errors();
}

// The configurator on the system clock, as in use: knxd gone makes the
// answers fast, which it takes for a lost link; its reconnection fails and
// leaves it offline, in bounded time.
TEST(ThroughKnxd, TheConfiguratorSeesKnxdGoneAsALostLinkAndEndsOffline)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, Line(GearsAt({3}, 6), false, true));
    ASSERT_TRUE(rig.Started());
    RealTimeClock clock;
    LiveSession session({}, nullptr, &clock, {}, {"--bus", rig.url(), "--device", "1.1.5"});
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    std::uint8_t c = 0xAA, d1 = 2 * 3 + 1, d2 = 0x99;  // QUERY DEVICE TYPE
    int d = 255;
    ASSERT_NE(session.form().DaliTransaction(c, d, d1, d2, 1), 0);
    EXPECT_EQ(d1, 0xFF) << session.HostErrors();
    EXPECT_EQ(d2, 6);

    ASSERT_EQ(rig.knxd().Stop(SIGTERM, 10s), 0) << rig.KnxdLog();
    c = 0xAA, d1 = 2 * 3 + 1, d2 = 0x99;
    const auto start = std::chrono::steady_clock::now();
    session.form().DaliTransaction(c, d, d1, d2, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "nothing hangs";
    EXPECT_NE(d1, 0xFF);
    const std::vector<std::string> log = session.LogLines();
    const auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(has("ETS connection lost. Re-Connecting"));
    EXPECT_TRUE(has("Connect error")) << "the connection's open fails without knxd";
    EXPECT_FALSE(session.form().Connected);
    EXPECT_EQ(session.Finish(false), 0) << session.HostErrors();
    EXPECT_TRUE(Contains(session.HostErrors(),
                         "trace 2 knx: connecting to 1.1.5 failed: knxd at " + rig.url() + " is not running"))
        << session.HostErrors();
}

// "knxd at <url> is not running (<why>): start it, then press Connect"
bool IsKnxdRemedy(const std::string& line, const std::string& url)
{
    const std::string head = "knxd at " + url + " is not running (";
    const std::string tail = "): start it, then press Connect";
    return line.rfind(head, 0) == 0 && line.size() > head.size() + tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// knxd ended before a single frame: "On" of the node editor finds the link
// lost, and its reconnection fails. The log says the frame was not sent and
// why, in the host's words; so does a "Connect" pressed while knxd is still
// gone.
TEST(ThroughKnxd, WithKnxdGoneTheWindowSaysWhatWasNotSentAndWhatToDo)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, Line(GearsAt({0}, 6), false, true));
    ASSERT_TRUE(rig.Started());
    const record::ProjectRecord project = ProjectWithNodes({0}, 6);
    RealTimeClock clock;
    LiveSession session({}, &project, &clock, {}, {"--bus", rig.url(), "--device", "1.1.5"});
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    TForm1& form = session.form();
    form_user::clickItem(form_user::lightsRoot(form)->child(0));
    ASSERT_EQ(rig.knxd().Stop(SIGTERM, 10s), 0) << rig.KnxdLog();

    form_user::click(form, "Button5");  // "On"
    std::vector<std::string> log = session.LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Node 0 - Switch on"), 0) << "nothing was switched on";
    EXPECT_EQ(log[log.size() - 2], "Node 0 - Switch on not sent: the ETS connection is lost");
    EXPECT_TRUE(IsKnxdRemedy(log.back(), rig.url())) << log.back();
    EXPECT_FALSE(form.Connected);

    form_user::click(form, "DALI_Plug");  // "Connect"
    clock.advanceTo(*form.Timer3);        // the connect delay
    log = session.LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Connect error");
    EXPECT_TRUE(IsKnxdRemedy(log.back(), rig.url())) << log.back();
    EXPECT_FALSE(form.Connected);
    EXPECT_EQ(session.Finish(false), 0) << session.HostErrors();
}

// knxd ended in the middle of a Detect: the configurator sees the link lost
// once, its reconnection fails, and the Detect stops there. It asks nothing
// (no node is offered for deletion on the strength of what it could not
// read), sends nothing more, and the project is as it was.
TEST(ThroughKnxd, KnxdEndedDuringADetectStopsItAndChangesNothing)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, Line(GearsAt({0, 1, 2, 3, 4}, 6), false, true));
    ASSERT_TRUE(rig.Started());
    const record::ProjectRecord project = ProjectWithNodes({0, 1, 2, 3, 4}, 6);
    RealTimeClock clock;
    LiveSession session({}, &project, &clock, {}, {"--bus", rig.url(), "--device", "1.1.5"});
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    TForm1& form = session.form();
    const auto before = form.Project().bytes();

    bool stopped = false;
    QTimer hook;
    QObject::connect(&hook, &QTimer::timeout, [&] {
        if (stopped || form.Project().countNodes() < 2)
            return;
        stopped = true;
        EXPECT_EQ(rig.knxd().Stop(SIGTERM, 10s), 0) << rig.KnxdLog();
    });
    hook.start(0);
    session.prompter.expect(DetectCaution, PromptAnswer::Ok);  // and nothing else
    const auto start = std::chrono::steady_clock::now();
    form_user::click(form, "Detect");
    hook.stop();
    ASSERT_TRUE(stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    const std::vector<std::string> log = session.LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "ETS connection lost: Detect stopped, nothing changed");
    // The host's one line of cause and remedy, as the terminal has it.
    EXPECT_TRUE(IsKnxdRemedy(log.back(), rig.url())) << log.back();
    EXPECT_EQ(std::count(log.begin(), log.end(), "ETS connection lost. Re-Connecting"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Detection process is complete"), 0);
    EXPECT_TRUE(form.Project().bytes() == before) << "the project changed";
    EXPECT_EQ(form_user::lightsRoot(form)->childCount(), 5);
    EXPECT_FALSE(form.Connected);
    EXPECT_TRUE(session.prompter.allAnswered());
    EXPECT_EQ(session.Finish(false), 0) << session.HostErrors();
}

// knxd ended while the host waited for the gateway inside a memory service
// (the gateway held still, so the service is surely under way), then started
// again: one "Connect" brings the window online, and the line answers. What
// the broken-off service left of the connection must not refuse the next.
TEST(ThroughKnxd, AfterKnxdEndedInTheMiddleOfAnExchangeOneConnectGoesOnlineAgain)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, Line(GearsAt({0, 1, 2, 3, 4}, 6), false, true));
    ASSERT_TRUE(rig.Started());
    const record::ProjectRecord project = ProjectWithNodes({0, 1, 2, 3, 4}, 6);
    RealTimeClock clock;
    LiveSession session({}, &project, &clock, {}, {"--bus", rig.url(), "--device", "1.1.5"});
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());
    TForm1& form = session.form();

    // The window runs its events between two exchanges: the gateway holds
    // still from there, so the next exchange waits for its acknowledgement
    // when knxd goes.
    std::optional<int> knxdEnd;
    std::thread stopper;
    QTimer hook;
    QObject::connect(&hook, &QTimer::timeout, [&] {
        if (stopper.joinable() || form.Project().countNodes() < 2)
            return;
        rig.gateway().Signal(SIGSTOP);
        stopper = std::thread([&] {
            std::this_thread::sleep_for(500ms);
            knxdEnd = rig.knxd().Stop(SIGTERM, 10s);
            rig.gateway().Signal(SIGCONT);
        });
    });
    hook.start(0);
    session.prompter.expect(DetectCaution, PromptAnswer::Ok);
    form_user::click(form, "Detect");
    hook.stop();
    ASSERT_TRUE(stopper.joinable());
    stopper.join();
    EXPECT_EQ(knxdEnd, 0) << rig.KnxdLog();
    ASSERT_FALSE(form.Connected);
    const std::vector<std::string> lost = session.LogLines();
    ASSERT_GE(lost.size(), 2u);
    // The window's own line, then the host's cause and remedy.
    EXPECT_EQ(lost[lost.size() - 2], "ETS connection lost: Detect stopped, nothing changed");
    EXPECT_TRUE(IsKnxdRemedy(lost.back(), rig.url())) << lost.back();

    ASSERT_TRUE(rig.RestartKnxd());
    const std::size_t logged = session.LogLines().size();
    ASSERT_TRUE(session.GoOnline()) << session.HostErrors();
    const std::vector<std::string> log = session.LogLines();
    const std::vector<std::string> connecting(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end());
    for (const char* failure : {"Fail", "Connect error", "Connect fail"})
        EXPECT_EQ(std::count(connecting.begin(), connecting.end(), failure), 0) << failure;
    for (int tick = 0; tick < 5 && form.CancelRequested; ++tick)
        session.clock().advance(form.Timer5->interval());  // the Detect's cancel lapses
    std::uint8_t c = 0xAA, d1 = 2 * 3 + 1, d2 = 0x99;      // QUERY DEVICE TYPE
    int d = 255;
    ASSERT_NE(form.DaliTransaction(c, d, d1, d2, 1), 0) << session.HostErrors();
    EXPECT_EQ(d1, 0xFF) << session.HostErrors();
    EXPECT_EQ(d2, 6);
    EXPECT_EQ(session.Finish(false), 0) << session.HostErrors();
    EXPECT_FALSE(Contains(session.HostErrors(), "a service is still running")) << session.HostErrors();
}

TEST(ThroughKnxd, DetectFindsTheGearsAndOkStoresThem)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, Line(GearsAt({0, 2}, 6)));
    ASSERT_TRUE(rig.Started());
    LiveSession session({}, nullptr, nullptr, {}, {"--bus", rig.url(), "--device", "1.1.5"});
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.GoOnline());

    session.prompter.expect(DetectCaution, PromptAnswer::Ok);
    session.prompter.expect("Node 0 detected but not present in previus project, add?", PromptAnswer::Yes);
    session.prompter.expect("Node 2 detected but not present in previus project, add?", PromptAnswer::Yes);
    form_user::click(session.form(), "Detect");
    EXPECT_TRUE(session.prompter.allAnswered());
    EXPECT_EQ(session.LogLines().back(), "Detection process is complete");

    ASSERT_EQ(session.Finish(true), 0) << session.HostErrors();
    const std::string dump = session.Dump();
    EXPECT_TRUE(Contains(dump, "param 1130\t1")) << "node 0 enabled";
    EXPECT_TRUE(Contains(dump, "param 1132\t1")) << "node 2 enabled";
    EXPECT_TRUE(Contains(dump, "param 1131\t0")) << "node 1 absent";
}

// The host's bus on a clock the test moves: a connection left idle past the
// 6 s time-out is closed and the next service connects again by itself.
TEST(ThroughKnxd, AnIdleConnectionIsOpenedAgainByTheNextService)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, TwoGears);
    ASSERT_TRUE(rig.Started());
    gateway::ManualClock clock(1000);
    std::ostringstream trace;
    knxbus::KnxBus bus(rig.url(), 0x1105, trace, clock);
    ASSERT_TRUE(bus.open()) << trace.str();

    const std::uint8_t query[8] = {0, 255, 0xFF, 0xFE, 0xAA, 2 * 3 + 1, 0x99, 0};
    std::uint8_t answer[8] = {};
    ASSERT_TRUE(bus.writeMemory(0xF123, query, 8)) << trace.str();
    clock.advance(7000);
    ASSERT_TRUE(bus.readMemory(0xF123, answer, 8)) << trace.str();
    EXPECT_EQ(answer[5], 0xFF);
    EXPECT_EQ(answer[6], 6);

    const std::string lines = trace.str();
    const auto disconnect = lines.find("-> 1.1.5 81  T_Disconnect");
    ASSERT_NE(disconnect, std::string::npos) << lines;
    EXPECT_NE(lines.find("-> 1.1.5 80  T_Connect", disconnect), std::string::npos) << lines;
    // Numbered from 0 on the new connection, which is authorized first.
    const auto authorized =
        lines.find("-> 1.1.5 43 D1 00 ** ** ** **  T_Data_Connected seq 0 A_Authorize_Request", disconnect);
    EXPECT_NE(authorized, std::string::npos) << lines;
    EXPECT_NE(lines.find("-> 1.1.5 46 08 F1 23  T_Data_Connected seq 1 A_Memory_Read", authorized), std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("trace 2"), std::string::npos) << lines;
}

// The gateway closes a connection left idle for 6 s on its own clock and
// says so with T_Disconnect; the host must see that before it connects
// again, or the stale T_Disconnect ends the new connection. Two real clocks
// meet here, so the pauses are real.
TEST(ThroughKnxd, AnExchangeAfterAPauseWorksOnTheRealClocks)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, TwoGears);
    ASSERT_TRUE(rig.Started());
    HostOnPipe run({}, BusOptions(rig.url()));
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(run.Connect(), 0) << run.host->Errors();
    for (const auto pause : {0s, 8s, 15s}) {
        SCOPED_TRACE("after a pause of " + std::to_string(pause.count()) + " s");
        std::this_thread::sleep_for(pause);
        const auto type = run.Dali(0xAA, 2 * 3 + 1, 0x99);  // QUERY DEVICE TYPE, short address 3
        EXPECT_EQ(type.d1, 0xFF) << run.host->Errors() << rig.GatewayLog();
        EXPECT_EQ(type.d2, 6);
    }
    ASSERT_EQ(run.Close(), 0) << run.host->Errors();
    EXPECT_FALSE(Contains(run.host->Errors(), "trace 2 knx:")) << run.host->Errors();
}

// knxd ended (stopped, or ended by itself): the configurator's reconnection
// makes the host open knxd anew, so a restarted knxd is used in the same run.
TEST(ThroughKnxd, AKnxdStartedAgainIsUsedAfterTheNextConnect)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, TwoGears);
    ASSERT_TRUE(rig.Started());
    HostOnPipe run({}, BusOptions(rig.url()));
    ASSERT_TRUE(OnlineAfterOneExchange(run));

    ASSERT_EQ(rig.knxd().Stop(SIGTERM, 10s), 0) << rig.KnxdLog();
    EXPECT_NE(run.Dali(0xAA, 2 * 3 + 1, 0x99).d1, 0xFF) << "knxd is gone";
    run.pipe.send(pipe_msg::makeMessage(pipe_msg::Code::Disconnect));
    EXPECT_EQ(run.Connect(), 1) << "knxd is not there yet";
    const std::string trace = run.host->Errors();
    const auto why = trace.rfind("trace 2 knx: connecting to 1.1.5 failed: knxd at " + rig.url() + " is not running (");
    ASSERT_NE(why, std::string::npos) << trace;
    EXPECT_NE(trace.find("): start it, then press Connect\n", why), std::string::npos) << trace;

    ASSERT_TRUE(rig.RestartKnxd());
    run.pipe.send(pipe_msg::makeMessage(pipe_msg::Code::Disconnect));
    ASSERT_EQ(run.Connect(), 0) << run.host->Errors();
    const auto type = run.Dali(0xAA, 2 * 3 + 1, 0x99);
    EXPECT_EQ(type.d1, 0xFF) << run.host->Errors() << rig.GatewayLog();
    EXPECT_EQ(type.d2, 6);
    EXPECT_EQ(run.Close(), 0) << run.host->Errors();
}

TEST(LumarGateway, RefusesAClientWhenEveryTunnelIsTakenAndSavesTheLineOnSigterm)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, TwoGears);
    ASSERT_TRUE(rig.Started());

    // knxd holds one of the four tunnels; three more clients take the rest,
    // a fifth is refused.
    std::vector<int> clients;
    std::vector<std::uint8_t> statuses;
    for (int client = 0; client < 4; ++client) {
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        clients.push_back(udp);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(rig.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::uint8_t connect[] = {0x06, 0x10, 0x02, 0x05, 0x00, 0x1A, 0x08, 0x01, 0, 0,    0,    0,    0,
                                        0,    0x08, 0x01, 0,    0,    0,    0,    0,    0, 0x04, 0x04, 0x02, 0x00};
        sendto(udp, connect, sizeof connect, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::uint8_t answer[64] = {};
        timeval limit{5, 0};
        setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const ssize_t got = recv(udp, answer, sizeof answer, 0);
        ASSERT_GE(got, 8);
        EXPECT_EQ(answer[3], 0x06) << "CONNECT_RESPONSE";
        statuses.push_back(answer[7]);
    }
    for (int udp : clients)
        close(udp);
    EXPECT_EQ(statuses, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x24})) << "E_NO_MORE_CONNECTIONS";

    // A level set through the tunnel is in the line file after SIGTERM.
    {
        HostOnPipe run({}, BusOptions(rig.url()));
        ASSERT_TRUE(run.Started());
        ASSERT_EQ(run.Connect(), 0) << run.host->Errors();
        EXPECT_EQ(run.Dali(0xAA, 2 * 3, 77).d1, 0xFF);  // direct arc power 77 to short address 3
        EXPECT_EQ(run.Close(), 0);
    }
    EXPECT_EQ(rig.gateway().Stop(SIGTERM, 10s), 0) << rig.GatewayLog();
    const auto line = nlohmann::json::parse(ReadText(rig.lineFile()));
    bool found = false;
    for (const auto& gear : line.at("gears"))
        if (gear.at("short_address") == 3) {
            found = true;
            EXPECT_EQ(gear.at("actual_level"), 77) << line.dump();
        }
    EXPECT_TRUE(found) << line.dump();
}

}  // namespace
}  // namespace e2e
