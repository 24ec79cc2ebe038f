// The node editor's address change against the simulated line: the line is
// asked before anything moves.
#include "tests/operations/SimulatedLine.h"

#include "operations/commissioning/Comparison.h"
#include "operations/device/AddressChange.h"

#include <gtest/gtest.h>

namespace {

using namespace record;
using node_address::Outcome;

// Builds the one kind of gear these cases need: device type 6, the same type the test enters in
// the project, so that address is the only thing that can differ between line and project.
gateway::GearState GearAt(std::uint8_t a)
{
    gateway::GearState g;
    g.deviceType = 6;
    g.shortAddress = a;
    return g;
}

// Node 5 in the project, with a scene level of its own, moved to 12.
TEST(AddressChange, TheNewAddressMustBeFreeInTheProjectAndOnTheLine)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> gears;      // short addresses on the line
        std::vector<std::uint8_t> inProject;  // node slots besides 5
        bool cancelPending;
        Outcome outcome;
        // For the free case the frames read: QUERY CONTROL GEAR to 12 (12 * 2 + 1 = 0x19), which
        // nobody answers; 0x19 into the data transfer register; STORE DTR AS SHORT ADDRESS to 5
        // (0x0B), sent twice; then the query again, now answered from 12.
        std::vector<std::string> frames;
    } const cases[] = {
        {"free in both", {5}, {}, false, Outcome::Changed, {"AA 19 91", "AA A3 19", "AB 0B 80", "AA 19 91"}},
        {"a gear at 12 that the project does not know", {5, 12}, {}, false, Outcome::InUse, {"AA 19 91"}},
        {"a node at 12 in the project", {5}, {12}, false, Outcome::InUse, {}},
        {"a cancel pending: the line was not asked", {5}, {}, true, Outcome::Cancelled, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gateway::LineFile file;
        for (std::uint8_t a : c.gears)
            file.gears.push_back(GearAt(a));
        SimulatedLine line(file);
        line.cancelPending = c.cancelPending;
        ProjectRecord rec;
        for (std::uint8_t a : c.inProject)
            commissioning::EnterFoundNode(rec, a, 6);
        commissioning::EnterFoundNode(rec, 5, 6);
        // A value only this node carries, so the check at slot 12 proves the slot's data moved and
        // not just its address.
        rec.view(5).sceneLevel(1) = 99;
        const ProjectRecord before = rec;

        SimulatedPort port(line);
        EXPECT_EQ(node_address::ChangeAddress(rec, 5, 5, 12, port), c.outcome);

        // An empty list proves the project's own slots are checked before the line is asked
        // anything.
        EXPECT_EQ(line.frames, c.frames);
        const gateway::LineFile after = line.Snapshot();
        if (c.outcome == Outcome::Changed) {
            // Index 0 is the gear under change, since each case lists 5 first.
            EXPECT_EQ(after.gears[0].shortAddress, 12);
            EXPECT_TRUE(rec.isFree(5));
            EXPECT_EQ(rec.view(12).address(), 12);
            EXPECT_EQ(rec.view(12).sceneLevel(1), 99) << "the node's data moved with it";
            EXPECT_EQ(line.logged, std::vector<std::string>{"Node 5 - address changed to 12"});
        } else {
            EXPECT_EQ(after.gears[0].shortAddress, 5) << "the gear stays where it was";
            EXPECT_EQ(rec.bytes(), before.bytes());
            EXPECT_TRUE(line.logged.empty());
        }
    }
}

}  // namespace
