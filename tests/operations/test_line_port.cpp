// The procedures the window and lumar share behind the line port, on the
// simulated DALI line: the localize steps and the blink, the emergency test
// command, the report's reading of the gears, the wait for the gateway's
// own search, the first free position of an extension and the lapse of a
// pending cancel.
#include "operations/LinePort.h"
#include "operations/NodeFrames.h"
#include "operations/commissioning/Comparison.h"
#include "operations/device/EmergencyReadings.h"
#include "operations/device/LocalizeSteps.h"
#include "report/ReportReadings.h"
#include "tests/operations/SimulatedLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A clock whose waits move the simulated gateway's time with it.
class LineClock final : public Clock {
public:
    explicit LineClock(SimulatedLine& line) : line_(line) {}
    std::uint64_t nowMs() override { return line_.nowMs(); }
    // Nothing really sleeps: the pause is noted for the test to check and the simulated time moves
    // on by the same amount.
    void sleepMs(unsigned ms) override
    {
        sleeps.push_back(ms);
        line_.wait(ms);
    }
    // There is no timer to hand out, so this clock only suits routines that wait through sleepMs.
    std::unique_ptr<WindowTimer> makeTimer(unsigned, TimerMode, std::function<void()>) override { return nullptr; }
    std::vector<unsigned> sleeps;

private:
    // Held by reference, so the line must outlive the clock; the tests declare the line first.
    SimulatedLine& line_;
};

// Each pair is a device type and a short address, where nullopt leaves the gear without one. The
// fixed seed makes the simulated line repeat itself from run to run.
gateway::LineFile Gears(std::vector<std::pair<int, std::optional<int>>> gears, bool fastSearch = false)
{
    gateway::LineFile file;
    file.seed = 5;
    file.fastSearch = fastSearch;
    for (const auto& [type, address] : gears) {
        gateway::GearState g;
        g.deviceType = static_cast<std::uint8_t>(type);
        // This asks whether an address was given, not whether it is nonzero: 0 is a valid short
        // address.
        if (address)
            g.shortAddress = static_cast<std::uint8_t>(*address);
        file.gears.push_back(g);
    }
    return file;
}

TEST(LocalizeSteps, SwitchSendsTheFramesOfANodeAndOfAGroup)
{
    struct Case {
        // The flag in the target picks a node (true) or a group (false). Node 3 gives address byte
        // 2 x 3 = 06 for a level and 07 for a command; group 1 gives 0x80 + 2 = 82. A group goes
        // off by level 0, not by the OFF command.
        localize::Target target;
        bool on;
        const char* frame;
    };
    const Case cases[] = {
        {{true, 3}, true, "AA 06 FE"},    // DIRECT ARC POWER 254 to short address 3
        {{true, 3}, false, "AA 07 00"},   // OFF to short address 3
        {{false, 1}, true, "AA 82 FE"},   // group 1 to 254
        {{false, 1}, false, "AA 82 00"},  // group 1 to level 0
    };
    for (const Case& c : cases) {
        // A new line for each case keeps the list of frames down to the one under test.
        SimulatedLine line(Gears({{6, 3}}));
        SimulatedPort port(line);
        localize::Switch(port, c.target, c.on);
        EXPECT_EQ(line.frames, std::vector<std::string>{c.frame});
    }
}

TEST(LocalizeSteps, BlinkGoesOffThenOnAtTheBlinkPaceAndEndsLit)
{
    SimulatedLine line(Gears({{6, 3}}));
    SimulatedPort port(line);
    LineClock clock(line);
    // The result counts the switches made. An even number ends on "on", because the first switch
    // is off.
    EXPECT_EQ(localize::Blink(port, clock, {true, 3}, 4), 4u);
    EXPECT_EQ(line.frames, (std::vector<std::string>{"AA 07 00", "AA 06 FE", "AA 07 00", "AA 06 FE"}));
    // Four switches have three pauses between them; there is none after the last.
    EXPECT_EQ(clock.sleeps, (std::vector<unsigned>{2000, 2000, 2000}));
    EXPECT_EQ(line.query(3, dali::QueryActualLevel), 254);
}

TEST(LocalizeSteps, BlinkStopsWhenTheLinkIsLost)
{
    SimulatedLine line(Gears({{6, 3}}));
    SimulatedPort port(line);
    LineClock clock(line);
    // The link is lost before the first step, so Blink has to check it before it sends anything.
    port.lost = true;
    EXPECT_EQ(localize::Blink(port, clock, {true, 3}, 4), 0u);
    EXPECT_TRUE(line.frames.empty());
}

