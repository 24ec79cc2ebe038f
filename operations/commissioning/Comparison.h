// Reconciling a commissioning run's result with the project as it stood
// before the run, position by position, by questions to the user.
//
// Contract: Qt-free and synchronous. The caller takes PreviousProject from
// the record when the run begins, lets the run rebuild the record's node
// slots, and then calls CompareWithPrevious, which asks through `ask` and
// writes the merge back over the record's 80 item slots. An answer "to all"
// answers the rest of that call's questions of the same kind (delete, add or
// change) without asking them.
// The tail of the record is not touched.
#pragma once

#include "operations/DaliFrames.h"
#include "installation/ProjectRecord.h"
#include "operations/commissioning/LineSearch.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace commissioning {

using PreviousProject = record::ItemSlots;

PreviousProject TakePrevious(const record::ProjectRecord& rec);

// The three questions, with the node's position in place of %d.
std::string NotDetectedQuestion(unsigned position);
std::string NotInPreviousQuestion(unsigned position);
std::string DifferentTypeQuestion(unsigned position);

enum class Answer { Yes, No, YesToAll, NoToAll };
using Question = std::function<Answer(const std::string& text)>;

// Node slots 0..63 are compared; group slots come back from `previous` as
// they were.
void CompareWithPrevious(record::ProjectRecord& rec, PreviousProject& previous, const Question& ask);

// The first position free both in the project as it was before the run and
// in the record now: where an extension puts the next gear it finds.
// NoPosition (255, which programs "no address") when none is.
unsigned FirstFreePosition(const PreviousProject& previous, const record::ProjectRecord& rec);

// A node found at short address n, as every commissioning run enters it:
// slot n becomes a used node slot with the device type the gear answered.
// Without an answer the slot keeps the type it held (a cleared record's 0).
void EnterFoundNode(record::ProjectRecord& rec, unsigned n, std::optional<std::uint8_t> deviceType);

}  // namespace commissioning
