// The gateway's one seam for time: every memory service and every DALI frame
// spends its duration on a Clock.
//
// realClock() sleeps, so a host sees an exchange take as long as on a real
// bus; ManualClock only moves its reading, so tests never wait. A Clock is not
// thread-safe; the gateway calls it from the caller's thread only.
#pragma once

#include <chrono>
#include <cstdint>

namespace gateway {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds from an arbitrary fixed origin; never goes backwards.
    virtual std::uint64_t nowMs() = 0;
    // Let ms milliseconds pass.
    virtual void spend(std::uint64_t ms) = 0;
    // The gateway was busy from fromMs to toMs without spending that time
    // here: its own search runs on a time line of its own. Reported in time
    // order; only a clock that keeps the busy time takes note.
    virtual void busy(std::uint64_t /*fromMs*/, std::uint64_t /*toMs*/) {}
};

// The monotonic system clock; spend() sleeps, keeping to the bus's pace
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

// A clock that moves only when told to. Starts at startMs.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::uint64_t startMs = 0) : now_(startMs) {}
    std::uint64_t nowMs() override { return now_; }
    void spend(std::uint64_t ms) override { now_ += ms; }
    void advance(std::uint64_t ms) { now_ += ms; }

private:
    std::uint64_t now_;
};

// Passes every spend on to another clock and keeps the time the gateway has
// been busy: every spend, and the spans it is busy without spending (its own
// search), counted once where they overlap.
class TallyClock final : public Clock {
public:
    explicit TallyClock(Clock& inner) : inner_(inner) {}
    std::uint64_t nowMs() override { return inner_.nowMs(); }
    void spend(std::uint64_t ms) override
    {
        const std::uint64_t from = inner_.nowMs();
        cover(from, from + ms);
        inner_.spend(ms);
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
