// A KNXnet/IP tunnelling server with one tunnel: the medium through which
// knxd (or any tunnelling client) reaches the simulated gateway as a device
// on a KNX line.
//
// One client at a time: a CONNECT_REQUEST while the tunnel is taken is
// answered E_NO_MORE_CONNECTIONS, unless it comes from the client's own
// control end point (that client lost its tunnel and starts again). Only a
// link-layer tunnel is offered. Each TUNNELLING_REQUEST is acknowledged at
// once; an L_Data.req is confirmed (L_Data.con) and handed to the bus; the
// same sequence number again (our ack was lost) is only acknowledged.
// Frames from the bus go to the client as L_Data.ind. A client that sends
// no CONNECTIONSTATE_REQUEST for `heartbeatTimeoutMs` loses its tunnel.
//
// Contract: synchronous and single-threaded; time passed in by the caller.
// `transmit` sends one datagram and `toBus` takes one frame; both are called
// inside handle() (toBus after the acknowledgement went out).
#pragma once

#include "knx/Cemi.h"
#include "knx/KnxNetIp.h"

#include <functional>
#include <optional>
#include <string>

namespace lumar {

class TunnelServer {
public:
    using Transmit = std::function<void(const knx::Bytes& datagram, const knx::ip::Endpoint& to)>;
    using ToBus = std::function<void(const knx::LData& frame, std::uint64_t nowMs)>;
    using Log = std::function<void(const std::string& line)>;

    static constexpr std::uint8_t Channel = 1;
    static constexpr std::uint64_t HeartbeatTimeoutMs = 120'000;

    TunnelServer(knx::ip::Endpoint own, knx::IndividualAddress tunnelAddress, Transmit transmit, ToBus toBus);

    void handle(const knx::Bytes& datagram, const knx::ip::Endpoint& from, std::uint64_t nowMs);
    // A frame from the bus to the client, when there is one.
    void indicate(const knx::LData& frame);
    void tick(std::uint64_t nowMs);
    std::optional<std::uint64_t> nextDeadline() const;

    bool connected() const { return client_.has_value(); }
    void setLog(Log log) { log_ = std::move(log); }

private:
    struct Client {
        knx::ip::Endpoint control;
        knx::ip::Endpoint data;
        std::uint8_t receiveSequence = 0;
        std::uint8_t sendSequence = 0;
        std::uint64_t lastHeardMs = 0;
    };

    void connect(const knx::Bytes& body, const knx::ip::Endpoint& from, std::uint64_t nowMs);
    void connectionState(const knx::Bytes& body, const knx::ip::Endpoint& from, std::uint64_t nowMs);
    void disconnect(const knx::Bytes& body, const knx::ip::Endpoint& from);
    void tunnel(const knx::Bytes& body, std::uint64_t nowMs);
    void reply(knx::ip::Service service, const knx::Bytes& body, const knx::ip::Endpoint& to);
    void log(const std::string& line) const;

    knx::ip::Endpoint own_;
    knx::IndividualAddress tunnelAddress_;
    Transmit transmit_;
    ToBus toBus_;
    std::optional<Client> client_;
    Log log_;
};

std::string FormatEndpoint(const knx::ip::Endpoint& endpoint);

}  // namespace lumar
