// The transport layer's telegrams (TPDU): the control field (TPCI) in the
// first byte of the TPDU, before the application layer's APDU.
//
// Only what a point-to-point connection to one device needs: connectionless
// individual data, the connection-oriented data with its 4-bit sequence
// number, and the control telegrams T_Connect, T_Disconnect, T_ACK, T_NAK.
//
// An APDU here is the application layer's bytes with the first byte holding
// only the APCI's two high bits (bits 1..0); the TPCI fills the rest of that
// byte on the wire. Pure functions; the forms are in one table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace knx {

using Bytes = std::vector<std::uint8_t>;

enum class TpduType : std::uint8_t {
    T_Data_Individual,
    T_Data_Connected,
    T_Connect,
    T_Disconnect,
    T_ACK,
    T_NAK,
};

// The sequence number is 4 bits and wraps from 15 to 0.
inline constexpr std::uint8_t SequenceModulo = 16;
inline std::uint8_t NextSequence(std::uint8_t sequence) { return (sequence + 1) % SequenceModulo; }

struct Tpdu {
    TpduType type = TpduType::T_Data_Individual;
    std::uint8_t sequence = 0;  // T_Data_Connected, T_ACK, T_NAK only
    Bytes apdu;                 // the data telegrams only; never empty there

    bool operator==(const Tpdu&) const = default;
};

Tpdu ConnectTpdu();
Tpdu DisconnectTpdu();
Tpdu AckTpdu(std::uint8_t sequence);
Tpdu NakTpdu(std::uint8_t sequence);
Tpdu DataConnectedTpdu(std::uint8_t sequence, Bytes apdu);

Bytes EncodeTpdu(const Tpdu& tpdu);
// Nothing for bytes no form matches (empty, a control telegram with
// trailing bytes, a data telegram without APDU, a group or broadcast form).
std::optional<Tpdu> DecodeTpdu(const Bytes& bytes);

// "T_Data_Connected seq 3", "T_ACK seq 0", "T_Connect": for trace lines.
std::string DescribeTpdu(const Tpdu& tpdu);

}  // namespace knx
