// The gateway's bus master: sends forward frames on the simulated line,
// spends their time on a clock, and reads the backward frame the way the
// gateway reports it.
//
// A frame opens a backward-frame window only when it is a query (decided from
// the command tables, with the device type the last ENABLE DEVICE TYPE
// enabled); a collision counts as YES after COMPARE and as no answer after
// anything else. Synchronous; spends time on the clock it was given.
#pragma once

#include "gateway/Clock.h"
#include "gateway/DaliCommands.h"
#include "gateway/DaliLine.h"
#include "gateway/Timing.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace gateway {

struct MasterReply {
    bool query = false;                  // a backward-frame window was open
    std::optional<std::uint8_t> answer;  // what the master read in it
};

class LineMaster {
public:
    using Log = std::function<void(const std::string&)>;

    LineMaster(DaliLine& line, const Timing& timing, Clock& clock);

    MasterReply sendOnce(commands::ForwardFrame frame);
    // The frame twice in a row; no answer is read.
    void sendTwice(commands::ForwardFrame frame);

    // One line per frame: raw hex, meaning, and what came back.
    void setLog(Log log) { log_ = std::move(log); }

private:
    std::optional<std::uint8_t> read(commands::ForwardFrame frame, const BackwardFrame& backward) const;
    void noteDeviceType(commands::ForwardFrame frame);
    void logFrame(const std::string& text) const;

    DaliLine& line_;
    Timing timing_;
    Clock& clock_;
    Log log_;
    std::optional<std::uint8_t> enabledDeviceType_;
};

}  // namespace gateway
