#include "operations/device/GroupSceneTransfer.h"

#include "operations/DaliFrames.h"
#include "operations/DaliTransaction.h"

namespace groups_scenes {

namespace {

using namespace record;

std::string NodeText(unsigned node) { return "Node " + std::to_string(node); }

unsigned AddressOf(const ProjectRecord& rec, unsigned node) { return rec.view(node).address(); }

// One of the two group queries: eight memberships from one answer byte.
// Without an answer the eight keep the project's values: a zero here would
// be sent to the gear by the next "Send" as if the gear had said so.
void RecallGroupByte(ProjectRecord& rec, unsigned node, const NodeLink& link, std::uint8_t opcode, std::size_t first,
                     const char* failure)
{
    const std::optional<std::uint8_t> answer = link.query(AddressOf(rec, node), opcode);
    if (!answer) {
        link.log(NodeText(node) + failure);
        return;
    }
    for (std::size_t bit = 0; bit < 8; ++bit)
        rec.view(node).groupMember(first + bit) = (*answer >> bit) & 1;
}

void SendGroupFrames(const ProjectRecord& rec, unsigned node, const NodeLink& link)
{
    const std::uint8_t d1 = dali::shortAddressCommand(AddressOf(rec, node));
    for (std::uint8_t g = 0; g < GroupCount && !link.cancelled(); ++g) {
        const bool member = rec.view(node).groupMember(g) == 1;
        link.send(dali::SendTwice, d1, member ? dali::addToGroup(g) : dali::removeFromGroup(g));
    }
}

// A level of 255 (MASK) goes out like any other: storing it takes the gear
// out of the scene.
void SendSceneFrames(const ProjectRecord& rec, unsigned node, const NodeLink& link)
{
    const std::uint8_t d1 = dali::shortAddressCommand(AddressOf(rec, node));
    for (std::uint8_t s = 0; s < SceneCount && !link.cancelled(); ++s) {
        link.send(dali::SendOnce, dali::special::DataTransferRegister, rec.view(node).sceneLevel(s));
        link.send(dali::SendTwice, d1, dali::storeDtrAsScene(s));
    }
}

}  // namespace

// An unanswered scene keeps the project's level: 0 would mean "off in this
// scene", a level the gear never reported.
void RecallScenes(ProjectRecord& rec, unsigned node, const NodeLink& link)
{
    for (std::uint8_t s = 0; s < SceneCount && !link.cancelled(); ++s) {
        const std::optional<std::uint8_t> level = link.query(AddressOf(rec, node), dali::querySceneLevel(s));
        if (level)
            rec.view(node).sceneLevel(s) = *level;
        else
            link.log(NodeText(node) + " - Failed to retrive scene " + std::to_string(s));
    }
}

namespace {
// A cancel is logged as such; a lost link is told by the window, once.
void LogCancelled(const NodeLink& link)
{
    if (link.cancelled() && !(link.linkLost && link.linkLost()))
        link.log("Cancelled");
}
}  // namespace

void RecallGroups(ProjectRecord& rec, unsigned node, const NodeLink& link)
{
    if (link.cancelled())
        return;
    RecallGroupByte(rec, node, link, dali::QueryGroups0To7, 0, " - Failed to retrive groups 0-7");
    if (link.cancelled())
        return;
    RecallGroupByte(rec, node, link, dali::QueryGroups8To15, 8, " - Failed to retrive groups 8-15");
}

void RecallGroupsAndScenes(ProjectRecord& rec, unsigned node, const NodeLink& link)
{
    RecallScenes(rec, node, link);
    RecallGroups(rec, node, link);
}

void SendGroups(const ProjectRecord& rec, unsigned node, const NodeLink& link)
{
    link.log(NodeText(node) + " - Sending groups");
    SendGroupFrames(rec, node, link);
    LogCancelled(link);
}

void SendScenes(const ProjectRecord& rec, unsigned node, const NodeLink& link)
{
    link.log(NodeText(node) + " - Sending scenes");
    SendSceneFrames(rec, node, link);
    LogCancelled(link);
}

void SendGroupsAndScenes(const ProjectRecord& rec, unsigned node, const NodeLink& link)
{
    link.log(NodeText(node) + " - Sending groups");
    SendGroupFrames(rec, node, link);
    link.log(NodeText(node) + " - Sending scenes");
    SendSceneFrames(rec, node, link);
    LogCancelled(link);
}

namespace {
// Tells the link's progress, node by node, of the nodes in the record.
class NodeCount {
public:
    NodeCount(const ProjectRecord& rec, const NodeLink& link) : link_(link)
    {
        for (unsigned n = 0; n < NodeSlots; ++n)
            all_ += rec.isFree(n) ? 0 : 1;
    }
    void next()
    {
        if (link_.progress)
            link_.progress(done_, all_);
        ++done_;
    }

private:
    const NodeLink& link_;
    unsigned done_ = 0;
    unsigned all_ = 0;
};
}  // namespace

void RecallAll(ProjectRecord& rec, Tables tables, const NodeLink& link)
{
    struct Kind {
        const char* perNode;
        const char* complete;
    };
    const Kind kind = tables == Tables::Scenes ? Kind{" - Recall Scenes", "Recall Scenes process is complete"}
                      : tables == Tables::Groups
                          ? Kind{" - Recall Groups", "Recall Groups process is complete"}
                          : Kind{" - Recall groups and scenes", "Recall groups and scenes process is complete"};
    NodeCount count(rec, link);
    for (unsigned n = 0; n < NodeSlots && !link.cancelled(); ++n) {
        if (rec.isFree(n))
            continue;
        count.next();
        link.log(NodeText(n) + kind.perNode);
        if (tables != Tables::Groups)
            RecallScenes(rec, n, link);
        if (tables == Tables::Scenes)
            continue;
        RecallGroups(rec, n, link);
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
    if (!link.cancelled())
        link.log(kind.complete);
    LogCancelled(link);
}

void SendAll(const ProjectRecord& rec, const NodeLink& link)
{
    NodeCount count(rec, link);
    for (unsigned n = 0; n < NodeSlots && !link.cancelled(); ++n) {
        if (rec.isFree(n))
            continue;
        count.next();
        SendGroupsAndScenes(rec, n, link);
    }
    LogCancelled(link);
}

}  // namespace groups_scenes
