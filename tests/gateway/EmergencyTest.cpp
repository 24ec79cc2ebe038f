// Emergency gear (device type 1): its queries and tests count only right
// after ENABLE DEVICE TYPE 1 (C1 01), and only for a gear of that type.
#include "tests/gateway/LineDriver.h"

#include <gtest/gtest.h>

using namespace gateway_test;
using gateway::GearState;

namespace {

// The emergency gear has short address 3 (commands to 0x07), an LED gear
// (device type 6) short address 4 (0x09).
constexpr std::uint8_t Emergency3 = 0x07;
// The address byte of a command is twice the short address plus one, so address 3 gives 0x07 and
// address 4 gives 0x09. With the low bit clear, DALI would take the second byte as a light level
// instead of an opcode.
constexpr std::uint8_t Led4 = 0x09;
// Sent as an address byte, with the device type as its data byte. It names no gear, so the frame
// after it decides which gear is meant.
constexpr std::uint8_t EnableDeviceType = 0xC1;
// Loads the data transfer register that the STORE commands take their value from and that 0xF2
// takes its selector from.
constexpr std::uint8_t Dtr = 0xA3;

// The figures differ from one another, so a query answered from the wrong field cannot pass by
// chance. They also differ from the results in commandCases, which is what makes a command that
// was ignored visible.
GearState emergencyGear()
{
    GearState g = gearAt(3, 1);
    auto& e = g.emergency;
    e.batteryCharge = 200;
    e.durationTestResult = 45;
    e.lampEmergencyTime = 12;
    e.lampTotalOperationTime = 30;
    e.level = 180;
    e.minLevel = 20;
    e.maxLevel = 230;
    e.ratedDuration = 90;
    e.failureStatus = 0x08;  // emergency lamp failure
    e.functionTestDone = true;
    // The two times have four different bytes, so a swapped high and low byte, or a mix-up of the
    // two tests, shows in the answers to 0xF2.
    e.nextFunctionTest = 0x0123;
    e.nextDurationTest = 0x4567;
    e.functionTestInterval = 7;
    e.durationTestInterval = 52;
    e.testExecutionTimeout = 3;
    e.prolongTime = 4;
    return g;
}

// Builds a fresh line with the emergency gear first and the LED gear second. A test that needs
// another starting state passes a changed copy of emergencyGear().
LineDriver line(GearState emergency = emergencyGear()) { return LineDriver({emergency, gearAt(4, 6)}); }

// The enabling holds for the next frame only, so it is sent anew for each query. Whatever the
// query depends on, such as a selector in the DTR, has to be sent before calling this, since a
// frame in between would cancel the enabling.
std::optional<std::uint8_t> ask(LineDriver& bus, std::uint8_t opcode)
{
    bus.send(EnableDeviceType, 0x01);
    return bus.query(Emergency3, opcode);
}

// One enabling covers both copies of the command. A value for the DTR must be on the bus before
// this is called, for the same reason as in ask().
void command(LineDriver& bus, std::uint8_t opcode)
{
    bus.send(EnableDeviceType, 0x01);
    bus.sendTwice(Emergency3, opcode);
}

struct QueryCase {
    const char* name;
    std::uint8_t opcode;
    std::uint8_t answer;
};

// Most answers are the figures of emergencyGear() as they stand. The status 0x02 is the function
// test flag alone: the charge of 200 does not raise the 0x08 that the gears of the schedule tests
// report for a full battery.
const QueryCase queryCases[] = {
    {"QUERY BATTERY CHARGE", 0xF1, 200},          {"QUERY DURATION TEST RESULT", 0xF3, 45},
    {"QUERY LAMP EMERGENCY TIME", 0xF4, 12},      {"QUERY LAMP TOTAL OPERATION TIME", 0xF5, 30},
    {"QUERY EMERGENCY LEVEL", 0xF6, 180},         {"QUERY EMERGENCY MIN LEVEL", 0xF7, 20},
    {"QUERY EMERGENCY MAX LEVEL", 0xF8, 230},     {"QUERY RATED DURATION", 0xF9, 90},
    {"QUERY EMERGENCY MODE: normal", 0xFA, 0x02}, {"QUERY FEATURES", 0xFB, 0x19},
    {"QUERY FAILURE STATUS", 0xFC, 0x08},         {"QUERY EMERGENCY STATUS: function test done", 0xFD, 0x02},
    {"QUERY EXTENDED VERSION NUMBER", 0xFF, 1},
};

TEST(EmergencyQueries, AnsweredRightAfterEnableDeviceTypeOne)
{
    for (const QueryCase& c : queryCases) {
        SCOPED_TRACE(c.name);
        // A new line per query, so no enabling or register content left by one case can help the
        // next.
        LineDriver bus = line();
        EXPECT_EQ(ask(bus, c.opcode), c.answer);
    }
}

TEST(EmergencyQueries, UnansweredWithoutTheRightEnableJustBefore)
{
    struct Prelude {
        const char* name;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> frames;
        std::uint8_t target;
    } const preludes[] = {
        {"no ENABLE DEVICE TYPE", {}, Emergency3},
        {"ENABLE DEVICE TYPE 6", {{EnableDeviceType, 0x06}}, Emergency3},
        {"ENABLE DEVICE TYPE 1, then another frame", {{EnableDeviceType, 0x01}, {Dtr, 0x00}}, Emergency3},
        {"ENABLE DEVICE TYPE 1, to the LED gear", {{EnableDeviceType, 0x01}}, Led4},
    };
    // Four preludes times 13 queries give 52 silent combinations. The last prelude shows that the
    // type has to match the addressed gear as well: the LED gear ignores even 0xFF, which it does
    // answer after its own type was enabled.
    for (const Prelude& p : preludes) {
        for (const QueryCase& c : queryCases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            LineDriver bus = line();
            for (auto [address, data] : p.frames)
                bus.send(address, data);
            EXPECT_EQ(bus.query(p.target, c.opcode), std::nullopt);
        }
    }
}

TEST(EmergencyQueries, OtherDeviceTypesAnswerOnlyTheirExtendedVersion)
{
    LineDriver bus = line();
    bus.send(EnableDeviceType, 0x06);
    EXPECT_EQ(bus.query(Led4, 0xFF), 1);
    // The query before used up the first enabling. Without a second one the silence below would
    // prove nothing about opcode 0xF1.
    bus.send(EnableDeviceType, 0x06);
    EXPECT_EQ(bus.query(Led4, 0xF1), std::nullopt);
}

TEST(EmergencyQueries, TestTimingAnswersWhatTheDtrSelects)
{
    // Selectors 0 and 1 are the bytes of 0x0123, 2 and 3 those of 0x4567, and 4 to 7 the two
    // intervals, the timeout and the prolong time. 8 is the first selector past the end and gets
    // no answer.
    struct Case {
        std::uint8_t selector;
        std::optional<std::uint8_t> answer;
    } const cases[] = {
        {0, 0x01}, {1, 0x23}, {2, 0x45}, {3, 0x67}, {4, 7}, {5, 52}, {6, 3}, {7, 4}, {8, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.selector});
        LineDriver bus = line();
        bus.send(Dtr, c.selector);
        EXPECT_EQ(ask(bus, 0xF2), c.answer);
    }
}

