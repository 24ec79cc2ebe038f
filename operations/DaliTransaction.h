// One DALI exchange through the plug-in, with bounded retries, cancellation
// and link-loss detection.
//
// The caller fills the four transaction variables, calls daliTransaction and
// reads the answer from the same variables: D1 == 0xFF means the gateway
// completed the exchange and, for a query, that D2 holds the answer. The
// result only says whether a pipe exchange took place (nonzero) or the call
// was refused by a pending cancel or ended on a lost link (0). Once the link
// is lost for good (the reconnection did not restore it) nothing more is
// sent: each call returns 0 at once, without a log line.
//
// Synchronous on the user-interface thread; the host's pumpMessages runs
// pending window events after each exchange, so any handler may run in the
// middle of a call. The pipe read blocks until the plug-in answers; the
// host paints while it waits.
#pragma once

#include "operations/Clock.h"
#include "operations/DaliFrames.h"
#include "operations/PipeClient.h"

#include <array>
#include <cstdint>
#include <string>

namespace dali {

// An answer this fast cannot have crossed the bus: the plug-in answered
// without its device connection.
inline constexpr std::uint64_t LinkLostBelowMs = 150;

// Pauses before the second and third attempt are attempt x this.
inline constexpr unsigned RetryStepMs = 50;
inline constexpr int MaxAttempts = 3;

struct Vars {
    int D = 0;
    std::uint8_t C = 0;
    std::uint8_t D1 = 0;
    std::uint8_t D2 = 0;
    bool operator==(const Vars&) const = default;
};

// What the exchange needs from the window around it.
class Host {
public:
    virtual ~Host() = default;
    virtual bool cancelRequested() = 0;
    // True once a lost link was not restored: every exchange is refused,
    // silently, until the operation that suffered it has ended.
    virtual bool linkLost() { return false; }
    virtual void log(const std::string& line) = 0;
    virtual void reconnect() = 0;
    virtual void pumpMessages() = 0;
    // Runs once the request is on its way, before the answer is read: the
    // window paints what changed meanwhile, so that its painting overlaps
    // the bus instead of delaying the next request. Nothing that could start
    // an exchange may run here.
    virtual void paintWhileWaiting() = 0;
    virtual void progressPulse() = 0;
};

// The 8-byte block the gateway executes; D goes with its high byte 0.
std::array<std::uint8_t, 8> transactionBlock(const Vars& v);

// The optional trace line: "-> D: 255-> C: 170 D1: 11 D2: 0".
std::string traceLine(const Vars& v);

// One attempt: write the DaliFrame, read the answer into the variables.
bool pipeTransaction(PipeClient& pipe, Clock& clock, Host& host, Vars& v);

// Up to three attempts (retry 1) or one (retry 0).
std::uint8_t daliTransaction(PipeClient& pipe, Clock& clock, Host& host, Vars& v, std::uint8_t retry);

}  // namespace dali
