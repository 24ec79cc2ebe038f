// Known gears back at their addresses after a New Initialization. The
// search hands out the addresses in the order of the random addresses, so
// the project's design, kept per address, would land on other gears; a
// gear the project knows by its identity (memory bank 0: GTIN and serial
// number) is moved back to the address it had, and a new gear takes a
// free one.
//
// Contract: Qt-free and synchronous. ReadFound asks each node of the run's
// record for its identity (about 3 s a gear). PlanReturns only computes.
// PutBack moves the gears with the node editor's address change, one by
// one, and the record's nodes with them; a cycle of moves goes through a
// free address. Every routine stops at a cancel or a lost link.
#pragma once

#include "installation/GearIdentities.h"
#include "installation/ProjectRecord.h"
#include "operations/LinePort.h"
#include "operations/commissioning/Comparison.h"

#include <optional>
#include <string>
#include <vector>

namespace known_addresses {

// A gear the run found, at its address, and what its bank 0 answered.
struct Found {
    unsigned address = 0;
    std::optional<record::GearIdentity> identity;
};

// The identity of every node in `rec` (the run's result), in address order.
std::vector<Found> ReadFound(const record::ProjectRecord& rec, LinePort& line);

struct Move {
    unsigned from = 0;
    unsigned to = 0;
    friend bool operator==(const Move&, const Move&) = default;
};

struct Plan {
    // The moves in the order they are made.
    std::vector<Move> moves;
    // Known gears found at another address than the project's.
    unsigned knownElsewhere = 0;
    // Gears without memory bank 0 (or whose identity did not answer): their
    // previous address is not known.
    std::vector<unsigned> withoutIdentity;
};

// Known: the identities `script` keeps at the nodes of `previous`; one
// kept at two addresses, or found on two gears, is no help and is ignored.
// A known gear goes back to its address; a gear that is not known stays
// where the search put it, unless a known gear takes that address back:
// it then takes the lowest address free before the run and now.
Plan PlanReturns(const commissioning::PreviousProject& previous, const record::ScriptBytes& script,
                 const std::vector<Found>& found);

// What a cancel of the reading leaves.
inline constexpr const char* ReadingCancelledLine = "Cancelled: the gears stay where the search put them";
// The question the window asks before the moves.
std::string PutBackQuestion(unsigned knownElsewhere);
// The log lines for the gears whose address could not be kept.
std::vector<std::string> NotKeptLines(const Plan& plan);

// Makes the moves in order, up to the first that fails; answers how many
// were made.
std::size_t PutBack(record::ProjectRecord& rec, const Plan& plan, LinePort& line);

// The found gears where the first `made` moves took them.
std::vector<Found> Moved(std::vector<Found> found, const std::vector<Move>& moves, std::size_t made);

// Keeps each found gear's identity at the address it has now. Answers
// whether the block changed.
bool KeepFound(record::ScriptBytes& script, const std::vector<Found>& found);

}  // namespace known_addresses
