// The search's requests through the window's transaction: one exchange
// each, a single attempt, the window's cancel flag and log.
#pragma once

#include "Main.h"

class WindowSearchLine final : public commissioning::SearchLine {
public:
    explicit WindowSearchLine(TForm1& form) : form_(form) {}
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2) override
    {
        return form_.SearchRequest(c, d1, d2);
    }
    bool cancelRequested() override { return form_.CancelRequested != 0; }
    void log(const std::string& line) override { form_.Log(line); }

private:
    TForm1& form_;
};

