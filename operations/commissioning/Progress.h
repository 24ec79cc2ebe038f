// How far a long commissioning run has come, in words for the installer:
// what is being done ("address 12 of 64, 3 found"), the time it has taken,
// and an estimate of what is left.
//
// Contract: Qt-free, no clock of its own. The caller tells the meter when
// the run began and each exchange it completed, on the window's clock. The
// estimate is the steps still to come times the time a step has taken so
// far; a step is an exchange, or what the caller counts in its stead (an
// address of the scan, with its retry; a poll, with its wait). Before the
// first step there is no estimate.
#pragma once

#include "installation/RecordLayout.h"

#include <cstdint>
#include <optional>
#include <string>

namespace commissioning {

// The address scan of "Detect" asks this many short addresses.
inline constexpr unsigned DetectAddresses = record::NodeSlots;
// The gateway's own search is polled once a second, this many times; a
// gateway that still says it is searching then is polled on, up to this
// long from the first poll.
inline constexpr unsigned FastSearchPolls = 76;
inline constexpr std::uint64_t FastSearchLimitMs = 15 * 60 * 1000;

class ProgressMeter {
public:
    explicit ProgressMeter(std::uint64_t startMs) : startMs_(startMs) {}
    void exchanged() { ++exchanges_; }
    unsigned exchanges() const { return exchanges_; }
    std::uint64_t elapsedMs(std::uint64_t nowMs) const { return nowMs > startMs_ ? nowMs - startMs_ : 0; }
    // `done` steps so far, `toCome` still to come.
    std::optional<std::uint64_t> remainingMs(std::uint64_t nowMs, unsigned done, unsigned toCome) const;

private:
    std::uint64_t startMs_;
    unsigned exchanges_ = 0;
};

// What is being done, in the words the window shows.
std::string DetectStep(unsigned address, unsigned found);  // "address 13 of 64, 3 found"
std::string SearchStep(unsigned found, unsigned pass);     // "3 found, pass 4"
std::string FastSearchStep(unsigned poll);                 // "poll 5 of 76"
std::string NodeStep(unsigned node, unsigned nodes);       // "node 3 of 12", "poll 80, still searching"

// How many gears the line holds, judged from a search so far: each pass
// finds the lowest random address still searched, and random addresses are
// spread evenly over 24 bits, so `found` gears at or below `lastRandom`
// speak for found * 2^24 / (lastRandom + 1) in all, rounded (never fewer
// than found, never more than the line's 64 positions).
unsigned EstimatedGears(unsigned found, std::uint32_t lastRandom);
// "3 found of about 12, pass 4"
std::string SearchStepOfEstimate(unsigned found, unsigned estimated, unsigned pass);

// The share of the run done, 0 to 100, for the progress bar: `done` steps
// of `done` + `toCome`.
int PercentDone(unsigned done, unsigned toCome);

// The bar and its text are painted at most this often: shaping the text and
// painting the bar at every exchange cost more than the exchange itself.
inline constexpr std::uint64_t ProgressPaintMs = 500;

// "0:07" or, from an hour on, "1:02:07".
std::string Duration(std::uint64_t ms);
// "<step> - 0:07 elapsed, about 0:21 left"; "... elapsed" alone without an
// estimate. `left` names what the estimate runs to ("left in this pass").
std::string ProgressLine(const std::string& step, std::uint64_t elapsedMs, std::optional<std::uint64_t> remainingMs,
                         const std::string& left = "left");

}  // namespace commissioning
