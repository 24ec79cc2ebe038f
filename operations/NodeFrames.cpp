/*
 * Sorts a procedure's commands into one tally per short address. command() holds special commands
 * in pending_ until a frame to a node, or a query(), hands them to that node through claim(),
 * which empties pending_ so that they count once.
 */
#include "operations/NodeFrames.h"

#include <cstdio>

namespace {

// Address bytes below 0x80 are short addresses, 0x80..0x9F groups, 0xFE and
// 0xFF broadcast; the special commands lie between.
constexpr std::uint8_t FirstGroupByte = 0x80;
constexpr std::uint8_t FirstSpecialByte = 0xA0;
constexpr std::uint8_t LastSpecialByte = 0xFD;

void Add(NodeFrames::Tally& into, const NodeFrames::Tally& more)
{
    into.commands += more.commands;
    into.notCompleted += more.notCompleted;
    // The earliest failure stays, so one in a preparing command is kept over one in the frame it
    // prepared.
    if (!into.firstNotCompleted)
        into.firstNotCompleted = more.firstNotCompleted;
}

}  // namespace

std::optional<unsigned> NodeFrames::command(const Frame& frame, const commissioning::Reply& reply)
{
    Tally sent;
    sent.commands = 1;
    if (reply.exchanged && !reply.answered()) {
        sent.notCompleted = 1;
        sent.firstNotCompleted = frame;
    }
    if (frame.d1 >= FirstSpecialByte && frame.d1 <= LastSpecialByte) {
        Add(pending_, sent);
        return std::nullopt;
    }
    if (frame.d1 >= FirstGroupByte)
        return std::nullopt;
    // The low bit only tells a command from a level: 0x0B and 0x0A are both node 5.
    const unsigned node = frame.d1 >> 1;
    // What prepared the frame comes first.
    claim(node);
    Add(nodes_[node], sent);
    return node;
}

unsigned NodeFrames::query(unsigned a) { return claim(a); }

unsigned NodeFrames::claim(unsigned node)
{
    Add(nodes_[node], pending_);
    pending_ = {};
    return node;
}

std::string FrameText(const NodeFrames::Frame& frame)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", frame.c, frame.d1, frame.d2);
    return text;
}
