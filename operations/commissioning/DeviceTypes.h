// A gear's device types as commissioning reads them (IEC 62386-102 ed. 2):
// QUERY DEVICE TYPE answers the one type, or MASK for a gear of several,
// which QUERY NEXT DEVICE TYPE then lists, lowest first, up to 254.
//
// Contract:
// - Qt-free and synchronous; every exchange goes through the LinePort.
// - QUERY DEVICE TYPE goes with the attempts the caller names (a search asks
//   the gear it just addressed with one, Detect with the transaction's
//   retries). The listing goes with single attempts: a gear
//   that answered a QUERY NEXT DEVICE TYPE whose answer was lost would answer
//   its repeat with the next type. A listing cut short is asked again from
//   QUERY DEVICE TYPE, a few times at most.
// - The record holds one byte per node; DeviceTypeToRecord chooses it.
#pragma once

#include "operations/LinePort.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace commissioning {

// A gear lists no more types than this; the listing stops there.
inline constexpr unsigned MaxListedDeviceTypes = 8;
// How often a listing cut short is begun anew.
inline constexpr unsigned DeviceTypeListings = 3;

struct GearTypes {
    std::uint8_t answer = 0;  // what QUERY DEVICE TYPE answered
    // Lowest first: the one type, or those a gear of several listed. Empty
    // when a gear of several could not list them.
    std::vector<std::uint8_t> types;
    bool several() const;
    bool has(std::uint8_t type) const;
};

// The types of the gear at short address n, QUERY DEVICE TYPE sent with
// `retry` (LinePort::send); nothing when it had no answer.
std::optional<GearTypes> QueryDeviceTypes(LinePort& line, unsigned n, std::uint8_t retry);

// The type the node keeps in the record: emergency (1) when it is among the
// types, so that the emergency panel, the report and the plug-in treat the
// gear as one; otherwise the lowest type the tree names, or the lowest of
// all. A gear of several that could not list them keeps the MASK it answered.
std::uint8_t DeviceTypeToRecord(const GearTypes& types);

// "Node found in position 3", and for a gear of several types
// "Node found in position 3 (device types 1, 6)".
std::string FoundNodeLine(unsigned n, const std::optional<GearTypes>& types);

}  // namespace commissioning
