// The simulated DALI line: the gears on it and what the bus does between them.
//
// Owns the gears. transmit() hands one forward frame to every gear at the
// given time, synchronously, and returns what a master would see in the
// backward-frame window: nothing, one answer, or a collision when several
// gears answer at once. It also marks the second of two identical frames
// within 100 ms as a repeat, which is what makes a configuration command
// count. Planned faults act here: each answer may be lost (seeded), and the
// gears carry their own (duplicate random addresses, ignored queries).
//
// Frame times must not go backwards; an earlier time is taken as the latest.
// Not thread-safe: one caller at a time.
#pragma once

#include "gateway/DaliCommands.h"
#include "gateway/DaliGear.h"
#include "gateway/LineFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace gateway {

struct BackwardFrame {
    enum class Kind : std::uint8_t { None, Answer, Collision };
    Kind kind = Kind::None;
    std::uint8_t value = 0;  // the answer, for Kind::Answer
    bool operator==(const BackwardFrame&) const = default;
};

struct LineStats {
    std::uint64_t frames = 0;
    std::uint64_t answers = 0;  // backward frames that reached the master whole
    std::uint64_t collisions = 0;
    std::uint64_t lostAnswers = 0;  // answers dropped by the planned fault
};

class DaliLine {
public:
    // Powers the line up at startMs. Gears without a random address draw one
    // from the seed. With the wall time (seconds since 1970), the time since
    // the file's saved_at passes for the gears' test schedules first (the
    // gears stayed powered while no tool was there), and the snapshot's
    // saved_at is that wall time moved on by the line's time.
    explicit DaliLine(const LineFile& file, std::uint64_t startMs = 0,
                      std::optional<std::uint64_t> wallSeconds = std::nullopt);

    BackwardFrame transmit(commands::ForwardFrame frame, std::uint64_t atMs);
    // Let time pass without a frame: fades, tests and timers move on.
    void advanceTo(std::uint64_t ms);

    bool offersFastSearch() const { return file_.fastSearch; }
    bool busyDuringSearch() const { return file_.busyDuringSearch; }
    bool hasBusPower() const { return !file_.faults.noBusPower; }
    std::uint64_t latestMs() const { return latestMs_; }

    std::size_t gearCount() const { return gears_.size(); }
    const DaliGear& gear(std::size_t index) const { return gears_.at(index); }
    const LineStats& stats() const { return stats_; }

    // The file as loaded, with every gear's state as of the latest frame.
    LineFile snapshot() const;
    // What the next snapshot says of the gateway as a KNX device (its new
    // individual address).
    void setDevice(const DeviceSettings& device) { file_.device = device; }

private:
    bool repeatsPrevious(commands::ForwardFrame frame, std::uint64_t atMs) const;
    bool answerLost();

    LineFile file_;
    std::vector<DaliGear> gears_;
    std::mt19937 addressRandom_;
    std::mt19937 lossRandom_;
    std::uint64_t lossThreshold_;  // out of 2^32

    std::optional<commands::ForwardFrame> previous_;
    std::uint64_t previousMs_ = 0;
    bool previousWasRepeat_ = false;
    std::uint64_t startMs_;
    std::uint64_t latestMs_;
    std::optional<std::uint64_t> wallStartSeconds_;
    LineStats stats_;
};

}  // namespace gateway
