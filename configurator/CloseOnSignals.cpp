/*
 * Carries a signal from its handler to the event loop as one byte: onSignal writes to one end of
 * the socket pair, the notifier wakes on the other, and its slot closes the window unless that is
 * already under way. Handlers are installed once the pair and notifier exist, and put back before
 * either goes.
 */
#include "configurator/CloseOnSignals.h"

#include "configurator/Main.h"

#include <QSocketNotifier>

#include <array>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array ClosingSignals{SIGTERM, SIGINT, SIGHUP};

int signalPipe[2] = {-1, -1};
struct sigaction earlier[ClosingSignals.size()];

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[0], &c, 1);
}

}  // namespace

CloseOnSignals::CloseOnSignals(TForm1& window)
{
    // On failure notifier_ stays null and no handler is installed, so the destructor has nothing
    // to undo.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    notifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier_, &QSocketNotifier::activated, &window, [&window] {
        char c;
        [[maybe_unused]] auto n = ::read(signalPipe[1], &c, 1);
        if (!window.Closing())
            window.close();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < ClosingSignals.size(); ++i)
        sigaction(ClosingSignals[i], &sa, &earlier[i]);
}

CloseOnSignals::~CloseOnSignals()
{
    if (!notifier_)
        return;
    for (std::size_t i = 0; i < ClosingSignals.size(); ++i)
        sigaction(ClosingSignals[i], &earlier[i], nullptr);
    delete notifier_;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}
