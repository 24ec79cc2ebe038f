// What the plug-in's tests share: a real pipe with the test as the
// configurator, the host's in-memory gateway device, a scripted device
// connection behind a host window, and the plug-in's server put together
// over them on a manual clock.
#pragma once

#include "plugin/BusAccess.h"
#include "platform/comobject.h"
#include "ets3/DeviceModel.h"
#include "plugin/Ets3Interfaces.h"
#include "plugin/PipeServer.h"
#include "plugin/ProjectStorage.h"
#include "plugin/ServerState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace plugin_test {

using Bytes = std::vector<std::uint8_t>;

// The gateway device over a model, as the host hands it out.
ComPtr<ets3::IDevice> DeviceOver(const std::shared_ptr<ets3host::DeviceModel>& model);

// A device connection that records its calls and serves memory from a map.
class ScriptedConnection final : public ComObject<ScriptedConnection, ets3::IEts3DeviceConnection> {
public:
    HRESULT Open() override;
    HRESULT Close() override;
    HRESULT WriteMemory(LONG space, USHORT address, LONG length, const BYTE* bytes, LONG, LONG) override;
    HRESULT ReadMemory(LONG space, USHORT address, LONG length, BYTE* bytes) override;
    HRESULT get_State(LONG* state) override;

    HRESULT openResult = S_OK;
    HRESULT readResult = S_OK;
    HRESULT writeResult = S_OK;      // a failure: the link behind the connection is gone
    std::vector<std::string> calls;  // "open", "close", "state", "write 2 f123 8 ...", "read 2 f123 8"
    // What a read of the transaction block answers (the gateway's result).
    std::array<std::uint8_t, 8> answer{};
    // A host that fails a read halfway: how many bytes of `answer` a failing
    // read still writes.
    LONG failedReadWrites = 0;
};

// The host's top-level window: answers the application procedure, which
// delivers `connection` (or nothing).
class HostWindow {
public:
    enum class Procedure { None, DeliversNothing, Delivers };
    explicit HostWindow(Procedure procedure = Procedure::Delivers);
    ~HostWindow();
    HWND hwnd() const { return window_; }
    // A child of the host window, standing in for the plug-in's dialog.
    HWND dialog() const { return dialog_; }

    static inline ScriptedConnection* connection = nullptr;
    static inline int procedureCalls = 0;

private:
    HWND window_ = nullptr;
    HWND dialog_ = nullptr;
};

// The pipe, both ends: the plug-in's server end and the test's client end.
class PipeEnds {
public:
    PipeEnds();
    ~PipeEnds();
    HANDLE server() const { return server_; }
    // The messages waiting at the client's end, read off it (without blocking).
    std::size_t DrainClient() const;
    void Send(const Bytes& message) const;
    // Blocks until a message arrives: call only when one must be there.
    Bytes Receive(std::size_t size = 65006) const;
    void CloseClient();

private:
    HANDLE server_ = nullptr;
    HANDLE client_ = nullptr;
};

// The server with everything it works on.
class ServerRig : public ::testing::Test {
protected:
    ServerRig();
    ~ServerRig() override;

    // One request, one poll, and the answer when the command has one.
    Bytes Exchange(const Bytes& request, std::size_t answerSize);
    // A quick exchange's answer waits for its time: polls on, as the
    // dialog's 10 ms timer does, until it has gone.
    void AwaitHeldAnswer();
    void Request(const Bytes& request);

    ManualClock clock;
    norvex::ServerState state;
    std::shared_ptr<ets3host::DeviceModel> shared;
    ets3host::DeviceModel& model;
    ComPtr<ets3::IDevice> device;
    bool deviceAvailable = true;
    norvex::TraceLog log;
    norvex::Connection connection;
    HostWindow host;
    std::unique_ptr<norvex::ProjectStorage> storage;
    std::unique_ptr<norvex::BusAccess> bus;
    std::unique_ptr<PipeEnds> pipe;
    std::unique_ptr<norvex::PipeServer> server;
    ScriptedConnection* scripted = nullptr;
};

// A message of `size` bytes with `code` at 0 and the given bytes from 2 on.
Bytes Message(pipe_msg::Code code, std::size_t size = 30);

// Collection index of parameter `number` / object `key` in a new device.
long ParamIndex(const ets3host::DeviceModel& model, int number);
long ObjectIndex(const ets3host::DeviceModel& model, int key);

}  // namespace plugin_test
