#include "plugin/BusAccess.h"

namespace norvex {

Connection& ModuleConnection()
{
    static Connection connection;
    return connection;
}

UINT AppProcMessage()
{
    static const UINT message = RegisterWindowMessageA(ets3::GetAppProcMessage);
    return message;
}

BusAccess::BusAccess(DeviceSource device, Connection& connection) : device_(std::move(device)), c_(connection) {}

ComPtr<ets3::IDevice> BusAccess::Device() { return device_ ? device_() : nullptr; }

ets3::GetLifeDeviceConnectionProc BusAccess::ApplicationProcedure(HWND window)
{
    // The host's top-level window: up through parents and owners alike.
    HWND top = GetAncestor(window, GA_ROOTOWNER);
    // The answer is the procedure's address carried as an LRESULT; 0, as for an invalid window,
    // becomes a null pointer and makes Connect answer Failed.
    const LRESULT procedure =
        SendMessageA(top, AppProcMessage(), 0, reinterpret_cast<LPARAM>(ets3::GetLifeDeviceConnectionName));
    return reinterpret_cast<ets3::GetLifeDeviceConnectionProc>(procedure);
}

std::uint8_t BusAccess::Connect(HWND window)
{
    enum : std::uint8_t { Connected = 0, Failed = 1, NoObject = 2 };
    ComPtr<ets3::IDevice> device = Device();
    if (!device)
        return Failed;
    ets3::GetLifeDeviceConnectionProc procedure = ApplicationProcedure(window);
    if (!procedure)
        return Failed;
    // A kept object skips both the request and the wait, so a reconnect goes straight to Open.
    if (!c_.object) {
        c_.lastStatus =
            procedure(device.Get(), 0, 0, -1, ets3::IEts3DeviceConnection::Iid, c_.object.ReleaseAndGetVoidAddressOf());
        Sleep(ConnectionDeliveryMs);
        // The object's presence decides, not the procedure's HRESULT; while it is null, the next
        // Connect asks again.
        if (!c_.object)
            return NoObject;
        LONG state = 0;
        c_.lastStatus = c_.object->get_State(&state);
    }
    c_.lastStatus = c_.object->Open();
    if (FAILED(c_.lastStatus))
        return Failed;
    c_.open = true;
    return Connected;
}

void BusAccess::Disconnect()
{
    if (c_.object)
        c_.lastStatus = c_.object->Close();
    c_.open = false;
}

bool BusAccess::DaliFrame(std::span<std::uint8_t, 8> block)
{
    if (!Device() || !c_.object)
        return false;
    c_.lastStatus = WriteTransactionBlock(*c_.object.Get(), block);
    const bool reached = SUCCEEDED(c_.lastStatus);
    // Read back whatever the write did: a failed read leaves the request's
    // bytes, which the configurator takes for "no answer".
    c_.lastStatus = ReadTransactionBlock(*c_.object.Get(), block);
    return reached;
}

void BusAccess::ProgModeWrite(std::uint8_t value)
{
    if (!Device() || !c_.object)
        return;
    c_.lastStatus = WriteProgrammingMode(*c_.object.Get(), value);
}

void BusAccess::CloseIfOpen()
{
    if (c_.open && c_.object)
        c_.lastStatus = c_.object->Close();
    // Clearing the flag makes a second call do nothing.
    c_.open = false;
}

}  // namespace norvex
