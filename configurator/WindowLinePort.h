// The line port over the window's transaction: every frame through
// SendFrame (traced when the window traces frames), the window's cancel
// flag, lost link, log and node progress.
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
    explicit WindowLinePort(TForm1& form, Trace trace = Trace::Every) : form_(form), trace_(trace) {}
    // A special command that nothing followed was for no node.
    ~WindowLinePort() override
    {
        if (const auto& first = frames_.unclaimed().firstNotCompleted)
            form_.Log("The gateway did not complete the frame " + FrameText(*first) +
                      ": the command may not have reached the gears");
    }
    WindowLinePort(const WindowLinePort&) = delete;
    WindowLinePort& operator=(const WindowLinePort&) = delete;

    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) override
    {
        const commissioning::Reply reply = form_.SendFrame(c, d1, d2, retry, trace_ == Trace::Every);
        tellNotCompleted(frames_.command({c, d1, d2}, reply));
        return reply;
    }
    std::optional<std::uint8_t> query(unsigned a, std::uint8_t opcode) override
    {
        const std::optional<std::uint8_t> answer = form_.QueryNode(a, opcode);
        tellNotCompleted(frames_.query(a));
        return answer;
    }
    bool cancelled() override { return form_.CancelRequested; }
    bool linkLost() override { return form_.LinkLost; }
    void log(const std::string& line) override { form_.Log(line); }
    void progress(unsigned done, unsigned all) override { form_.ShowNodeProgress(done, all); }

private:
    void tellNotCompleted(std::optional<unsigned> node)
    {
        if (!node || told_.count(*node))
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
    NodeFrames frames_;
    std::set<unsigned> told_;
};
