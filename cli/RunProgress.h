// How far a long lumar run has come, as progress lines for standard error:
// "Progress: address 13 of 64, 3 found - 20% done - 0:07 elapsed, about 0:28
// left". The window's words and estimate (operations/commissioning/
// Progress.h): the time a step has taken so far times the steps to come.
//
// Contract: synchronous, on the run's clock. A line is said only once a step
// is done, so that each carries an estimate; then again when the share done
// has grown by a tenth, reached the whole, or when some seconds passed since
// the last line: a script's log stays short, a slow run still shows life.
// restart() begins a new operation's count and time (the scan after the
// gateway's own search).
#pragma once

#include "common/Clock.h"
#include "operations/commissioning/Progress.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumar {

inline constexpr int ProgressShareStep = 10;
inline constexpr std::uint64_t ProgressQuietMs = 5000;

class RunProgress {
public:
    using Sink = std::function<void(const std::string&)>;
    RunProgress(Clock& clock, Sink say);

    void restart();
    // `done` steps of `done` + `toCome`; `left` names what the estimate
    // runs to; `percent` the share where it is not done of all (a pass).
    void step(const std::string& words, unsigned done, unsigned toCome, const std::string& left = "left",
              std::optional<int> percent = std::nullopt);

    // The random-address search: its exchanges, passes and gears, told as
    // the window's progress is, and the estimate of the whole line.
    void exchanged();
    void passBegins();
    void randomAddressFound(std::uint32_t randomAddress) { lastRandom_ = randomAddress; }
    void gearFound() { ++found_; }

private:
    void searchStep();
    Clock& clock_;
    Sink say_;
    commissioning::ProgressMeter meter_;
    int saidPercent_ = -1;
    std::uint64_t saidMs_ = 0;
    unsigned pass_ = 0;
    unsigned passExchanges_ = 0;
    unsigned found_ = 0;
    std::optional<std::uint32_t> lastRandom_;
};

}  // namespace lumar
