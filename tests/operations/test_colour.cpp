// A colour gear (device type 8) and IDENTIFY DEVICE through the procedures the
// window and lumar share, on the simulated line. The frames are checked
// against bytes written out by hand from IEC 62386-209 and -102 ed. 2: ENABLE
// DEVICE TYPE 8 is C1 08, DTR0 A3, DTR1 C3, DTR2 C5; to short address 7 (0F)
// SET TEMPORARY X E0, Y E1, ACTIVATE E2, SET TEMPORARY COLOUR TEMPERATURE E7,
// SET TEMPORARY RGB DIMLEVEL EB, WAF DIMLEVEL EC; IDENTIFY DEVICE 25 sent
// twice (gateway code AB).
#include "operations/device/Colour.h"
#include "operations/device/Identify.h"
#include "tests/operations/SimulatedLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Short address 7 makes 0F the address byte of a command (7 * 2 + 1) and 0E that of a direct level
// (7 * 2).
constexpr unsigned A = 7;

// Reads and moves the simulated line's own time, so a sleep in the code under test also passes on
// the line and costs the test no real time. There are no timers here: makeTimer answers a null
// pointer, so this clock suits only code that sleeps.
class LineClock final : public Clock {
public:
    explicit LineClock(SimulatedLine& line) : line_(line) {}
    std::uint64_t nowMs() override { return line_.nowMs(); }
    void sleepMs(unsigned ms) override { line_.wait(ms); }
    std::unique_ptr<WindowTimer> makeTimer(unsigned, TimerMode, std::function<void()>) override { return nullptr; }

private:
    SimulatedLine& line_;
};

// A gear that reports types 6 and 8 in its list and carries the given colour state.
gateway::GearState ColourGear(const gateway::ColourState& c)
{
    gateway::GearState g;
    g.deviceTypes = {6, 8};
    g.shortAddress = A;
    g.randomAddress = 0x123456;
    g.colour = c;
    return g;
}

// Shows 250 mirek, which is 1e6 / 250 = 4000 K. The limits stay at the defaults, 153 and 370
// mirek.
gateway::ColourState TunableWhite()
{
    gateway::ColourState c;
    c.tcCapable = true;  // 153 .. 370 mirek
    c.shown = gateway::ColourPoint{};
    c.shown->tc = 250;
    return c;
}

// Three channels are in use, so the last three of the six values stay zero and are left out of the
// text the reading gives.
gateway::ColourState RgbAndXy()
{
    gateway::ColourState c;
    c.xyCapable = true;
    c.rgbwafChannels = 3;
    gateway::ColourPoint p;
    p.type = gateway::ColourType::Rgbwaf;
    p.rgbwaf = {10, 20, 30, 0, 0, 0};
    c.shown = p;
    return c;
}

// An empty list makes a line on which nobody answers. The fixed seed keeps each run the same.
gateway::LineFile LineOf(std::vector<gateway::GearState> gears)
{
    gateway::LineFile file;
    file.seed = 3;
    file.gears = std::move(gears);
    return file;
}

// A line with the port and the clock that work on it. Both are constructed from the line, so it
// must stay declared ahead of them: members are initialised in the order of declaration.
struct Rig {
    explicit Rig(const gateway::LineFile& file) : line(file), port(line), clock(line) {}
    // The frames sent since the last look.
    std::vector<std::string> Sent()
    {
        // Copies from the first frame not yet looked at to the end, then moves the mark. Calling
        // it and dropping the result clears away the frames of a preparing read, so that the next
        // look shows only the step under test.
        std::vector<std::string> s(line.frames.begin() + static_cast<std::ptrdiff_t>(seen), line.frames.end());
        seen = line.frames.size();
        return s;
    }
    SimulatedLine line;
    SimulatedPort port;
    LineClock clock;
    std::size_t seen = 0;
};

}  // namespace

TEST(ColourGear, WhatEachGearCanDoAndShowsReadsInWords)
{
    gateway::GearState plain;
    plain.deviceType = 6;
    plain.shortAddress = A;
    plain.randomAddress = 0x10;
    struct Case {
        const char* gear;
        gateway::LineFile file;
        std::string type, limits, now;
    } cases[] = {
        {"tunable white", LineOf({ColourGear(TunableWhite())}), "Tc", "2703 K .. 6536 K", "4000 K"},
        {"RGB with xy", LineOf({ColourGear(RgbAndXy())}), "xy, RGBWAF 3", "\u2014", "RGBWAF 10, 20, 30"},
        {"a gear of no colour", LineOf({plain}), "unknown", "unknown", "unknown"},
        {"nobody at the address", LineOf({}), "unknown", "unknown", "unknown"},
    };
    for (Case& c : cases) {
        Rig rig(c.file);
        // A gear without colour and an empty address both read as unknown in all three texts.
        const colour::Reading r = colour::Read(rig.port, A);
        EXPECT_EQ(colour::TypeText(r), c.type) << c.gear;
        EXPECT_EQ(colour::LimitsText(r), c.limits) << c.gear;
        EXPECT_EQ(colour::NowText(r), c.now) << c.gear;
    }
}

