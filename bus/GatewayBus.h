// The simulated gateway behind the host's device connection: the line file
// loaded at the start of a run, the gateway's memory as the bus the
// connection reaches, and the line's state written back at the end.
//
// Contract: construction throws gateway::LineFileError for a line file that
// cannot be used (the file is left as it is). Every DALI frame the gateway
// sends is reported to the trace stream as "trace 4 gateway: <line>".
// The gateway takes real time per memory service, as the bus does. One thread.
#pragma once

#include "common/DeviceIdentity.h"
#include "bus/DeviceBus.h"
#include "gateway/SimulatedGateway.h"

#include <filesystem>
#include <ostream>

namespace knxbus {

class GatewayBus final : public DeviceBus {
public:
    GatewayBus(const std::filesystem::path& lineFile, std::ostream& trace,
               gateway::Clock& clock = gateway::realClock());

    bool writeMemory(std::uint16_t address, const std::uint8_t* bytes, std::size_t length) override;
    bool readMemory(std::uint16_t address, std::uint8_t* bytes, std::size_t length) override;
    bool reachable() const override { return simulated_.reachable(); }

    // Throws gateway::LineFileError when the file cannot be written.
    void save() { simulated_.save(); }
    // The line's state as save() would write it.
    gateway::LineFile lineState() const { return simulated_.state(); }
    gateway::SimulatedGateway& simulated() { return simulated_; }
    // What the line file's device object says; the simulated gateway has no
    // individual address on a bus.
    device_identity::Identity identity() const;

    // The time the gateway has been busy so far (its memory services, the
    // frames on the line, its own search), and the exchanges (writes of the
    // transaction block) it ran.
    std::uint64_t busTimeMs() const { return tally_.busyMs(); }
    std::uint64_t exchanges() const { return exchanges_; }

private:
    gateway::TallyClock tally_;
    gateway::SimulatedGateway simulated_;
    std::uint64_t exchanges_ = 0;
};

}  // namespace knxbus
