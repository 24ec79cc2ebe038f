#include "operations/device/EmergencySchedule.h"

#include "operations/DaliFrames.h"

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
    line.send(dali::SendOnce, dali::special::DataTransferRegister, selector, 1);
    line.enableDeviceType(DeviceType);
    return line.query(a, QueryTestTiming);
}

// High byte by QUERY TEST TIMING, low byte from DTR1, where the gear put it.
std::optional<std::uint16_t> TimingWord(LinePort& line, unsigned a, std::uint8_t highSelector)
{
    const gear::Value high = TimingByte(line, a, highSelector);
    if (!high)
        return std::nullopt;
    const gear::Value low = line.query(a, dali::QueryContentDtr1);
    if (!low)
        return std::nullopt;
    return static_cast<std::uint16_t>(*high << 8 | *low);
}

}  // namespace

const std::array<ScheduleStore, 4> ScheduleStores = {{
    {StoreTestDelayTimeHighByte, DelayHigh},
    {StoreTestDelayTimeLowByte, DelayLow},
    {StoreFunctionTestInterval, FunctionDays},
    {StoreDurationTestInterval, DurationWeeks},
}};

void WriteSchedule(LinePort& line, unsigned a, const Schedule& schedule)
{
    for (const ScheduleStore& store : ScheduleStores) {
        const std::optional<std::uint8_t> value = store.value(schedule);
        if (!value)
            continue;
        line.send(dali::SendOnce, dali::special::DataTransferRegister, *value, 1);
        line.enableDeviceType(DeviceType);
        line.send(dali::SendTwice, dali::shortAddressCommand(a), store.opcode, 1);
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
