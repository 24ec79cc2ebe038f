// The one seam for time: every wait and every reading of time goes through a
// Clock. The configurator's waits and window timers, the plug-in's message
// loop (its timers, Sleep, GetTickCount, the hold of a quick answer), lumar's
// retry pauses and the simulated gateway's bus time all take one, so a test
// installs a clock that it moves (ManualClock, or one of its own) and nothing
// sleeps.
//
// Contract:
// - nowMs never goes backwards; sleepMs returns once `ms` have passed on
//   this clock: steadyClock() sleeps, a test's clock moves on instead.
// - A timer fires on the thread that made it, when that thread runs its
//   events. A handler that waits (sleepMs, a blocking pipe read) holds every
//   timer back; one that came due meanwhile fires once, late, and a repeating
//   one then counts its next interval from that moment.
// - A timer belongs to whoever made it; destroying it stops it. The clock
//   must outlive its timers. A clock without an event loop makes none
//   (makeTimer answers null).
// - steadyClock() is safe from any thread; a ManualClock is not.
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
    // The owner was busy from fromMs to toMs without sleeping here (the
    // simulated gateway's own search runs on a time line of its own).
    // Reported in time order; only a clock that keeps the busy time takes
    // note.
    virtual void busy(std::uint64_t /*fromMs*/, std::uint64_t /*toMs*/) {}
    // A stopped timer that runs `onTimeout` each time it fires.
    virtual std::unique_ptr<WindowTimer> makeTimer(unsigned /*intervalMs*/, TimerMode /*mode*/,
                                                   std::function<void()> /*onTimeout*/)
    {
        return nullptr;
    }
};

// The monotonic system clock: its readings are std::chrono::steady_clock's
// milliseconds since its epoch; sleepMs sleeps. Makes no timers.
Clock& steadyClock();

// A clock that moves only when told to (advance), or by as long as something
// sleeps on it. Starts at startMs.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::uint64_t startMs = 0) : nowMs_(startMs) {}
    std::uint64_t nowMs() override { return nowMs_; }
    void sleepMs(unsigned ms) override { nowMs_ += ms; }
    void advance(std::uint64_t ms) { nowMs_ += ms; }

private:
    std::uint64_t nowMs_;
};
