// The line between the gears: what a master sees when several answer or an
// answer is lost, when two frames make a send-twice pair, where random
// addresses come from, and the command tables read against hand-written bytes.
#include "gateway/DaliCommands.h"
#include "tests/gateway/LineDriver.h"

#include <gtest/gtest.h>

using namespace gateway_test;
using gateway::BackwardFrame;
using gateway::DaliLine;
using gateway::GearState;
using gateway::LineFile;

namespace {

// Sends DALI forward frames to simulated gears and checks the backward frames, the gears' state
// and the line's counters. Tests about answers go through LineDriver; tests about pairs call
// DaliLine::transmit with their own millisecond times, so no real time passes. The two table tests
// need no line and look commands up directly. In a frame to one gear the first byte is twice the
// short address plus 1 for a command, so 0x03 is short address 1, and the second byte is the
// command. Losses and drawn addresses follow from a seed, which makes the runs repeatable.
TEST(LineBackwardFrames, NoneOneOrACollision)
{
    // Two gears share short address 2, so a query to 0x05 makes both answer at once. Nobody has
    // address 0: silence is an empty BackwardFrame, not an error.
    LineDriver bus({gearAt(1), gearAt(2), gearAt(2)});
    EXPECT_EQ(bus.send(0x01, 0x91), BackwardFrame{});                                  // short 0: nobody
    EXPECT_EQ(bus.send(0x03, 0x99), (BackwardFrame{BackwardFrame::Kind::Answer, 6}));  // short 1
    EXPECT_EQ(bus.send(0x05, 0x91).kind, BackwardFrame::Kind::Collision);              // short 2, twice over
    EXPECT_EQ(bus.line.stats().collisions, 1u);
}

TEST(LineBackwardFrames, LostAnswersFollowTheProbabilityAndTheSeed)
{
    auto lineWith = [](double probability) {
        LineFile file = LineDriver::fileOf({gearAt(1)});
        file.faults.lostAnswerProbability = probability;
        return LineDriver(file);
    };
    LineDriver never = lineWith(0.0);
    LineDriver always = lineWith(1.0);
    LineDriver half = lineWith(0.5);
    LineDriver sameSeed = lineWith(0.5);
    // The outcomes are kept in order, because equal totals would not show that two lines with one
    // seed lose the same answers. Both lines must therefore get the same queries.
    std::vector<bool> halfAnswers, sameSeedAnswers;
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(never.query(0x03, 0x91));
        EXPECT_FALSE(always.query(0x03, 0x91));
        halfAnswers.push_back(half.query(0x03, 0x91).has_value());
        sameSeedAnswers.push_back(sameSeed.query(0x03, 0x91).has_value());
    }
    EXPECT_EQ(always.line.stats().lostAnswers, 200u);
    EXPECT_EQ(halfAnswers, sameSeedAnswers);
    // With 200 answers at 0.5 the mean is 100 and the standard deviation about 7, so 60 and 140
    // lie more than five deviations out.
    EXPECT_GT(half.line.stats().lostAnswers, 60u);
    EXPECT_LT(half.line.stats().lostAnswers, 140u);
}

TEST(LineBackwardFrames, OneSurvivorOfACollisionIsAnAnswer)
{
    // Two gears answer; with every other answer lost, some frames carry one.
    LineFile file = LineDriver::fileOf({gearAt(2), gearAt(2)});
    // Loss strikes each gear's answer by itself. For two gears at 0.5 that gives silence in a
    // quarter of the frames, a collision in a quarter and a single answer in half, hence about 50
    // of 100 below.
    file.faults.lostAnswerProbability = 0.5;
    LineDriver bus(file);
    int single = 0;
    for (int i = 0; i < 100; ++i)
        single += bus.send(0x05, 0x99).kind == BackwardFrame::Kind::Answer;
    EXPECT_GT(single, 25);
    EXPECT_LT(single, 75);
}

// ---- send-twice pairs --------------------------------------------------------------

