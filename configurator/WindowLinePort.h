// The line port over the window's transaction: every frame through
// SendFrame (traced when the window traces frames), the window's cancel
// flag, lost link, log, clock and progress. The device operations, Detect
// and the searches all take it; a search shows its progress after each
// exchange, and its passes in the window's estimate.
#pragma once

#include "operations/LinePort.h"
#include "configurator/Main.h"

class WindowLinePort final : public LinePort {
public:
    // Which frames the window's trace shows: the group and scene transfers
    // trace their queries only, so that a recall's answers stand out.
    enum class Trace { Every, QueriesOnly };
    // What the progress bar follows: the nodes of a run over the
    // installation, or every exchange of a search.
    enum class Shows { NodeProgress, SearchProgress };
    explicit WindowLinePort(TForm1& form, Trace trace = Trace::Every, Shows shows = Shows::NodeProgress)
        : form_(form), trace_(trace), shows_(shows)
    {}
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) override
    {
        const commissioning::Reply reply = form_.SendFrame(c, d1, d2, retry, trace_ == Trace::Every);
        if (shows_ == Shows::SearchProgress)
            form_.ShowSearchProgress();
        return reply;
    }
    // Every query is traced, also where the other frames are not.
    std::optional<std::uint8_t> query(unsigned a, std::uint8_t opcode) override
    {
        WindowLinePort traced(form_, Trace::Every, shows_);
        return traced.LinePort::query(a, opcode);
    }
    bool cancelled() override { return form_.CancelRequested; }
    bool linkLost() override { return form_.LinkLost; }
    void log(const std::string& line) override { form_.Log(line); }
    void progress(unsigned done, unsigned all) override { form_.ShowNodeProgress(done, all); }
    std::uint64_t nowMs() override { return form_.clock_.nowMs(); }
    void passBegins() override { form_.SearchPassBegins(); }
    void randomAddressFound(std::uint32_t randomAddress) override
    {
        if (form_.Progress)
            form_.Progress->lastRandomAddress = randomAddress;
    }

private:
    TForm1& form_;
    Trace trace_;
    Shows shows_;
};
