#include "gateway/tunnel/TunnelServer.h"

namespace lumar {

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

TunnelServer::TunnelServer(Endpoint own, knx::IndividualAddress tunnelAddress, Transmit transmit, ToBus toBus)
    : own_(own), tunnelAddress_(tunnelAddress), transmit_(std::move(transmit)), toBus_(std::move(toBus))
{}

void TunnelServer::handle(const Bytes& datagram, const Endpoint& from, std::uint64_t nowMs)
{
    const std::optional<Packet> packet = DecodePacket(datagram);
    if (!packet)
        return;
    switch (packet->service) {
    case Service::CONNECT_REQUEST: connect(packet->body, from, nowMs); break;
    case Service::CONNECTIONSTATE_REQUEST: connectionState(packet->body, from, nowMs); break;
    case Service::DISCONNECT_REQUEST: disconnect(packet->body, from); break;
    case Service::TUNNELLING_REQUEST: tunnel(packet->body, nowMs); break;
    default: break;  // our own requests' acks, responses: nothing to do
    }
}

void TunnelServer::connect(const Bytes& body, const Endpoint& from, std::uint64_t nowMs)
{
    const std::optional<ConnectRequest> request = DecodeConnectRequest(body);
    if (!request)
        return;
    const Endpoint control = Answerable(request->control, from);
    Status refusal = Status::E_NO_ERROR;
    if (request->connectionType != TunnelConnection)
        refusal = Status::E_CONNECTION_TYPE;
    else if (request->layer != TunnelLinkLayer)
        refusal = Status::E_TUNNELLING_LAYER;
    else if (client_ && client_->control != control)
        refusal = Status::E_NO_MORE_CONNECTIONS;
    if (refusal != Status::E_NO_ERROR) {
        log("tunnel refused to " + FormatEndpoint(control));
        reply(Service::CONNECT_RESPONSE, ConnectErrorBody(refusal), control);
        return;
    }
    client_ = Client{control, Answerable(request->data, from), 0, 0, nowMs};
    log("tunnel opened for " + FormatEndpoint(control));
    reply(Service::CONNECT_RESPONSE, ConnectResponseBody(Channel, own_, tunnelAddress_), control);
}

void TunnelServer::connectionState(const Bytes& body, const Endpoint& from, std::uint64_t nowMs)
{
    const std::optional<ChannelRequest> request = DecodeChannelRequest(body);
    if (!request)
        return;
    const bool ours = client_ && request->channel == Channel;
    if (ours)
        client_->lastHeardMs = nowMs;
    reply(Service::CONNECTIONSTATE_RESPONSE,
          ChannelResponseBody(request->channel, ours ? Status::E_NO_ERROR : Status::E_CONNECTION_ID),
          Answerable(request->control, from));
}

void TunnelServer::disconnect(const Bytes& body, const Endpoint& from)
{
    const std::optional<ChannelRequest> request = DecodeChannelRequest(body);
    if (!request)
        return;
    const bool ours = client_ && request->channel == Channel;
    if (ours) {
        log("tunnel closed by " + FormatEndpoint(client_->control));
        client_.reset();
    }
    reply(Service::DISCONNECT_RESPONSE,
          ChannelResponseBody(request->channel, ours ? Status::E_NO_ERROR : Status::E_CONNECTION_ID),
          Answerable(request->control, from));
}

void TunnelServer::tunnel(const Bytes& body, std::uint64_t nowMs)
{
    const std::optional<TunnellingRequest> request = DecodeTunnellingRequest(body);
    if (!request || !client_ || request->channel != Channel)
        return;
    Client& client = *client_;
    client.lastHeardMs = nowMs;
    const bool repeated = static_cast<std::uint8_t>(request->sequence + 1) == client.receiveSequence;
    if (request->sequence != client.receiveSequence && !repeated)
        return;  // out of order: no ack, the client repeats or starts over
    reply(Service::TUNNELLING_ACK, TunnellingAckBody(Channel, request->sequence, Status::E_NO_ERROR), client.data);
    if (repeated)
        return;
    ++client.receiveSequence;
    const std::optional<knx::LData> frame = knx::DecodeCemi(request->cemi);
    if (!frame || frame->code != knx::CemiCode::L_Data_req)
        return;
    knx::LData confirmation = *frame;
    confirmation.code = knx::CemiCode::L_Data_con;
    confirmation.control1 &= ~knx::cemi::ConfirmError;
    reply(Service::TUNNELLING_REQUEST, TunnellingRequestBody(Channel, client.sendSequence++, EncodeCemi(confirmation)),
          client.data);
    if (toBus_)
        toBus_(*frame, nowMs);
}

void TunnelServer::indicate(const knx::LData& frame)
{
    if (!client_)
        return;
    knx::LData indication = frame;
    indication.code = knx::CemiCode::L_Data_ind;
    reply(Service::TUNNELLING_REQUEST, TunnellingRequestBody(Channel, client_->sendSequence++, EncodeCemi(indication)),
          client_->data);
}

void TunnelServer::tick(std::uint64_t nowMs)
{
    if (client_ && nowMs >= client_->lastHeardMs + HeartbeatTimeoutMs) {
        log("tunnel dropped: no heartbeat from " + FormatEndpoint(client_->control));
        client_.reset();
    }
}

std::optional<std::uint64_t> TunnelServer::nextDeadline() const
{
    if (!client_)
        return std::nullopt;
    return client_->lastHeardMs + HeartbeatTimeoutMs;
}

void TunnelServer::reply(Service service, const Bytes& body, const Endpoint& to)
{
    if (transmit_)
        transmit_(EncodePacket(service, body), to);
}

void TunnelServer::log(const std::string& line) const
{
    if (log_)
        log_(line);
}

}  // namespace lumar
