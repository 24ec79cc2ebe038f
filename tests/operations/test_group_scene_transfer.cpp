// Groups and scenes between the record and the gears, against the
// simulated line through the gateway's block.
#include "operations/device/GroupSceneTransfer.h"

#include "gateway/Clock.h"
#include "gateway/DaliLine.h"
#include "gateway/Gateway.h"
#include "gateway/LineFile.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace record;

// A line of gears as the routines' port, one exchange a frame.
class Line final : public LinePort {
public:
    // The file is used twice, first for the line's gears and then for the gateway's timing, so it
    // must not be moved into line_.
    explicit Line(gateway::LineFile file) : line_(file, clock_.nowMs()), gateway_(line_, file.timing, clock_) {}
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t) override
    {
        // The gateway overwrites the block in place: bytes 5 and 6 carry d1 and d2 on the way in
        // and the first two fields of the reply on the way out. The third field keeps its default.
        const Block b = Exchange(c, d1, d2);
        return {b[5], b[6]};
    }
    // The cancel takes effect between frames: with cancelAfter at 58, the 58th frame still goes
    // out and the next time a routine asks it is told to stop. Left empty, nothing is ever
    // cancelled.
    bool cancelled() override { return cancelAfter && frames.size() >= *cancelAfter; }
    bool linkLost() override { return false; }
    void log(const std::string& text) override { logged.push_back(text); }
    std::uint64_t nowMs() override { return clock_.nowMs(); }
    gateway::LineFile Snapshot() const { return line_.snapshot(); }

    // Each entry is one call of send, so an index into this list is also the position of the frame
    // in the sequence.
    std::vector<std::string> frames;
    std::vector<std::string> logged;
    std::optional<std::size_t> cancelAfter;

private:
    using Block = std::array<std::uint8_t, 8>;
    Block Exchange(std::uint8_t c, std::uint8_t d1, std::uint8_t d2)
    {
        char text[16];
        // Three bytes in hex with two spaces take 8 characters and the terminator, which fits the
        // 16.
        std::snprintf(text, sizeof text, "%02X %02X %02X", c, d1, d2);
        frames.push_back(text);
        Block b = {0, 255, 0xFF, 0xFE, c, d1, d2, 0};
        // The write hands the frame to the gateway and the read at the same address fetches the
        // outcome, so the two cannot change places.
        gateway_.writeMemory(0xF123, b.data(), 8);
        gateway_.readMemory(0xF123, b.data(), 8);
        return b;
    }
    // Members are built in the order declared here: line_ needs the clock's time and gateway_
    // needs both, so the clock stays first.
    gateway::ManualClock clock_;
    gateway::DaliLine line_;
    gateway::Gateway gateway_;
};

gateway::GearState GearAt(std::uint8_t a)
{
    gateway::GearState g;
    g.deviceType = 6;
    g.shortAddress = a;
    return g;
}

// Each node's slot index equals its short address, which lets the tests use one number for the
// gear and for its view in the record.
ProjectRecord NodesAt(std::initializer_list<unsigned> addresses)
{
    ProjectRecord rec;
    for (unsigned a : addresses) {
        rec.view(a).address() = static_cast<std::uint8_t>(a);
        rec.view(a).kind() = KindNode;
    }
    return rec;
}

TEST(GroupSceneTransfer, AWholeRecallEntersTheGroupsOfTheGears)
{
    gateway::LineFile file;
    gateway::GearState g = GearAt(2);
    g.groups = (1u << 0) | (1u << 3) | (1u << 9);  // answers 0x09 and 0x02
    file.gears.push_back(g);
    Line line(file);
    ProjectRecord rec = NodesAt({2});
    rec.ensureGroup(3);  // known before: not marked changed

    groups_scenes::RecallAll(rec, groups_scenes::Tables::Groups, line);

    // Group 9 is bit 1 of the second answer, so finding it here shows that the upper half is
    // shifted by 8 groups.
    for (std::size_t grp : {0u, 3u, 9u}) {
        EXPECT_EQ(rec.view(2).groupMember(grp), 1) << grp;
        EXPECT_EQ(rec.view(FirstGroupSlot + grp).address(), grp);
        EXPECT_EQ(rec.view(FirstGroupSlot + grp).kind(), KindGroup);
    }
    EXPECT_EQ(rec.view(FirstGroupSlot + 0).changed(), 1);
    EXPECT_EQ(rec.view(FirstGroupSlot + 3).changed(), 0);
    EXPECT_EQ(rec.view(FirstGroupSlot + 9).changed(), 1);
    // No gear is in group 1, so the recall must not create a slot for it.
    EXPECT_TRUE(rec.isFree(FirstGroupSlot + 1));
    EXPECT_EQ(line.logged, (std::vector<std::string>{"Node 2 - Recall Groups", "Recall Groups process is complete"}));
}

