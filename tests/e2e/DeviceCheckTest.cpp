// The host makes sure of the device before it writes to it, through the real
// knxd and a real lumar-gateway: the gateway passes and names itself, a
// device of another mask version and a protected one with the wrong key are
// refused (the configurator sees no connection, the host's last line says
// why), and the key never reaches the trace. The gateway answers device
// management as a mask 0705 device, its broadcast address read included.
#include "common/RunEnvironment.h"
#include "bus/KnxBus.h"
#include "bus/KnxdLink.h"
#include "tests/e2e/KnxRig.h"
#include "tests/e2e/LiveSession.h"
#include "tests/e2e/PipeStandIn.h"
#include "tests/configurator/FormUser.h"

#include <gtest/gtest.h>

#include <eibclient.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <poll.h>

#include <fstream>
#include <sstream>

namespace e2e {
namespace {

using namespace std::chrono_literals;

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
// ahead of the rig that needs knxd. In a helper it would only leave the helper.
#define SKIP_WITHOUT_KNXD()    \
    if (KnxdProgram().empty()) \
    GTEST_SKIP() << "knxd is not installed (scripts/install-deps.sh installs it)"

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The host's standard error without its trace: what it says itself.
std::vector<std::string> SaidLines(const std::string& errors)
{
    // rfind with position 0 matches at the start of the line only, so a trace line that mentions
    // the host further along is not counted.
    std::vector<std::string> said;
    for (const std::string& line : Lines(errors))
        if (line.rfind("ets3-host: ", 0) == 0)
            said.push_back(line);
    return said;
}

// Two gears on the gateway's own bus timing, and the device as given.
gateway::LineFile GatewayLine(const gateway::DeviceSettings& device)
{
    // Each pair is device type, then short address: the gear at 3 has type 6, which is the answer
    // the tests below expect from it.
    gateway::LineFile line = Line({{6, 3}, {1, 4}}, false, true);
    line.device = device;
    return line;
}

// The serial number starts with the manufacturer's two bytes, 00 83, and the trace prints it in
// two parts: 0083:000004D2.
gateway::DeviceSettings Identified()
{
    gateway::DeviceSettings device;
    device.manufacturerId = 0x0083;
    device.serialNumber = {0x00, 0x83, 0x00, 0x00, 0x04, 0xD2};
    return device;
}

std::vector<std::string> BusOptions(const std::string& url, std::vector<std::string> more = {})
{
    std::vector<std::string> options = {"--bus", url, "--device", "1.1.5"};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

TEST(DeviceCheck, TheGatewayPassesNamesItselfAndIsWrittenTo)
{
    SKIP_WITHOUT_KNXD();
    // Declared before the rig, so it is destroyed after it and the folder outlives the gateway
    // that uses it. The host comes last and is therefore gone before the gateway.
    RunFolder lineFolder;
    KnxRig rig(lineFolder, GatewayLine(Identified()));
    ASSERT_TRUE(rig.Started());
    HostOnPipe run({}, BusOptions(rig.url()));
    ASSERT_TRUE(run.Started());

    ASSERT_EQ(run.Connect(), 0) << run.host->Errors() << rig.GatewayLog();
    const auto type = run.Dali(0xAA, 2 * 3 + 1, 0x99);  // QUERY DEVICE TYPE, short address 3
    EXPECT_EQ(type.d1, 0xFF) << run.host->Errors();
    EXPECT_EQ(type.d2, 6);
    ASSERT_EQ(run.Close(), 0) << run.host->Errors();

    const std::string trace = run.host->Errors();
    EXPECT_TRUE(Contains(trace,
                         "trace 4 knx: device 1.1.5: manufacturer 0x0083, serial 0083:000004D2, mask version 0705, "
                         "access level 0"))
        << trace;
    // Descriptor, key, identity: all before the first memory write.
    const auto authorize = trace.find("A_Authorize_Request");
    // These are positions in one trace, so a smaller one means earlier. A text that isn't found
    // gives npos, the largest value: a missing descriptor response fails the first comparison, and
    // a missing identity line fails the last.
    const auto named = trace.find("trace 4 knx: device 1.1.5:");
    const auto written = trace.find("A_Memory_Write 0xF123");
    ASSERT_NE(authorize, std::string::npos) << trace;
    EXPECT_LT(trace.find("A_DeviceDescriptor_Response"), authorize) << trace;
    EXPECT_LT(authorize, named);
    EXPECT_LT(named, written);
    // The masked frame must be present as well as the key absent; otherwise a host that never sent
    // the key would pass too. No --key is given in this run, so the key to look for is the default
    // FFFFFFFF.
    EXPECT_TRUE(Contains(trace, "D1 00 ** ** ** **  T_Data_Connected seq 1 A_Authorize_Request (key not shown)"))
        << trace;
    EXPECT_FALSE(Contains(trace, "FF FF FF FF")) << "the key is not traced: " << trace;
    EXPECT_TRUE(SaidLines(trace).empty()) << trace;

    const std::string gatewayLog = rig.GatewayLog();
    // Object 0 is the device object; its property 12 is the manufacturer and 11 the serial number.
    // The gateway's own log shows that both were asked over the bus.
    EXPECT_TRUE(Contains(gatewayLog, "A_PropertyValue_Read object 0 PID 12 count 1 start 1")) << gatewayLog;
    EXPECT_TRUE(Contains(gatewayLog, "A_PropertyValue_Read object 0 PID 11 count 1 start 1")) << gatewayLog;
    EXPECT_TRUE(Contains(gatewayLog, "A_Authorize_Request (key not shown): the device's key, level 0")) << gatewayLog;
}

// What the host found when it checked the device reaches the window, which
// has no pipe message for it: the status line and the report name the
// device, and the file that carried it goes with the run.
TEST(DeviceCheck, TheWindowAndItsReportNameTheDeviceTheHostChecked)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, GatewayLine(Identified()));
    ASSERT_TRUE(rig.Started());
    LiveSession session({}, nullptr, nullptr, {}, BusOptions(rig.url()));
    ASSERT_TRUE(session.Started());
    const char* handed = std::getenv(run_environment::DeviceFile);
    ASSERT_NE(handed, nullptr) << "the host hands the file down";
    const std::filesystem::path deviceFile = handed;
    ASSERT_TRUE(session.GoOnline());
    TForm1& form = session.form();
    const auto* status = form.findChild<QLabel*>(QStringLiteral("StatusLine"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(
        status->toolTip().endsWith(QStringLiteral("| Device: manufacturer 0x0083, serial 0083:000004D2 | Online")))
        << status->toolTip().toStdString() << "\n"
        << session.HostErrors();

    const std::string report = session.projectFile() + ".report.html";
    form_user::clickItem(form_user::lightsRoot(form));
    session.prompter.expectTexts({"Hall 3", "Harbour Logistics", "J. Weber"});
    session.prompter.expectSaveFile(report);
    form_user::click(form, "ButtonReport");
    std::ifstream in(report);
    const std::string html((std::istreambuf_iterator<char>(in)), {});
    for (const char* row : {"<th width=\"45%\">Manufacturer ID</th><td>0x0083</td>",
                            "<th width=\"45%\">Serial number</th><td>0083:000004D2</td>"})
        EXPECT_TRUE(Contains(html, row)) << row;

    EXPECT_EQ(session.Finish(false), 0) << session.HostErrors();
    EXPECT_FALSE(std::filesystem::exists(deviceFile.parent_path())) << "the run's folder goes with it";
}

TEST(DeviceCheck, ADeviceWithAnotherMaskVersionIsRefusedBeforeAnythingIsWritten)
{
    SKIP_WITHOUT_KNXD();
    gateway::DeviceSettings other = Identified();
    other.maskVersion = 0x0010;  // a device of system 1, say
    RunFolder lineFolder;
    KnxRig rig(lineFolder, GatewayLine(other));
    ASSERT_TRUE(rig.Started());
    HostOnPipe run({}, BusOptions(rig.url()));
    ASSERT_TRUE(run.Started());

    EXPECT_EQ(run.Connect(), 2) << "as for a device that cannot be reached: " << run.host->Errors();
    EXPECT_EQ(run.Dali(0xAA, 2 * 3 + 1, 0x99).d1, 2 * 3 + 1) << "no connection: the block comes back as sent";
    EXPECT_EQ(run.Close(), 1);

    const std::string refusal =
        "device 1.1.5 answered mask version 0010, not the gateway's 0705: another device is at that address; "
        "not writing to it";
    const std::string errors = run.host->Errors();
    EXPECT_TRUE(Contains(errors, "trace 2 knx: " + refusal)) << errors;
    // back() on an empty vector is undefined, so the test has to stop here if the host wrote
    // nothing.
    ASSERT_FALSE(Lines(errors).empty());
    EXPECT_EQ(Lines(errors).back(), "ets3-host: " + refusal) << errors;
    EXPECT_FALSE(Contains(errors, "A_Memory_Write")) << errors;
    EXPECT_FALSE(Contains(errors, "A_Authorize_Request")) << "nothing after the descriptor: " << errors;
    // Checked on the gateway's side too, so the result does not depend on what the host chose to
    // trace.
    EXPECT_FALSE(Contains(rig.GatewayLog(), "A_Memory_Write")) << rig.GatewayLog();
}

TEST(DeviceCheck, AProtectedGatewayOpensOnlyToItsKeyAndTheKeyIsNeverTraced)
{
    SKIP_WITHOUT_KNXD();
    gateway::DeviceSettings guarded = Identified();
    guarded.key = 0x1A2B3C4D;
    RunFolder lineFolder;
    KnxRig rig(lineFolder, GatewayLine(guarded));
    ASSERT_TRUE(rig.Started());

    // Besides --key, which every local user sees in ps: a file, the environment.
    const std::string keyFile = lineFolder.file("gateway.key");
    std::ofstream(keyFile) << "  1A2B3C4D\n";
    struct Case {
        const char* name;
        std::vector<std::string> key;
        bool opens;
        std::vector<std::string> environment = {};
    };
    const Case cases[] = {
        {"no key: the default FFFFFFFF", {}, false},
        {"a wrong key", {"--key", "00000000"}, false},
        {"the key, in lower case", {"--key", "1a2b3c4d"}, true},
        {"the key from a file", {"--key-file", keyFile}, true},
        {"the key from LUMAR_KEY", {}, true, {"LUMAR_KEY=1A2B3C4D"}},
        {"--key before LUMAR_KEY", {"--key", "00000000"}, false, {"LUMAR_KEY=1A2B3C4D"}},
    };
    const std::string refusal =
        "device 1.1.5 granted access level 3 to the key, and writing its memory needs 2 or "
        "below: the device is protected by another key (--key)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostOnPipe run({}, BusOptions(rig.url(), c.key), c.environment);
        ASSERT_TRUE(run.Started());
        const std::uint8_t connected = run.Connect();
        const auto exchange = run.Dali(0xAA, 2 * 3 + 1, 0x99);
        const int status = run.Close();
        const std::string errors = run.host->Errors();
        if (c.opens) {
            EXPECT_EQ(connected, 0) << errors;
            EXPECT_EQ(exchange.d1, 0xFF) << errors;
            EXPECT_EQ(exchange.d2, 6);
            EXPECT_EQ(status, 0) << errors;
            EXPECT_TRUE(Contains(errors, "trace 4 knx: device 1.1.5: manufacturer 0x0083")) << errors;
        } else {
            EXPECT_EQ(connected, 2) << errors;
            EXPECT_NE(exchange.d1, 0xFF);
            EXPECT_EQ(status, 1);
            ASSERT_FALSE(Lines(errors).empty());
            EXPECT_EQ(Lines(errors).back(), "ets3-host: " + refusal) << errors;
            EXPECT_FALSE(Contains(errors, "A_Memory_Write")) << errors;
        }
        for (const char* secret : {"1A 2B 3C 4D", "1A2B3C4D", "1a2b3c4d", "00 00 00 00  T_Data"})
            EXPECT_FALSE(Contains(errors, secret)) << secret << " in " << errors;
    }
    EXPECT_FALSE(Contains(rig.GatewayLog(), "1A2B3C4D")) << rig.GatewayLog();
    EXPECT_EQ(rig.gateway().Stop(SIGTERM, 10s), 0);
    EXPECT_FALSE(Contains(rig.GatewayLog(), "A_Memory_Write 0xF123 8 bytes: refused"))
        << "the host never tried: " << rig.GatewayLog();
}

// The level is the connection's: after the device closed an idle connection
// the host gives the key again before it writes, or the write would be
// taken and dropped. The host's clock is moved past the idle time-out.
TEST(DeviceCheck, AProtectedGatewayIsGivenTheKeyAgainOnEveryNewConnection)
{
    SKIP_WITHOUT_KNXD();
    gateway::DeviceSettings guarded = Identified();
    guarded.key = 0x1A2B3C4D;
    RunFolder lineFolder;
    KnxRig rig(lineFolder, GatewayLine(guarded));
    ASSERT_TRUE(rig.Started());
    gateway::ManualClock clock(1000);
    std::ostringstream trace;
    knxbus::KnxBus bus(rig.url(), 0x1105, trace, clock);
    bus.setKey(0x1A2B3C4D);
    ASSERT_TRUE(bus.open()) << trace.str();

    clock.advance(7000);
    const std::uint8_t on = 0x9F;
    ASSERT_TRUE(bus.writeMemory(0x0060, &on, 1)) << trace.str();
    std::uint8_t read = 0;
    ASSERT_TRUE(bus.readMemory(0x0060, &read, 1)) << trace.str();
    EXPECT_EQ(read, 0x9F) << "written on the new connection: " << rig.GatewayLog();
    EXPECT_FALSE(Contains(rig.GatewayLog(), "refused at access level")) << rig.GatewayLog();

    const std::string lines = trace.str();
    const auto reconnect = lines.find("-> 1.1.5 80  T_Connect", lines.find("-> 1.1.5 81  T_Disconnect"));
    ASSERT_NE(reconnect, std::string::npos) << lines;
    const auto authorized = lines.find("A_Authorize_Request", reconnect);
    EXPECT_LT(authorized, lines.find("A_Memory_Write 0x0060", reconnect)) << lines;
    EXPECT_FALSE(Contains(lines, "1A 2B 3C 4D")) << lines;
}

// A tool restarts the gateway over its own transport connection: the
// restart is acknowledged, the connection is gone (the tool's next data is
// answered T_Disconnect), the programming LED is out and the gears answer as
// before.
TEST(DeviceCheck, ARestartEndsTheConnectionAndTheGatewayComesBackOutOfProgrammingMode)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, GatewayLine(Identified()));
    ASSERT_TRUE(rig.Started());
    std::ostringstream trace;
    {
        knxbus::KnxBus bus(rig.url(), 0x1105, trace);
        ASSERT_TRUE(bus.open()) << trace.str();
        const std::uint8_t on = 0x9F;
        ASSERT_TRUE(bus.writeMemory(0x0060, &on, 1)) << trace.str();
    }  // its T_Disconnect frees the device for the next client