TEST(EmergencyQueries, HighByteOfATimePutsTheLowByteInDtr1)
{
    LineDriver bus = line();
    bus.send(Dtr, 2);
    EXPECT_EQ(ask(bus, 0xF2), 0x45);
    // Sent without an enabling, since reading DTR1 is a general query. The value 0x67 is the low
    // byte of 0x4567, left there by the query for the high byte, so both belong to the same
    // moment.
    EXPECT_EQ(bus.query(Emergency3, 0x9C), 0x67);  // QUERY CONTENT DTR1
}

// ---- commands: ENABLE DEVICE TYPE 1 once, then the command twice -----------------

struct CommandCase {
    const char* name;
    std::optional<std::uint8_t> dtr;  // sent before the ENABLE
    std::uint8_t opcode;
    // Selector for queries through 0xF2; left empty where the query needs none.
    std::optional<std::uint8_t> queryDtr;
    std::uint8_t queryOpcode;
    std::uint8_t after;
};

// Flags add up: 0x12 is normal mode 0x02 plus function test 0x10, 0x22 has 0x20 for the duration
// test instead, 0x03 is the done flag 0x02 plus inhibit 0x01, and 0x42 is that flag plus
// identification 0x40. A level of 250 is cut to the gear's maximum of 230.
const CommandCase commandCases[] = {
    {"START FUNCTION TEST", std::nullopt, 0xE3, std::nullopt, 0xFA, 0x12},
    {"START DURATION TEST", std::nullopt, 0xE4, std::nullopt, 0xFA, 0x22},
    {"INHIBIT", std::nullopt, 0xE1, std::nullopt, 0xFD, 0x03},
    {"RESET FUNCTION TEST DONE FLAG", std::nullopt, 0xE6, std::nullopt, 0xFD, 0x00},
    {"RESET LAMP TIME", std::nullopt, 0xE8, std::nullopt, 0xF4, 0},
    {"STORE DTR AS EMERGENCY LEVEL", 100, 0xE9, std::nullopt, 0xF6, 100},
    {"STORE DTR AS EMERGENCY LEVEL above max", 250, 0xE9, std::nullopt, 0xF6, 230},
    {"STORE FUNCTION TEST INTERVAL", 14, 0xEC, 4, 0xF2, 14},
    {"STORE DURATION TEST INTERVAL", 26, 0xED, 5, 0xF2, 26},
    {"STORE TEST EXECUTION TIMEOUT", 2, 0xEE, 6, 0xF2, 2},
    {"STORE PROLONG TIME", 6, 0xEF, 7, 0xF2, 6},
    {"START IDENTIFICATION", std::nullopt, 0xF0, std::nullopt, 0xFD, 0x42},
};

