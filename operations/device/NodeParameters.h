// The node editor's parameter lists and the record bytes behind them: the
// gateway's own behaviour towards KNX for a node or a group, stored as the
// list indexes. Qt-free; nothing here goes to the line.
//
// Contract: synchronous, never fails. The caller names the slot (node or
// group) and the list by its number on the form.
#pragma once

#include "installation/ProjectRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace node_parameters {

// The lists, numbered as on the form (ComboPar1 .. ComboPar6).
enum class List {
    SwitchOnBehaviour = 1,
    AllowNewBrightness = 2,
    SwitchOnTime = 3,
    SwitchOffTime = 4,
    FadeTime = 5,
    CyclicFeedback = 6,  // installation-wide, in slot 0's byte 71
};
inline constexpr std::size_t SlotLists = 5;  // ComboPar1..5 belong to the slot

// Stores the index chosen in `list` for `slot`. The two times share a byte:
// each keeps the other's half.
void Store(record::ProjectRecord& rec, std::size_t slot, List list, std::uint8_t index);

// What ComboPar1..5 show for `slot`, in that order. A stored value the list
// does not offer is written back as its first entry before it is shown.
std::array<std::uint8_t, SlotLists> Shown(record::ProjectRecord& rec, std::size_t slot);

}  // namespace node_parameters
