// The clock seam: every wait and every time measurement of the configurator
// goes through one Clock, so tests decide how long things take instead of
// sleeping.
#pragma once

#include <cstdint>

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds from an arbitrary fixed origin; never goes backwards.
    virtual std::uint64_t nowMs() = 0;
    virtual void sleepMs(unsigned ms) = 0;
};

// The real, monotonic clock.
Clock& systemClock();
