// The gateway as a KNX device on the bus: what the host checks before it
// writes to the device at an address. The project's view of the gateway
// (its parameters and objects) is ets3/GatewayDevice.h, which repeats these.
// Pure data.
#pragma once

#include <cstdint>

namespace knxbus::gateway_device {

// The mask version the gateway answers to A_DeviceDescriptor_Read (a
// twisted-pair device of system 7), and the access levels at which it takes
// memory writes (0 to this one; the free level 3, without the key, is not
// among them).
inline constexpr std::uint16_t MaskVersion = 0x0705;
inline constexpr std::uint8_t MaxMemoryWriteLevel = 2;

}  // namespace knxbus::gateway_device
