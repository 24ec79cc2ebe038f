// SIGTERM and SIGHUP to the host while the plug-in is shown: the host asks
// the configurator to close as its close button does (SIGTERM to it; the
// configurator then asks "Save changes?" as usual and says Close to the
// plug-in) and stays, so that show returns and the run stores what the
// configurator saved. A configurator that has not ended `grace` after the
// signal is killed, and ended() says so, for the run's last line.
//
// The configurator is the process the plug-in started (WinExec): a child of
// the host, found in /proc/self/task/*/children. The signal handler only
// writes to a pipe; a thread of this object does the rest.
//
// Contract: one at a time per process; the handlers are in place from the
// constructor to the destructor, which restores the ones before and joins
// the thread. signalled() and ended() may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace ets3host {

inline constexpr std::chrono::seconds ConfiguratorCloseGrace{20};

class SignalClose {
public:
    explicit SignalClose(std::chrono::milliseconds grace = ConfiguratorCloseGrace);
    ~SignalClose();
    SignalClose(const SignalClose&) = delete;
    SignalClose& operator=(const SignalClose&) = delete;

    // The signal that came (0: none).
    int signalled() const { return signal_.load(); }
    // The configurator did not close in time and was killed.
    bool ended() const { return ended_.load(); }

private:
    void watch();
    void closeConfigurator(int signal);

    std::chrono::milliseconds grace_;
    int pipe_[2] = {-1, -1};
    struct sigaction previousTerm_ {};
    struct sigaction previousHup_ {};
    std::atomic<int> signal_{0};
    std::atomic<bool> ended_{false};
    std::thread watcher_;
};

}  // namespace ets3host
