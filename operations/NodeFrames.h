// Which node each command of a device procedure was for, and whether the
// gateway completed it: what the window and lumar tell of a command that may
// not have reached its gear.
//
// Contract: a frame is a node's when its address byte is the node's short
// address (2A or 2A+1). A special command (DTR, ENABLE DEVICE TYPE) prepares
// the frame after it and counts for that frame's node; group and broadcast
// frames are no node's. A command is not completed when it was exchanged and
// D1 did not come back 0xFF; a refused or lost exchange is neither. Plain
// data, synchronous.
#pragma once

#include "operations/commissioning/LineSearch.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class NodeFrames {
public:
    struct Frame {
        std::uint8_t c = 0;
        std::uint8_t d1 = 0;
        std::uint8_t d2 = 0;
    };
    struct Tally {
        unsigned commands = 0;
        unsigned notCompleted = 0;
        std::optional<Frame> firstNotCompleted;
    };

    // A command as it came back: the node it counted for, once known (a
    // special command waits for the frame after it).
    std::optional<unsigned> command(const Frame& frame, const commissioning::Reply& reply);
    // A query to short address a: what prepared it is a's.
    unsigned query(unsigned a);

    const std::map<unsigned, Tally>& nodes() const { return nodes_; }
    // Special commands no frame to a node has followed yet.
    const Tally& unclaimed() const { return pending_; }

private:
    unsigned claim(unsigned node);

    std::map<unsigned, Tally> nodes_;
    Tally pending_;
};

// "C D1 D2" in hex, as the log shows a frame: "AB 0B E5".
std::string FrameText(const NodeFrames::Frame& frame);