// A query the gear leaves unanswered keeps the project's entries it would
// have read, and only those; the log names them; the reading goes on.
TEST(GroupSceneTransfer, AnUnansweredQueryKeepsTheProjectsEntriesItWouldHaveRead)
{
    struct Case {
        const char* name;
        std::uint8_t ignored;  // the query the gear does not answer
        groups_scenes::Tables tables;
        const char* logged;
        // The range is half open and counts bytes of the slot: scene 3 keeps one byte, an
        // unanswered group query keeps eight.
        std::size_t keptFrom, keptTo;  // slot fields whose project values stay
    } const cases[] = {
        {"scene 3", 0xB3, groups_scenes::Tables::Scenes, "Node 4 - Failed to retrive scene 3", field::SceneLevel + 3,
         field::SceneLevel + 4},
        {"groups 0-7", 0xC0, groups_scenes::Tables::Groups, "Node 4 - Failed to retrive groups 0-7", field::GroupMember,
         field::GroupMember + 8},
        {"groups 8-15", 0xC1, groups_scenes::Tables::Groups, "Node 4 - Failed to retrive groups 8-15",
         field::GroupMember + 8, field::GroupMember + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gateway::LineFile file;
        gateway::GearState g = GearAt(4);
        // Levels 100 to 115 never equal the project's 40, so each byte tells which side it came
        // from.
        for (std::size_t s = 0; s < 16; ++s)
            g.scenes[s] = static_cast<std::uint8_t>(100 + s);
        g.groups = 0x0F0F;  // groups 0-3 and 8-11
        g.ignoredQueries = {c.ignored};
        file.gears.push_back(g);
        Line line(file);
        ProjectRecord rec = NodesAt({4});
        for (std::size_t s = 0; s < 16; ++s)
            rec.view(4).sceneLevel(s) = 40;  // the project's own levels
        // This pattern differs from the gear's 0x0F0F in both halves: group 0 is set only on the
        // gear, group 5 only in the project.
        for (std::size_t grp = 0; grp < 16; ++grp)
            rec.view(4).groupMember(grp) = grp % 2;  // the odd groups

        if (c.tables == groups_scenes::Tables::Scenes)
            groups_scenes::RecallScenes(rec, 4, line);
        else
            groups_scenes::RecallGroups(rec, 4, line);

        for (std::size_t s = 0; s < 16; ++s) {
            const std::size_t at = field::SceneLevel + s;
            // A recall of groups must leave all sixteen scene levels alone, so then every scene
            // counts as kept.
            const bool kept = c.tables == groups_scenes::Tables::Groups || (at >= c.keptFrom && at < c.keptTo);
            EXPECT_EQ(rec.view(4).bytes()[at], kept ? 40 : 100 + s) << "scene " << s;
        }
        for (std::size_t grp = 0; grp < 16; ++grp) {
            const std::size_t at = field::GroupMember + grp;
            const bool kept = c.tables == groups_scenes::Tables::Scenes || (at >= c.keptFrom && at < c.keptTo);
            // With groups 0-7 unanswered, group 0 stays at the project's 0 although the gear has
            // 1, while group 8 changes from 0 to the gear's 1.
            EXPECT_EQ(rec.view(4).bytes()[at], kept ? grp % 2 : (0x0F0F >> grp) & 1) << "group " << grp;
        }
        EXPECT_EQ(line.logged, std::vector<std::string>{c.logged});
    }
}

TEST(GroupSceneTransfer, SendingProgramsTheGearAndMaskTakesItOutOfTheScenes)
{
    gateway::LineFile file;
    gateway::GearState g = GearAt(1);
    // The gear starts in every group and with a level in every scene, so each removal and each
    // overwritten scene shows in its final state.
    g.groups = 0xFFFF;
    g.scenes.fill(50);
    file.gears.push_back(g);
    Line line(file);
    ProjectRecord rec = NodesAt({1});
    rec.view(1).groupMember(5) = 1;
    // 255 is DALI's MASK: stored as a scene level, it means that the gear does not take part in
    // that scene.
    for (std::size_t s = 0; s < 16; ++s)
        rec.view(1).sceneLevel(s) = 255;
    rec.view(1).sceneLevel(2) = 77;

    groups_scenes::SendGroupsAndScenes(rec, 1, line);

    const gateway::GearState after = line.Snapshot().gears[0];
    EXPECT_EQ(after.groups, 1u << 5);
    EXPECT_EQ(after.scenes[2], 77);
    EXPECT_EQ(after.scenes[0], 255);
    // The address byte is 2 x 1 + 1 = 03 for a command to short address 1. Each group costs one
    // frame, 0x70 or 0x60 plus its number, so group n is at index n.
    EXPECT_EQ(line.frames.at(0), "AB 03 70") << "REMOVE FROM GROUP 0, twice";
    EXPECT_EQ(line.frames.at(5), "AB 03 65") << "ADD TO GROUP 5";
    // Scenes follow the 16 group frames in pairs, DTR and then store, so scene s starts at index
    // 16 + 2 x s.
    EXPECT_EQ(line.frames.at(16), "AA A3 FF") << "DTR 255";
    EXPECT_EQ(line.frames.at(17), "AB 03 40") << "STORE THE DTR AS SCENE 0";
    EXPECT_EQ(line.frames.size(), 16u + 32);
    EXPECT_EQ(line.logged, (std::vector<std::string>{"Node 1 - Sending groups", "Node 1 - Sending scenes"}));
}

TEST(GroupSceneTransfer, SendingAllVisitsTheNodesInOrderAndStopsAtACancel)
{
    gateway::LineFile file;
    for (std::uint8_t a : {0, 2, 5})
        file.gears.push_back(GearAt(a));
    Line line(file);
    const ProjectRecord rec = NodesAt({0, 2, 5});
    // Node 0 takes the full 48 frames, 16 for groups and 32 for scenes, so 10 are left for node 2.
    line.cancelAfter = 48 + 10;  // in the groups of node 2
    groups_scenes::SendAll(rec, line);
    EXPECT_EQ(line.frames.size(), 58u);
    EXPECT_EQ(line.frames.back().substr(3, 2), "05") << "node 2's frames";
    // The scenes of node 2 are still announced after the cancel, but the count of 58 shows that no
    // frame follows. Node 5 is not even announced.
    EXPECT_EQ(line.logged,
              (std::vector<std::string>{"Node 0 - Sending groups", "Node 0 - Sending scenes", "Node 2 - Sending groups",
                                        "Node 2 - Sending scenes", "Cancelled", "Cancelled"}));
}

}  // namespace
