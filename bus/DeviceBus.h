// What the host's device connection reaches the gateway through: the
// gateway's memory on the bus. The simulated gateway implements it.
//
// Contract:
// - Calls are synchronous and come from the host's one thread, one at a time.
// - A read fills all `length` bytes and answers true, or answers false and
//   leaves `bytes` alone. A write answers whether the device took the bytes.
// - reachable() false stands for a gateway the tool cannot address (no
//   physical address): the host's procedure then delivers no connection.
// - open() is asked before a connection is delivered and at every open of
//   it: false means the device cannot be reached now. close() goes with the
//   connection's close. A bus that needs no connecting keeps the defaults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace knxbus {

class DeviceBus {
public:
    virtual ~DeviceBus() = default;
    virtual bool writeMemory(std::uint16_t address, const std::uint8_t* bytes, std::size_t length) = 0;
    virtual bool readMemory(std::uint16_t address, std::uint8_t* bytes, std::size_t length) = 0;
    virtual bool reachable() const { return true; }
    virtual bool open() { return reachable(); }
    virtual void close() {}
};

}  // namespace knxbus
