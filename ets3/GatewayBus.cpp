/*
 * Passes memory reads and writes straight to the simulated gateway and returns its answer
 * unchanged, while the gateway's log lines go to the trace stream.
 */
#include "GatewayBus.h"

namespace ets3host {

GatewayBus::GatewayBus(const std::filesystem::path& lineFile, std::ostream& trace, gateway::Clock& clock)
    : simulated_(lineFile, clock)
{
    // The callback holds the stream by reference, so `trace` must outlive any logging.
    simulated_.gateway().setLog([&trace](const std::string& line) { trace << "trace 4 gateway: " << line << '\n'; });
}

bool GatewayBus::writeMemory(std::uint16_t address, const std::uint8_t* bytes, std::size_t length)
{
    return simulated_.gateway().writeMemory(address, bytes, length);
}

bool GatewayBus::readMemory(std::uint16_t address, std::uint8_t* bytes, std::size_t length)
{
    return simulated_.gateway().readMemory(address, bytes, length);
}

}  // namespace ets3host
