// The gateway on the bus, reached only through the host's live device
// connection: connect, disconnect, one DALI exchange through the gateway's
// 8-byte block, and the programming-mode byte.
//
// Contract:
// - The connection object is obtained by the first Connect that gets one and
//   kept for the life of the module (Connection state below is module-wide);
//   later connects only open it again.
// - The device is queried afresh for every request. No time-out and no retry
//   here: each memory call returns when the host returns, and the configurator
//   judges the answer.
// - Synchronous, on the host's user-interface thread, inside a poll.
#pragma once

#include "plugin/Ets3Interfaces.h"
#include "plugin/GatewayBlock.h"
#include "plugin/ProjectStorage.h"
#include "plugin/TraceLog.h"

#include <cstdint>
#include <span>

namespace norvex {

// How long the host may take to deliver the connection after its procedure
// returned.
inline constexpr DWORD ConnectionDeliveryMs = 100;

struct Connection {
    ComPtr<ets3::IEts3DeviceConnection> object;
    bool open = false;
    HRESULT lastStatus = S_OK;
};

Connection& ModuleConnection();

class BusAccess {
public:
    // `window`: the plug-in's dialog, whose top-level owner hands out the
    // application procedure.
    BusAccess(DeviceSource device, Connection& connection);

    // 0 connected, 1 failed, 2 no connection object delivered.
    std::uint8_t Connect(HWND window);
    void Disconnect();
    // Writes the 8 bytes to the gateway's block and reads them back in place;
    // without a device or a connection object the bytes stay as they are.
    // True when the write reached the gateway (the device connection took
    // it); false when the device connection is gone.
    bool DaliFrame(std::span<std::uint8_t, 8> block);
    void ProgModeWrite(std::uint8_t value);
    // Dialog end: close an open connection.
    void CloseIfOpen();

private:
    ComPtr<ets3::IDevice> Device();
    ets3::GetLifeDeviceConnectionProc ApplicationProcedure(HWND window);

    DeviceSource device_;
    Connection& c_;
};

// "ETS3:GETAPPPROC", registered once per process.
UINT AppProcMessage();

}  // namespace norvex
