/*
 * Translates the gateway's settings and memory into what the KNX side works with: identity and MAC
 * address are values built once, while the memory functions call into the live gateway.
 */
#include "gateway/tunnel/GatewayDevice.h"

namespace tunnel {

knx::DeviceIdentity DeviceIdentityOf(const gateway::DeviceSettings& settings)
{
    knx::DeviceIdentity identity;
    identity.maskVersion = settings.maskVersion;
    identity.manufacturerId = settings.manufacturerId;
    identity.serialNumber = settings.serialNumber;
    identity.hardwareType = settings.hardwareType;
    identity.maxApduLength = settings.maxApduLength;
    identity.key = settings.key;
    return identity;
}

// The functions capture the gateway by reference, so it must outlive them.
knx::MemoryServer::Memory DeviceMemoryOf(gateway::Gateway& gateway)
{
    return {[&gateway](std::uint16_t address, const std::uint8_t* bytes, std::size_t length) {
                return gateway.writeMemory(address, bytes, length);
            },
            [&gateway](std::uint16_t address, std::uint8_t* bytes, std::size_t length) {
                return gateway.readMemory(address, bytes, length);
            },
            [&gateway] { return gateway.programmingLedOn(); }, [&gateway] { gateway.restart(); }};
}

std::array<std::uint8_t, 6> MacAddressOf(const gateway::DeviceSettings::Identifier& serialNumber)
{
    // Takes the place of the first serial byte, so 00 83 00 00 00 01 gives 02:83:00:00:00:01;
    // serials differing only there share an address.
    constexpr std::uint8_t LocallyAdministered = 0x02;
    return {LocallyAdministered, serialNumber[1], serialNumber[2], serialNumber[3], serialNumber[4], serialNumber[5]};
}

}  // namespace tunnel