// Loading the selector overwrites the DTR, so a value meant for a command must be sent after a
// call of this, not before it.
std::optional<std::uint8_t> read(LineDriver& bus, const CommandCase& c)
{
    if (c.queryDtr)
        bus.send(Dtr, *c.queryDtr);
    return ask(bus, c.queryOpcode);
}

TEST(EmergencyCommands, TakeEffectAfterEnableWhenSentTwice)
{
    for (const CommandCase& c : commandCases) {
        SCOPED_TRACE(c.name);
        LineDriver bus = line();
        if (c.dtr)
            bus.send(Dtr, *c.dtr);
        command(bus, c.opcode);
        EXPECT_EQ(read(bus, c), c.after);
    }
}

TEST(EmergencyCommands, IgnoredWithoutEnableOrSentOnce)
{
    for (const CommandCase& c : commandCases) {
        SCOPED_TRACE(c.name);
        LineDriver withoutEnable = line();
        // Serves as the reference for both halves, as both lines start from the same state. It is
        // read first and the command's DTR value is sent afterwards, because read() may replace
        // the register.
        const auto before = read(withoutEnable, c);
        if (c.dtr)
            withoutEnable.send(Dtr, *c.dtr);
        withoutEnable.sendTwice(Emergency3, c.opcode);
        EXPECT_EQ(read(withoutEnable, c), before) << "without ENABLE DEVICE TYPE 1";

        // A second line, so that the frames of the first half cannot count as the missing
        // repetition.
        LineDriver once = line();
        if (c.dtr)
            once.send(Dtr, *c.dtr);
        once.send(EnableDeviceType, 0x01);
        once.send(Emergency3, c.opcode);
        EXPECT_EQ(read(once, c), before) << "sent once";
    }
}

// ---- tests and modes over time ----------------------------------------------------

