#include "gateway/SearchPlan.h"

#include <algorithm>
#include <cmath>

namespace gateway {

namespace {

// Ties go to the plan with fewer frames, also when the timing is all zero.
constexpr double PerFrameTieBreakMs = 1e-6;

enum class Run : std::uint8_t { LowRun, HighRun, Neither };

Run runOf(const Runs& runs, unsigned offset) { return offset <= runs.low ? Run::LowRun : Run::HighRun; }

Run standingRun(const Runs& runs)
{
    switch (runs.at) {
    case Standing::Low: return Run::LowRun;
    case Standing::High:
    case Standing::AboveHigh: return runs.high > 0 ? Run::HighRun : Run::LowRun;
    case Standing::Apart: return Run::Neither;
    }
    return Run::Neither;
}

// One run only: the candidates are called the low run, and a search address
// standing in the run that emptied shares no upper bytes with them.
Runs normalised(Runs runs)
{
    if (runs.low > 0)
        return runs;
    if (runs.at == Standing::Low)
        runs.at = Standing::Apart;
    return {runs.high, 0, runs.at};
}

}  // namespace

SearchPlan::SearchPlan(Costs costs, bool queries, double unitFromLowMs, double unitFromHighMs)
    : costs_(costs),
      queries_(queries),
      unitFromLowMs_(unitFromLowMs),
      unitFromHighMs_(unitFromHighMs),
      table_(static_cast<std::size_t>(MaxCandidates + 1) * (MaxCandidates + 2) / 2 * 4)
{}

SearchPlan SearchPlan::toTheGear(Costs costs) { return SearchPlan(costs, true, 0, 0); }

SearchPlan SearchPlan::toOneUnit(Costs costs, double unitFromLowMs, double unitFromHighMs)
{
    return SearchPlan(costs, false, unitFromLowMs, unitFromHighMs);
}

void SearchPlan::reuseForUnits(double unitFromLowMs, double unitFromHighMs)
{
    queries_ = false;
    unitFromLowMs_ = unitFromLowMs;
    unitFromHighMs_ = unitFromHighMs;
    std::fill(table_.begin(), table_.end(), Entry{});
}

double SearchPlan::expectedMs(const Runs& runs) { return solve(runs).ms; }

PlanStep SearchPlan::best(const Runs& runs) { return solve(runs).step; }

std::size_t SearchPlan::index(const Runs& runs) const
{
    const std::size_t n = runs.size();
    return (n * (n + 1) / 2 + runs.high) * 4 + static_cast<std::size_t>(runs.at);
}

// SEARCHADDR frames to bring the search address onto the candidate at offset
// (1 = the lowest): none when it stands there, one for the byte that differs
// within a run, two into the other run.
double SearchPlan::moveMs(const Runs& runs, unsigned offset) const
{
    if (runs.at == Standing::High && offset == runs.size())
        return 0;
    const unsigned frames = standingRun(runs) == runOf(runs, offset) ? 1 : 2;
    return frames * (costs_.frameMs + PerFrameTieBreakMs);
}

// Every split of a short range; of a long one, those near its middle, near
// the border of the runs and near the middle of the run the search address
// stands in: the best split is never far from one of them.
SearchPlan::Offsets SearchPlan::compareOffsets(const Runs& runs) const
{
    const unsigned n = runs.size();
    Offsets out;
    const auto add = [&](unsigned j) {
        if (j >= 1 && j < n && std::find(out.at.begin(), out.at.begin() + out.count, j) == out.at.begin() + out.count)
            out.at[out.count++] = static_cast<std::uint16_t>(j);
    };
    if (n <= Offsets::AllBelow) {
        for (unsigned j = 1; j < n; ++j)
            add(j);
        return out;
    }
    const auto around = [&](unsigned centre, unsigned width) {
        for (unsigned j = centre > width ? centre - width : 1; j <= centre + width; ++j)
            add(j);
    };
    around(n / 2, 3);
    around(runs.low, 1);
    if (standingRun(runs) == Run::HighRun)
        around(runs.low + runs.high / 2, 2);
    else
        around(runs.low / 2, 2);
    return out;
}

SearchPlan::Entry& SearchPlan::solve(const Runs& given)
{
    const Runs runs = normalised(given);
    Entry& entry = table_[index(runs)];
    if (entry.ms >= 0)
        return entry;
    const unsigned n = runs.size();
    const double share = 1.0 / n;
    if (n == 1) {
        if (queries_) {
            entry.ms = static_cast<float>(moveMs(runs, 1) + costs_.queryMs);
            entry.step = {PlanStep::Kind::QueryHighest, 1};
        } else {
            entry.ms = static_cast<float>(runs.at == Standing::High ? unitFromHighMs_ : unitFromLowMs_);
        }
        return entry;
    }
    double bestMs = -1;
    PlanStep bestStep;
    const auto consider = [&](double ms, PlanStep step) {
        if (bestMs < 0 || ms < bestMs) {
            bestMs = ms;
            bestStep = step;
        }
    };
    const Offsets offsets = compareOffsets(runs);
    for (unsigned i = 0; i < offsets.count; ++i) {
        const unsigned j = offsets.at[i];
        const Runs yes{std::min(j, runs.low), j > runs.low ? j - runs.low : 0, Standing::High};
        const Runs no = j <= runs.low ? Runs{runs.low - j, runs.high, Standing::Low} : Runs{n - j, 0, Standing::Low};
        const double ms = moveMs(runs, j) + costs_.queryMs + j * share * solve(yes).ms + (n - j) * share * solve(no).ms;
        consider(ms, {PlanStep::Kind::Compare, static_cast<std::uint16_t>(j)});
    }
    if (queries_) {
        // (Normalised, the low run is never empty.) The highest asked and not
        // there: the search address stands above the rest, in the high run
        // unless that was its last candidate.
        Runs withoutHighest{runs.low, runs.high - 1, Standing::AboveHigh};
        if (runs.high == 0)
            withoutHighest = {runs.low - 1, 0, Standing::AboveHigh};
        else if (runs.high == 1)
            withoutHighest = {runs.low, 0, Standing::Apart};
        consider(moveMs(runs, n) + costs_.queryMs + (n - 1) * share * solve(withoutHighest).ms,
                 {PlanStep::Kind::QueryHighest, static_cast<std::uint16_t>(n)});
        const Runs withoutLowest{runs.low - 1, runs.high, Standing::Low};
        consider(moveMs(runs, 1) + costs_.queryMs + (n - 1) * share * solve(withoutLowest).ms,
                 {PlanStep::Kind::QueryLowest, 1});
    }
    // The table is sized up front, so the reference still holds.
    entry.ms = static_cast<float>(bestMs);
    entry.step = bestStep;
    return entry;
}

unsigned bestStepSplit(SearchPlan::Costs costs, double meanGapSteps, unsigned steps, double stepFromLowMs,
                       double stepFromHighMs)
{
    const double gap = std::max(meanGapSteps, 1e-3);
    // The gear in the lowest j of k steps: the exponential, cut at k.
    std::vector<double> below(steps + 1);
    for (unsigned j = 0; j <= steps; ++j)
        below[j] = -std::expm1(-static_cast<double>(j) / gap);
    const auto within = [&below](unsigned j, unsigned k) { return below[j] / below[k]; };
    const double probeMs = costs.frameMs + PerFrameTieBreakMs + costs.queryMs;
    // fromHigh[k] and fromLow[k]: the expected time for a range of k steps
    // with the search address on its high or its low end; from two steps on
    // every probe costs the same from either end.
    std::vector<double> fromHigh(steps + 1), fromLow(steps + 1);
    std::vector<unsigned> split(steps + 1, 1);
    fromHigh[1] = stepFromHighMs;
    fromLow[1] = stepFromLowMs;
    for (unsigned k = 2; k <= steps; ++k) {
        double best = -1;
        for (unsigned j = 1; j < k; ++j) {
            const double yes = within(j, k);
            const double ms = probeMs + yes * fromHigh[j] + (1 - yes) * fromLow[k - j];
            if (best < 0 || ms < best) {
                best = ms;
                split[k] = j;
            }
        }
        fromHigh[k] = fromLow[k] = best;
    }
    return split[steps];
}

}  // namespace gateway
