// A failed gear replaced on the simulated line: the one new gear without a
// short address takes the node's address, groups and scenes, and its
// identity is kept; the refusals address nothing. And the gears the project
// knew put back at their addresses after a New Initialization.
#include "operations/commissioning/Comparison.h"
#include "operations/commissioning/KnownAddresses.h"
#include "operations/device/GearIdentity.h"
#include "operations/device/GearReplacement.h"
#include "tests/operations/SimulatedLine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace record;
using replacement::Outcome;

gateway::GearState Gear(std::optional<std::uint8_t> address, std::uint64_t serial, std::uint8_t type = 6)
{
    gateway::GearState g;
    g.deviceType = type;
    g.shortAddress = address;
    g.memoryBank0 = gateway::MemoryBank0{gateway::DefaultGtinBase + type, 1, 0, serial};
    return g;
}

GearIdentity IdentityOf(std::uint64_t serial, std::uint8_t type = 6)
{
    GearIdentity id;
    const std::uint64_t gtin = gateway::DefaultGtinBase + type;
    for (std::size_t i = 0; i < GtinBytes; ++i)
        id.gtin[i] = static_cast<std::uint8_t>(gtin >> (8 * (GtinBytes - 1 - i)));
    for (std::size_t i = 0; i < SerialBytes; ++i)
        id.serial[i] = static_cast<std::uint8_t>(serial >> (8 * (SerialBytes - 1 - i)));
    return id;
}

// Nodes 0, 1, 2 in the project; node 1 is in groups 2 and 5, at 100 in scene
// 3 and out of every other scene.
ProjectRecord Project()
{
    ProjectRecord rec;
    for (unsigned a : {0u, 1u, 2u})
        commissioning::EnterFoundNode(rec, a, 6);
    std::fill(rec.view(1).sceneLevels().begin(), rec.view(1).sceneLevels().end(), 255);
    rec.view(1).sceneLevel(3) = 100;
    rec.view(1).groupMember(2) = 1;
    rec.view(1).groupMember(5) = 1;
    return rec;
}

const gateway::GearState* GearWithSerial(const gateway::LineFile& file, std::uint64_t serial)
{
    for (const gateway::GearState& g : file.gears)
        if (g.memoryBank0 && g.memoryBank0->identificationNumber == serial)
            return &g;
    return nullptr;
}

TEST(GearReplacement, TheOneNewGearTakesTheNodesAddressGroupsAndScenes)
{
    gateway::LineFile file;
    file.seed = 3;
    file.gears = {Gear(0, 10), Gear(2, 12), Gear(std::nullopt, 99)};  // node 1's gear is gone
    SimulatedLine line(file);
    SimulatedPort port(line);
    const ProjectRecord rec = Project();
    ScriptBytes script{};
    KeepIdentity(script, 1, IdentityOf(11));  // the failed gear

    const replacement::Result r = replacement::Replace(rec, script, 1, port, line);

    EXPECT_EQ(r.outcome, Outcome::Replaced) << r.refusal;
    const gateway::LineFile after = line.Snapshot();
    const gateway::GearState* fitted = GearWithSerial(after, 99);
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->shortAddress, 1);
    EXPECT_EQ(fitted->groups, (1u << 2) | (1u << 5));
    EXPECT_EQ(fitted->scenes[3], 100);
    EXPECT_EQ(fitted->scenes[4], 255);
    EXPECT_EQ(KnownIdentity(script, 1), IdentityOf(99)) << "the project knows the new gear at the address";
    EXPECT_EQ(rec.bytes(), Project().bytes()) << "the node's record stays the failed gear's design";
    std::vector<std::string> names;
    for (const replacement::Step& s : r.steps)
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"answers", "search", "address", "groups_scenes", "parameters",
                                               "read_back", "identity", "replaced"}));
    EXPECT_NE(std::find(line.logged.begin(), line.logged.end(), "Node 1 - GTIN 4099990000006, serial number 99"),
              line.logged.end());
}

