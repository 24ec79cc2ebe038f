// The line port over the window's transaction: every frame through
// SendFrame (traced when the window traces frames), the window's cancel
// flag, lost link, log and node progress.
#pragma once

#include "operations/LinePort.h"
#include "configurator/Main.h"

class WindowLinePort final : public LinePort {
public:
    // Which frames the window's trace shows: the group and scene transfers
    // trace their queries only, so that a recall's answers stand out.
    enum class Trace { Every, QueriesOnly };
    explicit WindowLinePort(TForm1& form, Trace trace = Trace::Every) : form_(form), trace_(trace) {}
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) override
    {
        return form_.SendFrame(c, d1, d2, retry, trace_ == Trace::Every);
    }
    std::optional<std::uint8_t> query(unsigned a, std::uint8_t opcode) override { return form_.QueryNode(a, opcode); }
    bool cancelled() override { return form_.CancelRequested; }
    bool linkLost() override { return form_.LinkLost; }
    void log(const std::string& line) override { form_.Log(line); }
    void progress(unsigned done, unsigned all) override { form_.ShowNodeProgress(done, all); }

private:
    TForm1& form_;
    Trace trace_;
};
