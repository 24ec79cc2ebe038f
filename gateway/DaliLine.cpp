/*
 * Each frame goes to the gears in file order, and their replies are thinned by the loss draw, then
 * counted into silence, one answer or a collision. Both random streams start from one seed, so a
 * file that names its seed replays identically for the same frames and times. latestMs_ is the
 * shared clock that transmit() and advanceTo() only move forward, and snapshot() reads it.
 */
#include "gateway/DaliLine.h"

#include <algorithm>

namespace gateway {

using namespace commands;

namespace {

std::uint32_t seedOf(const LineFile& file) { return file.seed ? *file.seed : std::random_device{}(); }

// The lost-answer draws come from a stream of their own, so planting a fault
// does not change which random addresses the gears draw.
constexpr std::uint32_t LossStreamOffset = 0x9E3779B9u;

// Scaled to the range of a 32-bit draw: 0.25 gives 1073741824, and 1.0 gives 2^32, above every
// draw, so each answer is lost. That value needs the 64-bit type.
std::uint64_t thresholdOf(double probability)
{
    return static_cast<std::uint64_t>(std::clamp(probability, 0.0, 1.0) * 4294967296.0);
}

}  // namespace

DaliLine::DaliLine(const LineFile& file, std::uint64_t startMs, std::optional<std::uint64_t> wallSeconds)
    : file_(file),
      lossThreshold_(thresholdOf(file.faults.lostAnswerProbability)),
      startMs_(startMs),
      latestMs_(startMs),
      wallStartSeconds_(wallSeconds)
{
    const std::uint32_t seed = seedOf(file);
    addressRandom_.seed(seed);
    lossRandom_.seed(seed + LossStreamOffset);
    gears_.reserve(file.gears.size());
    for (GearState gear : file.gears) {
        if (!gear.randomAddress)
            gear.randomAddress = static_cast<std::uint32_t>(addressRandom_()) & RandomAddressMask;
        gears_.emplace_back(gear, startMs);
    }
    // A clock set back (or a file from the future) lets no time pass.
    if (wallSeconds && file.savedAt && *wallSeconds > *file.savedAt)
        for (DaliGear& gear : gears_)
            gear.passWhileAway((*wallSeconds - *file.savedAt) * 1000);
}

BackwardFrame DaliLine::transmit(ForwardFrame frame, std::uint64_t atMs)
{
    atMs = std::max(atMs, latestMs_);
    // Must be judged before previous_ and previousMs_ are overwritten below, or each frame would
    // match itself.
    const BusFrame bus{frame, atMs, repeatsPrevious(frame, atMs)};
    previous_ = frame;
    previousMs_ = atMs;
    previousWasRepeat_ = bus.repeatsPrevious;
    latestMs_ = atMs;
    ++stats_.frames;

    int answers = 0;
    std::uint8_t value = 0;
    for (DaliGear& gear : gears_) {
        const std::optional<std::uint8_t> answer = gear.receive(bus, addressRandom_);
        if (!answer)
            continue;
        // Drawn per answer before counting, so two gears answering with one reply lost look like a
        // single answer, not a collision.
        if (answerLost()) {
            ++stats_.lostAnswers;
            continue;
        }
        ++answers;
        value = *answer;
    }
    if (answers == 0)
        return {};
    if (answers > 1) {
        ++stats_.collisions;
        return {BackwardFrame::Kind::Collision, 0};
    }
    ++stats_.answers;
    return {BackwardFrame::Kind::Answer, value};
}

void DaliLine::advanceTo(std::uint64_t ms)
{
    latestMs_ = std::max(latestMs_, ms);
    for (DaliGear& gear : gears_)
        gear.advanceTo(latestMs_);
}

bool DaliLine::repeatsPrevious(ForwardFrame frame, std::uint64_t atMs) const
{
    // A repeat cannot start another pair: of three identical frames in quick succession only the
    // second counts. transmit() has already raised atMs to at least previousMs_, so the unsigned
    // subtraction cannot wrap.
    return previous_ && *previous_ == frame && !previousWasRepeat_ && atMs - previousMs_ <= RepeatWindowMs;
}

bool DaliLine::answerLost()
{
    if (lossThreshold_ == 0)
        return false;
    return lossRandom_() < lossThreshold_;
}

LineFile DaliLine::snapshot() const
{
    LineFile file = file_;
    // Whole seconds only: 1999 ms of line time adds 1. Without a wall time the loaded savedAt
    // stays.
    if (wallStartSeconds_)
        file.savedAt = *wallStartSeconds_ + (latestMs_ - startMs_) / 1000;
    file.gears.clear();
    for (const DaliGear& gear : gears_)
        file.gears.push_back(gear.state());
    return file;
}

}  // namespace gateway
