/*
 * Builds the surroundings in which the plug-in's server runs during a test. Requests enter at the
 * client end of a named pipe, a poll of the server handles them against the in-memory device, and
 * answers are read back at the client end. The device connection is a recorder that is obtained
 * through a window message, the way the plug-in asks its host for it. The window's behaviour and
 * the last connection delivered are shared by the whole process, so one host window can be in use
 * at a time. Time moves only when the rig advances its manual clock.
 */
#include "tests/plugin/PluginRig.h"

#include <poll.h>

#include "ets3/DeviceObjects.h"
#include "ets3/GatewayDevice.h"

#include <cstdio>

namespace plugin_test {

ComPtr<ets3::IDevice> DeviceOver(const std::shared_ptr<ets3host::DeviceModel>& model)
{
    return ets3host::MakeDevice(model);
}

HRESULT ScriptedConnection::Open()
{
    calls.push_back("open");
    return openResult;
}

HRESULT ScriptedConnection::Close()
{
    calls.push_back("close");
    return S_OK;
}

// Records the call as text, such as "write 2 0060 1 9f", before returning the scripted result, so
// failed writes are recorded too. The last two arguments are not recorded, and the bytes do not
// change what a later read answers.
HRESULT ScriptedConnection::WriteMemory(LONG space, USHORT address, LONG length, const BYTE* bytes, LONG, LONG)
{
    std::string call = "write " + std::to_string(space);
    char text[16];
    std::snprintf(text, sizeof text, " %04x %d", address, static_cast<int>(length));
    call += text;
    for (LONG i = 0; i < length; ++i) {
        std::snprintf(text, sizeof text, " %02x", bytes[i]);
        call += text;
    }
    calls.push_back(call);
    return writeResult;
}

HRESULT ScriptedConnection::ReadMemory(LONG space, USHORT address, LONG length, BYTE* bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "read %d %04x %d", static_cast<int>(space), address, static_cast<int>(length));
    calls.push_back(text);
    // A failing read may still overwrite part of the caller's buffer: with failedReadWrites at 6,
    // bytes 0 to 5 are replaced and the rest stay.
    const LONG written = FAILED(readResult) ? failedReadWrites : length;
    for (LONG i = 0; i < written && i < 8; ++i)
        bytes[i] = answer[static_cast<std::size_t>(i)];
    if (FAILED(readResult))
        return readResult;
    for (LONG i = 0; i < length && i < 8; ++i)
        bytes[i] = answer[static_cast<std::size_t>(i)];
    return S_OK;
}

HRESULT ScriptedConnection::get_State(LONG* state)
{
    calls.push_back("state");
    *state = 1;
    return S_OK;
}

namespace {

// Kept outside the class because the window procedure and the application procedure are plain
// functions that receive no HostWindow.
HostWindow::Procedure procedureKind = HostWindow::Procedure::Delivers;

HRESULT GetLifeDeviceConnection(ets3::IDevice* device, LONG, LONG, LONG, REFIID riid, void** connection)
{
    // Counted before the arguments are checked, so refused calls count as well.
    ++HostWindow::procedureCalls;
    if (!device || !(riid == ets3::IEts3DeviceConnection::Iid))
        return E_INVALIDARG;
    // Success without a connection: the caller's pointer is not touched, so the caller has to
    // check it besides the result.
    if (procedureKind == HostWindow::Procedure::DeliversNothing)
        return S_OK;
    // The procedure hands out the connection's first reference.
    HostWindow::connection = MakeCom<ScriptedConnection>().Detach();
    *connection = static_cast<ets3::IEts3DeviceConnection*>(HostWindow::connection);
    return S_OK;
}

LRESULT HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The message number is compared first, since lParam is a string pointer only for this
    // message. With Procedure::None the request falls through to the default handling.
    if (message == RegisterWindowMessageA(ets3::GetAppProcMessage) && wParam == 0 &&
        std::string(reinterpret_cast<const char*>(lParam)) == ets3::GetLifeDeviceConnectionName &&
        procedureKind != HostWindow::Procedure::None)
        return reinterpret_cast<LRESULT>(&GetLifeDeviceConnection);
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT DialogStandIn(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HostWindow::HostWindow(Procedure procedure)
{
    // The shared values are reset before the window exists, so that no message meets the settings
    // or the count of an earlier test.
    procedureKind = procedure;
    connection = nullptr;
    procedureCalls = 0;
    window_ = CreateProcedureWindow("ETS3", &HostProc, nullptr, nullptr, nullptr);
    // The plug-in's dialog is owned by a child of the main window in the
    // real tool; the walk up must pass parents and owners alike.
    HWND child = CreateProcedureWindow("project view", &DialogStandIn, window_, nullptr, nullptr);
    dialog_ = CreateProcedureWindow("plug-in", &DialogStandIn, nullptr, child, nullptr);
}

HostWindow::~HostWindow() { DestroyWindow(window_); }

PipeEnds::PipeEnds()
{
    const char* name = "\\\\.\\pipe\\piping";
    // The server end must exist before the client can open the name, and it allows a single
    // instance. It does not wait, so a poll without a request returns at once.
    server_ = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 0, 0, 100, nullptr);
    client_ = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(server_, INVALID_HANDLE_VALUE);
    EXPECT_NE(client_, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ConnectNamedPipe(server_, nullptr));
}

PipeEnds::~PipeEnds()
{
    CloseClient();
    CloseHandle(server_);
}

void PipeEnds::CloseClient()
{
    if (client_ && client_ != INVALID_HANDLE_VALUE)
        CloseHandle(client_);
    // Cleared so that the destructor does not close the handle again after a test has closed it.
    client_ = nullptr;
}

void PipeEnds::Send(const Bytes& message) const
{
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(client_, message.data(), static_cast<DWORD>(message.size()), &written, nullptr));
}

