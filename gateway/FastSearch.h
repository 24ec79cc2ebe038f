// The gateway's own search (the "fast search" the configurator can ask for):
// the gateway addresses every gear on its line by itself.
//
// The line is reset the way the configurator's own search resets it (short
// addresses, group memberships and scenes cleared) but not re-randomised,
// so the gears receive the short addresses 0, 1, 2, ... in the order of the
// random addresses they already hold, whatever they are (0 and 0xFFFFFF
// included). Each search starts just above the gear found last and spends
// its COMPAREs and SEARCHADDR frames where they teach the most per
// millisecond of bus time. Two gears found on one random address are told
// apart by RANDOMISE. Lost answers are met by asking again: a YES is never
// invented by the line, only a NO can be false.
//
// runFastSearch is synchronous: it sends every frame at once, on a time line
// of its own that starts at startMs and advances by the frame times of
// timing; the end time it returns is when a real gateway would be done.
// The caller keeps the line to itself until then.
#pragma once

#include "gateway/DaliLine.h"
#include "gateway/LineMaster.h"
#include "gateway/Timing.h"

#include <cstdint>

namespace gateway {

struct FastSearchResult {
    unsigned addressed = 0;
    std::uint64_t endMs = 0;
};

FastSearchResult runFastSearch(DaliLine& line, const Timing& timing, std::uint64_t startMs,
                               const LineMaster::Log& log = {});

}  // namespace gateway
