// The gateway's time is the one clock's (common/Clock.h): every memory
// service and every DALI frame spends its duration there (sleepMs), and its
// own search reports the time it kept the gateway busy (busy).
//
// realClock() sleeps, so a host sees an exchange take as long as on a real
// bus; ManualClock only moves its reading, so tests never wait. A Clock is not
// thread-safe; the gateway calls it from the caller's thread only.
#pragma once

#include "common/Clock.h"

#include <chrono>
#include <cstdint>

namespace gateway {

using Clock = ::Clock;
using ManualClock = ::ManualClock;

// The monotonic system clock; sleepMs() sleeps, keeping to the bus's pace
// (SleepPace).
Clock& realClock();

// Keeps a sleeping clock to its nominal pace. A sleep wakes a little late
// (by a fraction of a millisecond, more on a busy machine); a real bus does
// not, so each late wake-up is put on account and paid by shortening the next
// sleeps: never by more than half of one, and never more than MaxDebt in all,
// so that a stall of the whole machine is not made up.
class SleepPace {
public:
    static constexpr std::chrono::microseconds MaxDebt{5000};

    // How long to sleep for `planned`.
    std::chrono::microseconds wait(std::chrono::microseconds planned);
    // A sleep of `asked` took `took`.
    void slept(std::chrono::microseconds asked, std::chrono::microseconds took);

private:
    std::chrono::microseconds debt_{0};
};

// Passes every sleep on to another clock and keeps the time the gateway has
// been busy: every sleep, and the spans it is busy without sleeping (its own
// search), counted once where they overlap.
class TallyClock final : public Clock {
public:
    explicit TallyClock(Clock& inner) : inner_(inner) {}
    std::uint64_t nowMs() override { return inner_.nowMs(); }
    void sleepMs(unsigned ms) override
    {
        const std::uint64_t from = inner_.nowMs();
        cover(from, from + ms);
        inner_.sleepMs(ms);
    }
    void busy(std::uint64_t fromMs, std::uint64_t toMs) override { cover(fromMs, toMs); }
    std::uint64_t busyMs() const { return busyMs_; }

private:
    void cover(std::uint64_t from, std::uint64_t to)
    {
        from = from > coveredUntil_ ? from : coveredUntil_;
        if (to <= from)
            return;
        busyMs_ += to - from;
        coveredUntil_ = to;
    }

    Clock& inner_;
    std::uint64_t busyMs_ = 0;
    std::uint64_t coveredUntil_ = 0;
};

}  // namespace gateway