TEST(GearReplacement, RefusesWithoutAddressingAnything)
{
    struct Case {
        const char* name;
        std::vector<gateway::GearState> gears;
        Outcome outcome;
        std::string refusal;
    } const cases[] = {
        {"the node's gear answers",
         {Gear(0, 10), Gear(1, 11), Gear(std::nullopt, 99)},
         Outcome::NodeAnswers,
         "Node 1 answers: it has not failed"},
        {"no new gear",
         {Gear(0, 10), Gear(2, 12)},
         Outcome::NoNewGear,
         "No gear without a short address answers: fit and power the new gear"},
        {"two new gears",
         {Gear(0, 10), Gear(std::nullopt, 98), Gear(std::nullopt, 99)},
         Outcome::SeveralNewGears,
         "2 gears without a short address answer: nothing was addressed (fit one new gear at a time, or add them "
         "with System Extension)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gateway::LineFile file;
        file.seed = 4;
        file.gears = c.gears;
        SimulatedLine line(file);
        SimulatedPort port(line);
        ScriptBytes script{};
        const replacement::Result r = replacement::Replace(Project(), script, 1, port, line);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.refusal, c.refusal);
        EXPECT_EQ(line.logged.back(), c.refusal);
        const gateway::LineFile after = line.Snapshot();
        for (std::size_t i = 0; i < after.gears.size(); ++i)
            EXPECT_EQ(after.gears[i].shortAddress, c.gears[i].shortAddress) << "gear " << i;
        EXPECT_FALSE(KnowsAnyGear(script));
    }
}

TEST(GearReplacement, ACancelStopsItWhereItIs)
{
    gateway::LineFile file;
    file.seed = 3;
    file.gears = {Gear(0, 10), Gear(std::nullopt, 99)};
    SimulatedLine line(file);
    line.cancelAfterFrames = 30;  // during the search
    SimulatedPort port(line);
    ScriptBytes script{};
    const replacement::Result r = replacement::Replace(Project(), script, 1, port, line);
    EXPECT_EQ(r.outcome, Outcome::Stopped);
    EXPECT_EQ(line.logged.back(), "Cancelled");
    const gateway::LineFile after = line.Snapshot();
    EXPECT_FALSE(GearWithSerial(after, 99)->shortAddress);
    EXPECT_FALSE(KnowsAnyGear(script));
}

// ---- known gears after a New Initialization -------------------------------------------

// The project knew serial 10+a at a for a = 0..3; the search put them
// elsewhere, and a new gear (serial 99) and a gear without bank 0 beside them.
TEST(KnownAddresses, KnownGearsGoBackNewOnesTakeAFreeAddress)
{
    ProjectRecord before;
    ScriptBytes script{};
    for (unsigned a = 0; a < 4; ++a) {
        commissioning::EnterFoundNode(before, a, 6);
        KeepIdentity(script, a, IdentityOf(10 + a));
    }
    const commissioning::PreviousProject previous = commissioning::TakePrevious(before);
    using known_addresses::Found;
    // Now: 0 = new, 1 = serial 13, 2 = serial 10, 3 = serial 11, 4 = serial 12, 5 = no bank 0.
    const std::vector<Found> found = {{0, IdentityOf(99)}, {1, IdentityOf(13)}, {2, IdentityOf(10)},
                                      {3, IdentityOf(11)}, {4, IdentityOf(12)}, {5, std::nullopt}};
    const known_addresses::Plan plan = known_addresses::PlanReturns(previous, script, found);

    EXPECT_EQ(plan.knownElsewhere, 4u);
    EXPECT_EQ(plan.withoutIdentity, std::vector<unsigned>{5});
    // Apply the moves to a map of who is where, one at a time, each to an
    // address nobody holds.
    std::map<unsigned, std::string> at = {{0, "new"}, {1, "13"}, {2, "10"}, {3, "11"}, {4, "12"}, {5, "none"}};
    for (const known_addresses::Move& m : plan.moves) {
        ASSERT_FALSE(at.contains(m.to)) << m.from << " -> " << m.to;
        at[m.to] = at[m.from];
        at.erase(m.from);
    }
    EXPECT_EQ(at,
              (std::map<unsigned, std::string>{{0, "10"}, {1, "11"}, {2, "12"}, {3, "13"}, {4, "new"}, {5, "none"}}));
    EXPECT_EQ(known_addresses::PutBackQuestion(plan.knownElsewhere),
              "4 gears known by their serial numbers were found at other addresses: put them back where they were?");
}

