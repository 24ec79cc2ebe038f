// The clock seam: every wait, every time measurement and every window timer
// of the configurator goes through one Clock, so tests decide how long things
// take, and when a timer fires, instead of sleeping.
//
// Contract:
// - A timer fires on the thread that made it, when that thread runs its
//   events. A handler that waits (sleepMs, a blocking pipe read) holds every
//   timer back; one that came due meanwhile fires once, late, and a repeating
//   one then counts its next interval from that moment.
// - A timer belongs to whoever made it; destroying it stops it. The clock
//   must outlive its timers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

enum class TimerMode { Repeating, SingleShot };

// A timer of the window: fires `interval` ms after each start; a repeating
// one goes on firing once per interval until stopped, a single shot stops
// itself before it fires.
class WindowTimer {
public:
    virtual ~WindowTimer() = default;
    // Starts (or starts again) counting the interval from now.
    virtual void start() = 0;
    // The same with a new interval.
    virtual void start(unsigned intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // Milliseconds until it fires; -1 when it is not active.
    virtual int remainingTime() const = 0;
    virtual unsigned interval() const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds from an arbitrary fixed origin; never goes backwards.
    virtual std::uint64_t nowMs() = 0;
    virtual void sleepMs(unsigned ms) = 0;
    // A stopped timer that runs `onTimeout` each time it fires.
    virtual std::unique_ptr<WindowTimer> makeTimer(unsigned intervalMs, TimerMode mode,
                                                   std::function<void()> onTimeout) = 0;
};
