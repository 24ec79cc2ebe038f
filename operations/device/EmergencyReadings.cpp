#include "operations/device/EmergencyReadings.h"

#include "operations/DaliFrames.h"

namespace emergency {

using namespace dali::emergency;

// The row names are the ones users know, spelling included.
const std::array<Query, ReadingCount> Queries = {{
    {"Battery state of charge", QueryBatteryCharge},
    {"Time span duration test", QueryDurationTestResult},
    {"Lamp burnign hours in emergency mode", QueryLampEmergencyTime},
    {"Total Lamp burnign hours", QueryLampTotalOperationTime},
    {"Intensity in emegency mode", QueryEmergencyLevel},
    {"Minimum intensity in emegency mode", QueryEmergencyMinLevel},
    {"Maximum intensity in emegency mode", QueryEmergencyMaxLevel},
    {"Rated duration", QueryRatedDuration},
    {nullptr, QueryFeatures},
    {nullptr, QueryEmergencyMode},
    {nullptr, QueryEmergencyStatus},
}};

const std::array<const char*, 6> UnknownRows = {
    "Next function test",         "Next duration test", "Interval for function test",
    "Interval for duration test", "Maximum test delay", "Prolong time emergency mode",
};

void ReadEmergency(const EnableFrame& enable, const NodeQuery& query, Readings& readings)
{
    for (std::size_t i = 0; i < Queries.size(); ++i) {
        enable();
        if (const std::optional<std::uint8_t> answer = query(Queries[i].opcode))
            readings[i] = *answer;
    }
}

}  // namespace emergency
