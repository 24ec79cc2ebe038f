/*
 * Puts the simulated gateway behind the DeviceBus calls, sends its log to the trace and counts
 * exchanges.
 */
#include "bus/GatewayBus.h"

#include "bus/DeviceCheck.h"

namespace knxbus {

GatewayBus::GatewayBus(const std::filesystem::path& lineFile, std::ostream& trace, gateway::Clock& clock)
    : tally_(clock), simulated_(lineFile, tally_)
{
    // The callback keeps a reference to trace, so the stream must outlive the gateway's logging.
    simulated_.gateway().setLog([&trace](const std::string& line) {
        const std::string traced = "trace 4 gateway: " + line + '\n';  // one write per line
        trace.write(traced.data(), static_cast<std::streamsize>(traced.size()));
    });
}

bool GatewayBus::writeMemory(std::uint16_t address, const std::uint8_t* bytes, std::size_t length)
{
    // Counted by start address alone, before the write and whatever its result.
    if (address == gateway::memory::TransactionBlockAddress)
        ++exchanges_;
    return simulated_.gateway().writeMemory(address, bytes, length);
}

bool GatewayBus::readMemory(std::uint16_t address, std::uint8_t* bytes, std::size_t length)
{
    return simulated_.gateway().readMemory(address, bytes, length);
}

device_identity::Identity GatewayBus::identity() const
{
    const gateway::DeviceSettings& device = simulated_.device();
    // The address stays empty.
    return {{}, device.manufacturerId, SerialText(device.serialNumber)};
}

}  // namespace knxbus
