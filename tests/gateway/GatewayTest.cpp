// The gateway's memory as the plug-in reaches it: the 8-byte block at 0xF123
// with hand-written requests and answers, the programming-mode byte, the
// refused addresses, the time each service takes, and the fast search.
#include "gateway/FastSearch.h"
#include "gateway/Gateway.h"
#include "tests/gateway/LineDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace gateway_test;
using gateway::DaliLine;
using gateway::Gateway;
using gateway::GearState;
using gateway::LineFile;
using gateway::ManualClock;
using gateway::Timing;

namespace {

using Block = std::array<std::uint8_t, 8>;

// As the configurator fills it: D = 255, the two markers, C, D1, D2, 0.
Block request(std::uint8_t op, std::uint8_t d1, std::uint8_t d2) { return {0x00, 0xFF, 0xFF, 0xFE, op, d1, d2, 0x00}; }

struct Rig {
    explicit Rig(const LineFile& file, Timing timing = Timing::zero()) : line(file, 0), gateway(line, timing, clock) {}

    Block exchange(Block b)
    {
        EXPECT_TRUE(gateway.writeMemory(0xF123, b.data(), b.size()));
        EXPECT_TRUE(gateway.readMemory(0xF123, b.data(), b.size()));
        return b;
    }
    std::uint64_t framesSent() const { return line.stats().frames; }

