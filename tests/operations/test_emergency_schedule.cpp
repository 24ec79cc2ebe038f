// The emergency gears' own test schedule set and read back over the
// simulated line: the frames written by hand from IEC 62386-202 (DTR0, then
// ENABLE DEVICE TYPE 1 before each command, the stores sent twice), and what
// the gear does with them.
#include "operations/device/EmergencySchedule.h"
#include "tests/operations/SimulatedLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

gateway::LineFile EmergencyGearAt5(std::uint8_t features = 0x19)
{
    gateway::LineFile file;
    file.seed = 5;
    gateway::GearState g;
    g.deviceType = 1;
    g.shortAddress = 5;
    g.emergency.features = features;
    file.gears.push_back(g);
    return file;
}

const std::vector<std::string> ReadFrames = {
    "AA A3 04", "AA C1 01", "AA 0B F2",              // function test interval
    "AA A3 05", "AA C1 01", "AA 0B F2",              // duration test interval
    "AA A3 00", "AA C1 01", "AA 0B F2", "AA 0B 9C",  // next function test: high byte, DTR1
    "AA A3 02", "AA C1 01", "AA 0B F2", "AA 0B 9C",  // next duration test
};

TEST(EmergencySchedule, SetsTheDelayAndBothIntervalsAndReadsThemBack)
{
    SimulatedLine line(EmergencyGearAt5());
    SimulatedPort port(line);
    const emergency::Schedule schedule{1, 2, 2};  // every day, every second week, 30 minutes' delay
    const emergency::TestTiming timing = emergency::ApplySchedule(port, 5, schedule);
    std::vector<std::string> expected = {
        "AA A3 00", "AA C1 01", "AB 0B EA",  // STORE TEST DELAY TIME HIGH BYTE
        "AA A3 02", "AA C1 01", "AB 0B EB",  // LOW BYTE: 2 quarter hours
        "AA A3 01", "AA C1 01", "AB 0B EC",  // STORE FUNCTION TEST INTERVAL: 1 day
        "AA A3 02", "AA C1 01", "AB 0B ED",  // STORE DURATION TEST INTERVAL: 2 weeks
    };
    expected.insert(expected.end(), ReadFrames.begin(), ReadFrames.end());
    EXPECT_EQ(line.frames, expected);
    EXPECT_EQ(timing.functionTestInterval, 1);
    EXPECT_EQ(timing.durationTestInterval, 2);
    EXPECT_EQ(timing.nextFunctionTest, 2 + 96) << "the delay, then a day, in quarter hours";
    EXPECT_EQ(timing.nextDurationTest, 2 + 2 * 7 * 96);
}

TEST(EmergencySchedule, OnlyTheValuesGivenAreStoredAndNoneOnlyReads)
{
    struct Case {
        const char* name;
        emergency::Schedule schedule;
        std::vector<std::string> stores;
        std::uint8_t functionInterval;
        std::uint8_t durationInterval;
    };
    const Case cases[] = {
        {"nothing: a read", {}, {}, 7, 52},
        {"the function test off", {0, std::nullopt, std::nullopt}, {"AA A3 00", "AA C1 01", "AB 0B EC"}, 0, 52},
        {"the duration test alone", {std::nullopt, 97, std::nullopt}, {"AA A3 61", "AA C1 01", "AB 0B ED"}, 7, 97},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedLine line(EmergencyGearAt5());
        SimulatedPort port(line);
        const emergency::TestTiming timing = emergency::ApplySchedule(port, 5, c.schedule);
        std::vector<std::string> expected = c.stores;
        expected.insert(expected.end(), ReadFrames.begin(), ReadFrames.end());
        EXPECT_EQ(line.frames, expected);
        EXPECT_EQ(timing.functionTestInterval, c.functionInterval);
        EXPECT_EQ(timing.durationTestInterval, c.durationInterval);
    }
}

TEST(EmergencySchedule, AGearWithoutItsOwnTestsTellsNoNextTestAndASilentOneNothing)
{
    {
        SimulatedLine line(EmergencyGearAt5(0x11));
        SimulatedPort port(line);
        const emergency::TestTiming timing = emergency::ApplySchedule(port, 5, {1, std::nullopt, std::nullopt});
        EXPECT_EQ(timing.functionTestInterval, 7) << "the store was ignored";
        EXPECT_EQ(timing.nextFunctionTest, dali::emergency::test_timing::NoAutoTest);
    }
    {
        SimulatedLine line(EmergencyGearAt5());
        SimulatedPort port(line);
        EXPECT_EQ(emergency::ReadTestTiming(port, 9), emergency::TestTiming{}) << "nobody at 9";
    }
}

}  // namespace
