// A gear's identity read from its memory bank 0 (IEC 62386-102): the GTIN,
// the firmware version and the serial number, and the identity the project
// keeps of it (installation/GearIdentities.h).
//
// Contract: Qt-free and synchronous. ReadBank0 sets DTR1 to bank 0 and DTR0
// to the GTIN's location, then sends READ MEMORY LOCATION sixteen times (the
// gear moves DTR0 on after each), each with the transaction's attempts;
// about 3 s a gear on a live bus. A gear without bank 0 answers none.
#pragma once

#include "installation/GearIdentities.h"
#include "operations/LinePort.h"
#include "operations/device/GearParameters.h"

#include <array>
#include <cstddef>
#include <optional>

namespace gear_identity {

// Memory bank 0 from the GTIN to the end of the serial number.
inline constexpr std::size_t Bank0Bytes = 16;
using Bank0 = std::array<gear::Value, Bank0Bytes>;

Bank0 ReadBank0(LinePort& line, unsigned a);

// The GTIN and the serial number, when every byte of both was answered.
std::optional<record::GearIdentity> IdentityOf(const Bank0& bytes);

// ReadBank0, then IdentityOf.
std::optional<record::GearIdentity> ReadIdentity(LinePort& line, unsigned a);

}  // namespace gear_identity
