// The search's requests through the window's transaction: one exchange
// each, a single attempt, the window's cancel flag, log and clock.
#pragma once

#include "configurator/Main.h"

class WindowSearchLine final : public commissioning::SearchLine {
public:
    WindowSearchLine(TForm1& form, Clock& clock) : form_(form), clock_(clock) {}
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2) override
    {
        return form_.SearchRequest(c, d1, d2);
    }
    bool cancelRequested() override { return form_.CancelRequested; }
    bool linkLost() override { return form_.LinkLost; }
    void log(const std::string& line) override { form_.Log(line); }
    std::uint64_t nowMs() override { return clock_.nowMs(); }
    void passBegins() override { form_.SearchPassBegins(); }
    void randomAddressFound(std::uint32_t randomAddress) override
    {
        if (form_.Progress)
            form_.Progress->lastRandomAddress = randomAddress;
    }

private:
    TForm1& form_;
    Clock& clock_;
};

// The scan of "Detect" through the window's transaction: each query with
// the transaction's retries.
class WindowDetectLine final : public commissioning::SearchLine {
public:
    WindowDetectLine(TForm1& form, Clock& clock) : form_(form), clock_(clock) {}
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2) override
    {
        return form_.SendFrame(c, d1, d2, 1);
    }
    commissioning::Reply sendSingle(std::uint8_t c, std::uint8_t d1, std::uint8_t d2) override
    {
        return form_.SendFrame(c, d1, d2, 0);
    }
    bool cancelRequested() override { return form_.CancelRequested; }
    void log(const std::string& line) override { form_.Log(line); }
    std::uint64_t nowMs() override { return clock_.nowMs(); }

private:
    TForm1& form_;
    Clock& clock_;
};