    std::string why;
    const std::unique_ptr<knxbus::KnxdLink> tool = knxbus::KnxdLink::Open(rig.url(), why);
    ASSERT_TRUE(tool) << why;
    // The device's telegrams to the tool within a second.
    const auto heard = [&] {
        std::vector<std::string> telegrams;
        knxbus::KnxdLink::Telegram telegram;
        const auto end = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < end)
            if (tool->receive(50, telegram) == knxbus::KnxdLink::Outcome::Received && telegram.source == 0x1105)
                telegrams.push_back(knxbus::TelegramHex(telegram.tpdu));
        return telegrams;
    };
    ASSERT_TRUE(tool->send(0x1105, {0x80}));        // T_Connect
    ASSERT_TRUE(tool->send(0x1105, {0x43, 0x80}));  // A_Restart, seq 0
    EXPECT_EQ(heard(), std::vector<std::string>{"C2"}) << rig.GatewayLog();
    ASSERT_TRUE(tool->send(0x1105, {0x47, 0x00}));  // A_DeviceDescriptor_Read, seq 1
    EXPECT_EQ(heard(), std::vector<std::string>{"81"}) << "no connection any more: " << rig.GatewayLog();

    const std::string log = rig.GatewayLog();
    EXPECT_TRUE(Contains(log, "A_Restart: the device starts again; the connection ends")) << log;
    EXPECT_TRUE(Contains(log, "restart: programming LED off")) << log;

    knxbus::KnxBus again(rig.url(), 0x1105, trace);
    ASSERT_TRUE(again.open()) << trace.str();
    const std::uint8_t query[8] = {0, 255, 0xFF, 0xFE, 0xAA, 2 * 3 + 1, 0x99, 0};  // QUERY DEVICE TYPE
    std::uint8_t answer[8] = {};
    ASSERT_TRUE(again.writeMemory(0xF123, query, 8));
    ASSERT_TRUE(again.readMemory(0xF123, answer, 8));
    EXPECT_EQ(answer[5], 0xFF);
    EXPECT_EQ(answer[6], 6);
    std::uint8_t mode = 0;
    ASSERT_TRUE(again.readMemory(0x0060, &mode, 1));
    EXPECT_EQ(mode, 0);
}

