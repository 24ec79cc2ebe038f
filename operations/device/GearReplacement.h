// A failed gear replaced by a new one: the new gear, the only one on the
// line without a short address, gets the failed node's address, then the
// node's groups and scene levels from the project, and is read back. The
// project's node stays as it is (its design was the failed gear's and stays
// at its address, with the gateway's parameters for it); only the identity
// the project keeps at that address becomes the new gear's.
//
// Contract: Qt-free and synchronous. The search goes through `search` (one
// attempt an exchange, the extension's frames; a port of its own, so that
// its unanswered COMPAREs are not told as commands not completed), everything
// else through `line` with the transaction's attempts. Nothing is addressed unless the
// node's address is silent and exactly one gear without a short address
// answers. A cancel or a lost link stops it where it is (Outcome::Stopped),
// and the line keeps what was done up to there. Every step is logged and
// listed in Result::steps.
#pragma once

#include "installation/GearIdentities.h"
#include "installation/ProjectRecord.h"
#include "operations/LinePort.h"
#include "operations/commissioning/LineSearch.h"

#include <optional>
#include <string>
#include <vector>

namespace replacement {

enum class Outcome {
    Replaced,
    NodeAnswers,      // the node's gear has not failed
    NoNewGear,        // no gear without a short address answers
    SeveralNewGears,  // two or more: nothing addressed
    NotAddressed,     // the new gear did not take the address
    ReadBackDiffers,  // the gear holds other groups or scenes than were sent
    Stopped,          // a cancel or a lost link
};

struct Step {
    std::string name;  // "answers", "search", "address", "device_type", "groups_scenes", "parameters",
                       // "read_back", "identity"
    std::string text;  // the log line
};

struct Result {
    Outcome outcome = Outcome::Stopped;
    unsigned newGears = 0;  // gears without a short address that answered the count
    std::optional<record::GearIdentity> identity;
    std::vector<Step> steps;
    // The one line that says why it did not replace; empty when it did.
    std::string refusal;
};

// Replaces the gear of node `node` (a used node slot of `rec`, whose
// address is `node`). The identity read from the new gear is kept in
// `script` at the node's address.
Result Replace(const record::ProjectRecord& rec, record::ScriptBytes& script, unsigned node, LinePort& line,
               LinePort& search);

// The refusals, with the node or the count in place.
std::string NodeAnswersLine(unsigned node);
inline constexpr const char* NoNewGearLine = "No gear without a short address answers: fit and power the new gear";
std::string SeveralNewGearsLine(unsigned count);

}  // namespace replacement
