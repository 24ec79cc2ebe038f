// How often a long operation's changes are shown: the window puts the log's
// new lines and the nodes found into its widgets, and paints them, at most
// once per PeriodMs of the window's clock, however fast the exchanges come.
// Widgets are only marked for painting meanwhile (update, never repaint).
// The window's events (a click on "Cancel Operation") run after every
// exchange all the same.
//
// Contract: Qt-free; due() answers true on its first call (and the first
// after restart()) and then once PeriodMs or more have passed since the
// last true.
#pragma once

#include "common/Clock.h"

#include <cstdint>
#include <optional>

class RepaintThrottle {
public:
    // Twice a second, the progress bar's own pace: each catch-up lays out
    // and paints the tree's and the log's new rows and moves their scroll
    // bars, the larger part of the window's time in a run. An exchange
    // takes about 190 ms: a catch-up at each would paint two and a half
    // times as often and show nothing a reader could follow better.
    static constexpr std::uint64_t PeriodMs = 500;

    explicit RepaintThrottle(Clock& clock) : clock_(clock) {}
    bool due();
    // The next due() answers true, as the first one does.
    void restart() { last_.reset(); }

private:
    Clock& clock_;
    std::optional<std::uint64_t> last_;
};
