// The simulated gateway as the KNX device lumar-gateway serves: its identity
// and key from the line file, and the memory services, programming mode and
// restart of the gateway behind it, in the form the device's management
// server (knx/MemoryServer.h) takes them.
//
// Pure glue; the gateway must outlive the memory's functions.
#pragma once

#include "gateway/Gateway.h"
#include "gateway/LineFile.h"
#include "knx/MemoryServer.h"

namespace tunnel {

knx::DeviceIdentity DeviceIdentityOf(const gateway::DeviceSettings& settings);
knx::MemoryServer::Memory DeviceMemoryOf(gateway::Gateway& gateway);
// The MAC address discovery names: locally administered, from the serial
// number (02 and its last five bytes), so each device has one of its own.
std::array<std::uint8_t, 6> MacAddressOf(const gateway::DeviceSettings::Identifier& serialNumber);

}  // namespace tunnel
