// What each lumar command does on the line and to the record, through the
// configurator's own procedures, and the JSON document of its result.
//
// Contract: Execute runs on the caller's thread and returns when the
// command is done, failed, or was stopped (the line's cancel); it changes
// the session's record, never the project: storing is the caller's, and
// only when `changed` and nothing failed.
#pragma once

#include "cli/CommandLine.h"
#include "cli/DeviceLine.h"
#include "cli/Session.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumar {

// Each difference the comparison found, and what was decided.
struct Difference {
    unsigned position;
    std::string kind;  // "add", "delete", "change"
    bool accepted;
    // The node's device type in the project and as found; none where it has
    // no node (the project's of an "add", the line's of a "delete").
    std::optional<std::uint8_t> from;
    std::optional<std::uint8_t> to;
};

// What a run did, for the JSON document and the exit status.
struct Outcome {
    std::string failure;  // empty: done
    // Nodes the command did not reach, each with the reason (NodeWatch.h):
    // the run did its work and keeps it, but it is no success.
    std::vector<std::string> nodeFaults;
    std::vector<unsigned> found;
    // The device types each node found reported, lowest first, by position.
    std::map<unsigned, std::vector<std::uint8_t>> types;
    std::vector<Difference> differences;
    bool changed = false;  // the record's item slots differ from the project's
    nlohmann::json answers = nlohmann::json::object();
};

Outcome Execute(const Options& o, DeviceLine& line, Session& session);

// The run's JSON document. Every document has the same keys, whatever the
// command and however it ended: what a command does not give, or did not
// get to, is null (a list: empty). `device` empty: none was chosen.
nlohmann::json Document(const Options& o, const std::string& device, const Outcome& outcome, bool stored);

}  // namespace lumar
