// The device's time inside lumar-gateway's one loop. The gateway spends the
// DALI line's time on `clock()` without sleeping: each wait moves the
// device's time ahead of the real time and makes a deadline of it, so the
// loop goes on answering the tunnels while the device works. What the device
// sends leaves when the real time reaches the moment it was sent at (a
// response waits for the read that makes it); what comes for the device
// waits until it is free again, in the order it came.
//
// Contract: single-threaded, on the loop's thread; the real clock must
// outlive this object. Call tick() at nextDeadline() or later; the queued
// work runs inside tick() (or at once, inside toDevice() and fromDevice(),
// when nothing has to wait).
#pragma once

#include "common/Clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace tunnel {

class DevicePace {
public:
    // What to do, at the real time given.
    using Work = std::function<void(std::uint64_t nowMs)>;

    explicit DevicePace(Clock& real) : clock_(real) {}
    DevicePace(const DevicePace&) = delete;
    DevicePace& operator=(const DevicePace&) = delete;

    // The clock the device works on: never behind the real one.
    Clock& clock() { return clock_; }
    // The device is still working on the line.
    bool working() { return clock_.real.nowMs() < clock_.freeAtMs; }

    // A telegram for the device: served now when it is free, else after it.
    void toDevice(Work serve);
    // A telegram of the device: out when the real time reaches the device's.
    void fromDevice(Work send);

    void tick();
    std::optional<std::uint64_t> nextDeadline() const;

private:
    // Sleeps are deadlines: the reading runs ahead by what was slept.
    struct AheadClock final : public Clock {
        explicit AheadClock(Clock& inner) : real(inner) {}
        std::uint64_t nowMs() override;
        void sleepMs(unsigned ms) override { freeAtMs = nowMs() + ms; }
        Clock& real;
        std::uint64_t freeAtMs = 0;
    };
    struct Outgoing {
        std::uint64_t atMs;
        Work send;
    };

    AheadClock clock_;
    std::deque<Work> incoming_;
    std::deque<Outgoing> outgoing_;
    bool ticking_ = false;
};

}  // namespace tunnel
