// The test schedule an emergency gear keeps itself (IEC 62386-202): the
// function test interval in days, the duration test interval in weeks and
// the test delay, stored through DTR0, and read back with QUERY TEST TIMING
// with the times of the next tests.
//
// Contract: Qt-free and synchronous, over the LinePort. Every device-type
// command goes right after its own ENABLE DEVICE TYPE 1; the stores are
// configuration commands and go twice. A value the gear does not answer
// stays none.
#pragma once

#include "operations/LinePort.h"
#include "operations/device/GearParameters.h"

#include <array>
#include <cstdint>
#include <optional>

namespace emergency {

// What to store; a value left none is not sent.
struct Schedule {
    std::optional<std::uint8_t> functionTestDays;   // 0: no automatic function test
    std::optional<std::uint8_t> durationTestWeeks;  // 0: no automatic duration test
    std::optional<std::uint16_t> delayQuarterHours;
    bool empty() const { return !functionTestDays && !durationTestWeeks && !delayQuarterHours; }
};

// What QUERY TEST TIMING tells. The next-test times are quarter hours from
// now; NoAutoTest when the gear runs no tests of its own.
struct TestTiming {
    std::optional<std::uint16_t> nextFunctionTest;
    std::optional<std::uint16_t> nextDurationTest;
    gear::Value functionTestInterval;
    gear::Value durationTestInterval;
    friend bool operator==(const TestTiming&, const TestTiming&) = default;
};

// The stores in the order they go out: the delay first, so that the
// intervals stored after it count from it.
struct ScheduleStore {
    dali::Command command;
    std::optional<std::uint8_t> (*value)(const Schedule&);
};
extern const std::array<ScheduleStore, 4> ScheduleStores;

// Each value of `schedule`: DTR0 (sent once), ENABLE DEVICE TYPE 1, the
// store command twice, to the gear at short address a.
void WriteSchedule(LinePort& line, unsigned a, const Schedule& schedule);

// The intervals and the next tests: for each, DTR0 = the selector, ENABLE
// DEVICE TYPE 1, QUERY TEST TIMING; a time's low byte comes from DTR1
// (QUERY CONTENT DTR1) where its high byte left it.
TestTiming ReadTestTiming(LinePort& line, unsigned a);

// The schedule set (when it holds any value) and read back: what
// `emergency-schedule` and the report do to one gear.
TestTiming ApplySchedule(LinePort& line, unsigned a, const Schedule& schedule);

}  // namespace emergency