TEST(ColourGear, TypeEightIsFoundAmongSeveralTypesOrAsTheOne)
{
    // The type can stand in the single field or in the list. This gear has an empty list and 8 in
    // the field; the plain one below is copied from it, so its list is empty too.
    gateway::GearState one = ColourGear(TunableWhite());
    one.deviceTypes.clear();
    one.deviceType = 8;
    gateway::GearState several = ColourGear(TunableWhite());
    several.deviceTypes = {1, 6, 8};
    gateway::GearState emergency = several;
    emergency.deviceTypes = {1, 6};
    gateway::GearState plain = one;
    plain.deviceType = 6;
    struct Case {
        const char* gear;
        gateway::LineFile file;
        // No value means nobody answered, which is kept apart from a gear that answered and has no
        // type 8.
        std::optional<bool> colour;
    } cases[] = {
        {"type 8 alone", LineOf({one}), true},      {"types 1, 6, 8", LineOf({several}), true},
        {"types 1, 6", LineOf({emergency}), false}, {"type 6", LineOf({plain}), false},
        {"nobody", LineOf({}), std::nullopt},
    };
    for (Case& c : cases) {
        Rig rig(c.file);
        EXPECT_EQ(colour::IsColourGear(rig.port, A), c.colour) << c.gear;
    }
}

TEST(ColourGear, AColourTemperatureGoesAsMirekInDtr1Dtr0ThenActivateAndReadsBack)
{
    Rig rig(LineOf({ColourGear(TunableWhite())}));
    const colour::Reading before = colour::Read(rig.port, A);
    rig.Sent();
    // The low byte C8 goes to DTR0 and the high byte 00 to DTR1. ENABLE DEVICE TYPE 8 holds for
    // the next command only, hence C1 08 before SET TEMPORARY COLOUR TEMPERATURE and once more
    // before ACTIVATE.
    ASSERT_TRUE(colour::SetColourTemperature(rig.port, A, 5000, before));
    // 1e6 / 5000 K = 200 mirek = 0x00C8.
    EXPECT_EQ(rig.Sent(),
              (std::vector<std::string>{"AA A3 C8", "AA C3 00", "AA C1 08", "AA 0F E7", "AA C1 08", "AA 0F E2"}));
    const colour::Reading after = colour::Read(rig.port, A);
    EXPECT_EQ(after.tc, 200);
    EXPECT_EQ(colour::NowText(after), "5000 K");
}

TEST(ColourGear, XyAndRgbwafGoThroughTheirRegistersAndActivate)
{
    Rig rig(LineOf({ColourGear(RgbAndXy())}));
    const colour::Reading gear = colour::Read(rig.port, A);
    rig.Sent();
    // One register for each channel: 254, 128 and 0 go as FE, 80 and 00. With three channels no
    // WAF DIMLEVEL is sent.
    ASSERT_TRUE(colour::SetRgbwaf(rig.port, A, {254, 128, 0}, gear));
    EXPECT_EQ(rig.Sent(), (std::vector<std::string>{"AA A3 FE", "AA C3 80", "AA C5 00", "AA C1 08", "AA 0F EB",
                                                    "AA C1 08", "AA 0F E2"}));
    EXPECT_EQ(colour::NowText(colour::Read(rig.port, A)), "RGBWAF 254, 128, 0");
    rig.Sent();

    // Each coordinate uses DTR0 and DTR1, so x must be taken over by E0 before y is loaded. For y,
    // 0x5432 goes as 32 then 54. Read back, 0x5000 is 20480 / 65536 = 0.3125.
    ASSERT_TRUE(colour::SetXy(rig.port, A, 0x5000, 0x5432, gear));
    EXPECT_EQ(rig.Sent(), (std::vector<std::string>{"AA A3 00", "AA C3 50", "AA C1 08", "AA 0F E0", "AA A3 32",
                                                    "AA C3 54", "AA C1 08", "AA 0F E1", "AA C1 08", "AA 0F E2"}));
    const colour::Reading after = colour::Read(rig.port, A);
    EXPECT_EQ(after.x, 0x5000);
    EXPECT_EQ(after.y, 0x5432);
    EXPECT_EQ(colour::NowText(after), "x 0.3125 y 0.3289");
}