std::size_t PipeEnds::DrainClient() const
{
    std::size_t drained = 0;
    // A timeout of 0 only looks whether something is waiting, so the blocking read below runs only
    // when it has data.
    for (pollfd p{PipeWaitDescriptor(client_), POLLIN, 0}; ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
         p.revents = 0) {
        Receive();
        ++drained;
    }
    return drained;
}

Bytes PipeEnds::Receive(std::size_t size) const
{
    Bytes bytes(size);
    DWORD read = 0;
    if (!ReadFile(client_, bytes.data(), static_cast<DWORD>(size), &read, nullptr))
        read = 0;
    // Cut to what really arrived: a shorter message shows in the size, and a failed read gives an
    // empty result.
    bytes.resize(read);
    return bytes;
}

ServerRig::ServerRig()
    : shared(std::make_shared<ets3host::DeviceModel>(ets3host::gateway_device::NewGatewayDevice())), model(*shared)
{
    // Set before the server and its helpers are built, so that they find the manual clock from the
    // start.
    SetMessageClock(&clock);
    device = DeviceOver(shared);
    // The flag is read at each call, so a test can take the device away after the rig is built.
    norvex::DeviceSource source = [this] { return deviceAvailable ? device : ComPtr<ets3::IDevice>(); };
    storage = std::make_unique<norvex::ProjectStorage>(source, state, log);
    bus = std::make_unique<norvex::BusAccess>(source, connection);
    pipe = std::make_unique<PipeEnds>();
    server = std::make_unique<norvex::PipeServer>(state, *storage, *bus, host.dialog(), device.Get());
}

ServerRig::~ServerRig()
{
    // The server goes first because it works on the other parts. The clock is unset last, before
    // the member it points to is destroyed.
    server.reset();
    pipe.reset();
    connection.object.Reset();
    SetMessageClock(nullptr);
}

Bytes ServerRig::Exchange(const Bytes& request, std::size_t answerSize)
{
    pipe->Send(request);
    EXPECT_EQ(server->Poll(pipe->server()), norvex::PollOutcome::Served);
    // A held answer must be sent before the read, which blocks; use this only for requests that
    // have an answer.
    AwaitHeldAnswer();
    return pipe->Receive(answerSize);
}

void ServerRig::AwaitHeldAnswer()
{
    while (server->HoldsAnswer()) {
        // The manual clock does not move by itself, so without this step the answer would stay
        // held and the loop would not end.
        clock.advance(10);
        server->Poll(pipe->server());
    }
}

void ServerRig::Request(const Bytes& request)
{
    pipe->Send(request);
    // The outcome is not checked, so requests that the server ignores can be sent this way too.
    server->Poll(pipe->server());
}

Bytes Message(pipe_msg::Code code, std::size_t size)
{
    Bytes m(size, 0);
    m[0] = static_cast<std::uint8_t>(code);
    return m;
}

long ParamIndex(const ets3host::DeviceModel& model, int number) { return model.parameterIndex(number); }
long ObjectIndex(const ets3host::DeviceModel& model, int key) { return model.commObjectIndex(key); }

}  // namespace plugin_test