TEST(EmergencyTests, FunctionTestRunsItsTimeThenReportsItsResult)
{
    // Bit 0x04 is a battery failure the gear already has, and 0x40 records a failed function test:
    // 0x04 becomes 0x44. In the last case 0x40 is old, and passing removes it.
    struct Case {
        const char* name;
        std::uint8_t failures;
        std::uint8_t failuresAfter;
    } const cases[] = {
        {"passes", 0x00, 0x00},
        {"fails on a battery failure", 0x04, 0x44},
        {"a pass clears an earlier failure", 0x40, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GearState g = emergencyGear();
        g.emergency.failureStatus = c.failures;
        // Cleared beforehand, so the 0x02 read from 0xFD at the end can only come from the test
        // run here.
        g.emergency.functionTestDone = false;
        g.emergency.functionTestSeconds = 10;
        LineDriver bus = line(g);
        command(bus, 0xE3);
        // Nine of the ten seconds, so the test must still be running; the further second below
        // completes it.
        bus.wait(9000);
        EXPECT_EQ(ask(bus, 0xFA), 0x12);  // still in progress
        bus.wait(1000);
        EXPECT_EQ(ask(bus, 0xFA), 0x02);
        EXPECT_EQ(ask(bus, 0xFD), 0x02);  // function test done
        EXPECT_EQ(ask(bus, 0xFC), c.failuresAfter);
    }
}

TEST(EmergencyTests, DurationTestMeasuresTheBattery)
{
    GearState good = emergencyGear();
    good.emergency.failureStatus = 0;
    good.emergency.durationTestSeconds = 120;
    LineDriver bus = line(good);
    command(bus, 0xE4);
    bus.wait(120'000);
    // The fixture starts with a result of 45, so 90 shows that the test wrote a new one.
    EXPECT_EQ(ask(bus, 0xF3), 90);                   // the rated duration
    EXPECT_EQ(ask(bus, 0xFD).value() & 0x04, 0x04);  // duration test done

    GearState weak = good;
    weak.emergency.failureStatus = 0x02;  // battery duration failure
    LineDriver weakBus = line(weak);
    command(weakBus, 0xE4);
    weakBus.wait(120'000);
    EXPECT_EQ(ask(weakBus, 0xF3), 0);
    // The 0x02 that was there plus 0x80, the failed duration test. The result of 0 above replaces
    // the 45.
    EXPECT_EQ(ask(weakBus, 0xFC), 0x82);
}

TEST(EmergencyTests, StopTestEndsARunningTestWithoutAResult)
{
    GearState g = emergencyGear();
    g.emergency.functionTestDone = false;
    LineDriver bus = line(g);
    command(bus, 0xE3);
    command(bus, 0xE5);
    EXPECT_EQ(ask(bus, 0xFA), 0x02);
    // Gives a test that had merely been hidden time to finish. A status of 0x00 then means neither
    // done nor pending.
    bus.wait(60'000);
    EXPECT_EQ(ask(bus, 0xFD), 0x00);
}

TEST(EmergencyTests, InhibitLastsFifteenMinutesUnlessReset)
{
    LineDriver bus = line();
    command(bus, 0xE1);
    // One minute short of the limit, where the inhibit must still hold; the next minute takes it
    // over the limit.
    bus.wait(14 * 60 * 1000);
    EXPECT_EQ(ask(bus, 0xFD).value() & 0x01, 0x01);
    bus.wait(60 * 1000);
    EXPECT_EQ(ask(bus, 0xFD).value() & 0x01, 0x00);

    command(bus, 0xE1);
    command(bus, 0xE2);  // RE-LIGHT/RESET INHIBIT
    EXPECT_EQ(ask(bus, 0xFD).value() & 0x01, 0x00);
}

TEST(EmergencyTests, RestAndRelightInEmergencyModeAndTestsWaitPending)
{
    GearState g = emergencyGear();
    g.emergency.mode = gateway::EmergencyMode::Emergency;
    // With the done flag cleared and the charge at 200, the pending flag 0x10 stands alone in the
    // status.
    g.emergency.functionTestDone = false;
    LineDriver bus = line(g);
    command(bus, 0xE3);
    EXPECT_EQ(ask(bus, 0xFA), 0x04);  // emergency mode, no test running
    EXPECT_EQ(ask(bus, 0xFD), 0x10);  // function test pending
    command(bus, 0xE0);               // REST
    EXPECT_EQ(ask(bus, 0xFA), 0x01);
    command(bus, 0xE2);  // RE-LIGHT
    EXPECT_EQ(ask(bus, 0xFA), 0x04);
}

}  // namespace

// ---- the gear's own test schedule ---------------------------------------------

namespace {

// The gear counts its delay and the time to its next tests in quarter hours, 96 of them to a day.
constexpr std::uint64_t QuarterHourMs = 15ull * 60 * 1000;
constexpr std::uint64_t DayMs = 96 * QuarterHourMs;

// The value goes first and the enabling second; command() then sends the opcode directly after it.
void store(LineDriver& bus, std::uint8_t opcode, std::uint8_t value)
{
    bus.send(Dtr, value);
    command(bus, opcode);
}

// Takes selector 0 for the function test or 2 for the duration test; the low byte is under the
// next selector. Answers 0x00 and 0x68 give 104 quarter hours. A missing answer fails the
// expectation and counts as 0, so the test goes on.
std::uint16_t nextTest(LineDriver& bus, std::uint8_t highSelector)
{
    bus.send(Dtr, highSelector);
    const std::optional<std::uint8_t> high = ask(bus, 0xF2);
    bus.send(Dtr, static_cast<std::uint8_t>(highSelector + 1));
    const std::optional<std::uint8_t> low = ask(bus, 0xF2);
    EXPECT_TRUE(high && low);
    return static_cast<std::uint16_t>(high.value_or(0) << 8 | low.value_or(0));
}

// Leaves the other emergency figures at their defaults. The tests below rely on a function test
// interval of 7 and on a battery that reads as full, 0x08.
GearState scheduledGear()
{
    GearState g = gearAt(3, 1);
    g.emergency.functionTestSeconds = 10;
    return g;
}

}  // namespace

TEST(EmergencySchedule, AStoredIntervalCountsFromNowWithTheDelayAndTheNextTestCountsDown)
{
    LineDriver bus = line(scheduledGear());
    // The delay has to be stored before the intervals, because storing an interval sets the time
    // of the next test from the delay held at that moment.
    store(bus, 0xEA, 0x00);  // delay high byte
    store(bus, 0xEB, 8);     // delay: 8 quarter hours = 2 h
    store(bus, 0xEC, 1);     // a function test every day
    store(bus, 0xED, 2);     // a duration test every second week
    EXPECT_EQ(nextTest(bus, 0), 8 + 96) << "the delay and one day, in quarter hours";
    // Two weeks are 1344 quarter hours, and the delay makes it 1352.
    EXPECT_EQ(nextTest(bus, 2), 8 + 2 * 7 * 96);
    bus.wait(4 * QuarterHourMs);
    EXPECT_EQ(nextTest(bus, 0), 4 + 96);
    bus.send(Dtr, 4);
    EXPECT_EQ(ask(bus, 0xF2), 1) << "the interval reads back";
    bus.send(Dtr, 5);
    EXPECT_EQ(ask(bus, 0xF2), 2);
}

TEST(EmergencySchedule, TheGearRunsItsFunctionTestWhenDueAndItsResultShowsAsAfterOneByHand)
{
    LineDriver bus = line(scheduledGear());
    store(bus, 0xEC, 1);
    bus.wait(DayMs - 60'000);
    EXPECT_EQ(ask(bus, 0xFA), 0x02) << "not yet";
    bus.wait(60'000);
    EXPECT_EQ(ask(bus, 0xFA), 0x12) << "normal mode, function test in progress";
    bus.wait(10'000);
    EXPECT_EQ(ask(bus, 0xFA), 0x02);
    EXPECT_EQ(ask(bus, 0xFD), 0x02 | 0x08) << "function test done, battery full";
    EXPECT_EQ(nextTest(bus, 0), 96) << "the next one a day after this one";
}

TEST(EmergencySchedule, ZeroStopsTheScheduleAndAGearWithoutAutoTestsIgnoresIt)
{
    {
        LineDriver bus = line(scheduledGear());
        store(bus, 0xEC, 1);
        store(bus, 0xEC, 0);
        bus.wait(2 * DayMs);
        EXPECT_EQ(ask(bus, 0xFD), 0x08) << "no test ran";
    }
    {
        GearState manual = scheduledGear();
        // The default features are 0x19. Clearing 0x08 takes away the automatic tests.
        manual.emergency.features = 0x11;  // no automatic tests
        LineDriver bus = line(manual);
        store(bus, 0xEC, 1);
        bus.send(Dtr, 4);
        EXPECT_EQ(ask(bus, 0xF2), 7) << "the interval it had";
        EXPECT_EQ(nextTest(bus, 0), 0xFFFF) << "MASK: no next test to tell";
    }
    {
        LineDriver bus = line(scheduledGear());
        bus.send(Dtr, 1);
        bus.send(EnableDeviceType, 0x01);
        bus.send(Emergency3, 0xEC);  // once: a configuration command must come twice
        bus.send(Dtr, 4);
        EXPECT_EQ(ask(bus, 0xF2), 7);
    }
}

TEST(EmergencySchedule, ANextTestBeyondWhatSixteenBitsHoldReadsAsTheLongestTimeNotAsMask)
{
    LineDriver bus = line(scheduledGear());
    store(bus, 0xEA, 0xFF);
    store(bus, 0xEB, 0xFF);  // the longest delay, 65535 quarter hours
    // 97 weeks are 65184 quarter hours, which would still fit; with the delay they make 130719,
    // beyond 16 bits. The answer stops at 0xFFFE because 0xFFFF has a meaning of its own.
    store(bus, 0xED, 97);
    EXPECT_EQ(nextTest(bus, 2), 0xFFFE) << "MASK would say the gear runs no tests of its own";
}

TEST(EmergencySchedule, TheNextTestTimesAreKeptInTheSnapshotAndCountOnAfterLoading)
{
    LineDriver bus = line(scheduledGear());
    store(bus, 0xEC, 2);
    bus.wait(DayMs);
    const gateway::LineFile saved = bus.line.snapshot();
    EXPECT_EQ(saved.gears[0].emergency.functionTestInterval, 2);
    EXPECT_EQ(saved.gears[0].emergency.nextFunctionTest, 96);
    LineDriver again(saved);
    // Two days were stored and one had passed, so 96 quarter hours remained. Five seconds past
    // that lie within the ten seconds of the test.
    again.wait(DayMs + 5'000);
    EXPECT_EQ(ask(again, 0xFA), 0x12) << "the test due after the remaining day started";
}

struct AwayCase {
    const char* name;
    std::uint64_t awaySeconds;
    bool testRan;
    std::uint16_t nextTest;  // quarter hours, right after loading
};

// Every case leaves 48 quarter hours. Half a day uses 48 of the first 96; 36 hours are 144, with
// the next test at 192; 84 hours are 336, with the next at 384.
const AwayCase awayCases[] = {
    {"half a day: nothing due yet", 12 * 3600, false, 48},
    {"a day and a half: the test ran meanwhile", 36 * 3600, true, 48},
    {"three and a half days: ran, next on the same daily beat", 84 * 3600, true, 48},
};

TEST(EmergencySchedule, WallTimeBetweenRunsCountsForTheSchedule)
{
    for (const AwayCase& c : awayCases) {
        SCOPED_TRACE(c.name);
        gateway::LineFile file = LineDriver::fileOf({scheduledGear()});
        file.gears[0].emergency.functionTestInterval = 1;
        file.gears[0].emergency.nextFunctionTest = 96;
        file.savedAt = 1'800'000'000;
        LineDriver bus(gateway::DaliLine(file, 0, *file.savedAt + c.awaySeconds));
        EXPECT_EQ(ask(bus, 0xFD), c.testRan ? 0x0A : 0x08);
        EXPECT_EQ(ask(bus, 0xFA), 0x02) << "a test of the time away is over";
        EXPECT_EQ(nextTest(bus, 0), c.nextTest);
        // The saved wall time is the one given at loading plus what the line's own clock, started
        // at 0, has counted since, in whole seconds.
        EXPECT_EQ(bus.line.snapshot().savedAt, *file.savedAt + c.awaySeconds + bus.now / 1000);
    }
}

TEST(EmergencySchedule, WithoutTheWallTimeOrWithAClockSetBackNoTimePasses)
{
    gateway::LineFile file = LineDriver::fileOf({scheduledGear()});
    file.gears[0].emergency.functionTestInterval = 1;
    file.gears[0].emergency.nextFunctionTest = 4;
    file.savedAt = 1'800'000'000;
    // No wall time at all, then one earlier than the saved time. An unsigned difference of the two
    // would wrap to a huge span and run the test due in an hour.
    for (const std::optional<std::uint64_t> wall :
         {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1'700'000'000)}) {
        LineDriver bus(gateway::DaliLine(file, 0, wall));
        EXPECT_EQ(ask(bus, 0xFD), 0x08);
        EXPECT_EQ(nextTest(bus, 0), 4);
    }
}
