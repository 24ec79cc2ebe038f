// SIGINT, SIGTERM and SIGHUP while a run stores its work: held back until
// the store is over, so that a signal (a terminal's Ctrl-C, a shutdown's
// SIGTERM) never ends the process in the middle of it. Once the store is
// done the caller winds down and says which signal came.
//
// Contract: one at a time per process, on the thread that stores. From the
// constructor on, the three signals are blocked on that thread and any
// other thread that takes one only notes it; the destructor lets the
// pending ones in (noted too), puts the handlers and the mask back as they
// were and writes the first signal that came, 0 for none, to `received`.
#pragma once

#include <csignal>
#include <string>

namespace ets3host {

class HeldSignals {
public:
    explicit HeldSignals(int& received);
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    int& received_;
    sigset_t previousMask_{};
    struct sigaction previous_[3]{};
};

// "SIGINT", "SIGTERM", "SIGHUP".
std::string HeldSignalName(int signal);

}  // namespace ets3host
