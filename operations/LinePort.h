// The DALI line as every procedure sees it, the device procedures and the
// commissioning searches alike: one frame through the transaction with its
// attempts, a query to a node, ENABLE DEVICE TYPE, whether to stop, the log,
// the line's clock and the events a run reports. The window implements it
// once over its transaction; a program without a window over its own.
//
// Contract: synchronous, on the caller's thread. send answers as the
// transaction left D1 and D2 (Reply::exchanged false when it was refused or
// the link was lost); once linkLost() is true nothing more reaches the line.
// The caller chooses the attempts of each exchange: the searches send every
// request with a single one (attempt()), since no answer to COMPARE is its
// "no" and a repeated QUERY NEXT DEVICE TYPE would not ask the same again.
#pragma once

#include "operations/DaliCommands.h"

#include <cstdint>
#include <optional>
#include <string>

namespace commissioning {

// D1 and D2 as an exchange left them: D1 0xFF when a backward frame came,
// which is then in D2. The gateway's own requests answer other pairs.
struct Reply {
    std::uint8_t d1 = 0;
    std::uint8_t d2 = 0;
    // False when the exchange was refused (a pending cancel) or the link
    // was lost; d1 and d2 then say nothing.
    bool exchanged = true;
    bool answered() const;
};

}  // namespace commissioning

class LinePort {
public:
    virtual ~LinePort() = default;
    // retry 1: up to three attempts; 0: one.
    virtual commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) = 0;
    // A frame of the command table (DaliCommands.h), its operation code
    // chosen there.
    commissioning::Reply sendFrame(const dali::Frame& f, std::uint8_t retry) { return send(f.c, f.d1, f.d2, retry); }
    // One exchange with a single attempt. A refused or lost one comes back
    // as {0, 0, false}, so that no D1 left over from the request reads as
    // an answer.
    commissioning::Reply attempt(std::uint8_t c, std::uint8_t d1, std::uint8_t d2);
    commissioning::Reply attempt(const dali::Frame& f) { return attempt(f.c, f.d1, f.d2); }
    // A cancel, or a lost link: every loop stops at its next test.
    virtual bool cancelled() = 0;
    virtual bool linkLost() = 0;
    virtual void log(const std::string& line) = 0;

    // A query to short address a, sent once with the attempts: the answer.
    // A port may trace its queries apart from its other frames.
    virtual std::optional<std::uint8_t> query(unsigned a, std::uint8_t opcode);
    // Told before each node of a run over the whole installation: `done` of
    // `all` nodes so far.
    virtual void progress(unsigned done, unsigned all)
    {
        (void)done;
        (void)all;
    }
    // ENABLE DEVICE TYPE `type`, which a gear needs right before each
    // command of that device type.
    void enableDeviceType(std::uint8_t type);

    // Milliseconds on the clock the exchanges spend their time on: the
    // searches renew the gears' initialisation state by it.
    virtual std::uint64_t nowMs() = 0;
    // Told as each pass of a random-address search begins, for the window's
    // progress.
    virtual void passBegins() {}
    // Told the random address of the gear a pass found (the lowest still
    // searched), for the window's estimate of the gears on the line.
    virtual void randomAddressFound(std::uint32_t randomAddress) { (void)randomAddress; }
};

// A cancel left pending by a long operation lapses on the third tick of the
// 2 s timer that finds it still pending, so that single-frame buttons work
// again. `ticks` counts them; true when the cancel is to be cleared now (the
// count then starts again).
inline constexpr unsigned CancelLapseTickMs = 2000;
bool CancelLapses(int& ticks);
