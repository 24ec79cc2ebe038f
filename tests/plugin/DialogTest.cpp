// The plug-in as the tool sees it: created through the module's class
// factory, handed the device, shown; the hidden dialog starts the
// configurator (a stand-in here) and serves it until the run ends.
#include "tests/plugin/PluginRig.h"

#include "ets3/DeviceObjects.h"
#include "ets3/GatewayDevice.h"
#include "plugin/MyDeviceUi.h"
#include "plugin/NorvexClass.h"
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include <sys/socket.h>

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object);
extern "C" HRESULT DllCanUnloadNow();

namespace plugin_test {
namespace {

using pipe_msg::Code;

// Collects the plug-in's trace lines.
class CapturingTraceLog final : public StaticComObject<CapturingTraceLog, ets3::ITraceLog, ets3::ITraceLogSource> {
public:
    HRESULT Trace(LONG level, BSTR text) override
    {
        lines.push_back(std::to_string(level) + " " + source + ": " + Latin1FromBstr(text));
        ticks.push_back(GetTickCount());
        return S_OK;
    }
    HRESULT IsLevelEnabled(LONG, SHORT* enabled) override { return *enabled = 1, S_OK; }
    HRESULT put_SourceName(BSTR name) override { return source = Latin1FromBstr(name), S_OK; }

    std::vector<std::string> lines;
    std::vector<DWORD> ticks;  // the message clock at each line
    std::string source = "?";
};

class TraceLogFactory final : public StaticComObject<TraceLogFactory, IClassFactory> {
public:
    explicit TraceLogFactory(CapturingTraceLog& log) : log_(log) {}
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override { return log_.QueryInterface(riid, object); }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CapturingTraceLog& log_;
};

class Plugin : public ::testing::Test {
public:
    Plugin()
        : shared(std::make_shared<ets3host::DeviceModel>(ets3host::gateway_device::NewGatewayDevice())),
          model(*shared),
          factory(trace)
    {
        RegisterInProcessClass(ets3::CLSID_TraceLog, &factory);
        device = DeviceOver(shared);
        ui = Create();
        setenv("COMMONPROGRAMFILES", "/opt/common files", 1);
    }
    ~Plugin() override
    {
        ui.Reset();
        device.Reset();
        norvex::MyDeviceUi::SetLauncher(nullptr);
        UnregisterInProcessClass(ets3::CLSID_TraceLog);
        SetMessageClock(nullptr);
    }

