// The fast search's plans: which COMPARE, or which QUERY SHORT ADDRESS, costs
// the least bus time on the way to the gear. Pure arithmetic on the timing's
// frame and query times; nothing here touches the line.
//
// Once the range left is one byte of the search address wide (or one byte of
// whole steps of the byte below), the candidates lie in at most two runs:
// the low run shares the upper bytes of the range's low end, the high run
// the next value of them. A probe in the run the search address stands in
// costs one SEARCHADDR frame, one in the other run two. Where the address
// stands after a probe depends on the answer, so the cheapest probe is not
// always the middle one; the plan weighs every answer to the end, on
// candidates equally likely (the gaps between gears are far wider than the
// range by then).
//
// With queries allowed, the lowest or the highest candidate may also be asked
// with QUERY SHORT ADDRESS: a gear without a short address at the search
// address answers MASK, and that answer is the query the search sends for
// every gear anyway. Asking the last few candidates one by one is cheaper
// than halving them. (The plan counts on one gear in the range; that a gear
// answering at the highest candidate is the lowest one left is for the
// search to make sure of.)
//
// A plan is built for one timing (and for the steps of the byte below, for
// what one of its steps costs to finish); it fills itself in as it is asked,
// so one plan belongs to one search at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace gateway {

// Where the search address stands: at the low end of the range (outside it,
// sharing the low run's upper bytes), on its high end (a candidate), just
// above it (in the high end's run, no longer a candidate), or in neither run.
enum class Standing : std::uint8_t { Low, High, AboveHigh, Apart };

struct Runs {
    unsigned low = 0;   // candidates in the low run
    unsigned high = 0;  // candidates in the high run, above them
    Standing at = Standing::Low;

    unsigned size() const { return low + high; }
};

struct PlanStep {
    enum class Kind : std::uint8_t { Compare, QueryHighest, QueryLowest };
    Kind kind = Kind::Compare;
    // For a COMPARE: the probe is this many candidates above the low end
    // (1 .. size-1); a YES keeps those, a NO the others.
    std::uint16_t offset = 0;
};

class SearchPlan {
public:
    static constexpr unsigned MaxCandidates = 256;

    struct Costs {
        double frameMs = 0;  // a SEARCHADDR frame
        double queryMs = 0;  // a COMPARE or a QUERY SHORT ADDRESS
    };

    // Steps down to single addresses, ending on the answering QUERY SHORT
    // ADDRESS.
    static SearchPlan toTheGear(Costs costs);
    // Steps of whole units of the byte below; a single unit left costs what
    // finishing it costs, from its low or its high end.
    static SearchPlan toOneUnit(Costs costs, double unitFromLowMs, double unitFromHighMs);

    // The expected bus time from here to the end. At most MaxCandidates
    // candidates, at least one.
    double expectedMs(const Runs& runs);
    PlanStep best(const Runs& runs);

    // Makes this a plan of whole units with other unit costs, keeping the
    // table's room: a search asks for one for each gear, and a fresh table
    // of a megabyte each time leaves the heap in pieces.
    void reuseForUnits(double unitFromLowMs, double unitFromHighMs);

private:
    SearchPlan(Costs costs, bool queries, double unitFromLowMs, double unitFromHighMs);

    struct Entry {
        float ms = -1;  // not yet worked out
        PlanStep step;
    };
    Entry& solve(const Runs& runs);
    double moveMs(const Runs& runs, unsigned offset) const;
    struct Offsets {
        static constexpr unsigned AllBelow = 24;
        std::array<std::uint16_t, AllBelow> at{};
        unsigned count = 0;
    };
    Offsets compareOffsets(const Runs& runs) const;
    std::size_t index(const Runs& runs) const;

    Costs costs_;
    bool queries_;
    double unitFromLowMs_;
    double unitFromHighMs_;
    std::vector<Entry> table_;
};

// Before the range is one step of the high byte wide, the probes change the
// high byte alone and every probe costs the same; what differs is where the
// gear is likely (the gaps between gears are spread exponentially, about
// meanGapSteps steps on average) and what the last step costs to finish from
// either end. The split, in steps above the low end of a range of `steps`
// steps (at least 2), that costs the least on the way to the gear.
unsigned bestStepSplit(SearchPlan::Costs costs, double meanGapSteps, unsigned steps, double stepFromLowMs,
                       double stepFromHighMs);

}  // namespace gateway
