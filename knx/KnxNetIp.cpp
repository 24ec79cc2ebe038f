#include "knx/KnxNetIp.h"

#include <iterator>

namespace knx::ip {

namespace {

constexpr std::uint8_t CriSize = 4;
constexpr std::uint8_t CrdSize = 4;

void PutEndpoint(Bytes& bytes, const Endpoint& endpoint)
{
    // Host-order values are split by shifts, high byte first, so the result does not depend on the
    // machine's byte order: port 3671 (0x0E57) becomes 0x0E, 0x57.
    const Bytes hpai{HpaiSize,
                     Ipv4Udp,
                     static_cast<std::uint8_t>(endpoint.address >> 24),
                     static_cast<std::uint8_t>(endpoint.address >> 16),
                     static_cast<std::uint8_t>(endpoint.address >> 8),
                     static_cast<std::uint8_t>(endpoint.address),
                     static_cast<std::uint8_t>(endpoint.port >> 8),
                     static_cast<std::uint8_t>(endpoint.port)};
    bytes.insert(bytes.end(), hpai.begin(), hpai.end());
}

// Any host protocol when `protocol` is null, which then receives it.
std::optional<Endpoint> TakeEndpoint(const Bytes& body, std::size_t at, std::uint8_t* protocol = nullptr)
{
    if (body.size() < at + HpaiSize || body[at] != HpaiSize || (!protocol && body[at + 1] != Ipv4Udp))
        return std::nullopt;
    if (protocol)
        *protocol = body[at + 1];
    const std::uint8_t* b = body.data() + at + 2;
    return Endpoint{static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                        static_cast<std::uint32_t>(b[2]) << 8 | b[3],
                    static_cast<std::uint16_t>(b[4] << 8 | b[5])};
}

void PutDibs(Bytes& bytes, const DeviceInfo& device)
{
    // The block must come to the 54 bytes it announces: 8 here, 6 serial number, 4 multicast
    // address, 6 MAC address and 30 name. A changed field needs DeviceInfoDibSize changed with it.
    const Bytes head{DeviceInfoDibSize,
                     static_cast<std::uint8_t>(DibType::DEVICE_INFO),
                     MediumTP1,
                     static_cast<std::uint8_t>(device.programmingMode ? ProgrammingModeStatus : 0),
                     static_cast<std::uint8_t>(device.address >> 8),
                     static_cast<std::uint8_t>(device.address & 0xFF),
                     0,  // project and installation: none
                     0};
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), device.serialNumber.begin(), device.serialNumber.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(SystemSetupMulticast >> shift));
    bytes.insert(bytes.end(), device.macAddress.begin(), device.macAddress.end());
    // The field has a fixed width: a 5-character name is followed by 25 zeros, while one of 30 or
    // more fills it and leaves no terminating zero.
    for (std::size_t i = 0; i < FriendlyNameSize; ++i)
        bytes.push_back(i < device.name.size() ? static_cast<std::uint8_t>(device.name[i]) : 0);

    // Two bytes of block header and a pair per family: the three offered now give 8. The length
    // follows OfferedFamilies when a family is added.
    bytes.push_back(static_cast<std::uint8_t>(2 + 2 * std::size(OfferedFamilies)));
    bytes.push_back(static_cast<std::uint8_t>(DibType::SUPP_SVC_FAMILIES));
    for (ServiceFamily family : OfferedFamilies) {
        bytes.push_back(static_cast<std::uint8_t>(family));
        bytes.push_back(1);
    }
}

}  // namespace