TEST(LineRepeats, ASecondIdenticalFrameWithinOneHundredMillisecondsCompletesThePair)
{
    struct Case {
        const char* name;
        std::uint64_t gapMs;
        // Puts a query halfway between the two frames, at 1010 ms for a gap of 20, so the pair
        // fails although its timing would do.
        bool frameBetween;
        bool effect;
    } const cases[] = {
        {"20 ms apart", 20, false, true},
        {"100 ms apart", 100, false, true},
        {"101 ms apart", 101, false, false},
        {"another frame between", 20, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh line for each row, or a group bit set by an earlier row would hide a pair that
        // failed.
        DaliLine line(LineDriver::fileOf({gearAt(1)}), 0);
        line.transmit({0x03, 0x64}, 1000);  // ADD TO GROUP 4, short address 1
        if (c.frameBetween)
            line.transmit({0x03, 0x91}, 1000 + c.gapMs / 2);
        line.transmit({0x03, 0x64}, 1000 + c.gapMs);
        // The mask holds one bit per group. The limit is inclusive: a second frame at 1100
        // completes the pair begun at 1000, one at 1101 does not.
        EXPECT_EQ((line.gear(0).state().groups >> 4) & 1, c.effect ? 1 : 0);
    }
}

TEST(LineRepeats, AThirdFrameStartsANewPair)
{
    // Each RANDOMISE that counts draws the next planned random address.
    GearState g = gearAt(1);
    g.nextRandomAddresses = {0x111111, 0x222222};
    for (int frames : {2, 3, 4}) {
        SCOPED_TRACE(frames);
        DaliLine line(LineDriver::fileOf({g}), 0);
        // Gears obey RANDOMISE only in the initialise state, and INITIALISE is itself a send-twice
        // command, so two frames have to come first.
        line.transmit({0xA5, 0x00}, 0);  // INITIALISE
        line.transmit({0xA5, 0x00}, 10);
        // At 10 ms apart the third frame is also within 100 ms of the second. What keeps it from
        // counting is that a completed pair uses up both of its frames.
        for (int i = 0; i < frames; ++i)
            line.transmit({0xA7, 0x00}, 500 + 10 * i);
        // Two frames are one pair and three are a pair and a half, so both end on the first
        // planned address; four are two pairs. If pairs overlapped, three frames would already
        // give 0x222222.
        EXPECT_EQ(line.gear(0).randomAddress(), frames == 4 ? 0x222222u : 0x111111u);
    }
}

// ---- random addresses ----------------------------------------------------------------

TEST(LineRandomAddresses, MissingOnesAreDrawnFromTheSeedGivenOnesKept)
{
    LineFile file;
    file.seed = 1234;
    file.gears = {gearAt(std::nullopt), gearAt(std::nullopt), gearAt(std::nullopt, 6, 0x00ABCD)};
    // Emptying the optional is what makes the line draw an address; gear 2 keeps the one it was
    // given.
    file.gears[0].randomAddress.reset();
    file.gears[1].randomAddress.reset();
    DaliLine a(file), b(file);
    EXPECT_EQ(a.gear(0).randomAddress(), b.gear(0).randomAddress());
    EXPECT_NE(a.gear(0).randomAddress(), a.gear(1).randomAddress());
    EXPECT_LE(a.gear(0).randomAddress(), 0xFFFFFFu);
    EXPECT_EQ(a.gear(2).randomAddress(), 0x00ABCDu);

    file.seed = 4321;
    DaliLine c(file);
    EXPECT_NE(a.gear(0).randomAddress(), c.gear(0).randomAddress());
}

TEST(LineSnapshot, CarriesTheGearsNewStateAndTheSettingsAsLoaded)
{
    LineFile file = LineDriver::fileOf({gearAt(1), gearAt(std::nullopt)});
    file.fastSearch = true;
    file.timing.readMs = 7;
    // This gear starts without a random address, so the snapshot has to hold a value that was not
    // in the loaded file.
    file.gears[1].randomAddress.reset();
    LineDriver bus(file);
    bus.sendTwice(0x03, 0x64);  // ADD TO GROUP 4
    bus.send(0x03, 0x00);       // OFF
    const LineFile saved = bus.line.snapshot();
    EXPECT_TRUE(saved.fastSearch);
    EXPECT_EQ(saved.timing.readMs, 7u);
    EXPECT_EQ(saved.gears[0].groups, 1u << 4);
    EXPECT_EQ(saved.gears[0].actualLevel, 0);
    EXPECT_EQ(saved.gears[1].randomAddress, bus.gear(1).randomAddress());  // the drawn one is kept
}

// ---- the tables, read against bytes written by hand ---------------------------------

TEST(CommandTables, FramesDecodeToTheirStandardNames)
{
    struct Case {
        std::uint8_t address, data;
        // The device type in force for the frame. It decides what command bytes from 0xE0 up mean:
        // 0xF1 is QUERY BATTERY CHARGE for type 1 and unknown without a type.
        std::optional<std::uint8_t> deviceType;
        const char* text;
        bool query;
    } const cases[] = {
        {0x0B, 0xA0, std::nullopt, "0B A0  QUERY ACTUAL LEVEL, short address 5", true},
        {0xFF, 0x00, std::nullopt, "FF 00  OFF, broadcast", false},
        {0xFE, 0x7F, std::nullopt, "FE 7F  DIRECT ARC POWER 127, broadcast", false},
        {0x86, 0x00, std::nullopt, "86 00  DIRECT ARC POWER 0, group 3", false},
        {0x0B, 0x13, std::nullopt, "0B 13  GO TO SCENE 3, short address 5", false},
        {0xFF, 0x80, std::nullopt, "FF 80  STORE DTR AS SHORT ADDRESS, broadcast", false},
        {0x09, 0x99, std::nullopt, "09 99  QUERY DEVICE TYPE, short address 4", true},
        {0x0B, 0xB3, std::nullopt, "0B B3  QUERY SCENE LEVEL 3, short address 5", true},
        {0xA9, 0x00, std::nullopt, "A9 00  COMPARE 0", true},
        {0xBB, 0x00, std::nullopt, "BB 00  QUERY SHORT ADDRESS 0", true},
        {0xB7, 0x0B, std::nullopt, "B7 0B  PROGRAM SHORT ADDRESS 11", false},
        {0xC1, 0x01, std::nullopt, "C1 01  ENABLE DEVICE TYPE 1", false},
        {0x07, 0xF1, 1, "07 F1  QUERY BATTERY CHARGE, short address 3", true},
        {0x07, 0xE4, 1, "07 E4  START DURATION TEST, short address 3", false},
        {0x07, 0xA7, std::nullopt, "07 A7  QUERY NEXT DEVICE TYPE, short address 3", true},
        {0x07, 0xE2, 8, "07 E2  ACTIVATE, short address 3", false},
        {0x07, 0xE7, 8, "07 E7  SET TEMPORARY COLOUR TEMPERATURE Tc, short address 3", false},
        {0x07, 0xF2, 8, "07 F2  STORE COLOUR TEMPERATURE Tc LIMIT, short address 3", false},
        {0x07, 0xF9, 8, "07 F9  QUERY COLOUR TYPE FEATURES, short address 3", true},
        {0x07, 0xFA, 8, "07 FA  QUERY COLOUR VALUE, short address 3", true},
        {0xC3, 0x01, std::nullopt, "C3 01  DATA TRANSFER REGISTER 1 (DTR1) 1", false},
        {0xC5, 0x02, std::nullopt, "C5 02  DATA TRANSFER REGISTER 2 (DTR2) 2", false},
        {0x07, 0xF1, std::nullopt, "07 F1  (unknown command), short address 3",
         true},  // the gateway cannot tell: it waits for an answer
        {0xD0, 0x00, std::nullopt, "D0 00  (reserved address byte)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // An even address byte carries a level, so 0x86 0x00 is arc power 0 for group 3. After a
        // special command the data byte is printed in decimal as it stands: B7 0B ends in 11.
        EXPECT_EQ(gateway::commands::describe({c.address, c.data}, c.deviceType), c.text);
        // An unknown command counts as a query, a reserved address byte does not.
        EXPECT_EQ(gateway::commands::expectsAnswer({c.address, c.data}, c.deviceType), c.query);
    }
}

// Which commands the simulated gears take only when received twice within
// 100 ms, against IEC 62386-102 and -202 (command numbers in decimal as the
// standards give them): the configuration commands, INITIALISE, RANDOMISE
// and the emergency lighting control commands twice, everything else once.
TEST(CommandTables, TheCommandsSentTwiceAreTheStandardsOnes)
{
    using gateway::commands::Repeat;
    const struct {
        const char* name;
        // Numbered commands add to a base: 64 + 7 for scene 7, 96 + 4 for group 4, 176 + 2 for
        // scene level 2. The lookup has to find the entry from any number in the range.
        std::uint8_t opcode;
        std::optional<std::uint8_t> deviceType;
        Repeat repeat;
    } addressed[] = {
        {"OFF", 0, std::nullopt, Repeat::Once},
        {"RECALL MAX LEVEL", 5, std::nullopt, Repeat::Once},
        {"GO TO SCENE 3", 19, std::nullopt, Repeat::Once},
        {"RESET", 32, std::nullopt, Repeat::Twice},
        {"STORE DTR AS MAX LEVEL", 42, std::nullopt, Repeat::Twice},
        {"STORE DTR AS FADE RATE", 47, std::nullopt, Repeat::Twice},
        {"STORE DTR AS SCENE 7", 71, std::nullopt, Repeat::Twice},
        {"ADD TO GROUP 4", 100, std::nullopt, Repeat::Twice},
        {"REMOVE FROM GROUP 15", 127, std::nullopt, Repeat::Twice},
        {"STORE DTR AS SHORT ADDRESS", 128, std::nullopt, Repeat::Twice},
        {"QUERY STATUS", 144, std::nullopt, Repeat::Once},
        {"QUERY DEVICE TYPE", 153, std::nullopt, Repeat::Once},
        {"QUERY SCENE LEVEL 2", 178, std::nullopt, Repeat::Once},
        {"START FUNCTION TEST", 227, 1, Repeat::Twice},
        {"START DURATION TEST", 228, 1, Repeat::Twice},
        {"STOP TEST", 229, 1, Repeat::Twice},
        {"QUERY BATTERY CHARGE", 241, 1, Repeat::Once},
        {"QUERY FAILURE STATUS", 252, 1, Repeat::Once},
    };
    for (const auto& c : addressed) {
        SCOPED_TRACE(c.name);
        const gateway::commands::CommandEntry* entry = gateway::commands::findAddressedCommand(c.opcode, c.deviceType);
        // ASSERT rather than EXPECT, because the next line dereferences the entry. A missing one
        // ends the test and leaves the later rows unchecked.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->repeat, c.repeat);
    }
    const struct {
        const char* name;
        // Special commands are told apart by the address byte, while the data byte is a parameter,
        // so they have a lookup of their own. 165 is the 0xA5 sent twice in the pair test above.
        std::uint8_t address;
        Repeat repeat;
    } specials[] = {
        {"TERMINATE", 161, Repeat::Once},
        {"DATA TRANSFER REGISTER", 163, Repeat::Once},
        {"INITIALISE", 165, Repeat::Twice},
        {"RANDOMISE", 167, Repeat::Twice},
        {"COMPARE", 169, Repeat::Once},
        {"WITHDRAW", 171, Repeat::Once},
        {"SEARCHADDRH", 177, Repeat::Once},
        {"PROGRAM SHORT ADDRESS", 183, Repeat::Once},
        {"QUERY SHORT ADDRESS", 187, Repeat::Once},
        {"ENABLE DEVICE TYPE", 193, Repeat::Once},
    };
    for (const auto& c : specials) {
        SCOPED_TRACE(c.name);
        const gateway::commands::SpecialEntry* entry = gateway::commands::findSpecialCommand(c.address);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->repeat, c.repeat);
    }
}

}  // namespace
