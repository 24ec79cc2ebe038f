/*
 * Gives tests a clock, a user and a pipe partner that they control. TestClock hands out timers
 * that share one timeline, and a timer fires only inside advance(), on the caller's thread.
 * QueuedPrompter answers message boxes and file dialogs from queues filled beforehand and fails
 * the test on a question nobody expected. ScriptedPipeServer serves a real named pipe on its own
 * thread, passes each request to a responder and keeps it under a mutex for the test to read.
 * BlockStore can act as such a responder, answering block reads from earlier block writes.
 */
#include "tests/operations/TestSupport.h"

#include "platform/win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

// ---- the test's window timers ------------------------------------------------

struct TestClock::Timeline {
    struct Timer;
    std::atomic<std::uint64_t> now;
    std::vector<Timer*> timers;  // every live timer, active or not
    std::uint64_t starts = 0;    // orders timers due at the same moment

    explicit Timeline(std::uint64_t start) : now(start) {}
    Timer* NextDue(std::uint64_t until) const;
};

struct TestClock::Timeline::Timer final : WindowTimer {
    // Shared, so a timer that outlives its TestClock can still remove itself from the list.
    std::shared_ptr<Timeline> timeline;
    unsigned intervalMs;
    TimerMode mode;
    std::function<void()> onTimeout;
    bool active = false;
    std::uint64_t due = 0;
    std::uint64_t startNumber = 0;

    Timer(std::shared_ptr<Timeline> t, unsigned ms, TimerMode m, std::function<void()> f)
        : timeline(std::move(t)), intervalMs(ms), mode(m), onTimeout(std::move(f))
    {
        timeline->timers.push_back(this);
    }
    ~Timer() override { std::erase(timeline->timers, this); }