// knxd's broadcast access, as a tool that looks for the device whose
// programming button was pressed.
class BroadcastClient {
public:
    explicit BroadcastClient(const std::string& url) : connection_(EIBSocketURL(url.c_str()))
    {
        // The second argument is knxd's write-only flag; with 0 the connection also receives,
        // which ReadAddresses needs for the responses. The null test keeps a failed connection
        // from being used.
        open_ = connection_ && EIBOpenT_Broadcast(connection_, 0) != -1;
    }
    ~BroadcastClient()
    {
        if (connection_)
            EIBClose(connection_);
    }
    bool open() const { return open_; }

    // A_IndividualAddress_Read; the sources of A_IndividualAddress_Response
    // within `wait`.
    std::vector<std::string> ReadAddresses(std::chrono::milliseconds wait)
    {
        std::uint8_t request[] = {0x01, 0x00};
        std::vector<std::string> answered;
        // A failed send returns an entry that is no address. An empty list would look like
        // silence, which one of the checks below expects.
        if (EIBSendAPDU(connection_, sizeof request, request) == -1)
            return {"(not sent)"};
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            pollfd fd{EIB_Poll_FD(connection_), POLLIN, 0};
            // Waits at most 50 ms at a time so that the deadline is looked at again. The inner
            // loop then takes every telegram that is complete, since one wake-up can stand for
            // several.
            poll(&fd, 1, 50);
            while (EIB_Poll_Complete(connection_) == 1) {
                std::uint8_t buffer[64];
                eibaddr_t source = 0;
                const int length = EIBGetAPDU_Src(connection_, sizeof buffer, buffer, &source);
                // The response carries no address of its own; the sender's is the answer. The mask
                // drops the transport bits and leaves the service code 0x140. The source 0x1105
                // splits into 1, 1 and 5, giving "1.1.5".
                if (length == 2 && (buffer[0] & 0x03) == 0x01 && buffer[1] == 0x40)
                    answered.push_back(std::to_string(source >> 12) + "." + std::to_string(source >> 8 & 0x0F) + "." +
                                       std::to_string(source & 0xFF));
            }
        }
        return answered;
    }

