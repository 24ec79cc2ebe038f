/*
 * Shares the line's time among streams: book() keeps, per stream, the time until which its
 * telegrams hold the line, and carry() turns the start it gets from book() into a due time in
 * `waiting_`. tick() runs whatever is due, so work that must wait goes out on time only if the
 * caller ticks at nextDeadline().
 */
#include "gateway/tunnel/KnxLine.h"

#include <algorithm>

namespace tunnel {

namespace {

constexpr std::uint64_t BitRate = 9600;
constexpr std::uint64_t IdleBefore = 50;
constexpr std::uint64_t CharacterBits = 11;
constexpr std::uint64_t BetweenCharacters = 2;
constexpr std::uint64_t BeforeAcknowledgement = 15;
constexpr std::uint64_t AcknowledgementBits = 11;

}  // namespace

std::uint64_t Tp1TelegramMicroseconds(std::size_t octets)
{
    if (octets == 0)
        return 0;
    const std::uint64_t bits = IdleBefore + octets * CharacterBits + (octets - 1) * BetweenCharacters +
                               BeforeAcknowledgement + AcknowledgementBits;
    // Rounded up to a whole microsecond: 8 octets make 178 bit times, 18541.7 µs, so 18542.
    return (bits * 1'000'000 + BitRate - 1) / BitRate;
}

std::uint64_t KnxLine::book(std::uint64_t readyUs, std::size_t octets, int stream)
{
    std::uint64_t othersUntil = 0;
    for (const auto& [other, until] : bookedUntilUs_)
        if (other != stream || stream == Everyone)
            othersUntil = std::max(othersUntil, until);
    const std::uint64_t start = std::max(readyUs, othersUntil);
    std::uint64_t& own = bookedUntilUs_[stream];
    // The stream's own bookings add up though `start` ignores them: two 8-octet telegrams ready at
    // 0 both start at 0, yet book until 37084.
    own = std::max(start, own) + Tp1TelegramMicroseconds(octets);
    return start;
}

void KnxLine::carry(std::uint64_t nowMs, std::size_t octets, int stream, Work deliver)
{
    const std::uint64_t startUs = book(nowMs * 1000, octets, stream);
    waiting_.emplace((startUs + 999) / 1000, std::move(deliver));
    tick(nowMs);
}

// Work queued by the work running (a device's answer given at once) waits
// for this loop, so that nothing is delivered inside another delivery.
void KnxLine::tick(std::uint64_t nowMs)
{
    if (ticking_)
        return;
    ticking_ = true;
    while (!waiting_.empty() && waiting_.begin()->first <= nowMs) {
        // Taken out before it runs, since `deliver` may call carry(), which inserts into
        // `waiting_`.
        Work deliver = std::move(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
        deliver(nowMs);
    }
    ticking_ = false;
}

std::optional<std::uint64_t> KnxLine::nextDeadline() const
{
    if (waiting_.empty())
        return std::nullopt;
    return waiting_.begin()->first;
}

}  // namespace tunnel