    static ComPtr<ets3::IEts3DeviceUi> Create()
    {
        ComPtr<IClassFactory> classFactory;
        EXPECT_EQ(
            DllGetClassObject(norvex::CLSID_MyDeviceUi, IClassFactory::Iid, classFactory.ReleaseAndGetVoidAddressOf()),
            S_OK);
        ComPtr<ets3::IEts3DeviceUi> created;
        EXPECT_EQ(classFactory->CreateInstance(nullptr, ets3::IEts3DeviceUi::Iid, created.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        return created;
    }

    HRESULT HandOverAndShow()
    {
        IUnknown* objects[] = {device.Get()};
        EXPECT_EQ(ui->SetObjects(1, objects), S_OK);
        return ui->Show(host.hwnd());
    }

    std::shared_ptr<ets3host::DeviceModel> shared;
    ets3host::DeviceModel& model;
    ComPtr<ets3::IDevice> device;
    CapturingTraceLog trace;
    TraceLogFactory factory;
    HostWindow host;
    ComPtr<ets3::IEts3DeviceUi> ui;
};

// What the stand-in configurator does once started.
std::function<void()> configuratorRun;
std::thread configuratorThread;
std::string launchedPath;
UINT launchAnswer = 33;

UINT FakeLaunch(LPCSTR path, UINT)
{
    launchedPath = path;
    if (configuratorRun)
        configuratorThread = std::thread(configuratorRun);
    return launchAnswer;
}

// A configurator on its own thread: opens the pipe and sends `requests`,
// then closes its end (after Close, or without it).
void RunConfigurator(std::vector<Bytes> requests)
{
    HANDLE client = CreateFileA("\\\\.\\pipe\\piping", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    for (const Bytes& r : requests) {
        DWORD written = 0;
        WriteFile(client, r.data(), static_cast<DWORD>(r.size()), &written, nullptr);
    }
    CloseHandle(client);
}

Bytes BlockWrite(std::uint16_t number, const std::string& text)
{
    Bytes m(65006, 0);
    m[0] = static_cast<std::uint8_t>(Code::BlockWrite);
    pipe_msg::putU16(m, 6, number);
    std::memcpy(m.data() + 8, text.c_str(), text.size() + 1);
    return m;
}

Bytes BlockRead(std::uint16_t number)
{
    Bytes m = Message(Code::BlockRead);
    pipe_msg::putU16(m, 6, number);
    return m;
}

// The first `count` BlockWrites of the configurator's "O.K.", in its order;
// block 483 carries `text`, the others a text naming their number.
std::vector<Bytes> ProjectSave(std::size_t count, const std::string& text)
{
    std::vector<Bytes> writes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t number = pipe_msg::ProjectBlocks[i];
        writes.push_back(BlockWrite(number, number == 483 ? text : "block " + std::to_string(number)));
    }
    return writes;
}

std::vector<Bytes> WithClose(std::vector<Bytes> requests)
{
    requests.push_back(Message(Code::Close));
    return requests;
}

// The first `count` BlockWrites of the script, sent after the record in the
// same "O.K."; block 484 carries "script".
std::vector<Bytes> WithScript(std::vector<Bytes> requests, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t number = pipe_msg::ScriptBlocks[i];
        requests.push_back(BlockWrite(number, number == 484 ? "script" : "block " + std::to_string(number)));
    }
    return requests;
}

std::vector<Bytes> WithRequest(std::vector<Bytes> requests, Bytes request)
{
    requests.push_back(std::move(request));
    return requests;
}

HRESULT ShowWithConfigurator(Plugin& test, std::vector<Bytes> requests)
{
    configuratorRun = [requests] { RunConfigurator(requests); };
    norvex::MyDeviceUi::SetLauncher(&FakeLaunch);
    const HRESULT hr = test.HandOverAndShow();
    if (configuratorThread.joinable())
        configuratorThread.join();
    configuratorRun = nullptr;
    return hr;
}

TEST(ConfiguratorPath, IsBuiltFromTheCommonProgramFilesFolder)
{
    setenv("COMMONPROGRAMFILES", "C:\\Program Files\\Common Files", 1);
    EXPECT_EQ(norvex::ConfiguratorPath("131"), "C:\\Program Files\\Common Files\\EIBA sc\\Baggage\\131\\pg_LUMAR.exe");
    setenv("COMMONPROGRAMFILES", "/opt/cf/", 1);
    EXPECT_EQ(norvex::ConfiguratorPath("7"), "/opt/cf/\\EIBA sc\\Baggage\\7\\pg_LUMAR.exe")
        << "nothing added or removed";
    unsetenv("COMMONPROGRAMFILES");
    EXPECT_EQ(norvex::ConfiguratorPath("7"), std::nullopt);
}

TEST_F(Plugin, HandOverChecksWhatItIsGiven)
{
    EXPECT_EQ(ui->SetObjects(1, nullptr), E_POINTER);
    IUnknown* two[] = {device.Get(), device.Get()};
    EXPECT_EQ(ui->SetObjects(2, two), E_FAIL);
    ComPtr<IUnknown> notADevice(static_cast<IUnknown*>(static_cast<ets3::ITraceLog*>(&trace)));
    IUnknown* one[] = {notADevice.Get()};
    EXPECT_EQ(ui->SetObjects(1, one), S_OK);
    EXPECT_EQ(trace.lines.back(), "2 Norvex.MyDeviceUi.1: Failed to get IDevice interface [80004002]");
}

TEST_F(Plugin, ACloseWithoutBlockWriteLeavesTheProjectAloneAndOneWithItStores)
{
    model.clearCalls();
    EXPECT_EQ(ShowWithConfigurator(*this, {Message(Code::Close)}), S_OK);
    EXPECT_TRUE(model.calls().empty());
    EXPECT_EQ(launchedPath, "/opt/common files\\EIBA sc\\Baggage\\" NORVEX_BAGGAGE_FOLDER "\\pg_LUMAR.exe");

    EXPECT_EQ(ShowWithConfigurator(*this, WithClose(ProjectSave(8, "stored text"))), S_OK);
    EXPECT_EQ(std::get<std::string>(model.findParameter(483)->value), "stored text");
    EXPECT_EQ(std::get<std::string>(model.findParameter(1219)->value), "block 1219");
    EXPECT_EQ(model.findCommObject(481)->name, "Scene") << "the KNX set-up ran";
}

// A save is the eight project blocks of one "O.K.", and the script's eight
// after them when it carries the script. A configurator that dies (or
// closes) in the middle of one leaves the project exactly as it was, and the
// run ends as a failure whose trace says that nothing was stored; a save
// that was stored is named in the trace by what it held.
TEST_F(Plugin, OnlyACompleteSaveIsStored)
{
    struct Case {
        const char* what;
        std::vector<Bytes> requests;
        HRESULT shown;
        bool stored;
        const char* trace;  // a line of the run's trace, at the error level
    };
    std::vector<Bytes> secondSaveBegun = ProjectSave(8, "first save");
    secondSaveBegun.push_back(BlockWrite(482, "second save"));
    const Case cases[] = {
        {"dies after the first block", ProjectSave(1, "new"), E_FAIL, false,
         "The configurator's save is incomplete (1 of 8 project blocks, 0 of 8 script blocks): nothing was stored"},
        {"closes after seven blocks", WithClose(ProjectSave(7, "new")), E_FAIL, false,
         "The configurator's save is incomplete (7 of 8 project blocks, 0 of 8 script blocks): nothing was stored"},
        {"begins a second save and closes", WithClose(secondSaveBegun), E_FAIL, false,
         "The configurator's save is incomplete (1 of 8 project blocks, 0 of 8 script blocks): nothing was stored"},
        {"dies after loading",
         {BlockRead(482)},
         E_FAIL,
         false,
         "The configurator ended without closing; nothing was stored"},
        // The script follows the record in the same save, so a configurator
        // gone right after the record may have been cut short before it.
        {"dies right after the record", ProjectSave(8, "new"), E_FAIL, false,
         "The configurator ended without closing, right after its record's blocks, before its script's or its "
         "Close: the record and the script are stored together or not at all, so nothing was stored"},
        {"dies between the record and the script", WithScript(ProjectSave(8, "new"), 3), E_FAIL, false,
         "The configurator's save is incomplete (8 of 8 project blocks, 3 of 8 script blocks): nothing was stored"},
        {"dies after the record and its script", WithScript(ProjectSave(8, "new"), 8), S_OK, true,
         "The configurator ended without closing; its complete save (the record and the script) was stored"},
        {"dies after the record and another request", WithRequest(ProjectSave(8, "new"), BlockRead(482)), S_OK, true,
         "The configurator ended without closing; its complete save (the record) was stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model = ets3host::DeviceModel(ets3host::gateway_device::NewGatewayDevice());
        model.findParameter(483)->value = std::string("old");
        model.findParameter(484)->value = std::string("old script");
        model.clearCalls();
        trace.lines.clear();
        EXPECT_EQ(ShowWithConfigurator(*this, c.requests), c.shown);
        if (c.stored) {
            EXPECT_EQ(std::get<std::string>(model.findParameter(483)->value), "new");
            const bool script =
                c.requests.size() > 8 && c.requests[8][0] == static_cast<std::uint8_t>(Code::BlockWrite);
            EXPECT_EQ(std::get<std::string>(model.findParameter(484)->value), script ? "script" : "old script");
        } else {
            EXPECT_TRUE(model.calls().empty()) << "first change: " << model.calls().front();
            EXPECT_EQ(std::get<std::string>(model.findParameter(483)->value), "old");
        }
        EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), std::string("2 Norvex.MyDeviceUi.1: ") + c.trace),
                  trace.lines.end());
    }
}

TEST_F(Plugin, ASecondShowInTheSameProcessStoresNothingWithoutAChange)
{
    EXPECT_EQ(ShowWithConfigurator(*this, WithClose(ProjectSave(8, "saved once"))), S_OK);
    model.clearCalls();
    EXPECT_EQ(ShowWithConfigurator(*this, {Message(Code::Close)}), S_OK);
    EXPECT_TRUE(model.calls().empty()) << "first change: " << model.calls().front();
}

TEST_F(Plugin, CloseMessageEndsTheRunAfterItsCleanUp)
{
    ManualClock clock;
    SetMessageClock(&clock);
    static norvex::MyDeviceUi* running = nullptr;
    static HWND dialog = nullptr;
    running = static_cast<norvex::MyDeviceUi*>(ui.Get());
    norvex::MyDeviceUi::SetLauncher([](LPCSTR, UINT) -> UINT {
        dialog = running->DialogWindow();
        PostMessageA(dialog, WM_CLOSE, 0, 0);
        // Should the dialog outlive its close, this ends it with a code no
        // run gives, instead of a test that never ends.
        SetTimer(nullptr, 0, 60000, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            EndDialog(dialog, 99);
        });
        return 33;
    });
    model.clearCalls();
    EXPECT_EQ(HandOverAndShow(), S_FALSE);
    EXPECT_TRUE(model.calls().empty());
    EXPECT_EQ(running->DialogWindow(), nullptr) << "cleaned up";
    // The pipe was closed: a new run can create it again.
    HANDLE again = CreateNamedPipeA("\\\\.\\pipe\\piping", PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, 1, 0, 0, 100, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

// Once the configurator is connected, a request is served as it arrives,
// not at the next tick: the loop waits on the pipe and the timer together.
// (The connection itself is taken on a tick.)
TEST_F(Plugin, ARequestIsServedWithoutWaitingForTheTimer)
{
    ManualClock clock;
    SetMessageClock(&clock);
    static HANDLE client = INVALID_HANDLE_VALUE;
    norvex::MyDeviceUi::SetLauncher([](LPCSTR, UINT) -> UINT {
        client = CreateFileA("\\\\.\\pipe\\piping", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        for (std::uint16_t number : {1, 2}) {
            Bytes textRead = Message(Code::ParamTextRead);
            pipe_msg::putU16(textRead, 6, number);
            WriteFile(client, textRead.data(), static_cast<DWORD>(textRead.size()), &written, nullptr);
        }
        const Bytes close = Message(Code::Close);
        WriteFile(client, close.data(), static_cast<DWORD>(close.size()), &written, nullptr);
        return 33;
    });
    EXPECT_EQ(HandOverAndShow(), S_OK);

    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    for (int answer = 0; answer < 2; ++answer) {
        Bytes bytes(30);
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(client, bytes.data(), 30, &read, nullptr));
        EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(Code::ParamTextRead)) << "answer " << answer;
    }
    CloseHandle(client);
    client = INVALID_HANDLE_VALUE;
    std::vector<DWORD> served;
    for (std::size_t i = 0; i < trace.lines.size(); ++i)
        if (trace.lines[i].find("ParamTextRead request") != std::string::npos)
            served.push_back(trace.ticks[i]);
    ASSERT_EQ(served.size(), 2u);
    // The first on the tick that connects; the second after the first's
    // 1 ms pause, not on the next tick.
    EXPECT_EQ(served[0], norvex::PollPeriodMs);
    EXPECT_EQ(served[1], norvex::PollPeriodMs + 1);
}

// An exchange that reached the gateway is never answered in under 150 ms
// of the request's arrival: the answer goes out on the first timer tick at
// or after that, so a quick gateway does not look like a lost link to the
// configurator. Without a device connection the answer comes at once, which
// is how the configurator sees a lost link.
TEST_F(Plugin, AQuickExchangeIsAnsweredOnTheFirstTickAt150MsAndALostConnectionAtOnce)
{
    struct Case {
        const char* what;
        bool linkGone;  // the device connection's write fails (knxd ended)
        DWORD answeredAfterMs;
    };
    norvex::ModuleConnection().object.Reset();  // the first connect gets a fresh one
    for (const Case& c : {Case{"through the device connection", false, norvex::AnswerHoldMs},
                          Case{"the device connection lost", true, 0}}) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        SetMessageClock(&clock);
        trace.lines.clear();
        trace.ticks.clear();
        static HANDLE client = INVALID_HANDLE_VALUE;
        static std::vector<Bytes> answers;
        answers.clear();
        if (c.linkGone)
            HostWindow::connection->writeResult = E_FAIL;
        norvex::MyDeviceUi::SetLauncher([](LPCSTR, UINT) -> UINT {
            client = CreateFileA("\\\\.\\pipe\\piping", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD written = 0;
            const Bytes connect = Message(Code::Connect);
            WriteFile(client, connect.data(), static_cast<DWORD>(connect.size()), &written, nullptr);
            Bytes frame = Message(Code::DaliFrame);
            const std::uint8_t block[8] = {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0x0B, 0x99, 0x00};
            std::copy(block, block + 8, frame.begin() + 6);
            WriteFile(client, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr);
            // Close long after the answer, so that it does not hurry it. What
            // waits at this end is read first (a write drops it).
            SetTimer(nullptr, 0, 1000, [](HWND, UINT, UINT_PTR id, DWORD) {
                KillTimer(nullptr, id);
                Bytes bytes(pipe_msg::ShortMessageSize);
                ssize_t got = 0;
                while ((got = ::recv(PipeWaitDescriptor(client), bytes.data(), bytes.size(), MSG_DONTWAIT)) > 0)
                    answers.emplace_back(bytes.begin(), bytes.begin() + got);
                const Bytes close = Message(Code::Close);
                DWORD sent = 0;
                WriteFile(client, close.data(), static_cast<DWORD>(close.size()), &sent, nullptr);
            });
            return 33;
        });
        EXPECT_EQ(HandOverAndShow(), S_OK);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0][4], 0) << "connected";
        EXPECT_EQ(answers[1].size(), 13u);
        EXPECT_EQ(answers[1][0], static_cast<std::uint8_t>(Code::DaliFrame));
        CloseHandle(client);
        client = INVALID_HANDLE_VALUE;

