// The host's main window: the owner of the plug-in's dialog, and where the
// plug-in asks for the tool's application procedures.
//
// Contract:
// - One HostWindow at a time per process (the procedure it hands out is a
//   plain function and finds the bus through it); a second one throws
//   std::logic_error. Create, use and destroy it on the message-loop thread.
// - The window answers the registered message "ETS3:GETAPPPROC" with
//   wParam 0 and lParam pointing at "GetLifeDeviceConnection": the address
//   of a GetLifeDeviceConnectionProc while a reachable bus is set, else 0.
//   Any other name answers 0.
// - The procedure delivers nothing when the bus cannot be opened (the device
//   cannot be reached), else a new connection over the bus (DeviceConnection.h)
//   for the connection IID; the host keeps the bus, the connection holds it
//   weakly.
#pragma once

#include "bus/DeviceBus.h"
#include "plugin/Ets3Interfaces.h"

#include <memory>

namespace ets3host {

class HostWindow {
public:
    HostWindow();
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND handle() const { return window_; }

    // Null: no connection is offered (the message answers 0).
    void setBus(std::shared_ptr<knxbus::DeviceBus> bus) { bus_ = std::move(bus); }
    const std::shared_ptr<knxbus::DeviceBus>& bus() const { return bus_; }

private:
    HWND window_ = nullptr;
    std::shared_ptr<knxbus::DeviceBus> bus_;
};

// The application procedure itself, as the window hands it out.
HRESULT GetLifeDeviceConnection(ets3::IDevice* device, LONG reserved1, LONG reserved2, LONG reserved3, REFIID riid,
                                void** connection);

}  // namespace ets3host
