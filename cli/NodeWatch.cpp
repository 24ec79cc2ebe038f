#include "cli/NodeWatch.h"

#include "operations/DaliFrames.h"

#include <algorithm>

namespace lumar {

namespace {

// Address bytes 0x00..0x7F are short addresses (2A for a level, 2A+1 for a
// command); 0x80..0x9F groups, 0xFE/0xFF broadcast; between them the
// special commands, which address no gear of their own.
constexpr std::uint8_t FirstGroupByte = 0x80;
constexpr std::uint8_t FirstSpecialByte = 0xA0;
constexpr std::uint8_t LastSpecialByte = 0xFD;

bool IsSpecial(std::uint8_t d1) { return d1 >= FirstSpecialByte && d1 <= LastSpecialByte; }

}  // namespace

commissioning::Reply NodeWatch::send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry)
{
    const commissioning::Reply reply = line_.send(c, d1, d2, retry);
    note(d1, reply);
    return reply;
}

void NodeWatch::note(std::uint8_t d1, const commissioning::Reply& reply)
{
    Node* node = nullptr;
    if (d1 < FirstGroupByte)
        node = &nodes_[d1 >> 1];
    else if (IsSpecial(d1))
        node = &pending_;
    if (!node)
        return;
    ++node->commands;
    if (reply.exchanged && !reply.answered())
        ++node->notCompleted;
    if (node == &pending_)
        return;
    // What prepared this frame was for its node.
    node->commands += pending_.commands;
    node->notCompleted += pending_.notCompleted;
    pending_ = {};
}

std::optional<std::uint8_t> NodeWatch::query(unsigned a, std::uint8_t opcode)
{
    const std::optional<std::uint8_t> answer = line_.query(a, opcode);
    Node& node = nodes_[a];
    node.commands += pending_.commands;
    node.notCompleted += pending_.notCompleted;
    pending_ = {};
    node.asked.push_back(opcode);
    if (answer)
        node.answered.push_back(opcode);
    return answer;
}

std::vector<std::string> NodeWatch::faults(const std::vector<Expected>& expected) const
{
    std::vector<std::string> found;
    for (const auto& [address, node] : nodes_) {
        const std::string name = "node " + std::to_string(address);
        if (node.notCompleted > 0)
            found.push_back(name + ": the gateway did not complete " + std::to_string(node.notCompleted) + " of the " +
                            std::to_string(node.commands) + " command frames sent to it");
        for (const Expected& e : expected)
            if (std::any_of(node.asked.begin(), node.asked.end(), e.meant) &&
                std::none_of(node.answered.begin(), node.answered.end(), e.meant))
                found.push_back(name + " answered none of " + e.what);
    }
    return found;
}

}  // namespace lumar