        std::optional<DWORD> requested, answered;
        for (std::size_t i = 0; i < trace.lines.size(); ++i) {
            if (trace.lines[i].find("DaliFrame request") != std::string::npos)
                requested = trace.ticks[i];
            if (trace.lines[i].find("DaliFrame answer") != std::string::npos)
                answered = trace.ticks[i];
        }
        ASSERT_TRUE(requested && answered);
        EXPECT_EQ(*answered - *requested, c.answeredAfterMs);
    }
}

// A clock that counts how often the loop went to sleep.
class CountingClock final : public Clock {
public:
    std::uint64_t nowMs() override { return clock_.nowMs(); }
    void sleepMs(unsigned ms) override
    {
        ++waits;
        clock_.sleepMs(ms);
    }
    int waits = 0;

private:
    ManualClock clock_;
};

// A pause of the configurator costs the host no wake-up per tick: the timer
// sleeps through the polls that would only count, and the idle messages
// still come as before, one a tick once more than 100 polls have passed in
// silence. Here the request is served on the 10 ms tick that connects and
// Close comes at 1500 ms: idle messages on the ticks from 1030 ms on.
TEST_F(Plugin, APauseCostsTheHostNoWakeUpPerTick)
{
    CountingClock clock;
    SetMessageClock(&clock);
    static HANDLE client = INVALID_HANDLE_VALUE;
    static std::vector<std::uint8_t> codes;
    codes.clear();
    norvex::MyDeviceUi::SetLauncher([](LPCSTR, UINT) -> UINT {
        client = CreateFileA("\\\\.\\pipe\\piping", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        Bytes textRead = Message(Code::ParamTextRead);
        pipe_msg::putU16(textRead, 6, 1);
        WriteFile(client, textRead.data(), static_cast<DWORD>(textRead.size()), &written, nullptr);
        SetTimer(nullptr, 0, 1500, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            // What waits at the configurator's end (a write drops it).
            Bytes bytes(pipe_msg::ShortMessageSize);
            while (::recv(PipeWaitDescriptor(client), bytes.data(), bytes.size(), MSG_DONTWAIT) > 0)
                codes.push_back(bytes[0]);
            const Bytes close = Message(Code::Close);
            DWORD sent = 0;
            WriteFile(client, close.data(), static_cast<DWORD>(close.size()), &sent, nullptr);
        });
        return 33;
    });
    EXPECT_EQ(HandOverAndShow(), S_OK);
    CloseHandle(client);
    client = INVALID_HANDLE_VALUE;

    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), static_cast<std::uint8_t>(Code::ParamTextRead));
    const auto idle = std::count(codes.begin(), codes.end(), static_cast<std::uint8_t>(Code::Idle));
    EXPECT_NEAR(static_cast<double>(idle), 48, 1);
    EXPECT_LT(clock.waits, 60) << "a wake-up for each of the 100 silent ticks";
}

