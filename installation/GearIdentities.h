// Which physical gear the project knew at each short address: its GTIN and
// serial number, as memory bank 0 answered them, kept in the script block
// beside the record.
//
// The record's 73-byte slots have no room for 14 more bytes, and a new
// block would change the pipe protocol and every stored project. The script
// block already travels and is stored with the record, its first 4352 bytes
// and the report's 768-byte tail stay as they are, and this table lies in
// between: a mark, then 64 entries of 15 bytes (a byte that says the entry
// is known, the GTIN, the serial number). A block without the mark (every
// older project) knows no gear.
//
// Contract: pure functions over the 6144-byte block; they never fail.
#pragma once

#include "installation/RecordLayout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace record {

using ScriptBytes = std::array<std::uint8_t, ScriptSize>;

inline constexpr std::size_t GtinBytes = 6;
inline constexpr std::size_t SerialBytes = 8;

// One gear's identity. Two gears of one maker's product share a GTIN; the
// serial number tells them apart.
struct GearIdentity {
    std::array<std::uint8_t, GtinBytes> gtin{};
    std::array<std::uint8_t, SerialBytes> serial{};
    friend bool operator==(const GearIdentity&, const GearIdentity&) = default;
    std::uint64_t gtinNumber() const;
    std::uint64_t serialNumber() const;
};
// "GTIN 4099990000006, serial number 12"
std::string IdentityText(const GearIdentity& identity);

inline constexpr std::size_t IdentityEntryBytes = 1 + GtinBytes + SerialBytes;
inline constexpr std::string_view IdentitiesMark = "LUMAR gears 1";
inline constexpr std::size_t IdentitiesMarkBytes = 16;
inline constexpr std::size_t IdentitiesOffset = 4352;
inline constexpr std::size_t IdentitiesBytes = IdentitiesMarkBytes + NodeSlots * IdentityEntryBytes;
// The report's site, client and installer begin here (report/Commissioning.h).
inline constexpr std::size_t IdentitiesEnd = 5376;
static_assert(IdentitiesOffset + IdentitiesBytes <= IdentitiesEnd, "the table stays clear of the report's fields");

// The gear known at short address a, if any.
std::optional<GearIdentity> KnownIdentity(const ScriptBytes& script, unsigned a);
// Keeps (or, with none, forgets) the gear at short address a; a gear known
// at another address is forgotten there. Answers whether the block changed.
bool KeepIdentity(ScriptBytes& script, unsigned a, const std::optional<GearIdentity>& identity);
// Whether the block knows any gear.
bool KnowsAnyGear(const ScriptBytes& script);

}  // namespace record
