// The management client's side of a device connection: a transport
// connection to one device and, over it, one memory or descriptor service
// at a time.
//
// connect() sends T_Connect and A_DeviceDescriptor_Read (type 0); the device
// answering is what shows it is there, since T_Connect has no answer of its
// own. write() is done when the device acknowledged A_Memory_Write; read()
// when A_Memory_Response of the same address and count came back (and our
// A_Memory_Read was acknowledged); authorize() at A_Authorize_Response (the
// level granted is the answer's one byte); readProperty() at the
// A_PropertyValue_Response of the same object, property and element 1 (a
// count of 0 fails it: the device has no such property). A service asked for while the connection
// is closed (the device's idle time-out, or its T_Disconnect) connects again
// first. A closed connection, a response that does not match, a refusal
// (a response of 0 bytes) or no response within `responseTimeoutMs` fails
// the service, with failure() naming the cause.
//
// Contract: as TransportConnection: synchronous, time passed in by the
// caller, tick() at nextDeadline(); `send` is called inside the calls. Start
// a service only when none is busy (else it fails at once).
#pragma once

#include "knx/Application.h"
#include "knx/TransportConnection.h"

#include <functional>
#include <string>

namespace knx {

class MemoryClient {
public:
    enum class Status : std::uint8_t { Idle, Busy, Done, Failed };
    using Send = std::function<void(IndividualAddress destination, const Tpdu& tpdu)>;

    MemoryClient(IndividualAddress device, Send send, TransportTimes times = {},
                 std::uint64_t responseTimeoutMs = 3000);

    void connect(std::uint64_t nowMs);
    void write(std::uint16_t address, const Bytes& bytes, std::uint64_t nowMs);
    void read(std::uint16_t address, std::uint8_t count, std::uint64_t nowMs);
    void authorize(std::uint32_t key, std::uint64_t nowMs);
    // Element 1 of a property of one element.
    void readProperty(std::uint8_t objectIndex, std::uint8_t propertyId, std::uint64_t nowMs);
    void disconnect(std::uint64_t nowMs);
    // The link the connection ran on is gone (knxd ended): a service under
    // way fails with `why`, and the connection is dropped without a
    // telegram, since nothing could carry one. The next service or connect()
    // starts a new connection.
    void abandon(std::string why);

    void received(IndividualAddress source, const Tpdu& tpdu, std::uint64_t nowMs);
    void tick(std::uint64_t nowMs);
    std::optional<std::uint64_t> nextDeadline() const;

    Status status() const { return status_; }
    bool busy() const { return status_ == Status::Busy; }
    const std::string& failure() const { return failure_; }
    // The bytes read, the descriptor of connect(), the level granted, the
    // property's value.
    const Bytes& answer() const { return answer_; }
    // How many transport connections were opened so far: a new one (the
    // device closed the last) has no authorization yet.
    std::uint64_t connections() const { return connections_; }
    bool connected() const { return transport_.open(); }
    IndividualAddress device() const { return device_; }

private:
    void start(const Apdu& request, std::uint64_t nowMs);
    void onConfirmed();
    void onDelivered(const Bytes& bytes);
    void onClosed(CloseCause cause);
    bool answers(const Apdu& response);
    bool answersProperty(const Apdu& response);
    void finishIfComplete();
    void fail(std::string why);

    IndividualAddress device_;
    TransportConnection transport_;
    std::uint64_t responseTimeoutMs_;
    Status status_ = Status::Idle;
    std::string failure_;
    Bytes answer_;
    Apdu request_;
    bool acknowledged_ = false;
    bool responded_ = false;
    std::uint64_t nowMs_ = 0;
    std::uint64_t responseDueMs_ = 0;
    std::uint64_t connections_ = 0;
};

}  // namespace knx
