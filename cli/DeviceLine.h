// The DALI line as lumar reaches it: the transaction over the host's device
// connection, without a plug-in and without a pipe.
//
// Contract:
// - ConnectionTransport writes the 8-byte block to the gateway's memory at
//   0xF123 and reads it back, as the plug-in does. A write the connection
//   refuses is a lost link; a read that fails is an exchange without answer.
// - DeviceLine runs every exchange through dali::daliTransaction, so the
//   retries and the lost-link rule are the window's own: once the link is
//   lost nothing more is sent and linkLost() stays true. lumar does not
//   reconnect (the command ends), and says so: LostLinkLine, never the
//   window's "Re-Connecting". `stop` (may be empty) is asked with every
//   test of the cancel: a signal to end the run winds the procedure down as
//   the window's "Cancel Operation" does. Progress lines go to `progress`,
//   and with them the share done and the time left (RunProgress.h): of the
//   nodes of a run node by node (LinePort::progress), and as the commands
//   tell it through runProgress().
// - One thread, synchronous; waits on the given clock.
#pragma once

#include "cli/RunProgress.h"
#include "common/Clock.h"
#include "operations/DaliTransaction.h"
#include "operations/LinePort.h"
#include "plugin/Ets3Interfaces.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumar {

// The D value the window sends with every exchange (its hidden field).
inline constexpr int DefaultD = 255;

class ConnectionTransport final : public dali::Transport {
public:
    explicit ConnectionTransport(ets3::IEts3DeviceConnection& connection) : connection_(connection) {}
    bool request(const dali::Block& block) override;
    Outcome answer(dali::Block& block) override;

private:
    ets3::IEts3DeviceConnection& connection_;
    dali::Block sent_{};
    bool written_ = false;
};

inline constexpr const char* LostLinkLine =
    "The link to the gateway is lost: lumar does not reconnect, nothing more is sent";

using ProgressSink = std::function<void(const std::string&)>;

// The line port every procedure takes (the device procedures, Detect and
// the searches), and the transaction's host.
class DeviceLine final : public dali::Host, public LinePort {
public:
    DeviceLine(dali::Transport& transport, Clock& clock, ProgressSink progress, std::function<bool()> stop = {});

    // One exchange with the transaction's retries (retry 1) or a single
    // attempt (retry 0).
    commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) override;
    bool cancelled() override { return cancelRequested(); }
    bool stopped() { return stop_ && stop_(); }

    Clock& clock() { return clock_; }
    std::uint64_t nowMs() override { return clock_.nowMs(); }
    void say(const std::string& line) { progress_(line); }
    RunProgress& runProgress() { return run_; }
    void progress(unsigned done, unsigned all) override;
    // A search's passes and the gears it finds, for the time left.
    void passBegins() override { run_.passBegins(); }
    void randomAddressFound(std::uint32_t randomAddress) override { run_.randomAddressFound(randomAddress); }

    // dali::Host
    bool cancelRequested() override { return lost_ || stopped(); }
    bool linkLost() override { return lost_; }
    void log(const std::string& line) override { progress_(line); }
    std::string lostLinkLine() override { return LostLinkLine; }
    // No reconnection: the link stays lost and the command ends.
    void reconnect() override { lost_ = true; }
    void pumpMessages() override {}
    void paintWhileWaiting() override {}
    void progressPulse() override {}

private:
    dali::Transport& transport_;
    Clock& clock_;
    ProgressSink progress_;
    std::function<bool()> stop_;
    RunProgress run_;
    bool lost_ = false;
};

}  // namespace lumar