// Two known gears that swapped: the swap goes through a free address, on
// the line and in the record.
TEST(KnownAddresses, ASwapGoesThroughAFreeAddressOnTheLine)
{
    gateway::LineFile file;
    file.seed = 3;
    file.gears = {Gear(0, 11, 6), Gear(1, 10, 1)};  // serial 10 (emergency) was at 0
    SimulatedLine line(file);
    SimulatedPort port(line);
    ProjectRecord before;
    ScriptBytes script{};
    commissioning::EnterFoundNode(before, 0, 1);
    commissioning::EnterFoundNode(before, 1, 6);
    KeepIdentity(script, 0, IdentityOf(10, 1));
    KeepIdentity(script, 1, IdentityOf(11, 6));
    const commissioning::PreviousProject previous = commissioning::TakePrevious(before);
    ProjectRecord run;  // what the search found
    commissioning::EnterFoundNode(run, 0, 6);
    commissioning::EnterFoundNode(run, 1, 1);

    const std::vector<known_addresses::Found> found = known_addresses::ReadFound(run, port);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].identity, IdentityOf(11, 6));
    const known_addresses::Plan plan = known_addresses::PlanReturns(previous, script, found);
    ASSERT_EQ(plan.moves.size(), 3u);
    EXPECT_EQ(known_addresses::PutBack(run, plan, port), 3u);

    const gateway::LineFile after = line.Snapshot();
    EXPECT_EQ(GearWithSerial(after, 10)->shortAddress, 0);
    EXPECT_EQ(GearWithSerial(after, 11)->shortAddress, 1);
    EXPECT_EQ(run.view(0).deviceType(), 1) << "the node moved with its gear";
    EXPECT_EQ(run.view(1).deviceType(), 6);
    EXPECT_EQ(run.countNodes(), 2u);
    known_addresses::KeepFound(script, known_addresses::Moved(found, plan.moves, 3));
    EXPECT_EQ(KnownIdentity(script, 0), IdentityOf(10, 1));
    EXPECT_EQ(KnownIdentity(script, 1), IdentityOf(11, 6));
}

// The table lies between the script's free bytes and the report's fields;
// a block without its mark knows no gear, and a gear is known at one
// address only.
TEST(GearIdentities, KeptInTheScriptBlockAtOneAddressEach)
{
    ScriptBytes script{};
    EXPECT_FALSE(KnownIdentity(script, 3));
    EXPECT_TRUE(KeepIdentity(script, 3, IdentityOf(7)));
    EXPECT_FALSE(KeepIdentity(script, 3, IdentityOf(7))) << "the same again changes nothing";
    EXPECT_EQ(KnownIdentity(script, 3), IdentityOf(7));
    EXPECT_TRUE(std::all_of(script.begin(), script.begin() + IdentitiesOffset, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(script.begin() + IdentitiesEnd, script.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(KeepIdentity(script, 9, IdentityOf(7)));
    EXPECT_FALSE(KnownIdentity(script, 3)) << "moved to 9";
    EXPECT_EQ(IdentityText(IdentityOf(7)), "GTIN 4099990000006, serial number 7");
    ScriptBytes foreign{};
    foreign[IdentitiesOffset + IdentitiesMarkBytes] = 1;  // an entry without the mark
    EXPECT_FALSE(KnowsAnyGear(foreign));
}

}  // namespace
