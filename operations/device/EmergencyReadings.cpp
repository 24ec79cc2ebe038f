#include "operations/device/EmergencyReadings.h"

#include "operations/DaliCommands.h"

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

const BitNames ModeBits{"rest mode",
                        "normal mode",
                        "emergency mode",
                        "extended emergency mode",
                        "function test in progress",
                        "duration test in progress",
                        "hardwired inhibit active",
                        "hardwired switch on"};
const BitNames StatusBits{"inhibit mode",          "function test done",    "duration test done",
                          "battery fully charged", "function test pending", "duration test pending",
                          "identification active", "physically selected"};
const BitNames FailureBits{"circuit failure",        "battery duration failure",     "battery failure",
                           "emergency lamp failure", "function test delay exceeded", "duration test delay exceeded",
                           "function test failed",   "duration test failed"};

std::vector<std::string> BitWords(std::uint8_t bits, const BitNames& names)
{
    std::vector<std::string> words;
    for (std::size_t bit = 0; bit < names.size(); ++bit)
        if (bits & (1u << bit))
            words.emplace_back(names[bit]);
    return words;
}

const std::array<const char*, 6> UnknownRows = {
    "Next function test",         "Next duration test", "Interval for function test",
    "Interval for duration test", "Maximum test delay", "Prolong time emergency mode",
};

void ReadEmergency(LinePort& line, unsigned a, Readings& readings)
{
    for (std::size_t i = 0; i < Queries.size(); ++i) {
        line.enableDeviceType(dali::emergency::DeviceType);
        if (const std::optional<std::uint8_t> answer = line.query(a, Queries[i].opcode))
            readings[i] = *answer;
    }
}

namespace {
struct TestWords {
    std::uint8_t opcode;
    const char* words;
};
constexpr TestWords TestCommandLog[] = {
    {dali::emergency::StartFunctionTest, "function test started"},
    {dali::emergency::StartDurationTest, "duration test started"},
    {dali::emergency::StopTest, "test stopped"},
};
}  // namespace

const char* TestCommandWords(std::uint8_t opcode)
{
    for (const TestWords& w : TestCommandLog)
        if (w.opcode == opcode)
            return w.words;
    return "";
}

void TestCommand(LinePort& line, unsigned a, std::uint8_t opcode)
{
    const std::optional<dali::Command> command = dali::command::EmergencyByOpcode(opcode);
    if (!command)
        return;
    line.enableDeviceType(command->deviceType);
    line.sendFrame(dali::toShortAddress(a, *command), 1);
}

}  // namespace emergency
