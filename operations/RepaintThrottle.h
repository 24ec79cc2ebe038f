// How often a long operation lets the window catch up: pending events, and
// with them the painting of what the operation changed, run at most once per
// PeriodMs of the window's clock, however fast the exchanges come. Widgets
// are only marked for painting meanwhile (update, never repaint), so the
// screen shows the latest state at the toolkit's own pace.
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
    // Twice a second, the progress bar's own pace: each catch-up paints the
    // tree, the log and their scroll bars, still the larger part of the
    // window's time in a run, so more often would cost more than the
    // exchanges; less often would make "Cancel Operation" wait.
    static constexpr std::uint64_t PeriodMs = 500;

    explicit RepaintThrottle(Clock& clock) : clock_(clock) {}
    bool due();
    // The next due() answers true, as the first one does.
    void restart() { last_.reset(); }

private:
    Clock& clock_;
    std::optional<std::uint64_t> last_;
};
