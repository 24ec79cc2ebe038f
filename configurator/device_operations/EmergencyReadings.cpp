#include "EmergencyReadings.h"

namespace emergency {

// The row names are the ones users know, spelling included.
const std::array<Query, ReadingCount> Queries = {{
    {"Battery state of charge", 0xF1},               // QUERY BATTERY CHARGE
    {"Time span duration test", 0xF3},               // QUERY DURATION TEST RESULT
    {"Lamp burnign hours in emergency mode", 0xF4},  // QUERY LAMP EMERGENCY TIME
    {"Total Lamp burnign hours", 0xF5},              // QUERY LAMP TOTAL OPERATION TIME
    {"Intensity in emegency mode", 0xF6},            // QUERY EMERGENCY LEVEL
    {"Minimum intensity in emegency mode", 0xF7},    // QUERY EMERGENCY MIN LEVEL
    {"Maximum intensity in emegency mode", 0xF8},    // QUERY EMERGENCY MAX LEVEL
    {"Rated duration", 0xF9},                        // QUERY RATED DURATION
    {nullptr, 0xFB},                                 // QUERY FEATURES
    {nullptr, 0xFA},                                 // QUERY EMERGENCY MODE
    {nullptr, 0xFD},                                 // QUERY EMERGENCY STATUS
}};

const std::array<const char*, 6> UnknownRows = {
    "Next function test",        "Next duration test", "Interval for function test", "Interval for duration test",
    "Maximum test delay", "Prolong time emergency mode",
};

void ReadEmergency(const EnableFrame& enable, const NodeQuery& query, Readings& readings)
{
    for (std::size_t i = 0; i < Queries.size(); ++i) {
        enable();
        // Tests whether an answer came, not its value: an answer of 0 is stored like any other.
        if (const std::optional<std::uint8_t> answer = query(Queries[i].opcode))
            readings[i] = *answer;
    }
}

}  // namespace emergency
