/*
 * Swaps in handlers that note a signal in one process-wide atomic, which the destructor reads out
 * after putting mask and handlers back.
 */
#include "ets3/HeldSignals.h"

#include <atomic>
#include <pthread.h>

namespace ets3host {

namespace {

// Each entry needs a slot in previous_[3]; a fourth would write past it.
constexpr int Held[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> firstHeld{0};

extern "C" void NoteHeldSignal(int signal)
{
    int none = 0;
    // Stores only while the value is still 0: SIGINT, then SIGTERM leaves SIGINT.
    firstHeld.compare_exchange_strong(none, signal);
}

sigset_t HeldSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : Held)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

HeldSignals::HeldSignals(int& received) : received_(received)
{
    firstHeld = 0;
    struct sigaction action {};
    action.sa_handler = NoteHeldSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Held); ++i)
        sigaction(Held[i], &action, &previous_[i]);
    const sigset_t set = HeldSet();
    pthread_sigmask(SIG_BLOCK, &set, &previousMask_);
}

HeldSignals::~HeldSignals()
{
    // Pending signals come in while the handler that notes them is in place.
    const sigset_t set = HeldSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Blocks again whichever of the three the thread already had blocked before the constructor.
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    for (std::size_t i = 0; i < std::size(Held); ++i)
        sigaction(Held[i], &previous_[i], nullptr);
    received_ = firstHeld.load();
}

std::string HeldSignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    // Any other number, 0 included, lands here too, so SaveRun tests for 0 first.
    default: return "SIGTERM";
    }
}

}  // namespace ets3host
