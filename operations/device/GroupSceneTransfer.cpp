#include "operations/device/GroupSceneTransfer.h"

#include "operations/DaliCommands.h"

#include <array>

namespace groups_scenes {

namespace {

using namespace record;

std::string NodeText(unsigned node) { return "Node " + std::to_string(node); }

unsigned AddressOf(const ProjectRecord& rec, unsigned node) { return rec.view(node).address(); }

// The two group queries, each answering eight memberships in one byte.
struct GroupQuery {
    std::uint8_t opcode;
    const char* failure;  // the log line's text after "Node n"
};
constexpr std::array<GroupQuery, 2> GroupQueries{{
    {dali::QueryGroups0To7, " - Failed to retrive groups 0-7"},
    {dali::QueryGroups8To15, " - Failed to retrive groups 8-15"},
}};
constexpr std::size_t GroupsPerQuery = 8;

gear::Value QuerySceneLevel(LinePort& line, unsigned a, std::uint8_t s)
{
    return line.query(a, dali::querySceneLevel(s));
}
gear::Value QueryGroupByte(LinePort& line, unsigned a, std::size_t half)
{
    return line.query(a, GroupQueries[half].opcode);
}

// One of the two group queries. Without an answer the eight keep the
// project's values: a zero here would be sent to the gear by the next
// "Send" as if the gear had said so.
void RecallGroupByte(ProjectRecord& rec, unsigned node, LinePort& line, std::size_t half)
{
    const gear::Value answer = QueryGroupByte(line, AddressOf(rec, node), half);
    if (!answer) {
        line.log(NodeText(node) + GroupQueries[half].failure);
        return;
    }
    for (std::size_t bit = 0; bit < GroupsPerQuery; ++bit)
        rec.view(node).groupMember(half * GroupsPerQuery + bit) = (*answer >> bit) & 1;
}

void SendGroupFrames(const ProjectRecord& rec, unsigned node, LinePort& line)
{
    const unsigned a = AddressOf(rec, node);
    for (std::uint8_t g = 0; g < GroupCount && !line.cancelled(); ++g) {
        const bool member = rec.view(node).groupMember(g) == 1;
        line.sendFrame(
            dali::toShortAddress(a, member ? dali::command::AddToGroup(g) : dali::command::RemoveFromGroup(g)), 1);
    }
}

// A level of 255 (MASK) goes out like any other: storing it takes the gear
// out of the scene.
void SendSceneFrames(const ProjectRecord& rec, unsigned node, LinePort& line)
{
    const unsigned a = AddressOf(rec, node);
    for (std::uint8_t s = 0; s < SceneCount && !line.cancelled(); ++s) {
        line.sendFrame(dali::withData(dali::command::DataTransferRegister, rec.view(node).sceneLevel(s)), 1);
        line.sendFrame(dali::toShortAddress(a, dali::command::StoreDtrAsScene(s)), 1);
    }
}

}  // namespace

// An unanswered scene keeps the project's level: 0 would mean "off in this
// scene", a level the gear never reported.
void RecallScenes(ProjectRecord& rec, unsigned node, LinePort& line)
{
    for (std::uint8_t s = 0; s < SceneCount && !line.cancelled(); ++s) {
        const gear::Value level = QuerySceneLevel(line, AddressOf(rec, node), s);
        if (level)
            rec.view(node).sceneLevel(s) = *level;
        else
            line.log(NodeText(node) + " - Failed to retrive scene " + std::to_string(s));
    }
}

namespace {
// A cancel is logged as such; a lost link is told by the window, once.
void LogCancelled(LinePort& line)
{
    if (line.cancelled() && !line.linkLost())
        line.log("Cancelled");
}
}  // namespace

void RecallGroups(ProjectRecord& rec, unsigned node, LinePort& line)
{
    for (std::size_t half = 0; half < GroupQueries.size() && !line.cancelled(); ++half)
        RecallGroupByte(rec, node, line, half);
}

GearTables ReadGearTables(LinePort& line, unsigned a)
{
    GearTables tables;
    for (std::uint8_t s = 0; s < SceneCount && !line.cancelled(); ++s)
        tables.scenes[s] = QuerySceneLevel(line, a, s);
    for (std::size_t half = 0; half < GroupQueries.size() && !line.cancelled(); ++half)
        tables.groups[half] = QueryGroupByte(line, a, half);
    return tables;
}

std::optional<bool> MemberOf(const GearTables& tables, std::size_t g)
{
    const gear::Value& bits = tables.groups[g / GroupsPerQuery];
    if (!bits)
        return std::nullopt;
    return ((*bits >> (g % GroupsPerQuery)) & 1) != 0;
}

void RecallGroupsAndScenes(ProjectRecord& rec, unsigned node, LinePort& line)
{
    RecallScenes(rec, node, line);
    RecallGroups(rec, node, line);
}

void SendGroups(const ProjectRecord& rec, unsigned node, LinePort& line)
{
    line.log(NodeText(node) + " - Sending groups");
    SendGroupFrames(rec, node, line);
    LogCancelled(line);
}

void SendScenes(const ProjectRecord& rec, unsigned node, LinePort& line)
{
    line.log(NodeText(node) + " - Sending scenes");
    SendSceneFrames(rec, node, line);
    LogCancelled(line);
}

void SendGroupsAndScenes(const ProjectRecord& rec, unsigned node, LinePort& line)
{
    line.log(NodeText(node) + " - Sending groups");
    SendGroupFrames(rec, node, line);
    line.log(NodeText(node) + " - Sending scenes");
    SendSceneFrames(rec, node, line);
    LogCancelled(line);
}

namespace {
// Tells the line's progress, node by node, of the nodes in the record.
class NodeCount {
public:
    NodeCount(const ProjectRecord& rec, LinePort& line) : line_(line)
    {
        for (unsigned n = 0; n < NodeSlots; ++n)
            all_ += rec.isFree(n) ? 0 : 1;
    }
    void next()
    {
        line_.progress(done_, all_);
        ++done_;
    }

private:
    LinePort& line_;
    unsigned done_ = 0;
    unsigned all_ = 0;
};
}  // namespace

void RecallAll(ProjectRecord& rec, Tables tables, LinePort& line)
{
    struct Kind {
        const char* perNode;
        const char* complete;
    };
    const Kind kind = tables == Tables::Scenes ? Kind{" - Recall Scenes", "Recall Scenes process is complete"}
                      : tables == Tables::Groups
                          ? Kind{" - Recall Groups", "Recall Groups process is complete"}
                          : Kind{" - Recall groups and scenes", "Recall groups and scenes process is complete"};
    NodeCount count(rec, line);
    for (unsigned n = 0; n < NodeSlots && !line.cancelled(); ++n) {
        if (rec.isFree(n))
            continue;
        count.next();
        line.log(NodeText(n) + kind.perNode);
        if (tables != Tables::Groups)
            RecallScenes(rec, n, line);
        if (tables == Tables::Scenes)
            continue;
        RecallGroups(rec, n, line);
        // The groups the gear is in become groups of the project.
        for (std::size_t g = 0; g < GroupCount; ++g) {
            if (rec.view(n).groupMember(g) != 1)
                continue;
            const SlotView group = rec.view(FirstGroupSlot + g);
            if (group.isFree())
                group.changed() = 1;
            group.address() = static_cast<std::uint8_t>(g);
            group.kind() = KindGroup;
        }
    }
    if (!line.cancelled())
        line.log(kind.complete);
    LogCancelled(line);
}

void SendAll(const ProjectRecord& rec, LinePort& line)
{
    NodeCount count(rec, line);
    for (unsigned n = 0; n < NodeSlots && !line.cancelled(); ++n) {
        if (rec.isFree(n))
            continue;
        count.next();
        SendGroupsAndScenes(rec, n, line);
    }
    LogCancelled(line);
}

}  // namespace groups_scenes
