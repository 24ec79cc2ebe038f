/*
 * Puts one clock object in front of two time sources: readings and sleeps are forwarded to the
 * steady clock, while timers are built on QTimer. A QTimer fires from its thread's event loop, so
 * callbacks come only while that loop runs, and not during sleepMs on the same thread.
 */
#include "configurator/SystemClock.h"

#include <QTimer>

namespace {

class QtWindowTimer final : public WindowTimer {
public:
    QtWindowTimer(unsigned intervalMs, TimerMode mode, std::function<void()> onTimeout)
    {
        timer_.setInterval(static_cast<int>(intervalMs));
        timer_.setSingleShot(mode == TimerMode::SingleShot);
        QObject::connect(&timer_, &QTimer::timeout, std::move(onTimeout));
    }
    void start() override { timer_.start(); }
    // Also replaces the stored interval: after start(200), a plain start() and interval() use 200.
    void start(unsigned intervalMs) override { timer_.start(static_cast<int>(intervalMs)); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }
    // QTimer gives -1 while inactive and 0 when overdue.
    int remainingTime() const override { return timer_.remainingTime(); }
    unsigned interval() const override { return static_cast<unsigned>(timer_.interval()); }

private:
    QTimer timer_;
};

class SystemClock final : public Clock {
public:
    std::uint64_t nowMs() override { return steadyClock().nowMs(); }
    void sleepMs(unsigned ms) override { steadyClock().sleepMs(ms); }
    std::unique_ptr<WindowTimer> makeTimer(unsigned intervalMs, TimerMode mode,
                                           std::function<void()> onTimeout) override
    {
        return std::make_unique<QtWindowTimer>(intervalMs, mode, std::move(onTimeout));
    }
};

}  // namespace

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}