TEST(ColourGear, AValueTheGearCannotTakeSendsNothing)
{
    Rig tunable(LineOf({ColourGear(TunableWhite())}));
    const colour::Reading white = colour::Read(tunable.port, A);
    Rig rgb(LineOf({ColourGear(RgbAndXy())}));
    const colour::Reading coloured = colour::Read(rgb.port, A);
    tunable.Sent();
    rgb.Sent();
    // 2600 K would be 385 mirek, above the limit of 370; 7000 K would be 143, below 153. The
    // reading passed in tells what the gear can take, so a refusal needs no frame.
    EXPECT_FALSE(colour::SetColourTemperature(tunable.port, A, 2600, white)) << "warmer than 2703 K";
    EXPECT_FALSE(colour::SetColourTemperature(tunable.port, A, 7000, white)) << "cooler than 6536 K";
    EXPECT_FALSE(colour::SetXy(tunable.port, A, 1, 1, white)) << "not xy capable";
    EXPECT_FALSE(colour::SetColourTemperature(rgb.port, A, 4000, coloured)) << "not Tc capable";
    EXPECT_FALSE(colour::SetRgbwaf(rgb.port, A, {1, 2, 3, 4, 5, 6}, coloured)) << "three channels only";
    EXPECT_TRUE(tunable.Sent().empty());
    EXPECT_TRUE(rgb.Sent().empty());
}

TEST(ColourGear, KelvinAndMirekRoundBothWays)
{
    EXPECT_EQ(colour::MirekOf(4000), 250);
    // 1e6 / 2700 is 370.4 and gives 370, while 370 mirek gives 2702.7 and so 2703 K: a round trip
    // need not return the kelvin it began with.
    EXPECT_EQ(colour::MirekOf(2700), 370);
    EXPECT_EQ(colour::KelvinOf(153), 6536u);
    EXPECT_EQ(colour::KelvinOf(370), 2703u);
    // Zero has no reciprocal and must be caught before the division.
    EXPECT_EQ(colour::MirekOf(0), 0xFFFF) << "no temperature is MASK";
}

TEST(IdentifyGear, ADali2GearIsToldIdentifyDeviceAnOlderOneBlinks)
{
    gateway::GearState dali2;
    dali2.deviceType = 6;
    dali2.shortAddress = A;
    dali2.randomAddress = 0x20;
    gateway::GearState older = dali2;
    older.memoryBank0.reset();  // no bank 0, and version 1 as an edition-1 gear answers
    gateway::GearState versioned = older;
    // The version number holds the major part above its two lowest bits: 0x08 is 2.0. With bank 0
    // gone, this answer alone marks the gear as DALI-2.
    versioned.versionNumber = 0x08;
    struct Case {
        const char* gear;
        gateway::LineFile file;
        identify::Way way;
        bool identifying;
    } cases[] = {
        {"bank 0 says 2.0", LineOf({dali2}), identify::Way::IdentifyDevice, true},
        {"QUERY VERSION NUMBER says 2.0", LineOf({versioned}), identify::Way::IdentifyDevice, true},
        {"an edition-1 gear", LineOf({older}), identify::Way::Blink, false},
        {"nobody at the address", LineOf({}), identify::Way::NoAnswer, false},
    };
    for (Case& c : cases) {
        Rig rig(c.file);
        const identify::Outcome out = identify::Identify(rig.port, rig.clock, A);
        EXPECT_EQ(out.way, c.way) << c.gear;
        const std::vector<std::string> sent = rig.Sent();
        // IDENTIFY DEVICE (0x25) to address 7, with the code that sends it twice.
        const bool told = std::find(sent.begin(), sent.end(), "AB 0F 25") != sent.end();
        EXPECT_EQ(told, c.way == identify::Way::IdentifyDevice) << c.gear;
        const auto gears = rig.line.Snapshot().gears;
        // Looks at the gear itself and not only at the frames: it must really be identifying. The
        // first test guards the line without gears.
        EXPECT_EQ(!gears.empty() && gears[0].identifyUntilMs.has_value(), c.identifying) << c.gear;
        if (c.way == identify::Way::Blink) {
            EXPECT_EQ(out.blinkSteps, identify::FallbackBlinkSteps);
            // Direct level 254 to address 7 must be the very last frame, so the blinking cannot
            // leave the lamp dark.
            EXPECT_EQ(sent.back(), "AA 0E FE") << "ends lit at full level";
        }
    }
}
