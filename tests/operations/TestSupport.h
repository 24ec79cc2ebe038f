// Test support for the configurator: a prompter that answers from a queue, a
// clock the test moves, and a scripted pipe server on a real socket that
// plays the plug-in's side.
#pragma once

#include "common/Clock.h"
#include "common/PipeMessages.h"
#include "operations/Prompter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Bytes = pipe_msg::Bytes;

// Answers questions in the order the test queued them; a question the test
// did not expect fails the test (and is answered No/Cancel).
class QueuedPrompter final : public Prompter {
public:
    struct Expected {
        std::string text;
        PromptAnswer answer;
    };
    void expect(std::string text, PromptAnswer answer) { queue_.push_back({std::move(text), answer}); }
    // Called with each question as it is asked, before it is answered: what
    // the window shows then.
    std::function<void(const std::string& text)> onAsk;
    PromptAnswer ask(const std::string& text, const std::string& caption, PromptButtons buttons) override;
    // The file dialog answers with `path` (empty: cancelled), once.
    void expectSaveFile(std::string path) { files_.push_back(std::move(path)); }
    std::string askSaveFile(const std::string& caption, const std::string& suggestion,
                            const std::string& filter) override;
    PromptAnswer ask(const std::string& text, const std::string& caption, PromptButtons buttons,
                     const std::string& details) override
    {
        details_.push_back(details);
        return ask(text, caption, buttons);
    }
    PromptAnswer askSafely(const std::string& text, const std::string& caption, PromptButtons buttons,
                           const std::string& details, PromptAnswer safe) override
    {
        safe_[text] = safe;
        return details.empty() ? ask(text, caption, buttons) : ask(text, caption, buttons, details);
    }
    // The answer Return would have given to the question `text`, the last
    // time it was asked; nothing when it was asked without one.
    std::optional<PromptAnswer> safeAnswer(const std::string& text) const
    {
        const auto found = safe_.find(text);
        return found == safe_.end() ? std::nullopt : std::optional<PromptAnswer>(found->second);
    }
    // The next text dialog answers with `values`; one nobody queued keeps
    // the values it offers, as an installer who just presses OK.
    void expectTexts(std::vector<std::string> values) { texts_.push_back(std::move(values)); }
    std::optional<std::vector<std::string>> askTexts(const std::string& caption, const std::vector<std::string>&,
                                                     const std::vector<std::string>& values) override
    {
        asked_.push_back(caption);
        if (texts_.empty())
            return values;
        std::vector<std::string> answer = std::move(texts_.front());
        texts_.pop_front();
        return answer;
    }
    // The details of each question asked with them, in order.
    const std::vector<std::string>& details() const { return details_; }
    bool allAnswered() const { return queue_.empty() && files_.empty() && texts_.empty(); }
    const std::vector<std::string>& asked() const { return asked_; }
    // The buttons each question offered, in the order asked.
    const std::vector<PromptButtons>& buttons() const { return buttons_; }

private:
    std::deque<Expected> queue_;
    std::deque<std::string> files_;
    std::deque<std::vector<std::string>> texts_;
    std::vector<std::string> asked_;
    std::vector<PromptButtons> buttons_;
    std::vector<std::string> details_;
    std::map<std::string, PromptAnswer> safe_;
};

// Window timers that fire only when the test moves their time with
// advance(): each timer whose time comes fires then, in time order (timers
// due at the same moment in the order they were started), a repeating one
// again every interval. Time the code under test spends waiting moves on
// without firing anything, as a busy window's timers wait for its event
// loop; they fire late at the next advance. Timers must be made, moved and
// destroyed on the test's thread.
class TestClock : public Clock {
public:
    std::unique_ptr<WindowTimer> makeTimer(unsigned intervalMs, TimerMode mode,
                                           std::function<void()> onTimeout) override;
    // The window idles for `ms`: the timers' time moves on by that much.
    void advance(std::uint64_t ms);
    // The window idles until `timer` fires once more (at once when it is
    // overdue); a stopped timer fails the test.
    void advanceTo(const WindowTimer& timer);

    struct Timeline;  // shared with the timers, so either may go first

protected:
    explicit TestClock(std::uint64_t start);
    // The timers' time now, and moved on by `ms` without firing anything
    // (thread-safe); pass answers the new time.
    std::uint64_t timerNow() const;
    std::uint64_t pass(std::uint64_t ms);

private:
    std::shared_ptr<Timeline> timeline_;
};

// Time moves only when the test moves it (advance, which fires the due
// timers), when the scripted server says how long an answer took (elapse,
// from its thread), or when the code under test sleeps.
class FakeClock final : public TestClock {
public:
    FakeClock() : TestClock(1000) {}
    std::uint64_t nowMs() override { return timerNow(); }
    void sleepMs(unsigned ms) override
    {
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(ms);
        }
        pass(ms);
    }
    // Time passing while the window waits for an answer: no timer fires.
    void elapse(std::uint64_t ms) { pass(ms); }
    std::vector<unsigned> sleeps() const
    {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<unsigned> sleeps_;
};

// The plug-in's end of the pipe, served on its own thread. Each request is
// recorded; the responder decides the answer: nothing = no answer, an empty
// answer = the plug-in goes away (the server closes its end).
class ScriptedPipeServer {
public:
    using Responder = std::function<std::optional<Bytes>(const Bytes& request)>;
    explicit ScriptedPipeServer(Responder responder);
    ~ScriptedPipeServer();
    ScriptedPipeServer(const ScriptedPipeServer&) = delete;
    ScriptedPipeServer& operator=(const ScriptedPipeServer&) = delete;

    bool created() const { return handle_ != nullptr; }
    std::vector<Bytes> requests() const;
    // Wait (bounded) until at least n requests arrived; true when they did.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;
    // Codes of the recorded requests, in order.
    std::vector<std::uint8_t> codes() const;

private:
    void serve();

    Responder responder_;
    void* handle_ = nullptr;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

// A tiny stand-in for the plug-in's block store: BlockWrite stores the 2048
// characters of a chunk, BlockRead answers 2058 bytes built on the request,
// like the plug-in does. Blocks never written read as zeros.
class BlockStore {
public:
    std::optional<Bytes> respond(const Bytes& request);
    std::map<std::uint16_t, Bytes> blocks;  // number -> 2048 characters
};

// The 2058-byte BlockRead answer for `request` carrying `chars`.
Bytes blockAnswer(const Bytes& request, const Bytes& chars);
