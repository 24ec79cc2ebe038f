/*
 * Reads and updates a small table of gear identities inside the script block, one entry per short
 * address. Reads go through KnownIdentity, which yields nothing unless the mark is present, so
 * leftover bytes in an unmarked block are not taken for entries. KeepIdentity does the writing: it
 * lays down the mark before the first entry and leaves a gear in one entry at most.
 */
#include "installation/GearIdentities.h"

#include <algorithm>
#include <cstring>

namespace record {

namespace {

constexpr std::uint8_t Known = 1;

bool HasMark(const ScriptBytes& script)
{
    const auto* at = script.data() + IdentitiesOffset;
    return std::equal(IdentitiesMark.begin(), IdentitiesMark.end(), at) &&
           std::all_of(at + IdentitiesMark.size(), at + IdentitiesMarkBytes, [](std::uint8_t b) { return b == 0; });
}

// The table made afresh: the mark, every entry unknown.
void PutMark(ScriptBytes& script)
{
    // Clearing first removes whatever an unmarked block held here, which could otherwise be read
    // as entries once the mark stands.
    std::uint8_t* at = script.data() + IdentitiesOffset;
    std::fill(at, at + IdentitiesBytes, 0);
    std::memcpy(at, IdentitiesMark.data(), IdentitiesMark.size());
}

// Entry 0 starts at 4368 and entry 1 at 4383; callers check first that a is below NodeSlots.
std::size_t EntryOffset(unsigned a) { return IdentitiesOffset + IdentitiesMarkBytes + a * IdentityEntryBytes; }

template <std::size_t N>
std::uint64_t BigEndian(const std::array<std::uint8_t, N>& bytes)
{
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes)
        value = (value << 8) | b;
    return value;
}

}  // namespace

std::uint64_t GearIdentity::gtinNumber() const { return BigEndian(gtin); }
std::uint64_t GearIdentity::serialNumber() const { return BigEndian(serial); }

std::string IdentityText(const GearIdentity& identity)
{
    return "GTIN " + std::to_string(identity.gtinNumber()) + ", serial number " +
           std::to_string(identity.serialNumber());
}

std::optional<GearIdentity> KnownIdentity(const ScriptBytes& script, unsigned a)
{
    if (a >= NodeSlots || !HasMark(script))
        return std::nullopt;
    const std::uint8_t* entry = script.data() + EntryOffset(a);
    if (entry[0] != Known)
        return std::nullopt;
    GearIdentity identity;
    std::copy_n(entry + 1, GtinBytes, identity.gtin.begin());
    std::copy_n(entry + 1 + GtinBytes, SerialBytes, identity.serial.begin());
    return identity;
}

namespace {
void PutEntry(ScriptBytes& script, unsigned a, const std::optional<GearIdentity>& identity)
{
    std::uint8_t* entry = script.data() + EntryOffset(a);
    std::fill(entry, entry + IdentityEntryBytes, 0);
    if (!identity)
        return;
    entry[0] = Known;
    std::copy(identity->gtin.begin(), identity->gtin.end(), entry + 1);
    std::copy(identity->serial.begin(), identity->serial.end(), entry + 1 + GtinBytes);
}
}  // namespace

bool KeepIdentity(ScriptBytes& script, unsigned a, const std::optional<GearIdentity>& identity)
{
    if (a >= NodeSlots)
        return false;
    bool changed = false;
    if (identity && !HasMark(script)) {
        PutMark(script);
        changed = true;
    }
    // A gear is at one address only: where it was known before, it is no more.
    for (unsigned other = 0; identity && other < NodeSlots; ++other) {
        // A gear moved from address 3 to 7 has entry 3 zeroed here, then entry 7 written below.
        // Forgetting skips this loop, as identity is empty.
        if (other != a && KnownIdentity(script, other) == identity) {
            PutEntry(script, other, std::nullopt);
            changed = true;
        }
    }
    // Empty equals empty here, so forgetting a gear in an unmarked block changes nothing and
    // answers false.
    if (KnownIdentity(script, a) == identity)
        return changed;
    PutEntry(script, a, identity);
    return true;
}

bool KnowsAnyGear(const ScriptBytes& script)
{
    for (unsigned a = 0; a < NodeSlots; ++a)
        if (KnownIdentity(script, a))
            return true;
    return false;
}

}  // namespace record
