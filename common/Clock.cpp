/*
 * Time comes from the monotonic clock, so setting the system's date never moves it back.
 */
#include "common/Clock.h"

#include <chrono>
#include <thread>

namespace {

class SteadyClock final : public Clock {
public:
    std::uint64_t nowMs() override
    {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleepMs(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

Clock& steadyClock()
{
    // Built on first use, which C++ makes thread-safe.
    static SteadyClock clock;
    return clock;
}
