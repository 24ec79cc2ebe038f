// One connection-oriented transport connection (KNX transport layer, the
// point-to-point connection a management client opens to a device).
//
// States: Closed, OpenIdle (nothing of ours waiting for an acknowledgement),
// OpenWait (our numbered data sent, T_ACK awaited). A client opens with
// T_Connect; a server takes the first T_Connect that reaches it while closed
// and sends T_Disconnect to anyone else who asks while it is open, and to
// anyone who sends it numbered data outside a connection with it.
//
// Numbered data goes out with the send sequence number and is repeated after
// `ackTimeoutMs` without T_ACK, up to `maxRepetitions` times; a matching T_NAK
// repeats at once. Then the connection gives up: T_Disconnect, Closed. Data
// coming in with the receive sequence number is acknowledged and delivered;
// the same telegram again (its T_ACK was lost) is acknowledged only; any
// other number gets T_NAK. Both numbers wrap from 15 to 0. `idleTimeoutMs`
// without a telegram of the partner's or ours closes the connection.
//
// Contract: synchronous and single-threaded. Time is what the caller passes
// in `nowMs` (from its injected clock); call tick() at nextDeadline() or later.
// The callbacks run inside the call that caused them: send one TPDU to a
// destination; deliver an APDU from the partner (after its T_ACK went out);
// confirmed when our data was acknowledged; closed with the cause (not for a
// local disconnect()). A callback may call back into the connection.
#pragma once

#include "knx/Address.h"
#include "knx/Transport.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace knx {

struct TransportTimes {
    std::uint64_t ackTimeoutMs = 3000;
    unsigned maxRepetitions = 3;
    std::uint64_t idleTimeoutMs = 6000;
};

enum class TransportState : std::uint8_t { Closed, OpenIdle, OpenWait };

enum class CloseCause : std::uint8_t {
    PartnerDisconnected,  // T_Disconnect from the partner
    NoAcknowledgement,    // no T_ACK after the repetitions
    Idle,                 // the connection time-out
    ProtocolError,        // a T_ACK or T_NAK with a number we did not send
};
const char* DescribeCloseCause(CloseCause cause);

class TransportConnection {
public:
    enum class Role : std::uint8_t { Client, Server };

    struct Callbacks {
        std::function<void(IndividualAddress destination, const Tpdu& tpdu)> send;
        std::function<void(const Bytes& apdu)> deliver;
        std::function<void()> confirmed;
        std::function<void(CloseCause cause)> closed;
    };

    TransportConnection(Role role, Callbacks callbacks, TransportTimes times = {});

    // Client: T_Connect to `partner` (from Closed; an open connection is
    // closed first). The connection is open at once: T_Connect has no answer.
    void connect(IndividualAddress partner, std::uint64_t nowMs);
    // Numbered data to the partner; false (nothing sent) unless OpenIdle.
    bool sendData(const Bytes& apdu, std::uint64_t nowMs);
    // T_Disconnect to the partner when open; Closed.
    void disconnect(std::uint64_t nowMs);
    // Closed without a telegram, as after a restart: the partner learns it
    // from the T_Disconnect its next data gets (a server's answer to data
    // outside a connection).
    void forget();

    void received(IndividualAddress source, const Tpdu& tpdu, std::uint64_t nowMs);
    void tick(std::uint64_t nowMs);
    std::optional<std::uint64_t> nextDeadline() const;

    TransportState state() const { return state_; }
    bool open() const { return state_ != TransportState::Closed; }
    IndividualAddress partner() const { return partner_; }
    std::uint8_t sendSequence() const { return sendSequence_; }
    std::uint8_t receiveSequence() const { return receiveSequence_; }

private:
    void openWith(IndividualAddress partner, std::uint64_t nowMs);
    void fromPartner(const Tpdu& tpdu, std::uint64_t nowMs);
    void dataFromPartner(const Tpdu& tpdu, std::uint64_t nowMs);
    void ackFromPartner(const Tpdu& tpdu, std::uint64_t nowMs);
    void nakFromPartner(const Tpdu& tpdu, std::uint64_t nowMs);
    void repeat(std::uint64_t nowMs);
    void giveUp(CloseCause cause);
    void emit(IndividualAddress destination, const Tpdu& tpdu);

    Role role_;
    Callbacks callbacks_;
    TransportTimes times_;
    TransportState state_ = TransportState::Closed;
    IndividualAddress partner_ = 0;
    std::uint8_t sendSequence_ = 0;
    std::uint8_t receiveSequence_ = 0;
    unsigned repetitions_ = 0;
    Bytes pending_;  // our data awaiting T_ACK
    std::uint64_t lastActivityMs_ = 0;
    std::uint64_t ackDueMs_ = 0;
};

}  // namespace knx