Bytes EncodePacket(Service service, const Bytes& body)
{
    // The total counts the header as well: a 20-byte body gives 26, sent as 0x00, 0x1A.
    const std::size_t total = HeaderSize + body.size();
    Bytes bytes{HeaderSize,
                ProtocolVersion,
                static_cast<std::uint8_t>(static_cast<std::uint16_t>(service) >> 8),
                static_cast<std::uint8_t>(static_cast<std::uint16_t>(service) & 0xFF),
                static_cast<std::uint8_t>(total >> 8),
                static_cast<std::uint8_t>(total & 0xFF)};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::optional<Packet> DecodePacket(const Bytes& datagram)
{
    if (datagram.size() < HeaderSize || datagram[0] != HeaderSize || datagram[1] != ProtocolVersion)
        return std::nullopt;
    const std::size_t total = std::size_t{datagram[4]} << 8 | datagram[5];
    if (total != datagram.size())
        return std::nullopt;
    // The service number is cast without a lookup, so a Packet can hold a value that is no
    // enumerator of Service. Callers need a default case.
    return Packet{static_cast<Service>(datagram[2] << 8 | datagram[3]),
                  Bytes(datagram.begin() + HeaderSize, datagram.end())};
}

std::optional<Endpoint> DecodeHpaiRequest(const Bytes& body)
{
    if (body.size() != HpaiSize)
        return std::nullopt;
    return TakeEndpoint(body, 0);
}

Bytes SearchResponseBody(const Endpoint& control, const DeviceInfo& device)
{
    Bytes body;
    PutEndpoint(body, control);
    PutDibs(body, device);
    return body;
}

Bytes DescriptionResponseBody(const DeviceInfo& device)
{
    Bytes body;
    PutDibs(body, device);
    return body;
}

std::optional<ConnectRequest> DecodeConnectRequest(const Bytes& body)
{
    std::uint8_t controlProtocol = 0;
    std::uint8_t dataProtocol = 0;
    const auto control = TakeEndpoint(body, 0, &controlProtocol);
    const auto data = TakeEndpoint(body, HpaiSize, &dataProtocol);
    const std::size_t cri = 2 * HpaiSize;
    if (!control || !data || body.size() < cri + 2 || body[cri] < 2 || body.size() != cri + body[cri])
        return std::nullopt;
    ConnectRequest request{*control, *data, body[cri + 1], 0,
                           controlProtocol != Ipv4Udp ? controlProtocol : dataProtocol};
    if (body[cri] >= 3)
        request.layer = body[cri + 2];
    return request;
}

Bytes ConnectResponseBody(std::uint8_t channel, const Endpoint& data, IndividualAddress tunnelAddress)
{
    Bytes body{channel, static_cast<std::uint8_t>(Status::E_NO_ERROR)};
    PutEndpoint(body, data);
    const Bytes crd{CrdSize, TunnelConnection, static_cast<std::uint8_t>(tunnelAddress >> 8),
                    static_cast<std::uint8_t>(tunnelAddress & 0xFF)};
    body.insert(body.end(), crd.begin(), crd.end());
    return body;
}

// A refusal is just these two bytes, without the end point and connection block that
// ConnectResponseBody appends.
Bytes ConnectErrorBody(Status status) { return {0, static_cast<std::uint8_t>(status)}; }

std::optional<ChannelRequest> DecodeChannelRequest(const Bytes& body)
{
    // Exactly 10 bytes. The reserved byte at index 1 is not checked, and the end point starts
    // behind it.
    if (body.size() != 2 + HpaiSize)
        return std::nullopt;
    const auto control = TakeEndpoint(body, 2);
    if (!control)
        return std::nullopt;
    return ChannelRequest{body[0], *control};
}

Bytes ChannelRequestBody(std::uint8_t channel, const Endpoint& control)
{
    Bytes body{channel, 0};
    PutEndpoint(body, control);
    return body;
}

Bytes ChannelResponseBody(std::uint8_t channel, Status status) { return {channel, static_cast<std::uint8_t>(status)}; }

std::optional<TunnellingRequest> DecodeTunnellingRequest(const Bytes& body)
{
    // At least one cEMI byte must follow the connection header. The header's fourth byte is
    // ignored here, whereas in an acknowledgement it carries the status.
    if (body.size() <= ConnectionHeaderSize || body[0] != ConnectionHeaderSize)
        return std::nullopt;
    return TunnellingRequest{body[1], body[2], Bytes(body.begin() + ConnectionHeaderSize, body.end())};
}

Bytes TunnellingRequestBody(std::uint8_t channel, std::uint8_t sequence, const Bytes& cemi)
{
    Bytes body{ConnectionHeaderSize, channel, sequence, 0};
    body.insert(body.end(), cemi.begin(), cemi.end());
    return body;
}

std::optional<TunnellingAck> DecodeTunnellingAck(const Bytes& body)
{
    if (body.size() != ConnectionHeaderSize || body[0] != ConnectionHeaderSize)
        return std::nullopt;
    return TunnellingAck{body[1], body[2], static_cast<Status>(body[3])};
}

Bytes TunnellingAckBody(std::uint8_t channel, std::uint8_t sequence, Status status)
{
    return {ConnectionHeaderSize, channel, sequence, static_cast<std::uint8_t>(status)};
}

}  // namespace knx::ip
