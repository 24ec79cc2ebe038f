/*
 * Serves KNXnet/IP clients over a fixed set of tunnel slots, turning datagrams into bus frames and
 * back. handle() decodes a datagram and passes its body to one method per service; frames for a
 * client, whether confirmations, other tunnels' frames or the device's, go through send() into
 * that tunnel's queue. sendNext() keeps one request in flight per tunnel, and acknowledged()
 * releases the next. tick() drives what depends on time: the repeat, and the closing of tunnels
 * that fell silent or do not acknowledge. Sequence numbers, timers and queue live in the slot and
 * are wiped by close(), which leaves only its address.
 */
#include "gateway/tunnel/TunnelServer.h"

#include <algorithm>

namespace tunnel {

using knx::Bytes;
using namespace knx::ip;

namespace {

// A request's end point of 0.0.0.0:0 means "where the datagram came from".
Endpoint Answerable(const Endpoint& given, const Endpoint& from) { return given.unspecified() ? from : given; }

}  // namespace

std::string FormatEndpoint(const Endpoint& endpoint)
{
    return std::to_string(endpoint.address >> 24) + "." + std::to_string((endpoint.address >> 16) & 0xFF) + "." +
           std::to_string((endpoint.address >> 8) & 0xFF) + "." + std::to_string(endpoint.address & 0xFF) + ":" +
           std::to_string(endpoint.port);
}

TunnelServer::TunnelServer(DeviceInfo device, std::vector<knx::IndividualAddress> tunnelAddresses, Transmit transmit,
                           ToBus toBus)
    : device_(std::move(device)), transmit_(std::move(transmit)), toBus_(std::move(toBus))
{
    // The vector gets its full size here and is never resized later; a slot is only reset in
    // place. That keeps the Tunnel pointers and references used by the other methods valid across
    // close().
    for (knx::IndividualAddress address : tunnelAddresses) {
        tunnels_.emplace_back();
        tunnels_.back().address = address;
    }
}

void TunnelServer::handle(const Bytes& datagram, const Endpoint& from, const Endpoint& local, std::uint64_t nowMs)
{
    // What does not decode is dropped without an answer, here and in the handlers for each body.
    const std::optional<Packet> packet = DecodePacket(datagram);
    if (!packet)
        return;
    switch (packet->service) {
    case Service::SEARCH_REQUEST: search(packet->body, from, local); break;
    case Service::DESCRIPTION_REQUEST: describe(packet->body, from, local); break;
    case Service::CONNECT_REQUEST: connect(packet->body, from, local, nowMs); break;
    case Service::CONNECTIONSTATE_REQUEST: connectionState(packet->body, from, local, nowMs); break;
    case Service::DISCONNECT_REQUEST: disconnect(packet->body, from, local); break;
    case Service::TUNNELLING_REQUEST: tunnelling(packet->body, from, nowMs); break;
    case Service::TUNNELLING_ACK: acknowledged(packet->body, from, nowMs); break;
    default: break;  // responses to our DISCONNECT_REQUEST, anything else: nothing to do
    }
}

void TunnelServer::search(const Bytes& body, const Endpoint& from, const Endpoint& local)
{
    if (const std::optional<Endpoint> answerTo = DecodeHpaiRequest(body))
        reply(Service::SEARCH_RESPONSE, SearchResponseBody(local, device_), Answerable(*answerTo, from), local);
}

void TunnelServer::describe(const Bytes& body, const Endpoint& from, const Endpoint& local)
{
    if (const std::optional<Endpoint> answerTo = DecodeHpaiRequest(body))
        reply(Service::DESCRIPTION_RESPONSE, DescriptionResponseBody(device_), Answerable(*answerTo, from), local);
}

void TunnelServer::connect(const Bytes& body, const Endpoint& from, const Endpoint& local, std::uint64_t nowMs)
{
    const std::optional<ConnectRequest> request = DecodeConnectRequest(body);
    if (!request)
        return;
    // Over UDP only UDP end points can be answered: the refusal goes back
    // where the request came from.
    if (request->hostProtocol != Ipv4Udp) {
        refuse("CONNECT_REQUEST naming end points of another host protocol", from);
        reply(Service::CONNECT_RESPONSE, ConnectErrorBody(Status::E_HOST_PROTOCOL_TYPE), from, local);
        return;
    }
    const Endpoint control = Answerable(request->control, from);
    Status refusal = Status::E_NO_ERROR;
    if (request->connectionType != TunnelConnection)
        refusal = Status::E_CONNECTION_TYPE;
    else if (request->layer != TunnelLinkLayer)
        refusal = Status::E_TUNNELLING_LAYER;
    if (refusal != Status::E_NO_ERROR) {
        refuse("CONNECT_REQUEST for another kind of connection", from);
        reply(Service::CONNECT_RESPONSE, ConnectErrorBody(refusal), control, local);
        return;
    }

    // The control end point of an open tunnel: only its client, starting
    // again, may name it; the old channel is closed and a new one given.
    const auto same =
        std::find_if(tunnels_.begin(), tunnels_.end(), [&](const Tunnel& t) { return t.open && t.control == control; });
    Tunnel* slot = nullptr;
    if (same != tunnels_.end()) {
        if (from != same->control) {
            refuse("CONNECT_REQUEST naming the control end point of " + name(*same), from);
            return;
        }
        close(*same, "its client connects again");
        slot = &*same;
    } else {
        // Slots are tried in order, so a new client gets the lowest free one and with it that
        // slot's address.
        const auto free = std::find_if(tunnels_.begin(), tunnels_.end(), [](const Tunnel& t) { return !t.open; });
        slot = free == tunnels_.end() ? nullptr : &*free;
    }
    if (!slot) {
        refuse("CONNECT_REQUEST: every tunnel is taken", from);
        reply(Service::CONNECT_RESPONSE, ConnectErrorBody(Status::E_NO_MORE_CONNECTIONS), control, local);
        return;
    }

    Tunnel& tunnel = *slot;
    // The slot is closed at this point, so its sequence numbers are 0 and its queue is empty; only
    // the fields below need values. Without a new `lastHeardMs`, tick() would measure the silence
    // from 0 and could close the tunnel at once.
    tunnel.open = true;
    tunnel.channel = freshChannel();
    tunnel.control = control;
    tunnel.data = Answerable(request->data, from);
    tunnel.local = local;
    tunnel.lastHeardMs = nowMs;
    lastChannel_ = tunnel.channel;
    log("tunnel opened for " + FormatEndpoint(control) + ": channel " + std::to_string(tunnel.channel) + ", address " +
        knx::FormatIndividualAddress(tunnel.address));
    reply(Service::CONNECT_RESPONSE, ConnectResponseBody(tunnel.channel, local, tunnel.address), control, local);
}

void TunnelServer::connectionState(const Bytes& body, const Endpoint& from, const Endpoint& local, std::uint64_t nowMs)
{
    const std::optional<ChannelRequest> request = DecodeChannelRequest(body);
    if (!request)
        return;
    Tunnel* tunnel = byChannel(request->channel);
    if (tunnel && from != tunnel->control) {
        refuse("CONNECTIONSTATE_REQUEST for " + name(*tunnel), from);
        // From here a wrong sender is treated like an unknown channel: it gets E_CONNECTION_ID at
        // its own address, and the tunnel's heartbeat is not renewed.
        tunnel = nullptr;
    }
    if (!tunnel) {
        reply(Service::CONNECTIONSTATE_RESPONSE, ChannelResponseBody(request->channel, Status::E_CONNECTION_ID), from,
              local);
        return;
    }
    tunnel->lastHeardMs = nowMs;
    reply(Service::CONNECTIONSTATE_RESPONSE, ChannelResponseBody(request->channel, Status::E_NO_ERROR), tunnel->control,
          tunnel->local);
}

void TunnelServer::disconnect(const Bytes& body, const Endpoint& from, const Endpoint& local)
{
    const std::optional<ChannelRequest> request = DecodeChannelRequest(body);
    if (!request)
        return;
    Tunnel* tunnel = byChannel(request->channel);
    if (tunnel && from != tunnel->control) {
        refuse("DISCONNECT_REQUEST for " + name(*tunnel), from);
        tunnel = nullptr;
    }
    if (!tunnel) {
        reply(Service::DISCONNECT_RESPONSE, ChannelResponseBody(request->channel, Status::E_CONNECTION_ID), from,
              local);
        return;
    }
    // The reply must go out before close(), which wipes the control and local end points it is
    // sent with.
    reply(Service::DISCONNECT_RESPONSE, ChannelResponseBody(request->channel, Status::E_NO_ERROR), tunnel->control,
          tunnel->local);
    close(*tunnel, "closed by its client");
}

void TunnelServer::tunnelling(const Bytes& body, const Endpoint& from, std::uint64_t nowMs)
{
    const std::optional<TunnellingRequest> request = DecodeTunnellingRequest(body);
    Tunnel* found = request ? byChannel(request->channel) : nullptr;
    if (!found)
        return;
    Tunnel& tunnel = *found;
    if (from != tunnel.data) {
        refuse("TUNNELLING_REQUEST for " + name(tunnel), from);
        return;
    }
    tunnel.lastHeardMs = nowMs;
    // `receiveSequence` is the number expected next, so one less is the request served last. The
    // cast makes this hold across the wrap: after request 255 the expected number is 0, and 255 +
    // 1 becomes 0 as well.
    const bool repeated = static_cast<std::uint8_t>(request->sequence + 1) == tunnel.receiveSequence;
    if (request->sequence != tunnel.receiveSequence && !repeated)
        return;  // out of order: no ack, the client repeats or starts over
    // A repeat is acknowledged again, because the client may have missed the first ack, but it
    // goes no further, so its frame does not reach the bus twice.
    reply(Service::TUNNELLING_ACK, TunnellingAckBody(tunnel.channel, request->sequence, Status::E_NO_ERROR),
          tunnel.data, tunnel.local);
    if (repeated)
        return;
    // Counted before the frame is decoded: a request whose frame is unreadable or not an
    // L_Data.req has been acknowledged and uses up its number all the same.
    ++tunnel.receiveSequence;
    std::optional<knx::LData> frame = knx::DecodeCemi(request->cemi);
    if (!frame || frame->code != knx::CemiCode::L_Data_req)
        return;
    // A client may leave the source to the interface: the tunnel's address.
    if (frame->source == 0)
        frame->source = tunnel.address;

    // The confirmation is queued before the bus sees the frame. If the device answers at once,
    // from within `toBus_`, its indication lands behind the confirmation in this tunnel's queue.
    knx::LData confirmation = *frame;
    confirmation.code = knx::CemiCode::L_Data_con;
    confirmation.control1 = acknowledgedOnLine(*frame) ? (frame->control1 & ~knx::cemi::ConfirmError)
                                                       : (frame->control1 | knx::cemi::ConfirmError);
    send(tunnel, confirmation, nowMs);

    // The other tunnels see the frame even if its confirmation was negative. The sender is left
    // out, as it has its confirmation.
    knx::LData onLine = *frame;
    onLine.code = knx::CemiCode::L_Data_ind;
    onLine.control1 &= ~knx::cemi::ConfirmError;
    for (Tunnel& other : tunnels_)
        if (other.open && &other != &tunnel)
            send(other, onLine, nowMs);
    // The bus gets the frame with its code still L_Data.req, and with the tunnel's address where
    // the client gave no source.
    if (toBus_)
        toBus_(*frame, nowMs);
}

void TunnelServer::acknowledged(const Bytes& body, const Endpoint& from, std::uint64_t nowMs)
{
    const std::optional<TunnellingAck> ack = DecodeTunnellingAck(body);
    Tunnel* found = ack ? byChannel(ack->channel) : nullptr;
    if (!found)
        return;
    Tunnel& tunnel = *found;
    if (from != tunnel.data) {
        refuse("TUNNELLING_ACK for " + name(tunnel), from);
        return;
    }
    // An ack with an error, or for another sequence, is as good as none: the
    // request is repeated when its time is up.
    if (!tunnel.unacked || ack->sequence != tunnel.sendSequence || ack->status != Status::E_NO_ERROR)
        return;
    // Both steps come before sendNext(): it does nothing while `unacked` is set, and it sends
    // under the current `sendSequence`. The number is one octet, so 255 is followed by 0.
    tunnel.unacked.reset();
    ++tunnel.sendSequence;
    tunnel.lastHeardMs = nowMs;
    sendNext(tunnel, nowMs);
}

void TunnelServer::indicate(const knx::LData& frame, std::uint64_t nowMs)
{
    // A copy, so that the code can be set to L_Data.ind whatever the caller's frame carries.
    knx::LData indication = frame;
    indication.code = knx::CemiCode::L_Data_ind;
    for (Tunnel& tunnel : tunnels_)
        if (tunnel.open)
            send(tunnel, indication, nowMs);
}

void TunnelServer::send(Tunnel& tunnel, const knx::LData& frame, std::uint64_t nowMs)
{
    // The request in flight is held in `unacked` and not counted here, so a tunnel holds up to 65
    // frames. When full, the new frame is dropped and the older ones keep their order.
    if (tunnel.queued.size() >= MaxQueued) {
        refuse("a frame: the client of " + name(tunnel) + " lags behind", tunnel.data);
        return;
    }
    tunnel.queued.push_back(EncodeCemi(frame));
    sendNext(tunnel, nowMs);
}

void TunnelServer::sendNext(Tunnel& tunnel, std::uint64_t nowMs)
{
    // Called both when a frame is queued and when an ack arrives, so an idle tunnel sends at once
    // and a busy one goes on with its next ack.
    if (tunnel.unacked || tunnel.queued.empty())
        return;
    tunnel.unacked = Outgoing{std::move(tunnel.queued.front()), nowMs, false};
    tunnel.queued.pop_front();
    reply(Service::TUNNELLING_REQUEST, TunnellingRequestBody(tunnel.channel, tunnel.sendSequence, tunnel.unacked->cemi),
          tunnel.data, tunnel.local);
}

// Decides only the sign of the confirmation; tunnelling() hands the frame on either way.
bool TunnelServer::acknowledgedOnLine(const knx::LData& frame) const
{
    // Group and broadcast frames: we cannot tell who listens; taken as heard.
    if (frame.groupDestination() || frame.destination == device_.address ||
        std::find(otherDevices_.begin(), otherDevices_.end(), frame.destination) != otherDevices_.end())
        return true;
    return std::any_of(tunnels_.begin(), tunnels_.end(),
                       [&](const Tunnel& t) { return t.open && t.address == frame.destination; });
}

void TunnelServer::tick(std::uint64_t nowMs)
{
    for (Tunnel& tunnel : tunnels_) {
        if (!tunnel.open)
            continue;
        // Any accepted request or ack on the tunnel renews `lastHeardMs`, not just
        // CONNECTIONSTATE_REQUEST. This check comes first, so a silent tunnel is closed without
        // another repeat.
        if (nowMs >= tunnel.lastHeardMs + HeartbeatTimeoutMs) {
            close(tunnel, "no heartbeat from " + FormatEndpoint(tunnel.control));
            continue;
        }
        if (!tunnel.unacked || nowMs < tunnel.unacked->sentMs + AckTimeoutMs)
            continue;
        // With ticks on time, a request sent at 0 ms is repeated at 1000 ms and the tunnel closed
        // at 2000 ms. The repeat keeps its sequence number, so a client that already has the frame
        // can recognise it.
        if (!tunnel.unacked->repeated) {
            tunnel.unacked->repeated = true;
            tunnel.unacked->sentMs = nowMs;
            reply(Service::TUNNELLING_REQUEST,
                  TunnellingRequestBody(tunnel.channel, tunnel.sendSequence, tunnel.unacked->cemi), tunnel.data,
                  tunnel.local);
            continue;
        }
        // Copied first, because close() clears the channel and both end points that the
        // DISCONNECT_REQUEST needs.
        const std::uint8_t channel = tunnel.channel;
        const Endpoint control = tunnel.control;
        const Endpoint local = tunnel.local;
        close(tunnel, "our TUNNELLING_REQUEST was not acknowledged");
        reply(Service::DISCONNECT_REQUEST, ChannelRequestBody(channel, local), control, local);
    }
}

// Uses the same sums as tick(), whose checks already hold at the exact time returned, so a tick at
// that moment acts instead of coming round again. With no tunnel open there is no deadline.
std::optional<std::uint64_t> TunnelServer::nextDeadline() const
{
    std::optional<std::uint64_t> next;
    const auto consider = [&next](std::uint64_t at) { next = next ? std::min(*next, at) : at; };
    for (const Tunnel& tunnel : tunnels_) {
        if (!tunnel.open)
            continue;
        consider(tunnel.lastHeardMs + HeartbeatTimeoutMs);
        if (tunnel.unacked)
            consider(tunnel.unacked->sentMs + AckTimeoutMs);
    }
    return next;
}

std::size_t TunnelServer::openTunnels() const
{
    return static_cast<std::size_t>(
        std::count_if(tunnels_.begin(), tunnels_.end(), [](const Tunnel& t) { return t.open; }));
}

void TunnelServer::close(Tunnel& tunnel, const std::string& why)
{
    // Logged before the reset, while the channel number is still there. Frames queued or awaiting
    // an ack are discarded with the rest.
    log(name(tunnel) + " closed (channel " + std::to_string(tunnel.channel) + "): " + why);
    const knx::IndividualAddress address = tunnel.address;
    tunnel = Tunnel();
    tunnel.address = address;
}

// Closed slots are skipped, as their channel is reset to 0. Open tunnels have distinct numbers
// from freshChannel(), so at most one matches.
TunnelServer::Tunnel* TunnelServer::byChannel(std::uint8_t channel)
{
    const auto found =
        std::find_if(tunnels_.begin(), tunnels_.end(), [&](const Tunnel& t) { return t.open && t.channel == channel; });
    return found == tunnels_.end() ? nullptr : &*found;
}

// The next channel number after the last one given, skipping 0 and those in
// use: a client that starts again gets a new number, so that datagrams of its
// old connection still under way cannot be taken for the new one.
std::uint8_t TunnelServer::freshChannel() const
{
    // After 255 the count wraps to 0, which is skipped, and goes on with 1. The loop ends only if
    // some number from 1 to 255 is free, so fewer than 255 tunnels may be open.
    std::uint8_t channel = lastChannel_;
    do {
        channel = static_cast<std::uint8_t>(channel + 1);
    } while (channel == 0 || std::any_of(tunnels_.begin(), tunnels_.end(),
                                         [&](const Tunnel& t) { return t.open && t.channel == channel; }));
    return channel;
}

void TunnelServer::reply(Service service, const Bytes& body, const Endpoint& to, const Endpoint& from)
{
    if (transmit_)
        transmit_(EncodePacket(service, body), to, from);
}

// Once per kind and sender: a hostile sender must not flood the log.
void TunnelServer::refuse(const std::string& what, const Endpoint& from)
{
    if (refusalsSilenced_)
        return;
    // The set stops growing at its limit, which bounds the memory used as well as the log. From
    // then on refusals are still carried out, but without a line.
    if (refusalsLogged_.size() == MaxRefusalsLogged) {
        refusalsSilenced_ = true;
        log("refused: more than " + std::to_string(MaxRefusalsLogged) + " kinds of datagram; no more are logged");
        return;
    }
    // insert() reports true only for a new text. The port is part of it, so the same host sending
    // from another port counts as another sender.
    if (refusalsLogged_.insert(what + " from " + FormatEndpoint(from)).second)
        log("refused: " + what + " from " + FormatEndpoint(from));
}

void TunnelServer::log(const std::string& line) const
{
    if (log_)
        log_(line);
}

std::string TunnelServer::name(const Tunnel& tunnel) const
{
    // Named by address, not channel: the address stays with the slot through every reconnect, so
    // the texts refuse() compares do not change with each new channel.
    return "tunnel " + knx::FormatIndividualAddress(tunnel.address);
}

}  // namespace tunnel