    ManualClock clock;
    DaliLine line;
    Gateway gateway;
};

// Short address 5: an LED gear at level 0x80; short address 3: an emergency gear.
LineFile twoGears()
{
    GearState led = gearAt(5);
    led.powerOnLevel = 0x80;
    return LineDriver::fileOf({led, gearAt(3, 1, 0x400000)});
}

// ---- the block ---------------------------------------------------------------------

TEST(GatewayBlock, ExchangesAnswerInTheBlock)
{
    struct Case {
        const char* name;
        Block written;
        Block readBack;
        std::uint64_t frames;
    } const cases[] = {
        {"QUERY ACTUAL LEVEL, short address 5: answered",
         {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0x0B, 0xA0, 0x00},
         {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0xFF, 0x80, 0x00},
         1},
        {"QUERY ACTUAL LEVEL, short address 6: nobody, block as written",
         {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0x0D, 0xA0, 0x00},
         {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0x0D, 0xA0, 0x00},
         1},
        {"OFF to short address 5: completed",
         {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0x0B, 0x00, 0x00},
         {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0xFF, 0x00, 0x00},
         1},
        {"broadcast OFF",
         {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0xFF, 0x00, 0x00},
         {0x00, 0xFF, 0xFF, 0xFE, 0xAA, 0xFF, 0x00, 0x00},
         1},
        {"STORE DTR AS MAX LEVEL sent twice",
         {0x00, 0xFF, 0xFF, 0xFE, 0xAB, 0x0B, 0x2A, 0x00},
         {0x00, 0xFF, 0xFF, 0xFE, 0xAB, 0xFF, 0x2A, 0x00},
         2},
        {"D, markers and the spare byte come back as written",
         {0x01, 0x7F, 0x12, 0x34, 0xAA, 0x0B, 0xA0, 0x5A},
         {0x01, 0x7F, 0x12, 0x34, 0xAA, 0xFF, 0x80, 0x5A},
         1},
        {"unknown operation: nothing sent",
         {0x00, 0xFF, 0xFF, 0xFE, 0x99, 0x0B, 0xA0, 0x00},
         {0x00, 0xFF, 0xFF, 0xFE, 0x99, 0x0B, 0xA0, 0x00},
         0},
        {"fast-search query on a line without it",
         {0x00, 0xFF, 0xFF, 0xFE, 0xAC, 0x12, 0x34, 0x00},
         {0x00, 0xFF, 0xFF, 0xFE, 0xAC, 0x12, 0x34, 0x00},
         0},
        {"fast-search poll on a line without it",
         {0x00, 0xFF, 0xFF, 0xFE, 0xAD, 0x12, 0x34, 0x00},
         {0x00, 0xFF, 0xFF, 0xFE, 0xAD, 0x12, 0x34, 0x00},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(twoGears());
        EXPECT_EQ(rig.exchange(c.written), c.readBack);
        EXPECT_EQ(rig.framesSent(), c.frames);
    }
}

TEST(GatewayBlock, BroadcastOffReachesEveryGear)
{
    Rig rig(twoGears());
    rig.exchange(request(0xAA, 0xFF, 0x00));
    EXPECT_EQ(rig.line.gear(0).actualLevel(), 0);
    EXPECT_EQ(rig.line.gear(1).actualLevel(), 0);
}

TEST(GatewayBlock, ConfigurationCommandCountsOnlyWithTheTwiceOperation)
{
    Rig rig(twoGears());
    rig.exchange(request(0xAA, 0xA3, 0xB4));  // DTR 180
    rig.exchange(request(0xAA, 0x0B, 0x2A));  // STORE DTR AS MAX LEVEL, once
    EXPECT_EQ(rig.exchange(request(0xAA, 0x0B, 0xA1))[6], 254);
    rig.exchange(request(0xAB, 0x0B, 0x2A));  // the same, twice
    EXPECT_EQ(rig.exchange(request(0xAA, 0x0B, 0xA1))[6], 0xB4);
}

TEST(GatewayBlock, CollisionIsYesAfterCompareAndNoAnswerOtherwise)
{
    LineFile file = LineDriver::fileOf({gearAt(5), gearAt(5, 6, 0x100000)});
    Rig rig(file);
    EXPECT_EQ(rig.exchange(request(0xAA, 0x0B, 0x99)), request(0xAA, 0x0B, 0x99));  // QUERY DEVICE TYPE: garbled
    rig.exchange(request(0xAB, 0xA5, 0x00));                                        // INITIALISE
    EXPECT_EQ(rig.exchange(request(0xAA, 0xA9, 0x00)), request(0xAA, 0xFF, 0xFF));  // COMPARE: YES
}

TEST(GatewayBlock, EnableDeviceTypeInOneExchangeServesTheQueryInTheNext)
{
    Rig rig(twoGears());
    rig.exchange(request(0xAA, 0xC1, 0x01));
    EXPECT_EQ(rig.exchange(request(0xAA, 0x07, 0xF1)), request(0xAA, 0xFF, 254));  // QUERY BATTERY CHARGE
}

TEST(GatewayBlock, LogShowsRawBytesBesideTheirMeaning)
{
    Rig rig(twoGears());
    std::vector<std::string> lines;
    rig.gateway.setLog([&](const std::string& line) { lines.push_back(line); });
    rig.exchange(request(0xAA, 0x0B, 0xA0));
    rig.exchange(request(0xAB, 0xFF, 0x80));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "dali 0B A0  QUERY ACTUAL LEVEL, short address 5 -> 80");
    EXPECT_EQ(lines[1], "dali FF 80  STORE DTR AS SHORT ADDRESS, broadcast (twice)");
}

// ---- the memory map ----------------------------------------------------------------

TEST(GatewayMemory, OtherAddressesAndLengthsAreRefused)
{
    struct Case {
        std::uint16_t address;
        std::size_t length;
    } const cases[] = {{0xF123, 7}, {0xF123, 9}, {0xF122, 8}, {0xF124, 8}, {0x0060, 2}, {0x0061, 1}, {0x0000, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + "/" + std::to_string(c.length));
        Rig rig(twoGears());
        std::array<std::uint8_t, 16> bytes{};
        std::copy_n(request(0xAA, 0xFF, 0x00).begin(), 8, bytes.begin());
        EXPECT_FALSE(rig.gateway.writeMemory(c.address, bytes.data(), c.length));
        EXPECT_EQ(rig.framesSent(), 0u);
        bytes.fill(0xEE);
        EXPECT_FALSE(rig.gateway.readMemory(c.address, bytes.data(), c.length));
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
    Rig rig(twoGears());
    EXPECT_FALSE(rig.gateway.writeMemory(0xF123, nullptr, 8));
    EXPECT_FALSE(rig.gateway.readMemory(0xF123, nullptr, 8));
}

TEST(GatewayMemory, ProgrammingModeByteDrivesTheLed)
{
    Rig rig(twoGears());
    EXPECT_FALSE(rig.gateway.programmingLedOn());
    const std::uint8_t on = 0x9F, off = 0x1E, badParity = 0x9E;
    EXPECT_TRUE(rig.gateway.writeMemory(0x0060, &on, 1));
    EXPECT_TRUE(rig.gateway.programmingLedOn());
    std::uint8_t read = 0;
    EXPECT_TRUE(rig.gateway.readMemory(0x0060, &read, 1));
    EXPECT_EQ(read, 0x9F);

    EXPECT_FALSE(rig.gateway.writeMemory(0x0060, &badParity, 1));
    EXPECT_TRUE(rig.gateway.programmingLedOn());
    EXPECT_EQ(rig.gateway.programmingModeByte(), 0x9F);

    EXPECT_TRUE(rig.gateway.writeMemory(0x0060, &off, 1));
    EXPECT_FALSE(rig.gateway.programmingLedOn());
    EXPECT_EQ(rig.framesSent(), 0u);
}

TEST(GatewayMemory, ARestartPutsTheLedOutAndTheGearsKeepTheirLevels)
{
    Rig rig(twoGears());
    const std::uint8_t on = 0x9F;
    ASSERT_TRUE(rig.gateway.writeMemory(0x0060, &on, 1));
    const Block level = rig.exchange(request(0xAA, 2 * 5, 200));  // direct arc power 200 to short address 5
    ASSERT_EQ(level[5], 0xFF);
    const std::uint64_t frames = rig.framesSent();

    rig.gateway.restart();
    EXPECT_FALSE(rig.gateway.programmingLedOn());
    EXPECT_EQ(rig.framesSent(), frames) << "nothing goes out on the line";
    const Block actual = rig.exchange(request(0xAA, 2 * 5 + 1, 0xA0));  // QUERY ACTUAL LEVEL
    EXPECT_EQ(actual[5], 0xFF);
    EXPECT_EQ(actual[6], 200);
}

// ---- time --------------------------------------------------------------------------

TEST(GatewayTiming, EachExchangeSpendsItsServicesAndFramesOnTheClock)
{
    struct Case {
        const char* name;
        Block block;
        std::uint64_t ms;
    } const cases[] = {
        {"command: write 55 + frame 25 + read 95", request(0xAA, 0x0B, 0x00), 175},
        {"query: write 55 + frame 37 + read 95", request(0xAA, 0x0B, 0xA0), 187},
        {"query without answer", request(0xAA, 0x0D, 0xA0), 187},
        {"twice: write 55 + frames 50 + read 95", request(0xAB, 0x0B, 0x2A), 200},
        {"fast-search query: write 55 + gateway 10 + read 95", request(0xAC, 0x12, 0x34), 160},
        {"unknown operation: write 55 + read 95", request(0x99, 0x0B, 0x00), 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(twoGears(), Timing{});
        const std::uint64_t start = rig.clock.nowMs();
        rig.exchange(c.block);
        EXPECT_EQ(rig.clock.nowMs() - start, c.ms);
        EXPECT_GE(rig.clock.nowMs() - start, 150u);
    }
}

// The sleeping clock keeps to the bus's pace: a late wake-up is paid back by
// the next sleeps, at most half of each, and a stall is not made up.
TEST(GatewayTiming, TheSleepingClockMakesUpLateWakeUps)
{
    using us = std::chrono::microseconds;
    struct Step {
        long long planned;
        long long took;  // how long the sleep the pace asked for really took; 0: on time
        long long asked;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } const cases[] = {
        {"on time", {{55000, 0, 55000}, {37000, 0, 37000}}},
        {"late by 0.7 ms, paid by the next sleep", {{55000, 55700, 55000}, {37000, 0, 36300}, {95000, 0, 95000}}},
        {"at most half a sleep", {{55000, 59000, 55000}, {6000, 0, 3000}, {6000, 0, 5000}}},
        {"a stall is paid only up to the cap", {{55000, 2055000, 55000}, {37000, 0, 32000}, {37000, 0, 37000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gateway::SleepPace pace;
        for (const Step& step : c.steps) {
            const us asked = pace.wait(us(step.planned));
            EXPECT_EQ(asked.count(), step.asked);
            pace.slept(asked, step.took ? us(step.took) : asked);
        }
    }
}

// The bus time a host reports: what the gateway spent and the spans it was
// busy with its own search, each moment once, and none of the gaps between.
TEST(GatewayTiming, TheTallyCountsEachBusyMomentOnce)
{
    ManualClock clock(1000);
    gateway::TallyClock tally(clock);
    tally.sleepMs(150);      // 1000-1150
    clock.advance(850);      // nothing to do until 2000
    tally.busy(2000, 5000);  // its own search, 2000-5000
    tally.sleepMs(150);      // a poll within the search
    EXPECT_EQ(tally.busyMs(), 150u + 3000u);
    clock.advance(3000);     // 5150
    tally.busy(5150, 6000);  // 5150-6000
    tally.sleepMs(1000);     // 5150-6150: only its last 150 ms are new
    EXPECT_EQ(tally.busyMs(), 150u + 3000u + 850u + 150u);
    EXPECT_EQ(clock.nowMs(), 6150u);
}

TEST(GatewayTiming, ProgrammingModeWriteIsOneWrite)
{
    Rig rig(twoGears(), Timing{});
    const std::uint8_t on = 0x9F;
    rig.gateway.writeMemory(0x0060, &on, 1);
    EXPECT_EQ(rig.clock.nowMs(), 55u);
}

TEST(GatewayTiming, FiguresComeFromTheLineFile)
{
    const LineFile file = gateway::parseLineFile(R"({
        "timing": { "write_ms": 100, "read_ms": 200, "command_frame_ms": 30, "query_frame_ms": 40,
                    "twice_frame_ms": 60, "gateway_op_ms": 5 },
        "gears": [ { "device_type": 6, "short_address": 5 } ] })",
                                                 "timing.json");
    Rig rig(file, file.timing);
    rig.exchange(request(0xAA, 0x0B, 0xA0));
    EXPECT_EQ(rig.clock.nowMs(), 340u);
    rig.exchange(request(0xAB, 0x0B, 0x2A));
    EXPECT_EQ(rig.clock.nowMs(), 340u + 360u);
}

TEST(GatewayTiming, TwiceFramesSpreadBeyondTheRepeatWindowDoNotCount)
{
    Timing slow;
    slow.twiceFrameMs = 300;  // the repeat goes out 150 ms after the first frame
    Rig rig(twoGears(), slow);
    rig.exchange(request(0xAB, 0x0B, 0x69));  // ADD TO GROUP 9
    EXPECT_EQ(rig.line.gear(0).state().groups, 0u);
}

// ---- the fast search ---------------------------------------------------------------

constexpr Block FastSearchQuery = {0x00, 0xFF, 0xFF, 0xFE, 0xAC, 0x12, 0x34, 0x00};
constexpr Block FastSearchPoll = {0x00, 0xFF, 0xFF, 0xFE, 0xAD, 0x12, 0x34, 0x00};

bool ended(const Block& b) { return b[5] == 0x56 && b[6] == 0x34; }

// Polls once a second, as the configurator does; returns the number of polls.
int pollUntilEnded(Rig& rig, int maxPolls = 76)
{
    for (int polls = 1; polls <= maxPolls; ++polls) {
        if (ended(rig.exchange(FastSearchPoll)))
            return polls;
        rig.clock.advance(1000);
    }
    return -1;
}

LineFile fastSearchLine()
{
    // Random addresses out of order; stale short addresses and groups.
    const std::uint32_t randoms[] = {0x500000, 0x100000, 0x700000, 0x300000, 0x200000, 0x800000, 0x600000, 0x400000};
    LineFile file;
    file.fastSearch = true;
    file.seed = 11;
    for (std::uint32_t r : randoms) {
        GearState g = gearAt(9, 6, r);
        g.groups = 0x0F0F;
        file.gears.push_back(g);
    }
    file.gears[3].deviceType = 1;
    return file;
}

TEST(GatewayFastSearch, OfferedPolledToItsEndThenGearsAnswerAtZeroToN)
{
    Rig rig(fastSearchLine(), Timing{});
    EXPECT_EQ(rig.exchange(FastSearchQuery), (Block{0x00, 0xFF, 0xFF, 0xFE, 0xAC, 0x34, 0x12, 0x00}));

    const int polls = pollUntilEnded(rig);
    EXPECT_GT(polls, 2) << "the search takes a few seconds of clock time";
    EXPECT_LT(polls, 76);

    // Addressed in the order of their random addresses; groups cleared.
    const std::uint8_t expected[] = {4, 0, 6, 2, 1, 7, 5, 3};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(rig.line.gear(i).shortAddress(), expected[i]) << "gear " << i;
        EXPECT_EQ(rig.line.gear(i).state().groups, 0u) << "gear " << i;
        EXPECT_FALSE(rig.line.gear(i).initialising());
    }
    // What the configurator reads back afterwards: QUERY DEVICE TYPE at 0..7.
    for (std::uint8_t a = 0; a < 8; ++a) {
        const Block b = rig.exchange(request(0xAA, static_cast<std::uint8_t>(2 * a + 1), 0x99));
        EXPECT_EQ(b[5], 0xFF) << int{a};
        EXPECT_EQ(b[6], a == 2 ? 1 : 6) << int{a};
    }
    EXPECT_EQ(rig.exchange(request(0xAA, 0x11, 0x99))[5], 0x11);  // short address 8: nobody
}

// An exchange during the search waits for the bus and goes out between two of
// the search's frames: it sees the line as the search has left it so far, and
// the search goes on undisturbed, a little later.
TEST(GatewayFastSearch, AnExchangeDuringTheSearchGoesBetweenItsFrames)
{
    Rig rig(fastSearchLine(), Timing{});
    std::vector<std::string> frames;
    rig.gateway.setLog([&frames](const std::string& line) {
        if (line.rfind("dali ", 0) == 0)
            frames.push_back(line);
    });
    ASSERT_FALSE(ended(rig.exchange(FastSearchPoll)));
    // The search's frames go out as the gateway's clock passes them.
    while (rig.line.gear(1).shortAddress() != std::optional<std::uint8_t>(0) && rig.clock.nowMs() < 60'000) {
        rig.clock.advance(100);
        ASSERT_FALSE(ended(rig.exchange(FastSearchPoll)));
    }
    ASSERT_EQ(rig.line.gear(1).shortAddress(), 0);
    ASSERT_FALSE(rig.line.gear(5).shortAddress()) << "the highest random address is found last";

    const std::size_t before = frames.size();
    const Block first = rig.exchange(request(0xAA, 0x01, 0x99));  // QUERY DEVICE TYPE, short address 0
    const Block last = rig.exchange(request(0xAA, 0x0F, 0x99));   // short address 7: not yet
    EXPECT_EQ(first[5], 0xFF);
    EXPECT_EQ(first[6], 6);
    EXPECT_EQ(last, request(0xAA, 0x0F, 0x99));

    const int polls = pollUntilEnded(rig);
    ASSERT_GT(polls, 0);
    const std::uint8_t expected[] = {4, 0, 6, 2, 1, 7, 5, 3};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(rig.line.gear(i).shortAddress(), expected[i]) << "gear " << i;
    const auto has = [](const char* what) {
        return [what](const std::string& f) { return f.find(what) != std::string::npos; };
    };
    const auto query =
        std::find_if(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end(), has("QUERY DEVICE TYPE"));
    ASSERT_NE(query, frames.end());
    EXPECT_TRUE(std::any_of(frames.begin(), query, has("COMPARE")));
    EXPECT_TRUE(std::any_of(query + 1, frames.end(), has("COMPARE"))) << "the search went on after the exchanges";
    EXPECT_EQ(rig.exchange(request(0xAA, 0x0F, 0x99))[5], 0xFF) << "short address 7 answers once found";
    EXPECT_FALSE(ended(rig.exchange(FastSearchPoll))) << "a poll after the end starts a new search";
}

// A gateway busy with its own search serves only the polls: any other
// exchange comes back as written (no answer, not completed) and sends no
// frame, whatever the search has found so far; once the search has ended it
// is served again.
TEST(GatewayFastSearch, ABusyGatewayLeavesEveryOtherExchangeUnansweredUntilTheEnd)
{
    LineFile file = fastSearchLine();
    file.busyDuringSearch = true;
    Rig rig(file, Timing{});
    std::vector<std::string> frames;
    rig.gateway.setLog([&frames](const std::string& line) {
        if (line.find("QUERY DEVICE TYPE") != std::string::npos || line.find("RECALL MAX") != std::string::npos ||
            line.find("ADD TO GROUP") != std::string::npos)
            frames.push_back(line);
    });
    ASSERT_FALSE(ended(rig.exchange(FastSearchPoll)));
    while (rig.line.gear(1).shortAddress() != std::optional<std::uint8_t>(0) && rig.clock.nowMs() < 60'000) {
        rig.clock.advance(100);
        ASSERT_FALSE(ended(rig.exchange(FastSearchPoll)));
    }
    ASSERT_EQ(rig.line.gear(1).shortAddress(), 0) << "short address 0 is handed out";
    const Block during[] = {
        request(0xAA, 0x01, 0x99),  // QUERY DEVICE TYPE, short address 0: found already
        request(0xAA, 0x01, 0x05),  // RECALL MAX LEVEL
        request(0xAB, 0x01, 0x69),  // ADD TO GROUP 9
        FastSearchQuery,
    };
    for (const Block& b : during)
        EXPECT_EQ(rig.exchange(b), b) << "unanswered while the search runs";
    EXPECT_EQ(frames, std::vector<std::string>{}) << "nothing went on the bus";

    ASSERT_GT(pollUntilEnded(rig), 0);
    EXPECT_EQ(rig.exchange(request(0xAA, 0x01, 0x99)), request(0xAA, 0xFF, 0x06)) << "served after the end";
    EXPECT_EQ(rig.line.gear(1).state().groups, 0u);
}

// A DALI line without bus power carries no frame: the gateway cannot send,
// so every exchange that would send one comes back as written (not
// completed, no answer) and no gear hears it. What the gateway answers of
// itself, whether it offers its own search, it still answers.
TEST(GatewayWithoutBusPower, NoFrameIsCompletedAndNoGearHearsOne)
{
    LineFile file = twoGears();
    file.fastSearch = true;
    file.faults.noBusPower = true;
    Rig rig(file);
    const Block unsent[] = {
        request(0xAA, 0x0B, 0x05),  // RECALL MAX LEVEL to short address 5: a command
        request(0xAA, 0x0B, 0x90),  // QUERY STATUS
        request(0xAB, 0x0B, 0x69),  // ADD TO GROUP 9, sent twice
        request(0xAA, 0xA3, 0x10),  // DTR
    };
    for (const Block& b : unsent)
        EXPECT_EQ(rig.exchange(b), b) << "left as written";
    EXPECT_EQ(rig.framesSent(), 0u);
    EXPECT_EQ(rig.line.gear(0).state().groups, 0u);
    EXPECT_EQ(rig.exchange(FastSearchQuery)[5], 0x34) << "the gateway still says it offers its search";
}

// On zero bus time (benchmarks, tests whose subject is not time) the search
// takes no time at all: the next poll, on the same clock reading, sees its end.
TEST(GatewayFastSearch, OnZeroBusTimeTheNextPollSeesTheEnd)
{
    Rig rig(fastSearchLine(), Timing::zero());
    ASSERT_FALSE(ended(rig.exchange(FastSearchPoll)));
    EXPECT_TRUE(ended(rig.exchange(FastSearchPoll)));
    EXPECT_EQ(rig.line.gear(1).shortAddress(), 0);
}

// The bus time a host reports covers the gateway's own search from its first
// frame to its last, the stretch that ends between two polls included.
TEST(GatewayFastSearch, TheBusTimeCoversTheWholeSearch)
{
    DaliLine alone(fastSearchLine(), 0);
    const std::uint64_t searchMs = gateway::runFastSearch(alone, Timing{}, 0).endMs;

    ManualClock clock;
    gateway::TallyClock tally(clock);
    DaliLine line(fastSearchLine(), 0);
    Gateway gateway(line, Timing{}, tally);
    int polls = 0;
    for (bool over = false; !over && polls < 76; ++polls) {
        Block b = FastSearchPoll;
        ASSERT_TRUE(gateway.writeMemory(0xF123, b.data(), b.size()));
        ASSERT_TRUE(gateway.readMemory(0xF123, b.data(), b.size()));
        over = ended(b);
        clock.advance(1000);
    }
    ASSERT_LT(polls, 76);
    // The first poll's write and request (65 ms) come before the search; a
    // poll whose request came just before the end adds at most its read
    // (95 ms), and the poll that sees the end its own 160 ms.
    EXPECT_GE(tally.busyMs(), searchMs);
    EXPECT_LE(tally.busyMs(), searchMs + 65 + 95 + 160);
}

// A gateway closed during its search leaves it where it stands.
TEST(GatewayFastSearch, ClosingDuringTheSearchAbandonsIt)
{
    auto rig = std::make_unique<Rig>(fastSearchLine(), Timing{});
    ASSERT_FALSE(ended(rig->exchange(FastSearchPoll)));
    rig->clock.advance(2000);
    EXPECT_FALSE(ended(rig->exchange(FastSearchPoll)));
    const std::uint64_t frames = rig->framesSent();
    EXPECT_GT(frames, 0u);
    rig.reset();  // must neither hang nor send on
}

TEST(GatewayFastSearch, SeparatesDuplicatesAndSurvivesLostAnswers)
{
    LineFile file = fastSearchLine();
    file.gears[5].randomAddress = file.gears[1].randomAddress;
    file.faults.lostAnswerProbability = 0.1;
    Rig rig(file, Timing{});
    ASSERT_GT(pollUntilEnded(rig), 0);
    std::set<std::uint8_t> addresses;
    for (std::size_t i = 0; i < rig.line.gearCount(); ++i) {
        ASSERT_TRUE(rig.line.gear(i).shortAddress()) << "gear " << i;
        addresses.insert(*rig.line.gear(i).shortAddress());
    }
    EXPECT_EQ(addresses, (std::set<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_GT(rig.line.stats().lostAnswers, 0u);
}

// Every gear is addressed whatever random address it holds: the ends of the
// range, and one address held by several gears. The configurator polls to
// the end within its 76 polls and finds every gear at 0..n-1.
TEST(GatewayFastSearch, AddressesEveryGearWhateverItsRandomAddress)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> randoms;
    } const cases[] = {
        {"a gear at 0", {0x000000, 0x400000, 0x200000}},
        {"a gear at 0xFFFFFF", {0xFFFFFF, 0x400000, 0x200000}},
        {"gears at 0 and 0xFFFFFF only", {0xFFFFFF, 0x000000}},
        {"two gears sharing 0", {0x000000, 0x000000, 0x123456}},
        {"two gears sharing 0xFFFFFF", {0xFFFFFF, 0x000000, 0xFFFFFF}},
        {"three gears sharing one address", {0x5A5A5A, 0x5A5A5A, 0x5A5A5A, 0x000001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFile file;
        file.fastSearch = true;
        file.seed = 17;
        for (std::uint32_t r : c.randoms)
            file.gears.push_back(gearAt(9, 6, r));
        Rig rig(file, Timing{});
        ASSERT_GT(pollUntilEnded(rig), 0) << "the gateway is still busy";
        std::set<std::uint8_t> addresses;
        for (std::size_t i = 0; i < rig.line.gearCount(); ++i) {
            ASSERT_TRUE(rig.line.gear(i).shortAddress()) << "gear " << i;
            addresses.insert(*rig.line.gear(i).shortAddress());
        }
        EXPECT_EQ(addresses.size(), c.randoms.size());
        EXPECT_EQ(*addresses.rbegin(), c.randoms.size() - 1);
    }
}

// Gears whose random addresses lie close together, within one step of the
// low byte, are still addressed lowest random address first: a gear that
// answers at the top of the last range searched may have others below it.
TEST(GatewayFastSearch, GearsOnNeighbouringRandomAddressesAreAddressedInTheirOrder)
{
    const auto every = [](std::uint32_t from, std::uint32_t step, int count) {
        std::vector<std::uint32_t> out;
        for (int i = 0; i < count; ++i)
            out.push_back(from + step * static_cast<std::uint32_t>(i));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::uint32_t> randoms;
    } const cases[] = {
        {"consecutive addresses", every(0x123450, 1, 8)},
        {"every third address, across a middle-byte step", every(0x3000F0, 3, 8)},
        {"every 40th address", every(0x7F0010, 40, 8)},
        {"across a high-byte step", every(0x12FFFD, 2, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFile file;
        file.fastSearch = true;
        file.seed = 23;
        for (std::uint32_t r : c.randoms)
            file.gears.push_back(gearAt(9, 6, r));
        // Gears elsewhere on the line, their random addresses drawn.
        for (int i = 0; i < 24; ++i) {
            GearState g = gearAt(std::nullopt, 6);
            g.randomAddress.reset();
            file.gears.push_back(g);
        }
        DaliLine line(file, 0);
        ASSERT_EQ(gateway::runFastSearch(line, Timing{}, 0).addressed, line.gearCount());
        std::vector<std::pair<std::uint32_t, std::uint8_t>> byRandom;
        for (std::size_t i = 0; i < line.gearCount(); ++i) {
            ASSERT_TRUE(line.gear(i).shortAddress()) << "gear " << i;
            byRandom.emplace_back(line.gear(i).randomAddress(), *line.gear(i).shortAddress());
        }
        std::sort(byRandom.begin(), byRandom.end());
        for (std::size_t i = 0; i < byRandom.size(); ++i)
            EXPECT_EQ(static_cast<std::size_t>(byRandom[i].second), i)
                << "random address " << std::hex << byRandom[i].first;
    }
}

}  // namespace
