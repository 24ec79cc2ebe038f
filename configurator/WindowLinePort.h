// The line port over the window's transaction: every frame through
// SendFrame (traced when the window traces frames), the window's cancel
// flag, lost link and log.
#pragma once

#include "operations/LinePort.h"
#include "configurator/Main.h"

class WindowLinePort final : public LinePort {
public:
    explicit WindowLinePort(TForm1& form) : form_(form) {}
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) override
    {
        return form_.SendFrame(c, d1, d2, retry);
    }
    bool cancelled() override { return form_.CancelRequested; }
    bool linkLost() override { return form_.LinkLost; }
    void log(const std::string& line) override { form_.Log(line); }

private:
    TForm1& form_;
};
