// A KNXnet/IP tunnelling server with several tunnels: the interface through
// which knxd (or any tunnelling client) reaches the simulated gateway as a
// device on a KNX line, and which tools find by discovery.
//
// - Discovery: SEARCH_REQUEST and DESCRIPTION_REQUEST are answered with the
//   device and its service families; the end point we name is always the one
//   the request reached (`local`), never 0.0.0.0. A CONNECT_REQUEST naming
//   end points of another host protocol (TCP) gets E_HOST_PROTOCOL_TYPE.
// - Tunnels: one per tunnel address given, link layer only. A client gets a
//   free tunnel, or E_NO_MORE_CONNECTIONS. A client that connects again from
//   the control end point of an open tunnel gets that tunnel back (the old
//   channel is closed, a new channel given): a restarted client is not locked
//   out. A tunnel whose client is silent for `HeartbeatTimeoutMs` is freed.
// - Checks: a tunnel's datagrams count only from its data end point, its
//   DISCONNECT and CONNECTIONSTATE_REQUEST only from its control end point.
//   Whatever is refused is logged once per kind and sender, never per datagram.
// - Frames: each TUNNELLING_REQUEST is acknowledged; an L_Data.req with
//   source 0.0.0 is sent with the tunnel's address; it is confirmed with
//   L_Data.con, negative when an individual destination is nobody on the
//   line (neither a device nor an open tunnel); then it goes to the bus
//   (`toBus`) and to the other tunnels as L_Data.ind. Frames of the device
//   (`indicate`) go to every tunnel as L_Data.ind.
// - Our own TUNNELLING_REQUESTs go one at a time per tunnel: the next waits
//   for the client's ack. Unacknowledged after `AckTimeoutMs` it is sent once
//   more; unacknowledged again the tunnel is closed with DISCONNECT_REQUEST.
//
// Contract: synchronous and single-threaded; time passed in by the caller,
// who calls tick() at nextDeadline(). `transmit` sends one datagram from one
// of our end points, `toBus` takes one frame; both are called inside handle(),
// indicate() and tick() (toBus after the acknowledgement went out).
#pragma once

#include "knx/Cemi.h"
#include "knx/KnxNetIp.h"

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tunnel {

class TunnelServer {
public:
    // `from`: our end point the datagram leaves from (the one the client knows).
    using Transmit =
        std::function<void(const knx::Bytes& datagram, const knx::ip::Endpoint& to, const knx::ip::Endpoint& from)>;
    using ToBus = std::function<void(const knx::LData& frame, std::uint64_t nowMs)>;
    using Log = std::function<void(const std::string& line)>;

    static constexpr std::uint64_t HeartbeatTimeoutMs = 120'000;
    static constexpr std::uint64_t AckTimeoutMs = 1'000;
    // Frames waiting for a slow client's acks; more are dropped.
    static constexpr std::size_t MaxQueued = 64;
    // Distinct refusals logged; after that one line says the rest are not.
    static constexpr std::size_t MaxRefusalsLogged = 256;

    // One tunnel per address in `tunnelAddresses`.
    TunnelServer(knx::ip::DeviceInfo device, std::vector<knx::IndividualAddress> tunnelAddresses, Transmit transmit,
                 ToBus toBus);

    // `local`: our end point the datagram reached.
    void handle(const knx::Bytes& datagram, const knx::ip::Endpoint& from, const knx::ip::Endpoint& local,
                std::uint64_t nowMs);
    // A frame of the device on the bus: to every tunnel.
    void indicate(const knx::LData& frame, std::uint64_t nowMs);
    void tick(std::uint64_t nowMs);
    std::optional<std::uint64_t> nextDeadline() const;

    std::size_t openTunnels() const;
    bool connected() const { return openTunnels() > 0; }
    void setProgrammingMode(bool on) { device_.programmingMode = on; }
    // The device was given a new individual address.
    void setDeviceAddress(knx::IndividualAddress address) { device_.address = address; }
    // The other devices on the line behind this interface: they acknowledge
    // their telegrams too.
    void setOtherDevices(std::vector<knx::IndividualAddress> addresses) { otherDevices_ = std::move(addresses); }
    void setLog(Log log) { log_ = std::move(log); }

private:
    struct Outgoing {
        knx::Bytes cemi;
        std::uint64_t sentMs = 0;
        bool repeated = false;
    };
    struct Tunnel {
        knx::IndividualAddress address = 0;
        bool open = false;
        std::uint8_t channel = 0;
        knx::ip::Endpoint control;
        knx::ip::Endpoint data;
        knx::ip::Endpoint local;
        std::uint8_t receiveSequence = 0;
        std::uint8_t sendSequence = 0;
        std::uint64_t lastHeardMs = 0;
        std::optional<Outgoing> unacked;
        std::deque<knx::Bytes> queued;
    };

    void search(const knx::Bytes& body, const knx::ip::Endpoint& from, const knx::ip::Endpoint& local);
    void describe(const knx::Bytes& body, const knx::ip::Endpoint& from, const knx::ip::Endpoint& local);
    void connect(const knx::Bytes& body, const knx::ip::Endpoint& from, const knx::ip::Endpoint& local,
                 std::uint64_t nowMs);
    void connectionState(const knx::Bytes& body, const knx::ip::Endpoint& from, const knx::ip::Endpoint& local,
                         std::uint64_t nowMs);
    void disconnect(const knx::Bytes& body, const knx::ip::Endpoint& from, const knx::ip::Endpoint& local);
    void tunnelling(const knx::Bytes& body, const knx::ip::Endpoint& from, std::uint64_t nowMs);
    void acknowledged(const knx::Bytes& body, const knx::ip::Endpoint& from, std::uint64_t nowMs);

    void send(Tunnel& tunnel, const knx::LData& frame, std::uint64_t nowMs);
    void sendNext(Tunnel& tunnel, std::uint64_t nowMs);
    bool acknowledgedOnLine(const knx::LData& frame) const;
    void close(Tunnel& tunnel, const std::string& why);
    Tunnel* byChannel(std::uint8_t channel);
    std::uint8_t freshChannel() const;

    void reply(knx::ip::Service service, const knx::Bytes& body, const knx::ip::Endpoint& to,
               const knx::ip::Endpoint& from);
    void refuse(const std::string& what, const knx::ip::Endpoint& from);
    void log(const std::string& line) const;
    std::string name(const Tunnel& tunnel) const;

    knx::ip::DeviceInfo device_;
    std::vector<knx::IndividualAddress> otherDevices_;
    std::vector<Tunnel> tunnels_;
    Transmit transmit_;
    ToBus toBus_;
    std::uint8_t lastChannel_ = 0;
    std::set<std::string> refusalsLogged_;
    bool refusalsSilenced_ = false;
    Log log_;
};

std::string FormatEndpoint(const knx::ip::Endpoint& endpoint);

}  // namespace tunnel
