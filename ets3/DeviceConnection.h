// The live device connection the host hands to a plug-in: open, close and
// memory access over a knxbus::DeviceBus.
//
// Contract:
// - Memory calls need an open connection (else E_UNEXPECTED) and memory
//   space 2, the device's own memory (else E_INVALIDARG). A bus that refuses
//   a call, or that is gone, gives E_FAIL; a failed read leaves the caller's
//   bytes as they were. The reserved arguments are not looked at.
// - The connection holds the bus weakly: the host owns it, and a plug-in may
//   keep its connection longer than the host keeps the bus.
// - Open answers E_FAIL when the bus cannot be opened (knxbus::DeviceBus::open);
//   Close closes the bus. get_State answers ConnectionOpen or
//   ConnectionClosed. Synchronous.
#pragma once

#include "bus/DeviceBus.h"
#include "plugin/Ets3Interfaces.h"

#include <memory>

namespace ets3host {

inline constexpr LONG DeviceMemorySpace = 2;
inline constexpr LONG ConnectionClosed = 0;
inline constexpr LONG ConnectionOpen = 1;

ComPtr<ets3::IEts3DeviceConnection> MakeDeviceConnection(std::weak_ptr<knxbus::DeviceBus> bus);

}  // namespace ets3host
