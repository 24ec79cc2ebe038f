// The gateway's own search (the "fast search" the configurator can ask for):
// the gateway addresses every gear on its line by itself.
//
// The line is reset the way the configurator's own search resets it (short
// addresses, group memberships and scenes cleared) but not re-randomised,
// so the gears receive the short addresses 0, 1, 2, ... in the order of the
// random addresses they already hold, whatever they are (0 and 0xFFFFFF
// included). Each search starts just above the gear found last and chooses
// its COMPAREs, SEARCHADDR frames and, for the last candidates, QUERY SHORT
// ADDRESS for the least expected bus time (SearchPlan.h). Two gears found on
// one random address are told apart by RANDOMISE. Lost answers are met by
// asking again: a YES is never invented by the line, only a NO can be false.
//
// runFastSearch is synchronous: it sends every frame at once, on a time line
// of its own that starts at startMs and advances by the frame times of
// timing; the end time it returns is when a real gateway would be done.
// The caller keeps the line to itself until then.
//
// FastSearch is the same search as the gateway runs it, sharing the line:
// its frames go out as the gateway's clock passes their time, and the
// gateway's other exchanges take the bus between two of them. The search
// runs on a thread of its own but never at the same time as its owner:
// runUntil hands it the line and waits until it hands it back, so the line
// and the log are only ever used by one side at a time.
#pragma once

#include "gateway/DaliLine.h"
#include "gateway/LineMaster.h"
#include "gateway/Timing.h"

#include <cstdint>
#include <memory>

namespace gateway {

struct FastSearchResult {
    unsigned addressed = 0;
    std::uint64_t endMs = 0;
};

FastSearchResult runFastSearch(DaliLine& line, const Timing& timing, std::uint64_t startMs,
                               const LineMaster::Log& log = {});

class FastSearch {
public:
    // Starts the search at startMs; no frame goes out before runUntil.
    FastSearch(DaliLine& line, const Timing& timing, std::uint64_t startMs, LineMaster::Log log = {});
    // An unfinished search is abandoned where it stands.
    ~FastSearch();
    FastSearch(const FastSearch&) = delete;
    FastSearch& operator=(const FastSearch&) = delete;

    // Sends the search's frames that start at ms or before, and returns once
    // the next one would start later, or the search has ended.
    void runUntil(std::uint64_t ms);
    // Someone else has the bus until ms: the search's next frame waits.
    void holdUntil(std::uint64_t ms);

    // When the bus is free of the search: the end of its latest frame.
    std::uint64_t busFreeAt() const;
    bool ended() const;
    // The gears addressed, once ended.
    unsigned addressed() const;

private:
    class Turns;
    std::unique_ptr<Turns> turns_;
};

}  // namespace gateway
