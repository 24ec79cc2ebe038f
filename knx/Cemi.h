// cEMI link-layer frames (L_Data) as a KNXnet/IP tunnelling connection
// carries them: message code, additional information, two control fields,
// source and destination, and the TPDU with its length.
//
// Pure functions; the message codes and control-field values are named here
// once.
#pragma once

#include "knx/Address.h"
#include "knx/Transport.h"

#include <cstdint>
#include <optional>

namespace knx {

enum class CemiCode : std::uint8_t {
    L_Data_req = 0x11,  // client to interface: send this on the bus
    L_Data_con = 0x2E,  // interface to client: it was sent
    L_Data_ind = 0x29,  // interface to client: this came from the bus
};

namespace cemi {
// Control field 1: standard frame, not repeated, system priority (what
// management of one device uses), no confirmation error.
inline constexpr std::uint8_t StandardSystemPriority = 0xB0;
inline constexpr std::uint8_t ConfirmError = 0x01;
// Control field 2: individual destination, hop count 6.
inline constexpr std::uint8_t IndividualHopCount6 = 0x60;
inline constexpr std::uint8_t GroupDestination = 0x80;
// Broadcast: group address 0, hop count 6.
inline constexpr std::uint8_t BroadcastHopCount6 = 0xE0;
inline constexpr std::uint16_t BroadcastAddress = 0x0000;
}  // namespace cemi

struct LData {
    CemiCode code = CemiCode::L_Data_ind;
    std::uint8_t control1 = cemi::StandardSystemPriority;
    std::uint8_t control2 = cemi::IndividualHopCount6;
    IndividualAddress source = 0;
    std::uint16_t destination = 0;
    Bytes tpdu;  // at least the TPCI byte

    bool groupDestination() const { return control2 & cemi::GroupDestination; }
    bool operator==(const LData&) const = default;
};

Bytes EncodeCemi(const LData& frame);
// Nothing for another message code, a length that does not match, or a
// frame without TPDU. Additional information is skipped.
std::optional<LData> DecodeCemi(const Bytes& bytes);

}  // namespace knx
