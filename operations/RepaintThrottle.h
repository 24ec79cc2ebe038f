// How often a long operation lets the window catch up: pending events, and
// with them the painting of what the operation changed, run at most once per
// PeriodMs of the window's clock, however fast the exchanges come. Widgets
// are only marked for painting meanwhile (update, never repaint), so the
// screen shows the latest state at the toolkit's own pace.
//
// Contract: Qt-free; due() answers true on its first call and then once
// PeriodMs or more have passed since the last true.
#pragma once

#include "operations/Clock.h"

#include <cstdint>
#include <optional>

class RepaintThrottle {
public:
    static constexpr std::uint64_t PeriodMs = 100;

    explicit RepaintThrottle(Clock& clock) : clock_(clock) {}
    bool due();

private:
    Clock& clock_;
    std::optional<std::uint64_t> last_;
};
