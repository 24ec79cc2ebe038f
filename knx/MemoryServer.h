// The device's side of a device connection: it takes one client's transport
// connection and answers A_Memory_Write, A_Memory_Read and
// A_DeviceDescriptor_Read from a memory it is given.
//
// A write goes to the memory and has no response. A read answers
// A_Memory_Response with the bytes, or with no bytes when the memory refuses
// the address or length. Descriptor type 0 answers the mask version given at
// construction; any other type answers the "unknown type" response.
// Responses wait their turn: one numbered telegram at a time.
//
// Contract: as TransportConnection: synchronous, time passed in by the
// caller, tick() at nextDeadline(). Telegrams addressed to another device are
// ignored. The memory calls run inside received() and may take their time.
#pragma once

#include "knx/Application.h"
#include "knx/TransportConnection.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace knx {

class MemoryServer {
public:
    struct Memory {
        std::function<bool(std::uint16_t address, const std::uint8_t* bytes, std::size_t length)> write;
        std::function<bool(std::uint16_t address, std::uint8_t* bytes, std::size_t length)> read;
    };
    using Send = std::function<void(IndividualAddress destination, const Tpdu& tpdu)>;
    using Log = std::function<void(const std::string& line)>;

    MemoryServer(IndividualAddress own, std::uint16_t maskVersion, Memory memory, Send send, TransportTimes times = {});

    void received(IndividualAddress source, IndividualAddress destination, const Tpdu& tpdu, std::uint64_t nowMs);
    void tick(std::uint64_t nowMs) { transport_.tick(nowMs); }
    std::optional<std::uint64_t> nextDeadline() const { return transport_.nextDeadline(); }

    // One line per service served and per connection opened or closed.
    void setLog(Log log) { log_ = std::move(log); }

    IndividualAddress address() const { return own_; }
    const TransportConnection& connection() const { return transport_; }

private:
    void serve(const Bytes& bytes);
    Apdu memoryRead(const MemoryAccess& access);
    void respond(const Apdu& response);
    void sendNext();
    void log(const std::string& line) const;

    IndividualAddress own_;
    std::uint16_t maskVersion_;
    Memory memory_;
    TransportConnection transport_;
    std::deque<Bytes> responses_;
    std::uint64_t nowMs_ = 0;
    Log log_;
};

}  // namespace knx
