#include "operations/device/GroupSceneTransfer.h"

#include "operations/DaliCommands.h"

namespace groups_scenes {

namespace {

using namespace record;

std::string NodeText(unsigned node) { return "Node " + std::to_string(node); }

unsigned AddressOf(const ProjectRecord& rec, unsigned node) { return rec.view(node).address(); }

// One of the two group queries: eight memberships from one answer byte.
// Without an answer the eight keep the project's values: a zero here would
// be sent to the gear by the next "Send" as if the gear had said so.
void RecallGroupByte(ProjectRecord& rec, unsigned node, LinePort& line, std::uint8_t opcode, std::size_t first,
                     const char* failure)
{
    const std::optional<std::uint8_t> answer = line.query(AddressOf(rec, node), opcode);
    if (!answer) {
        line.log(NodeText(node) + failure);
        return;
    }
    for (std::size_t bit = 0; bit < 8; ++bit)
        rec.view(node).groupMember(first + bit) = (*answer >> bit) & 1;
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
        const std::optional<std::uint8_t> level = line.query(AddressOf(rec, node), dali::querySceneLevel(s));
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
    if (line.cancelled())
        return;
    RecallGroupByte(rec, node, line, dali::QueryGroups0To7, 0, " - Failed to retrive groups 0-7");
    if (line.cancelled())
        return;
    RecallGroupByte(rec, node, line, dali::QueryGroups8To15, 8, " - Failed to retrive groups 8-15");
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
