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
//
// What carries the block is a Transport: the window's is the pipe to the
// plug-in (PipeTransport), a program without a plug-in brings its own over
// the device connection. The retries, the cancel and the lost-link rule are
// the same whichever carries it.
#pragma once

#include "common/Clock.h"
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

// What the window logs on a lost link: it reconnects (its host's reconnect()).
inline constexpr const char* ReconnectingLine = "ETS connection lost. Re-Connecting";

// What the exchange needs from the window around it.
class Host {
public:
    virtual ~Host() = default;
    virtual bool cancelRequested() = 0;
    // True once a lost link was not restored: every exchange is refused,
    // silently, until the operation that suffered it has ended.
    virtual bool linkLost() { return false; }
    virtual void log(const std::string& line) = 0;
    // The link was found lost. The exchange logs lostLinkLine(), then calls
    // reconnect(): each host says there what its reconnect() does.
    virtual std::string lostLinkLine() { return ReconnectingLine; }
    virtual void reconnect() = 0;
    virtual void pumpMessages() = 0;
    // Runs once the request is on its way, before the answer is read: the
    // window paints what changed meanwhile, so that its painting overlaps
    // the bus instead of delaying the next request. Nothing that could start
    // an exchange may run here.
    virtual void paintWhileWaiting() = 0;
    virtual void progressPulse() = 0;
};

using Block = std::array<std::uint8_t, 8>;

// The 8-byte block the gateway executes; D goes with its high byte 0.
Block transactionBlock(const Vars& v);

// What takes the block to the gateway and brings it back.
class Transport {
public:
    enum class Outcome {
        Answered,  // the block came back (as the gateway left it)
        Failed,    // nothing came back: an exchange without an answer
        LinkLost,  // the gateway cannot be reached at all
    };
    virtual ~Transport() = default;
    // Hands the block over; false when it could not even be sent.
    virtual bool request(const Block& block) = 0;
    // After a request that was sent: the block read back into `block`.
    virtual Outcome answer(Block& block) = 0;
};

// The pipe to the plug-in. The plug-in answers at once, with the request's
// own bytes, when it holds no device connection: an answer faster than
// LinkLostBelowMs is that, on `clock`.
class PipeTransport final : public Transport {
public:
    PipeTransport(PipeClient& pipe, Clock& clock) : pipe_(pipe), clock_(clock) {}
    bool request(const Block& block) override;
    Outcome answer(Block& block) override;

private:
    PipeClient& pipe_;
    Clock& clock_;
    std::uint64_t sentAt_ = 0;
};

// The optional trace line: "-> D: 255-> C: 170 D1: 11 D2: 0".
std::string traceLine(const Vars& v);

// One attempt: send the block, read the answer into the variables. False
// when the link was found lost (the host was told to reconnect).
bool exchange(Transport& transport, Host& host, Vars& v);
bool pipeTransaction(PipeClient& pipe, Clock& clock, Host& host, Vars& v);

// Up to three attempts (retry 1) or one (retry 0); the pauses between them
// on `clock`.
std::uint8_t daliTransaction(Transport& transport, Clock& clock, Host& host, Vars& v, std::uint8_t retry);
std::uint8_t daliTransaction(PipeClient& pipe, Clock& clock, Host& host, Vars& v, std::uint8_t retry);

}  // namespace dali