TEST(EmergencyTestCommand, EnablesDeviceType1AndSendsTheCommandTwiceSoTheGearStartsItsTest)
{
    SimulatedLine line(Gears({{1, 5}}));
    SimulatedPort port(line);
    // ENABLE DEVICE TYPE holds only for the next command, so it is sent again before each
    // emergency query.
    port.enableDeviceType(dali::emergency::DeviceType);
    const std::optional<std::uint8_t> before = port.query(5, dali::emergency::QueryEmergencyMode);
    // Drops the frames of the first query, so that the comparison below sees only what TestCommand
    // sends.
    line.frames.clear();
    emergency::TestCommand(port, 5, dali::emergency::StartFunctionTest);
    // TestCommand sends its own ENABLE DEVICE TYPE 1; callers need not do it. 0B is the command
    // address of gear 5, 2 x 5 + 1.
    EXPECT_EQ(line.frames, (std::vector<std::string>{"AA C1 01", "AB 0B E3"}));
    port.enableDeviceType(dali::emergency::DeviceType);
    const std::optional<std::uint8_t> after = port.query(5, dali::emergency::QueryEmergencyMode);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*before & 0x10, 0) << "no function test in progress before";
    EXPECT_NE(*after & 0x10, 0) << "the function test is in progress";
    EXPECT_STREQ(emergency::TestCommandWords(dali::emergency::StartFunctionTest), "function test started");
}

// Which node a command was for: its short address, or, for a special
// command that prepares the frame after it, that frame's node; a group
// frame is no node's. Only an exchanged command can be not completed.
TEST(NodeFrames, EachCommandCountsForItsNodeAndASpecialOneForTheNextFramesNode)
{
    // One object sees the whole sequence, because a special command stays pending until a later
    // frame names its node. The order of the calls below is part of the test.
    NodeFrames frames;
    const commissioning::Reply done{0xFF, 0xE5, true};
    const commissioning::Reply notDone{0xC1, 0x01, true};
    // The third field tells whether the exchange took place. This reply has it false, so its
    // command is counted but not as not completed.
    const commissioning::Reply refused{0x06, 0xFE, false};
    EXPECT_EQ(frames.command({0xAA, 0xC1, 0x01}, notDone), std::nullopt) << "ENABLE DEVICE TYPE 1";
    // The address byte 0B halves to 5, and the pending ENABLE DEVICE TYPE is now counted for A5 as
    // well.
    EXPECT_EQ(frames.command({0xAB, 0x0B, 0xE5}, done), 5u) << "STOP TEST to A5";
    EXPECT_EQ(frames.command({0xAA, 0xA3, 0x10}, done), std::nullopt) << "DTR";
    // The query settles whose DTR it was but is no command itself: A3's two commands are that DTR
    // and the refused level.
    EXPECT_EQ(frames.query(3), 3u) << "a query to A3 after the DTR";
    EXPECT_EQ(frames.command({0xAB, 0x83, 0x65}, notDone), std::nullopt) << "to group 1";
    EXPECT_EQ(frames.command({0xAA, 0x06, 0xFE}, refused), 3u) << "a level to A3, refused";
    EXPECT_EQ(frames.command({0xAA, 0xA3, 0x00}, notDone), std::nullopt) << "a DTR nothing followed";

    ASSERT_EQ(frames.nodes().size(), 2u);
    const NodeFrames::Tally& a5 = frames.nodes().at(5);
    EXPECT_EQ(a5.commands, 2u);
    EXPECT_EQ(a5.notCompleted, 1u);
    ASSERT_TRUE(a5.firstNotCompleted);
    // The failure kept for A5 is that of the preparing frame, as STOP TEST itself was completed.
    EXPECT_EQ(FrameText(*a5.firstNotCompleted), "AA C1 01");
    const NodeFrames::Tally& a3 = frames.nodes().at(3);
    EXPECT_EQ(a3.commands, 2u);
    EXPECT_EQ(a3.notCompleted, 0u);
    EXPECT_EQ(frames.unclaimed().commands, 1u);
    EXPECT_EQ(frames.unclaimed().notCompleted, 1u);
}

TEST(ReportReadGears, ReadsEveryNodeOfTheRecordAndOnlyEmergencyGearsAsSuch)
{
    SimulatedLine line(Gears({{6, 3}, {1, 5}}));
    SimulatedPort port(line);
    record::ProjectRecord rec;
    rec.clear();
    commissioning::EnterFoundNode(rec, 3, 6);
    commissioning::EnterFoundNode(rec, 5, 1);
    commissioning::EnterFoundNode(rec, 9, 6);  // in the project, not on the line
    const auto answers = report::ReadGears(rec, port);
    ASSERT_EQ(answers.size(), 3u);
    // Progress is told before each node as nodes done and nodes in all, so the last entry is {2,
    // 3} and not {3, 3}.
    EXPECT_EQ(port.told, (std::vector<std::pair<unsigned, unsigned>>{{0, 3}, {1, 3}, {2, 3}}));
    EXPECT_TRUE(answers.at(3).status);
    EXPECT_FALSE(answers.at(3).emergency);
    ASSERT_TRUE(answers.at(5).emergency);
    EXPECT_TRUE((*answers.at(5).emergency)[0]) << "the battery charge answered";
    // The silent node still has an entry, only without a status; at(9) would throw if it were left
    // out.
    EXPECT_FALSE(answers.at(9).status) << "a silent gear reads unknown";
}

