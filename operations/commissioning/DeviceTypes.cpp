/*
 * Reads the device types of one gear and condenses them for the record and the log.
 * QueryDeviceTypes asks for the type and, on a MASK answer, lets ListTypes collect the list.
 * DeviceTypeToRecord and FoundNodeLine rely on its result: types in ascending order, or an empty
 * list beside the MASK when listing failed.
 */
#include "operations/commissioning/DeviceTypes.h"

#include "installation/RecordLayout.h"
#include "operations/DaliCommands.h"

#include <algorithm>

namespace commissioning {

namespace {

// A refused or lost exchange says nothing, whatever D1 it left.
bool Answered(const Reply& r) { return r.exchanged && r.answered(); }

// One listing after a MASK: true when it ran to its 254 (or to the bound).
bool ListTypes(LinePort& line, unsigned n, std::vector<std::uint8_t>& types)
{
    // Drops the MASK the caller put there as well as the remains of a listing that was cut short.
    types.clear();
    while (types.size() < MaxListedDeviceTypes) {
        const Reply next = line.attempt(dali::toShortAddress(n, dali::command::QueryNextDeviceType));
        if (!Answered(next))
            return false;
        // Tested before the push, so the end mark never enters the list.
        if (next.d2 == dali::NoNextDeviceType)
            return true;
        types.push_back(next.d2);
    }
    return true;
}

}  // namespace

bool GearTypes::several() const { return answer == dali::SeveralDeviceTypes; }

bool GearTypes::has(std::uint8_t type) const { return std::find(types.begin(), types.end(), type) != types.end(); }

std::optional<GearTypes> QueryDeviceTypes(LinePort& line, unsigned n, std::uint8_t retry)
{
    Reply first = line.sendFrame(dali::toShortAddress(n, dali::command::QueryDeviceType), retry);
    if (!Answered(first))
        return std::nullopt;
    GearTypes result{first.d2, {first.d2}};
    if (!result.several())
        return result;
    for (unsigned listing = 0; listing < DeviceTypeListings && !line.cancelled(); ++listing) {
        // The listing follows QUERY DEVICE TYPE directly: a new one asks it again.
        if (listing > 0) {
            first = line.attempt(dali::toShortAddress(n, dali::command::QueryDeviceType));
            // A failed repeat of the query uses up one of the three listings.
            if (!Answered(first) || first.d2 != dali::SeveralDeviceTypes)
                continue;
        }
        if (ListTypes(line, n, result.types)) {
            std::sort(result.types.begin(), result.types.end());
            return result;
        }
    }
    // A partial list is discarded, since it would pass for a complete one; `answer` still holds
    // the MASK, so several() stays true.
    result.types.clear();
    return result;
}

std::uint8_t DeviceTypeToRecord(const GearTypes& types)
{
    if (types.types.empty())
        return types.answer;
    if (types.has(record::DeviceTypeEmergency))
        return record::DeviceTypeEmergency;
    // The list is sorted, so the first match is the lowest: 1 and 6 without an emergency rule
    // would still be searched from 1 upwards.
    const auto named = std::find_if(types.types.begin(), types.types.end(),
                                    [](std::uint8_t t) { return t < record::NamedDeviceTypes; });
    return named != types.types.end() ? *named : types.types.front();
}

std::string FoundNodeLine(unsigned n, const std::optional<GearTypes>& types)
{
    std::string line = "Node found in position " + std::to_string(n);
    if (!types || !types->several())
        return line;
    if (types->types.empty())
        return line + " (several device types, not listed)";
    std::string list;
    for (std::uint8_t t : types->types)
        list += (list.empty() ? "" : ", ") + std::to_string(t);
    return line + " (device types " + list + ")";
}

}  // namespace commissioning
