/*
 * Works out the figures and words of a commissioning run's progress display from counts and times
 * the caller hands in. The functions change no state and send nothing; ProgressMeter contributes
 * its start time. A step text and the two times meet in ProgressLine, which formats both times
 * through Duration.
 */
#include "operations/commissioning/Progress.h"

#include <algorithm>

namespace commissioning {

unsigned EstimatedGears(unsigned found, std::uint32_t lastRandom)
{
    constexpr std::uint64_t Span = std::uint64_t{1} << 24;
    if (found == 0)
        return 0;
    // Nearest whole number of found * Span / (lastRandom + 1).
    const std::uint64_t below = std::uint64_t{lastRandom} + 1;
    // Three gears found up to 0x3FFFFF, a quarter of the range, make below 2^22 and the guess 3 *
    // 4 = 12.
    const std::uint64_t guess = (std::uint64_t{found} * Span + below / 2) / below;
    // std::clamp needs ordered bounds, so found must not exceed NodeSlots.
    return static_cast<unsigned>(std::clamp<std::uint64_t>(guess, found, record::NodeSlots));
}

std::string SearchStepOfEstimate(unsigned found, unsigned estimated, unsigned pass)
{
    return std::to_string(found) + " found of about " + std::to_string(estimated) + ", pass " + std::to_string(pass);
}

std::string NodeStep(unsigned node, unsigned nodes)
{
    return "node " + std::to_string(node) + " of " + std::to_string(nodes);
}

int PercentDone(unsigned done, unsigned toCome)
{
    const std::uint64_t all = std::uint64_t{done} + toCome;
    // Rounds down, so 100 means nothing is to come: 199 of 200 gives 99. An empty run gives 0
    // instead of a division by zero.
    return all == 0 ? 0 : static_cast<int>(std::uint64_t{done} * 100 / all);
}

std::optional<std::uint64_t> ProgressMeter::remainingMs(std::uint64_t nowMs, unsigned done, unsigned toCome) const
{
    if (done == 0)
        return std::nullopt;
    // Rounded to the nearest millisecond per step: the remainder of a
    // division would otherwise be lost on every step still to come.
    const std::uint64_t perStep = (elapsedMs(nowMs) + done / 2) / done;
    // 2000 ms over 3 steps make 667 per step, so 60 more steps give 40020 ms.
    return perStep * toCome;
}

std::string DetectStep(unsigned address, unsigned found)
{
    return "address " + std::to_string(address) + " of " + std::to_string(DetectAddresses) + ", " +
           std::to_string(found) + " found";
}

std::string SearchStep(unsigned found, unsigned pass)
{
    return std::to_string(found) + " found, pass " + std::to_string(pass);
}

std::string FastSearchStep(unsigned poll)
{
    if (poll > FastSearchPolls)
        return "poll " + std::to_string(poll) + ", still searching";
    return "poll " + std::to_string(poll) + " of " + std::to_string(FastSearchPolls);
}

std::string Duration(std::uint64_t ms)
{
    // Rounding before the split lets a carry reach the larger units: 59600 ms becomes 60 s and
    // reads 1:00.
    const std::uint64_t seconds = (ms + 500) / 1000;
    const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const auto two = [](std::uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return h ? std::to_string(h) + ":" + two(m) + ":" + two(s) : std::to_string(m) + ":" + two(s);
}

std::string ProgressLine(const std::string& step, std::uint64_t elapsedMs, std::optional<std::uint64_t> remainingMs,
                         const std::string& left)
{
    std::string line = step + " - " + Duration(elapsedMs) + " elapsed";
    if (remainingMs)
        line += ", about " + Duration(*remainingMs) + " " + left;
    return line;
}

}  // namespace commissioning