TEST_F(Plugin, LaunchResultsAboveThirtyCountAsStarted)
{
    ManualClock clock;
    SetMessageClock(&clock);
    norvex::MyDeviceUi::SetLauncher(&FakeLaunch);
    launchAnswer = 30;
    EXPECT_EQ(HandOverAndShow(), E_FAIL);
    EXPECT_NE(trace.lines.back().find("Cannot start the configurator"), std::string::npos);
    // Started, but nobody ever opens the pipe: the run gives up after 30 s.
    launchAnswer = 31;
    const std::uint64_t before = clock.nowMs();
    EXPECT_EQ(HandOverAndShow(), E_FAIL);
    EXPECT_GE(clock.nowMs() - before, 30000u);
    EXPECT_NE(trace.lines.back().find("did not open the pipe"), std::string::npos);
    launchAnswer = 33;
}

TEST_F(Plugin, CancelEndsTheRunWithSFalse)
{
    ManualClock clock;
    SetMessageClock(&clock);
    static norvex::MyDeviceUi* running = nullptr;
    running = static_cast<norvex::MyDeviceUi*>(ui.Get());
    norvex::MyDeviceUi::SetLauncher([](LPCSTR, UINT) -> UINT {
        PostMessageA(running->DialogWindow(), WM_COMMAND, IDCANCEL, 0);
        return 33;
    });
    model.clearCalls();
    EXPECT_EQ(HandOverAndShow(), S_FALSE);
    EXPECT_TRUE(model.calls().empty());
}

