// The gateway's own search on long lines, at the pace a commissioning tool
// polls it: one poll exchange, then a second of waiting, 76 polls at most.
// A search that outlasts them is still running when the tool goes on to read
// the line back. Every gear must end on its own short address, shared random
// addresses included, on lines that lose answers too.
#include "gateway/FastSearch.h"
#include "gateway/Gateway.h"
#include "tests/gateway/LineDriver.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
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

// The configurator's pace: it polls, waits 1000 ms, and gives up after 76 polls.
constexpr int ToolPolls = 76;
constexpr std::uint64_t ToolPollPauseMs = 1000;

constexpr Block FastSearchPoll = {0x00, 0xFF, 0xFF, 0xFE, 0xAD, 0x12, 0x34, 0x00};

bool ended(const Block& b) { return b[5] == 0x56 && b[6] == 0x34; }

// `count` gears, a third of them with stale short addresses, random
// addresses drawn from the seed unless the case plants some.
LineFile gears(int count, std::uint32_t seed, const std::vector<std::pair<int, std::uint32_t>>& planted)
{
    LineFile file;
    file.fastSearch = true;
    file.seed = seed;
    for (int i = 0; i < count; ++i) {
        GearState g = gearAt(i % 3 == 0 ? std::optional<std::uint8_t>(i % 7) : std::nullopt, i % 2 ? 6 : 0);
        g.randomAddress.reset();
        file.gears.push_back(g);
    }
    for (const auto& [gear, random] : planted)
        file.gears[gear].randomAddress = random;
    return file;
}

std::vector<std::pair<int, std::uint32_t>> narrowBand(int count)
{
    std::vector<std::pair<int, std::uint32_t>> band;
    for (int i = 0; i < count; ++i)
        band.emplace_back(i, 0x400000 + 97u * static_cast<std::uint32_t>(i));
    return band;
}

struct Case {
    const char* name;
    int gears;
    std::uint32_t seed;
    std::vector<std::pair<int, std::uint32_t>> planted;
};

// Searches the line at the tool's pace; the poll that saw the end, or 0.
int searchAtTheToolsPace(const Case& c, int maxPolls)
{
    ManualClock clock;
    DaliLine line(gears(c.gears, c.seed, c.planted), 0);
    Gateway gateway(line, Timing{}, clock);
    int polls = 0;
    for (int poll = 1; poll <= maxPolls && !polls; ++poll) {
        Block b = FastSearchPoll;
        EXPECT_TRUE(gateway.writeMemory(0xF123, b.data(), b.size()));
        EXPECT_TRUE(gateway.readMemory(0xF123, b.data(), b.size()));
        if (ended(b))
            polls = poll;
        clock.advance(ToolPollPauseMs);
    }
    std::set<std::uint8_t> addresses;
    for (std::size_t i = 0; i < line.gearCount(); ++i) {
        EXPECT_TRUE(line.gear(i).shortAddress()) << "gear " << i;
        if (line.gear(i).shortAddress())
            addresses.insert(*line.gear(i).shortAddress());
        EXPECT_FALSE(line.gear(i).initialising()) << "gear " << i;
    }
    EXPECT_EQ(addresses.size(), line.gearCount()) << "two gears on one short address";
    return polls;
}

