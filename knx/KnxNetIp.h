// KNXnet/IP tunnelling frames over UDP: the header, the host address blocks
// (HPAI), the description blocks (DIB) of discovery, and the bodies of the
// discovery, connection and tunnelling services a tunnelling server answers.
//
// Pure functions; the service types, error codes and block constants are
// named here once, spelled as the standard spells them.
#pragma once

#include "knx/Address.h"
#include "knx/Transport.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace knx::ip {

enum class Service : std::uint16_t {
    SEARCH_REQUEST = 0x0201,
    SEARCH_RESPONSE = 0x0202,
    DESCRIPTION_REQUEST = 0x0203,
    DESCRIPTION_RESPONSE = 0x0204,
    CONNECT_REQUEST = 0x0205,
    CONNECT_RESPONSE = 0x0206,
    CONNECTIONSTATE_REQUEST = 0x0207,
    CONNECTIONSTATE_RESPONSE = 0x0208,
    DISCONNECT_REQUEST = 0x0209,
    DISCONNECT_RESPONSE = 0x020A,
    TUNNELLING_REQUEST = 0x0420,
    TUNNELLING_ACK = 0x0421,
};

enum class Status : std::uint8_t {
    E_NO_ERROR = 0x00,
    E_HOST_PROTOCOL_TYPE = 0x01,
    E_CONNECTION_ID = 0x21,
    E_CONNECTION_TYPE = 0x22,
    E_CONNECTION_OPTION = 0x23,
    E_NO_MORE_CONNECTIONS = 0x24,
    E_TUNNELLING_LAYER = 0x29,
};

inline constexpr std::uint8_t HeaderSize = 0x06;
inline constexpr std::uint8_t ProtocolVersion = 0x10;
inline constexpr std::uint8_t HpaiSize = 8;
inline constexpr std::uint8_t Ipv4Udp = 0x01;  // HPAI host protocol codes
inline constexpr std::uint8_t Ipv4Tcp = 0x02;
inline constexpr std::uint8_t TunnelConnection = 0x04;  // CRI/CRD connection type
inline constexpr std::uint8_t TunnelLinkLayer = 0x02;   // CRI KNX layer
inline constexpr std::uint8_t ConnectionHeaderSize = 4;

// Discovery: where a client looks for interfaces, and the description blocks
// an interface answers with.
inline constexpr std::uint32_t SystemSetupMulticast = 0xE0'00'17'0C;  // 224.0.23.12
inline constexpr std::uint16_t DefaultPort = 3671;
enum class DibType : std::uint8_t {
    DEVICE_INFO = 0x01,
    SUPP_SVC_FAMILIES = 0x02,
};
inline constexpr std::uint8_t DeviceInfoDibSize = 54;
inline constexpr std::uint8_t MediumTP1 = 0x02;
inline constexpr std::uint8_t ProgrammingModeStatus = 0x01;  // device status bit 0
inline constexpr std::size_t FriendlyNameSize = 30;          // ISO 8859-1, padded with zeros
enum class ServiceFamily : std::uint8_t {
    CORE = 0x02,
    DEVICE_MANAGEMENT = 0x03,
    TUNNELLING = 0x04,
};
// What this interface offers, each in version 1: it serves no device
// management connection (CONNECT_REQUEST of that type is refused), so that
// family is not named.
inline constexpr ServiceFamily OfferedFamilies[] = {ServiceFamily::CORE, ServiceFamily::TUNNELLING};

// An IPv4 UDP end point, address and port in host order. 0.0.0.0:0 in a
// request means "answer where the datagram came from" (NAT).
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool unspecified() const { return address == 0 && port == 0; }
    bool operator==(const Endpoint&) const = default;
};

struct Packet {
    Service service;
    Bytes body;
};

Bytes EncodePacket(Service service, const Bytes& body);
// Nothing for a wrong header or a total length that is not the datagram's.
std::optional<Packet> DecodePacket(const Bytes& datagram);

// The device information block: who the interface is.
struct DeviceInfo {
    IndividualAddress address = 0;
    bool programmingMode = false;
    std::array<std::uint8_t, 6> serialNumber{};
    std::array<std::uint8_t, 6> macAddress{};
    std::string name;  // cut to FriendlyNameSize
};

// SEARCH_REQUEST and DESCRIPTION_REQUEST: one HPAI, where the answer goes.
std::optional<Endpoint> DecodeHpaiRequest(const Bytes& body);
// SEARCH_RESPONSE: the control end point, the device and its service families.
Bytes SearchResponseBody(const Endpoint& control, const DeviceInfo& device);
// DESCRIPTION_RESPONSE: the device and its service families.
Bytes DescriptionResponseBody(const DeviceInfo& device);

// A request whose end points are not both UDP (a client naming TCP end
// points) is decoded with that host protocol, for the server to refuse.
struct ConnectRequest {
    Endpoint control;
    Endpoint data;
    std::uint8_t connectionType = 0;
    std::uint8_t layer = 0;
    std::uint8_t hostProtocol = Ipv4Udp;
};
std::optional<ConnectRequest> DecodeConnectRequest(const Bytes& body);
Bytes ConnectResponseBody(std::uint8_t channel, const Endpoint& data, IndividualAddress tunnelAddress);
Bytes ConnectErrorBody(Status status);

// CONNECTIONSTATE_REQUEST and DISCONNECT_REQUEST: channel, reserved, HPAI.
struct ChannelRequest {
    std::uint8_t channel = 0;
    Endpoint control;
};
std::optional<ChannelRequest> DecodeChannelRequest(const Bytes& body);
// DISCONNECT_REQUEST (or CONNECTIONSTATE_REQUEST) of the given channel,
// naming our control end point.
Bytes ChannelRequestBody(std::uint8_t channel, const Endpoint& control);
// CONNECTIONSTATE_RESPONSE and DISCONNECT_RESPONSE.
Bytes ChannelResponseBody(std::uint8_t channel, Status status);

// TUNNELLING_REQUEST: connection header, then the cEMI frame.
struct TunnellingRequest {
    std::uint8_t channel = 0;
    std::uint8_t sequence = 0;
    Bytes cemi;
};
std::optional<TunnellingRequest> DecodeTunnellingRequest(const Bytes& body);
Bytes TunnellingRequestBody(std::uint8_t channel, std::uint8_t sequence, const Bytes& cemi);
// TUNNELLING_ACK: the connection header alone.
struct TunnellingAck {
    std::uint8_t channel = 0;
    std::uint8_t sequence = 0;
    Status status = Status::E_NO_ERROR;
};
std::optional<TunnellingAck> DecodeTunnellingAck(const Bytes& body);
Bytes TunnellingAckBody(std::uint8_t channel, std::uint8_t sequence, Status status);

}  // namespace knx::ip