TEST(ReportReadGears, AStopEndsTheReading)
{
    SimulatedLine line(Gears({{6, 3}, {1, 5}}));
    SimulatedPort port(line);
    record::ProjectRecord rec;
    rec.clear();
    commissioning::EnterFoundNode(rec, 3, 6);
    // With the link lost from the start, node 3 gets no entry at all, unlike a node that was asked
    // and stayed silent.
    port.lost = true;
    EXPECT_TRUE(report::ReadGears(rec, port).empty());
}

// The searches' view of the simulated line, with a link the test can lose.
class LosableLine final : public LinePort {
public:
    explicit LosableLine(SimulatedLine& line) : line_(line) {}
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t) override
    {
        // A lost link gives the default reply and does not touch the simulated line, so no frame
        // is recorded there.
        return lost ? commissioning::Reply{} : line_.send(c, d1, d2);
    }
    // A lost link also counts as a cancel, so a routine that asks only one of the two questions
    // stops as well.
    bool cancelled() override { return lost; }
    bool linkLost() override { return lost; }
    void log(const std::string& text) override { line_.log(text); }
    std::uint64_t nowMs() override { return line_.nowMs(); }
    bool lost = false;

private:
    SimulatedLine& line_;
};

TEST(GatewaySearchWait, EndsWhenTheGatewaySaysItsSearchEndedAndTellsHowLongItTook)
{
    SimulatedLine sim(Gears({{6, std::nullopt}, {1, std::nullopt}}, true));
    LosableLine line(sim);
    LineClock clock(sim);
    // The wait makes sense only on a gateway with its own search, which the true passed to Gears
    // switches on.
    ASSERT_TRUE(commissioning::FastSearchOffered(line));
    unsigned polls = 0;
    const std::uint64_t start = clock.nowMs();
    const commissioning::GatewaySearch search =
        commissioning::WaitForGatewaySearch(line, clock, 76, 15 * 60 * 1000, [&](unsigned, unsigned) { ++polls; });
    EXPECT_EQ(search.end, commissioning::GatewaySearch::End::Ended);
    EXPECT_TRUE(search.readBack());
    ASSERT_TRUE(search.tookMs);
    EXPECT_GT(polls, 0u);
    // A poll a second; the end is seen at the last poll, before its pause.
    EXPECT_EQ(clock.sleeps, std::vector<unsigned>(polls, 1000));
    // With 5 polls, 4 full pauses lie before the one that saw the end, so the search took at least
    // 4000 ms. The subtraction relies on the check above that there was a poll.
    EXPECT_GE(*search.tookMs, (polls - 1) * 1000ull);
    // The pause after the last poll belongs to the wait and not to the search, so its 1000 ms come
    // off the upper limit.
    EXPECT_LE(*search.tookMs, clock.nowMs() - start - 1000);
}

TEST(GatewaySearchWait, ALostLinkStopsTheWaitAndNothingIsReadBack)
{
    SimulatedLine sim(Gears({{6, std::nullopt}}, true));
    LosableLine line(sim);
    LineClock clock(sim);
    // Lost before the wait begins, so it must end as Stopped without waiting for the search to
    // end.
    line.lost = true;
    const commissioning::GatewaySearch search = commissioning::WaitForGatewaySearch(line, clock, 76, 900000, {});
    EXPECT_EQ(search.end, commissioning::GatewaySearch::End::Stopped);
    EXPECT_FALSE(search.readBack());
}

TEST(FirstFreePosition, IsFreeBothBeforeTheRunAndNow)
{
    record::ProjectRecord rec;
    rec.clear();
    commissioning::EnterFoundNode(rec, 0, 6);
    // Taken before node 1 is entered, so position 1 is free in the previous project and taken only
    // in the record. The answer 2 needs both to be looked at.
    const commissioning::PreviousProject previous = commissioning::TakePrevious(rec);  // 0 taken before
    commissioning::EnterFoundNode(rec, 1, 6);                                          // 1 taken by the run
    EXPECT_EQ(commissioning::FirstFreePosition(previous, rec), 2u);
    // Fills the record up to the last node slot; with none left the result is NoPosition and not
    // an index past the end.
    for (unsigned n = 2; n < record::NodeSlots; ++n)
        commissioning::EnterFoundNode(rec, n, 6);
    EXPECT_EQ(commissioning::FirstFreePosition(previous, rec), commissioning::NoPosition);
}

TEST(CancelLapse, APendingCancelLapsesOnTheFourthTickAndTheCountStartsAgain)
{
    // The caller owns the count and CancelLapses changes it. Nothing resets it between the calls,
    // so the second lapse, on call 8, shows that the function starts again by itself.
    int ticks = 0;
    std::vector<bool> lapsed;
    for (int i = 0; i < 8; ++i)
        lapsed.push_back(CancelLapses(ticks));
    EXPECT_EQ(lapsed, (std::vector<bool>{false, false, false, true, false, false, false, true}));
}

}  // namespace
