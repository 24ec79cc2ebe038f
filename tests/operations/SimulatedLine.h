// The simulated DALI line behind the gateway's block, as the core routines
// reach it: one exchange is the 8-byte block written to 0xF123 and read back,
// as the plug-in does it, on a manual clock that moves only with the
// gateway's service times (and the plug-in's share, when a test sets it).
// Every exchange is remembered as "C D1 D2" in hex; a cancel refuses every
// request from then on. Each exchange is one attempt, whatever the caller
// asks for (`retries` keeps what it asked for, frame by frame): the
// simulated line loses no answer unless a gear is told to.
#pragma once

#include "operations/LinePort.h"

#include "gateway/Clock.h"
#include "gateway/DaliLine.h"
#include "operations/DaliFrames.h"
#include "gateway/Gateway.h"
#include "gateway/GatewayMemory.h"
#include "gateway/LineFile.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

class SimulatedLine final : public LinePort {
public:
    explicit SimulatedLine(const gateway::LineFile& file)
        : line_(file, clock_.nowMs()), gateway_(line_, file.timing, clock_)
    {}

    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) override
    {
        // Refused, as the window's transaction refuses: nothing went out.
        if (cancelPending)
            return {0, 0, false};
        if (cancelAfterFrames && frames.size() >= *cancelAfterFrames) {
            cancelPending = true;
            return {0, 0, false};
        }
        retries.push_back(retry);
        const auto b = exchange(c, d1, d2);
        return {b[5], b[6]};
    }
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2) { return send(c, d1, d2, 0); }
    bool cancelled() override { return cancelPending; }
    bool linkLost() override { return false; }
    void log(const std::string& line) override { logged.push_back(line); }
    std::uint64_t nowMs() override { return clock_.nowMs(); }

    // The tool waits between exchanges (the gateway's own search goes on).
    void wait(std::uint64_t ms) { clock_.advance(ms); }

    gateway::LineFile Snapshot() const { return line_.snapshot(); }
    const gateway::DaliLine& Line() const { return line_; }

    std::vector<std::string> frames;
    std::vector<std::uint8_t> retries;  // beside frames
    std::vector<std::string> logged;
    bool cancelPending = false;
    std::optional<std::size_t> cancelAfterFrames;
    // What each exchange costs beyond the gateway's own times: the plug-in's
    // timer ticks on the way in and out.
    std::uint64_t pipeMs = 0;

private:
    std::array<std::uint8_t, 8> exchange(std::uint8_t c, std::uint8_t d1, std::uint8_t d2)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%02X %02X %02X", c, d1, d2);
        frames.push_back(text);
        std::array<std::uint8_t, 8> block = {0, 255, 0xFF, 0xFE, c, d1, d2, 0};
        clock_.advance(pipeMs);
        gateway_.writeMemory(gateway::memory::TransactionBlockAddress, block.data(), block.size());
        gateway_.readMemory(gateway::memory::TransactionBlockAddress, block.data(), block.size());
        return block;
    }

    gateway::ManualClock clock_;
    gateway::DaliLine line_;
    gateway::Gateway gateway_;
};

// The port over the simulated line: the attempts are the line's own, the
// test decides when the link is lost.
class SimulatedPort final : public LinePort {
public:
    explicit SimulatedPort(SimulatedLine& line) : line_(line) {}
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) override
    {
        if (lost)
            return {0, 0, false};
        return line_.send(c, d1, d2, retry);
    }
    bool cancelled() override { return lost || line_.cancelled(); }
    bool linkLost() override { return lost; }
    void log(const std::string& text) override { line_.log(text); }
    void progress(unsigned done, unsigned all) override { told.emplace_back(done, all); }
    std::uint64_t nowMs() override { return line_.nowMs(); }
    bool lost = false;
    std::vector<std::pair<unsigned, unsigned>> told;  // the progress, in order

private:
    SimulatedLine& line_;
};