TEST_F(Plugin, WithoutCommonProgramFilesTheRunFailsAtOnce)
{
    unsetenv("COMMONPROGRAMFILES");
    ManualClock clock;
    SetMessageClock(&clock);
    norvex::MyDeviceUi::SetLauncher(&FakeLaunch);
    launchedPath.clear();
    EXPECT_EQ(HandOverAndShow(), E_FAIL);
    EXPECT_TRUE(launchedPath.empty());
    EXPECT_NE(trace.lines.back().find("COMMONPROGRAMFILES"), std::string::npos);
}

TEST_F(Plugin, APipeHeldByAnotherRunEndsTheShowWithOneClearTrace)
{
    HANDLE other = CreateNamedPipeA("\\\\.\\pipe\\piping", PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, 1, 0, 0, 100, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    norvex::MyDeviceUi::SetLauncher(&FakeLaunch);
    launchedPath.clear();
    EXPECT_EQ(HandOverAndShow(), E_FAIL);
    EXPECT_TRUE(launchedPath.empty()) << "no configurator was started";
    EXPECT_EQ(trace.lines.back(),
              "2 Norvex.MyDeviceUi.1: The pipe \\\\.\\pipe\\piping is in use: another configurator is running");
    CloseHandle(other);
}

TEST_F(Plugin, TheModuleMayUnloadOnlyWhenNoObjectIsAlive)
{
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    ui.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace plugin_test
