#include "operations/device/EmergencySchedule.h"

#include "operations/DaliCommands.h"

namespace emergency {

using namespace dali::emergency;

namespace {

std::optional<std::uint8_t> DelayHigh(const Schedule& s)
{
    if (!s.delayQuarterHours)
        return std::nullopt;
    return static_cast<std::uint8_t>(*s.delayQuarterHours >> 8);
}
std::optional<std::uint8_t> DelayLow(const Schedule& s)
{
    if (!s.delayQuarterHours)
        return std::nullopt;
    return static_cast<std::uint8_t>(*s.delayQuarterHours & 0xFF);
}
std::optional<std::uint8_t> FunctionDays(const Schedule& s) { return s.functionTestDays; }
std::optional<std::uint8_t> DurationWeeks(const Schedule& s) { return s.durationTestWeeks; }

gear::Value TimingByte(LinePort& line, unsigned a, std::uint8_t selector)
{
    line.sendFrame(dali::withData(dali::command::DataTransferRegister, selector), 1);
    line.enableDeviceType(dali::command::QueryTestTiming.deviceType);
    return line.query(a, dali::command::QueryTestTiming.opcode);
}

// High byte by QUERY TEST TIMING, low byte from DTR1, where the gear put it.
std::optional<std::uint16_t> TimingWord(LinePort& line, unsigned a, std::uint8_t highSelector)
{
    const gear::Value high = TimingByte(line, a, highSelector);
    if (!high)
        return std::nullopt;
    const gear::Value low = line.query(a, dali::command::QueryContentDtr1.opcode);
    if (!low)
        return std::nullopt;
    return static_cast<std::uint16_t>(*high << 8 | *low);
}

}  // namespace

const std::array<ScheduleStore, 4> ScheduleStores = {{
    {dali::command::StoreTestDelayTimeHighByte, DelayHigh},
    {dali::command::StoreTestDelayTimeLowByte, DelayLow},
    {dali::command::StoreFunctionTestInterval, FunctionDays},
    {dali::command::StoreDurationTestInterval, DurationWeeks},
}};

void WriteSchedule(LinePort& line, unsigned a, const Schedule& schedule)
{
    for (const ScheduleStore& store : ScheduleStores) {
        const std::optional<std::uint8_t> value = store.value(schedule);
        if (!value)
            continue;
        line.sendFrame(dali::withData(dali::command::DataTransferRegister, *value), 1);
        line.enableDeviceType(store.command.deviceType);
        line.sendFrame(dali::toShortAddress(a, store.command), 1);
    }
}

TestTiming ReadTestTiming(LinePort& line, unsigned a)
{
    TestTiming t;
    t.functionTestInterval = TimingByte(line, a, test_timing::FunctionTestInterval);
    t.durationTestInterval = TimingByte(line, a, test_timing::DurationTestInterval);
    t.nextFunctionTest = TimingWord(line, a, test_timing::NextFunctionTestHigh);
    t.nextDurationTest = TimingWord(line, a, test_timing::NextDurationTestHigh);
    return t;
}

TestTiming ApplySchedule(LinePort& line, unsigned a, const Schedule& schedule)
{
    if (!schedule.empty())
        WriteSchedule(line, a, schedule);
    return ReadTestTiming(line, a);
}

}  // namespace emergency
