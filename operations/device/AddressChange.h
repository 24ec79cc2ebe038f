// The node editor's address change: a node moves to a new short address on
// the line and, with all its data, to the slot of that address in the
// project. Qt-free; the caller supplies the line.
//
// Contract: synchronous. The new address must be free in the project and on
// the line: a gear that answers QUERY CONTROL GEAR there, in the project or
// not, refuses the change before anything is sent to the node. Once the line
// is found free, the project follows the change whatever the node answers
// (a later detection shows the line as it is).
#pragma once

#include "installation/ProjectRecord.h"
#include "operations/LinePort.h"

#include <cstddef>

namespace node_address {

enum class Outcome {
    Changed,
    InUse,      // the project or a gear on the line holds the new address
    Cancelled,  // a pending cancel refused the question to the line
};

// Moves the node in `slot`, whose gear is at short address `from`, to short
// address `to` (0..63). Logs "Node <from> - address changed to <to>" when it
// goes ahead.
Outcome ChangeAddress(record::ProjectRecord& rec, std::size_t slot, unsigned from, unsigned to, LinePort& line);

}  // namespace node_address
