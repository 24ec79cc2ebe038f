#include "gateway/tunnel/DevicePace.h"

#include <algorithm>

namespace tunnel {

std::uint64_t DevicePace::AheadClock::nowMs() { return std::max(real.nowMs(), freeAtMs); }

void DevicePace::toDevice(Work serve)
{
    incoming_.push_back(std::move(serve));
    tick();
}

void DevicePace::fromDevice(Work send)
{
    outgoing_.push_back({clock_.nowMs(), std::move(send)});
    tick();
}

// What the device sent goes first: it was sent before anything still
// waiting for the device came to be served. Work queued by the work running
// (the device's telegrams while it serves one) waits for this loop: the
// device never serves a telegram inside another.
void DevicePace::tick()
{
    if (ticking_)
        return;
    ticking_ = true;
    for (;;) {
        const std::uint64_t now = clock_.real.nowMs();
        if (!outgoing_.empty() && outgoing_.front().atMs <= now) {
            Work send = std::move(outgoing_.front().send);
            outgoing_.pop_front();
            send(now);
        } else if (!incoming_.empty() && !working()) {
            Work serve = std::move(incoming_.front());
            incoming_.pop_front();
            serve(now);
        } else {
            break;
        }
    }
    ticking_ = false;
}

std::optional<std::uint64_t> DevicePace::nextDeadline() const
{
    std::optional<std::uint64_t> next;
    if (!outgoing_.empty())
        next = outgoing_.front().atMs;
    if (!incoming_.empty())
        next = std::min(next.value_or(clock_.freeAtMs), clock_.freeAtMs);
    return next;
}

}  // namespace tunnel