    void start() override { ArmAt(timeline->now + intervalMs); }
    void start(unsigned ms) override
    {
        intervalMs = ms;
        start();
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    // -1 when stopped, and 0 when overdue, which happens after pass() has moved the time beyond
    // the due moment.
    int remainingTime() const override
    {
        if (!active)
            return -1;
        const std::uint64_t now = timeline->now;
        return due > now ? static_cast<int>(due - now) : 0;
    }
    unsigned interval() const override { return intervalMs; }

    void ArmAt(std::uint64_t at)
    {
        // With interval 0 it would be due again at the same moment, and advance() would never come
        // to an end.
        if (mode == TimerMode::Repeating && intervalMs == 0)
            throw std::invalid_argument("a repeating test timer needs an interval");
        active = true;
        due = at;
        startNumber = ++timeline->starts;
    }
    // Fires at `now` (its due time, or later when it waited): a single shot
    // stops first, a repeating one counts its next interval from its due
    // time, or from now when that is past already.
    void Fire(std::uint64_t now)
    {
        if (mode == TimerMode::SingleShot)
            active = false;
        else
            ArmAt(due + intervalMs < now ? now + intervalMs : due + intervalMs);  // no burst of missed ticks
        const std::function<void()> run = onTimeout;                              // the handler may destroy its timer
        run();
    }
};

TestClock::Timeline::Timer* TestClock::Timeline::NextDue(std::uint64_t until) const
{
    // The earliest due timer wins, and among equals the one started first, so the order of firing
    // does not depend on the order in the list.
    Timer* next = nullptr;
    for (Timer* t : timers)
        if (t->active && t->due <= until &&
            (!next || std::tie(t->due, t->startNumber) < std::tie(next->due, next->startNumber)))
            next = t;
    return next;
}

TestClock::TestClock(std::uint64_t start) : timeline_(std::make_shared<Timeline>(start)) {}

std::unique_ptr<WindowTimer> TestClock::makeTimer(unsigned intervalMs, TimerMode mode, std::function<void()> onTimeout)
{
    return std::make_unique<Timeline::Timer>(timeline_, intervalMs, mode, std::move(onTimeout));
}

void TestClock::advance(std::uint64_t ms)
{
    Timeline& t = *timeline_;
    const std::uint64_t until = t.now + ms;
    // The next timer is looked up afresh after each firing, since a handler may start, stop or
    // destroy timers. One started by a handler and due by `until` still fires in this call.
    while (Timeline::Timer* next = t.NextDue(until)) {
        // An overdue timer fires at the present time; the clock does not go back to its due time.
        const std::uint64_t firedAt = std::max<std::uint64_t>(t.now, next->due);
        t.now = firedAt;
        next->Fire(firedAt);
    }
    // A handler may have moved the time beyond `until` with pass(); it then stays there.
    if (t.now < until)
        t.now = until;
}

void TestClock::advanceTo(const WindowTimer& timer)
{
    if (!timer.isActive()) {
        ADD_FAILURE() << "the timer is stopped: it never fires";
        return;
    }
    // Timers due earlier fire on the way. For an overdue timer this is advance(0), which still
    // fires it.
    advance(static_cast<std::uint64_t>(timer.remainingTime()));
}

std::uint64_t TestClock::timerNow() const { return timeline_->now; }

// Moves the time without firing anything; what became due waits for the next advance().
std::uint64_t TestClock::pass(std::uint64_t ms) { return timeline_->now += ms; }

PromptAnswer QueuedPrompter::ask(const std::string& text, const std::string& caption, PromptButtons buttons)
{
    // Recorded before onAsk runs, so the callback already finds the question in the list.
    asked_.push_back(text);
    buttons_.push_back(buttons);
    if (onAsk)
        onAsk(text);
    EXPECT_EQ(caption, CautionCaption) << "for the question \"" << text << "\"";
    if (queue_.empty()) {
        ADD_FAILURE() << "unexpected message box: \"" << text << "\"";
        // The test has failed already; the answer that declines, where there is one, lets the
        // calling code finish.
        switch (buttons) {
        case PromptButtons::Ok: return PromptAnswer::Ok;
        case PromptButtons::OkCancel: return PromptAnswer::Cancel;
        default: return PromptAnswer::No;
        }
    }
    Expected e = queue_.front();
    queue_.pop_front();
    EXPECT_EQ(text, e.text);
    return e.answer;
}

std::string QueuedPrompter::askSaveFile(const std::string& caption, const std::string&, const std::string&)
{
    asked_.push_back(caption);
    if (files_.empty()) {
        ADD_FAILURE() << "unexpected file dialog: \"" << caption << "\"";
        // An empty path goes back to the caller when no file was queued.
        return {};
    }
    std::string path = files_.front();
    files_.pop_front();
    return path;
}

ScriptedPipeServer::ScriptedPipeServer(Responder responder) : responder_(std::move(responder))
{
    // PIPE_NOWAIT keeps connecting and reading from blocking, so the thread gets to look at stop_
    // again and again.
    HANDLE h = CreateNamedPipeA(std::string(pipe_msg::PipeName).c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 0, 0, 100, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        ADD_FAILURE() << "cannot create the pipe, error " << GetLastError();
        return;
    }
    handle_ = h;
    thread_ = std::thread([this] { serve(); });
}

ScriptedPipeServer::~ScriptedPipeServer()
{
    stop_ = true;
    // The thread uses the handle and may close it itself, so it has to end before the handle is
    // looked at here.
    if (thread_.joinable())
        thread_.join();
    if (handle_)
        CloseHandle(handle_);
}

void ScriptedPipeServer::serve()
{
    bool connected = false;
    Bytes buffer(pipe_msg::DataMessageSize);
    while (!stop_) {
        if (!connected) {
            // A client that connected before this call is reported as an error,
            // ERROR_PIPE_CONNECTED, and counts as connected.
            connected = ConnectNamedPipe(handle_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
            if (!connected) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
        }
        DWORD got = 0;
        if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) {
            // The client has gone; the server does not wait for another.
            if (GetLastError() == ERROR_BROKEN_PIPE)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        Bytes request(buffer.begin(), buffer.begin() + got);
        // Called without the lock and before the request is recorded, so a test that sees the
        // request also sees what the responder did. The answer itself is written later.
        std::optional<Bytes> answer = responder_ ? responder_(request) : std::nullopt;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        arrived_.notify_all();
        // An empty answer means hanging up, while no answer at all leaves the pipe open and the
        // client waiting.
        if (answer && answer->empty()) {
            CloseHandle(handle_);
            handle_ = nullptr;
            return;
        }
        if (answer) {
            DWORD written = 0;
            WriteFile(handle_, answer->data(), static_cast<DWORD>(answer->size()), &written, nullptr);
        }
    }
}

std::vector<Bytes> ScriptedPipeServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedPipeServer::waitForRequests(std::size_t n, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    // The condition is also checked before waiting, so requests that came earlier count. The
    // result is false when the limit passes first.
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

std::vector<std::uint8_t> ScriptedPipeServer::codes() const
{
    std::vector<std::uint8_t> out;
    for (const Bytes& r : requests())
        out.push_back(r.empty() ? 0xFF : r[0]);
    return out;
}

Bytes blockAnswer(const Bytes& request, const Bytes& chars)
{
    Bytes answer(pipe_msg::BlockAnswerSize, 0);
    // The first six octets repeat the request, except that the code becomes Done. The characters
    // follow from octet 6, cut at the answer's size or filled up with zeros.
    std::copy_n(request.begin(), std::min<std::size_t>(6, request.size()), answer.begin());
    answer[0] = static_cast<std::uint8_t>(pipe_msg::Code::Done);
    std::copy_n(chars.begin(), std::min(chars.size(), answer.size() - 6), answer.begin() + 6);
    return answer;
}

std::optional<Bytes> BlockStore::respond(const Bytes& request)
{
    const auto code = static_cast<pipe_msg::Code>(request.at(0));
    const std::uint16_t number = pipe_msg::getU16(request, pipe_msg::off::Number);
    if (code == pipe_msg::Code::BlockWrite) {
        // In a write the characters start at octet 8, not 6 as in the answer, and the request must
        // hold all ChunkChars of them.
        blocks[number] = Bytes(request.begin() + 8, request.begin() + 8 + pipe_msg::ChunkChars);
        return std::nullopt;
    }
    if (code == pipe_msg::Code::BlockRead) {
        auto it = blocks.find(number);
        // A block never written reads as zeros.
        return blockAnswer(request, it == blocks.end() ? Bytes(pipe_msg::ChunkChars, 0) : it->second);
    }
    return std::nullopt;
}