// Each gear costs the bus about 20 queries (COMPARE, QUERY SHORT ADDRESS) and
// as many SEARCHADDR frames, 1.3 s at the default figures: 56 gears, with
// gears on shared random addresses (found, separated by RANDOMISE, searched
// again), end within the tool's polls with a few seconds to spare.
TEST(FastSearchPace, LinesOfUpTo56GearsEndWithinTheToolsPolls)
{
    const Case cases[] = {
        {"drawn addresses, seed 1", 56, 1, {}},
        {"drawn addresses, seed 2", 56, 2, {}},
        {"one pair sharing an address", 56, 4, {{10, 0x5A5A5A}, {50, 0x5A5A5A}}},
        {"two pairs and the ends of the range",
         56,
         5,
         {{0, 0x000000}, {1, 0xFFFFFF}, {20, 0x123456}, {21, 0x123456}, {40, 0xFFFFFF}, {41, 0x000000}}},
        {"three gears sharing one address", 56, 6, {{7, 0x800000}, {8, 0x800000}, {9, 0x800000}}},
        {"every gear in one narrow band", 56, 7, narrowBand(56)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(searchAtTheToolsPace(c, ToolPolls), 0) << "the gateway is still busy after the tool's last poll";
    }
}

// A full line of 64 gears ends by the tool's last poll, just: every gear
// addressed. Gears that share a random address cost a search over again, and
// that line ends a few polls later. (The tool's read-back still finds them
// all: DetectScan.)
TEST(FastSearchPace, SixtyFourGearsEndByTheToolsLastPollOrAFewPollsLaterWithSharedAddresses)
{
    struct Limited {
        Case line;
        int polls;
    };
    const Limited cases[] = {
        {{"drawn addresses, seed 1", 64, 1, {}}, ToolPolls},
        {{"drawn addresses, seed 2", 64, 2, {}}, ToolPolls},
        {{"drawn addresses, seed 3", 64, 3, {}}, ToolPolls},
        {{"one pair sharing an address", 64, 4, {{10, 0x5A5A5A}, {50, 0x5A5A5A}}}, ToolPolls + 6},
        {{"two pairs and the ends of the range",
          64,
          5,
          {{0, 0x000000}, {1, 0xFFFFFF}, {20, 0x123456}, {21, 0x123456}, {40, 0xFFFFFF}, {41, 0x000000}}},
         ToolPolls + 6},
        {{"three gears sharing one address", 64, 6, {{7, 0x800000}, {8, 0x800000}, {9, 0x800000}}}, ToolPolls + 6},
        {{"every gear in one narrow band", 64, 7, narrowBand(64)}, ToolPolls + 6},
    };
    for (const Limited& c : cases) {
        SCOPED_TRACE(c.line.name);
        const int polls = searchAtTheToolsPace(c.line, 2 * ToolPolls);
        EXPECT_GT(polls, 0);
        EXPECT_LE(polls, c.polls);
    }
}

// The least bus time any search of 64 gears can take, in ms. Their random
// addresses, 64 of 2^24, hold log2 C(2^24, 64) bits (about 19.4 a gear), and
// a COMPARE answers one bit after a SEARCHADDR frame at the least; each gear
// is then programmed, confirmed and withdrawn; the line reset comes first
// and a TERMINATE last.
double InformationBoundMs(const Timing& t, int gears)
{
    const double n = 1 << 24;
    const double bits = (std::lgamma(n + 1) - std::lgamma(gears + 1.0) - std::lgamma(n - gears + 1)) / std::log(2.0);
    const double reset = t.commandFrameMs + t.twiceFrameMs + t.commandFrameMs + t.twiceFrameMs + 32.0 * t.twiceFrameMs;
    const double perGear = t.commandFrameMs + t.queryFrameMs + t.commandFrameMs;
    return reset + bits * (t.queryFrameMs + t.commandFrameMs) + gears * perGear + t.commandFrameMs;
}

// 64 gears, random addresses drawn from fixed seeds, none shared: every gear
// is addressed within 3 % of the least bus time a search by COMPARE can take
// (84.2 s at the default figures), so a full line ends within about 86.7 s.
TEST(FastSearchPace, SixtyFourGearsCostLittleMoreThanTheInformationBound)
{
    const double boundMs = InformationBoundMs(Timing{}, 64);
    EXPECT_NEAR(boundMs, 84'200, 100);
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        DaliLine line(gears(64, seed, {}), 0);
        const gateway::FastSearchResult result = gateway::runFastSearch(line, Timing{}, 0);
        EXPECT_EQ(result.addressed, 64u);
        std::set<std::uint8_t> addresses;
        for (std::size_t i = 0; i < line.gearCount(); ++i)
            if (line.gear(i).shortAddress())
                addresses.insert(*line.gear(i).shortAddress());
        EXPECT_EQ(addresses.size(), 64u);
        EXPECT_LE(static_cast<double>(result.endMs), boundMs * 1.03) << result.endMs << " ms";
    }
}

// Two gears on one random address answer QUERY SHORT ADDRESS together, which
// reads as no answer, unless the line loses one of the two answers: then the
// pair looks like one gear. Found first, before the line has shown that it
// loses answers, the pair must still end on two short addresses.
TEST(FastSearchPace, APairFoundFirstOnALineThatLosesAnswersEndsOnTwoShortAddresses)
{
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        LineFile file = gears(64, seed, {{10, 0x000100}, {50, 0x000100}});
        file.faults.lostAnswerProbability = 0.1;
        DaliLine line(file, 0);
        const gateway::FastSearchResult result = gateway::runFastSearch(line, Timing{}, 0);
        EXPECT_EQ(result.addressed, 64u);
        ASSERT_TRUE(line.gear(10).shortAddress());
        ASSERT_TRUE(line.gear(50).shortAddress());
        EXPECT_NE(line.gear(10).shortAddress(), line.gear(50).shortAddress());
        EXPECT_LT(result.endMs, 15u * 60 * 1000) << "within the gears' initialisation period";
    }
}

}  // namespace
