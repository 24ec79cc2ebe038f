/*
 * Plans and carries out the return of recognised gears to the addresses the project had for them.
 * ReadFound collects identities from the line, PlanReturns matches them with those in the script
 * and has Order arrange the moves, and PutBack executes them. Moved then replays the completed
 * moves on the found list, so that KeepFound stores each identity at the gear's present address.
 * KeepFound has to come after PlanReturns, which still needs the identities from before the run.
 */
#include "operations/commissioning/KnownAddresses.h"

#include "operations/device/AddressChange.h"
#include "operations/device/GearIdentity.h"

#include <algorithm>
#include <map>
#include <set>

namespace known_addresses {

namespace {

using record::GearIdentity;

bool Stopped(LinePort& line) { return line.cancelled() || line.linkLost(); }

// Each identity the project knew at exactly one of its nodes, and where.
std::map<std::vector<std::uint8_t>, unsigned> KnownAt(const commissioning::PreviousProject& previous,
                                                      const record::ScriptBytes& script)
{
    std::map<std::vector<std::uint8_t>, unsigned> at;
    std::set<std::vector<std::uint8_t>> twice;
    for (unsigned a = 0; a < record::NodeSlots; ++a) {
        if (!record::slotIn(previous, a).isUsedNode())
            continue;
        const std::optional<GearIdentity> identity = record::KnownIdentity(script, a);
        if (!identity)
            continue;
        std::vector<std::uint8_t> key(identity->gtin.begin(), identity->gtin.end());
        key.insert(key.end(), identity->serial.begin(), identity->serial.end());
        if (!at.emplace(key, a).second)
            twice.insert(key);
    }
    // Erased only after the loop: removing a key at its second sighting would let a third node
    // with the same identity enter it again.
    for (const auto& key : twice)
        at.erase(key);
    return at;
}

// Must join the bytes in the same order as KnownAt, because PlanReturns looks these keys up in its
// map.
std::vector<std::uint8_t> KeyOf(const GearIdentity& identity)
{
    std::vector<std::uint8_t> key(identity.gtin.begin(), identity.gtin.end());
    key.insert(key.end(), identity.serial.begin(), identity.serial.end());
    return key;
}

// The moves that take every gear from where it is to where it ends, each to
// an address nobody holds at that moment; a cycle (two gears that swap)
// sends one of them through an address that is free now and no gear's end.
std::vector<Move> Order(std::map<unsigned, unsigned> endOf)  // address now -> address at the end
{
    std::vector<Move> moves;
    std::set<unsigned> held;
    std::set<unsigned> ends;
    for (const auto& [now, end] : endOf) {
        held.insert(now);
        ends.insert(end);
    }
    for (;;) {
        std::erase_if(endOf, [](const auto& m) { return m.first == m.second; });
        if (endOf.empty())
            return moves;
        // A gear can move once its end is vacant; each such move frees an address that may unblock
        // another gear.
        const auto ready =
            std::find_if(endOf.begin(), endOf.end(), [&](const auto& m) { return !held.contains(m.second); });
        if (ready != endOf.end()) {
            moves.push_back({ready->first, ready->second});
            held.erase(ready->first);
            held.insert(ready->second);
            endOf.erase(ready);
            continue;
        }
        // Only cycles are left here. With 2 going to 5 and 5 to 2, and 0 spare, the moves are 2 to
        // 0, 5 to 2, 0 to 5. An address that is some gear's end is passed over, as a gear parked
        // there would block that one.
        unsigned spare = 0;
        while (spare < record::NodeSlots && (held.contains(spare) || ends.contains(spare)))
            ++spare;
        if (spare == record::NodeSlots)
            return moves;  // 64 gears in a cycle: no address to pass through
        const auto [from, end] = *endOf.begin();
        moves.push_back({from, spare});
        held.erase(from);
        held.insert(spare);
        endOf.erase(endOf.begin());
        endOf[spare] = end;
    }
}

}  // namespace

std::vector<Found> ReadFound(const record::ProjectRecord& rec, LinePort& line)
{
    std::vector<Found> found;
    // After a cancel or a lost link the list holds just the gears read so far.
    for (unsigned a = 0; a < record::NodeSlots && !Stopped(line); ++a) {
        if (!rec.isUsedNode(a))
            continue;
        line.log("Node " + std::to_string(a) + " - Reading its identity");
        found.push_back({a, gear_identity::ReadIdentity(line, a)});
    }
    return found;
}

Plan PlanReturns(const commissioning::PreviousProject& previous, const record::ScriptBytes& script,
                 const std::vector<Found>& found)
{
    const auto knownAt = KnownAt(previous, script);
    std::map<std::vector<std::uint8_t>, unsigned> seen;
    for (const Found& f : found)
        if (f.identity)
            ++seen[KeyOf(*f.identity)];

    Plan plan;
    std::map<unsigned, unsigned> endOf;
    std::set<unsigned> claimed;  // addresses known gears end at
    for (const Found& f : found) {
        if (!f.identity)
            plan.withoutIdentity.push_back(f.address);
        // An identity seen on two gears cannot tell which of them is the old one, so both are
        // treated as unknown.
        const bool usable = f.identity && seen[KeyOf(*f.identity)] == 1;
        const auto known = usable ? knownAt.find(KeyOf(*f.identity)) : knownAt.end();
        if (known == knownAt.end())
            continue;
        // A known gear already in its place is entered too, which keeps its address claimed; it
        // does not add to knownElsewhere.
        endOf[f.address] = known->second;
        claimed.insert(known->second);
        plan.knownElsewhere += known->second != f.address ? 1 : 0;
    }
    // The gears not known stay, unless their address is claimed.
    std::set<unsigned> taken = claimed;
    std::vector<unsigned> displaced;
    for (const Found& f : found) {
        if (endOf.contains(f.address))
            continue;
        // Example: the gear known at 3 is found at 0, and a new gear sits at 3. The new one is
        // displaced, say to 1, and Order then moves 3 to 1 before 0 to 3.
        if (claimed.contains(f.address)) {
            displaced.push_back(f.address);
        } else {
            endOf[f.address] = f.address;
            taken.insert(f.address);
        }
    }
    const auto freeAddress = [&](bool freeBefore) -> unsigned {
        // `taken` holds final addresses, not present ones, so an address that a known gear is
        // about to leave can be chosen; Order sees to the sequence.
        for (unsigned a = 0; a < record::NodeSlots; ++a)
            if (!taken.contains(a) && (!freeBefore || record::slotIn(previous, a).isFree()))
                return a;
        return static_cast<unsigned>(record::NodeSlots);
    };
    for (unsigned a : displaced) {
        unsigned to = freeAddress(true);
        // With no address free in both, one the old project used is accepted. There are at most 64
        // gears, each taking one end, so this second try finds a place.
        if (to == static_cast<unsigned>(record::NodeSlots))
            to = freeAddress(false);
        endOf[a] = to;
        taken.insert(to);
    }
    plan.moves = Order(endOf);
    return plan;
}

std::string PutBackQuestion(unsigned knownElsewhere)
{
    if (knownElsewhere == 1)
        return "1 gear known by its serial number was found at another address: put it back where it was?";
    return std::to_string(knownElsewhere) +
           " gears known by their serial numbers were found at other addresses: put them back where they were?";
}

std::vector<std::string> NotKeptLines(const Plan& plan)
{
    std::vector<std::string> lines;
    for (unsigned a : plan.withoutIdentity)
        lines.push_back("Node " + std::to_string(a) +
                        " - No identity (memory bank 0): its address before the search is not known");
    return lines;
}

std::size_t PutBack(record::ProjectRecord& rec, const Plan& plan, LinePort& line)
{
    std::size_t made = 0;
    for (const Move& m : plan.moves) {
        if (Stopped(line))
            break;
        if (node_address::ChangeAddress(rec, m.from, m.from, m.to, line) != node_address::Outcome::Changed) {
            if (!Stopped(line))
                line.log("Node " + std::to_string(m.from) + " - Could not be moved to " + std::to_string(m.to) +
                         ": the address answers");
            // Later moves may count on the address this one should have vacated, so none of them
            // is tried.
            break;
        }
        ++made;
    }
    return made;
}

std::vector<Found> Moved(std::vector<Found> found, const std::vector<Move>& moves, std::size_t made)
{
    // Replayed in order, because a gear in a cycle moves twice: after 2 to 0, the move 0 to 5 must
    // find it at 0.
    for (std::size_t i = 0; i < made && i < moves.size(); ++i)
        for (Found& f : found)
            if (f.address == moves[i].from) {
                f.address = moves[i].to;
                break;
            }
    return found;
}

bool KeepFound(record::ScriptBytes& script, const std::vector<Found>& found)
{
    bool changed = false;
    for (const Found& f : found)
        changed |= record::KeepIdentity(script, f.address, f.identity);
    return changed;
}

}  // namespace known_addresses
