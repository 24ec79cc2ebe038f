// The line port lumar hands the device procedures: the device line, with a
// note per node of what came back. A run that did its work on the line
// still fails a node the gateway did not complete frames to, or that
// answered none of the queries meant to show what the command did.
//
// Contract: every call goes on to the line it watches unchanged. A frame is
// a node's when its address byte is the node's short address; a special
// frame (DTR, ENABLE DEVICE TYPE) prepares the frame that follows it, and
// is that frame's node's. Queries are told apart from commands by the
// procedures themselves (query()); a command is not completed when it was
// exchanged and D1 did not come back 0xFF. Synchronous, one thread.
#pragma once

#include "operations/LinePort.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lumar {

class NodeWatch final : public LinePort {
public:
    explicit NodeWatch(LinePort& line) : line_(line) {}

    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) override;
    std::optional<std::uint8_t> query(unsigned a, std::uint8_t opcode) override;
    bool cancelled() override { return line_.cancelled(); }
    bool linkLost() override { return line_.linkLost(); }
    void log(const std::string& text) override { line_.log(text); }
    void progress(unsigned done, unsigned all) override { line_.progress(done, all); }

    // What one node of the run came back with.
    struct Node {
        unsigned commands = 0;
        unsigned notCompleted = 0;
        std::vector<std::uint8_t> asked;     // the opcodes of the queries it was sent
        std::vector<std::uint8_t> answered;  // and of those it answered
    };
    const std::map<unsigned, Node>& nodes() const { return nodes_; }

    // The faults of the nodes, in ascending order: the commands the gateway
    // did not complete, and a node that was asked queries `meant` picks out
    // and answered none of them (`what` says which, "the group queries").
    using Meant = std::function<bool(std::uint8_t opcode)>;
    struct Expected {
        Meant meant;
        std::string what;
    };
    std::vector<std::string> faults(const std::vector<Expected>& expected) const;

private:
    // The node the frame is for: its short address, or the next node's.
    void note(std::uint8_t d1, const commissioning::Reply& reply);

    LinePort& line_;
    std::map<unsigned, Node> nodes_;
    // Commands to no short address, waiting for the node of the next frame.
    Node pending_;
};

}  // namespace lumar