private:
    EIBConnection* connection_;
    bool open_ = false;
};

TEST(DeviceCheck, TheGatewayAnswersTheBroadcastAddressReadOnlyInProgrammingMode)
{
    SKIP_WITHOUT_KNXD();
    RunFolder lineFolder;
    KnxRig rig(lineFolder, GatewayLine(Identified()));
    ASSERT_TRUE(rig.Started());
    std::ostringstream trace;
    knxbus::KnxBus bus(rig.url(), 0x1105, trace);
    ASSERT_TRUE(bus.open()) << trace.str();
    ASSERT_TRUE(bus.device());
    EXPECT_EQ(bus.device()->manufacturerId, 0x0083);

    BroadcastClient tool(rig.url());
    ASSERT_TRUE(tool.open());
    EXPECT_TRUE(tool.ReadAddresses(1500ms).empty()) << "not in programming mode";

    const std::uint8_t on = 0x9F;
    ASSERT_TRUE(bus.writeMemory(0x0060, &on, 1)) << trace.str();
    EXPECT_EQ(tool.ReadAddresses(1500ms), std::vector<std::string>{"1.1.5"}) << rig.GatewayLog();
    EXPECT_TRUE(Contains(rig.GatewayLog(), "A_IndividualAddress_Read from ")) << rig.GatewayLog();
}

}  // namespace
}  // namespace e2e
