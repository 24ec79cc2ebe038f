// The line port lumar hands the device procedures: the device line, with a
// note per node of what came back. A run that did its work on the line
// still fails a node the gateway did not complete frames to, or that
// answered none of the queries meant to show what the command did.
//
// Contract: every call goes on to the line it watches unchanged. Which node
// a command was for, and whether the gateway completed it, is NodeFrames'
// (operations/NodeFrames.h); queries are told apart from commands by the
// procedures themselves (query()). Synchronous, one thread.
#pragma once

#include "operations/LinePort.h"
#include "operations/NodeFrames.h"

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
    std::uint64_t nowMs() override { return line_.nowMs(); }
    void passBegins() override { line_.passBegins(); }
    void randomAddressFound(std::uint32_t randomAddress) override { line_.randomAddressFound(randomAddress); }

    // The queries each node was sent, and those it answered, by opcode.
    struct Queries {
        std::vector<std::uint8_t> asked;
        std::vector<std::uint8_t> answered;
    };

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
    LinePort& line_;
    NodeFrames frames_;
    std::map<unsigned, Queries> queries_;
};

}  // namespace lumar
