#include "ets3/SignalClose.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace ets3host {

namespace {

// The handler's end of the pipe; one SignalClose at a time.
std::atomic<int> signalWriteEnd{-1};

// Stops the watcher; signals are 1..64.
constexpr unsigned char StopWatching = 0;

void OnSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (const int fd = signalWriteEnd.load(); fd >= 0) [[maybe_unused]]
        const auto n = ::write(fd, &byte, 1);
    errno = saved;
}

// The processes this host started: the plug-in's WinExec may run on any of
// its threads, so every thread's list counts.
std::vector<pid_t> Children()
{
    std::vector<pid_t> children;
    std::error_code failed;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child; list >> child;)
            children.push_back(child);
    }
    return children;
}

}  // namespace

SignalClose::SignalClose(std::chrono::milliseconds grace) : grace_(grace)
{
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot prepare for SIGTERM and SIGHUP");
    signalWriteEnd.store(pipe_[1]);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &previousTerm_);
    sigaction(SIGHUP, &action, &previousHup_);
    watcher_ = std::thread([this] { watch(); });
}

SignalClose::~SignalClose()
{
    sigaction(SIGTERM, &previousTerm_, nullptr);
    sigaction(SIGHUP, &previousHup_, nullptr);
    const unsigned char stop = StopWatching;
    [[maybe_unused]] const auto n = ::write(pipe_[1], &stop, 1);
    watcher_.join();
    signalWriteEnd.store(-1);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void SignalClose::watch()
{
    for (;;) {
        pollfd fd{pipe_[0], POLLIN, 0};
        if (::poll(&fd, 1, -1) < 0 && errno != EINTR)
            return;
        unsigned char byte = StopWatching;
        if (::read(pipe_[0], &byte, 1) != 1)
            continue;
        if (byte == StopWatching)
            return;
        if (signal_.exchange(byte) == 0)
            closeConfigurator(byte);
    }
}

// SIGTERM to every child, as soon as there is one (the configurator may be
// starting), then time to answer "Save changes?" and to close; a child still
// there after that is killed. A stop request ends the waiting at once.
void SignalClose::closeConfigurator(int)
{
    const auto deadline = std::chrono::steady_clock::now() + grace_;
    std::vector<pid_t> asked;
    for (;;) {
        const std::vector<pid_t> children = Children();
        for (pid_t child : children)
            if (std::find(asked.begin(), asked.end(), child) == asked.end()) {
                ::kill(child, SIGTERM);
                asked.push_back(child);
            }
        if (!asked.empty() && children.empty())
            return;
        if (std::chrono::steady_clock::now() >= deadline) {
            for (pid_t child : children) {
                ::kill(child, SIGKILL);
                ended_ = true;
            }
            return;
        }
        pollfd fd{pipe_[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) {
            unsigned char byte = 0;
            if (::read(pipe_[0], &byte, 1) == 1 && byte == StopWatching) {
                // Handed back to watch(), which ends on it.
                [[maybe_unused]] const auto n = ::write(pipe_[1], &byte, 1);
                return;
            }
        }
    }
}

}  // namespace ets3host
