// The line port over the window's transaction: every frame through
// SendFrame (traced when the window traces frames), the window's cancel
// flag, lost link, log, clock and progress. The device operations, Detect
// and the searches all take it; a search shows its progress after each
// exchange, and its passes in the window's estimate.
//
// A command the gateway did not complete may not have reached its gear,
// which no panel shows: the port logs one line for it, once a node and
// operation (one port lives for one operation), naming the first frame not
// completed. Which node a frame was for is NodeFrames'.
#pragma once

#include "operations/LinePort.h"
#include "operations/NodeFrames.h"
#include "configurator/Main.h"

#include <set>

class WindowLinePort final : public LinePort {
public:
    // Which frames the window's trace shows: the group and scene transfers
    // trace their queries only, so that a recall's answers stand out.
    enum class Trace { Every, QueriesOnly };
    // What the progress bar follows: the nodes of a run over the
    // installation, or every exchange of a search.
    enum class Shows { NodeProgress, SearchProgress };
    // Whether a frame the gateway did not complete is logged: a device
    // procedure's is; in a search and the Detect scan silence is an answer.
    enum class Completion { Logged, NotLogged };
    explicit WindowLinePort(TForm1& form, Trace trace = Trace::Every, Shows shows = Shows::NodeProgress)
        : WindowLinePort(form, trace, shows,
                         shows == Shows::SearchProgress ? Completion::NotLogged : Completion::Logged)
    {}
    WindowLinePort(TForm1& form, Trace trace, Shows shows, Completion completion)
        : form_(form), trace_(trace), shows_(shows), completion_(completion)
    {}
    // A special command that nothing followed was for no node.
    ~WindowLinePort() override
    {
        if (completion_ == Completion::NotLogged)
            return;
        if (const auto& first = frames_.unclaimed().firstNotCompleted)
            form_.Log("The gateway did not complete the frame " + FrameText(*first) +
                      ": the command may not have reached the gears");
    }
    WindowLinePort(const WindowLinePort&) = delete;
    WindowLinePort& operator=(const WindowLinePort&) = delete;

    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) override
    {
        const commissioning::Reply reply = form_.SendFrame(c, d1, d2, retry, trace_ == Trace::Every);
        if (shows_ == Shows::SearchProgress)
            form_.ShowSearchProgress();
        tellNotCompleted(frames_.command({c, d1, d2}, reply));
        return reply;
    }
    // Every query is traced, also where the other frames are not. Its
    // answer is no command's completion: only what prepared it counts.
    std::optional<std::uint8_t> query(unsigned a, std::uint8_t opcode) override
    {
        const commissioning::Reply r = form_.SendFrame(dali::SendOnce, dali::shortAddressCommand(a), opcode, 1, true);
        if (shows_ == Shows::SearchProgress)
            form_.ShowSearchProgress();
        tellNotCompleted(frames_.query(a));
        if (!r.answered())
            return std::nullopt;
        return r.d2;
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
    void tellNotCompleted(std::optional<unsigned> node)
    {
        if (completion_ == Completion::NotLogged || !node || told_.count(*node))
            return;
        const std::optional<NodeFrames::Frame>& first = frames_.nodes().at(*node).firstNotCompleted;
        if (!first)
            return;
        told_.insert(*node);
        form_.Log("Node " + std::to_string(*node) + " - the gateway did not complete the frame " + FrameText(*first) +
                  ": the command may not have reached the gear");
    }

    TForm1& form_;
    Trace trace_;
    Shows shows_;
    Completion completion_;
    NodeFrames frames_;
    std::set<unsigned> told_;
};
