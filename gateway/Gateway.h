// The KNX-DALI gateway stand-in: the memory the plug-in reaches through the
// host's device connection, in front of a simulated DALI line.
//
// Memory map (every other address or length is refused: the call returns
// false and, for a read, leaves the caller's bytes alone):
//   0xF123, 8 bytes  the transaction block. Writing it runs one exchange at
//                    once; reading it returns the block as the exchange left
//                    it (see GatewayMemory.h and gateway/README.md).
//   0x0060, 1 byte   the programming-mode byte; bit 0 is the programming LED
//                    (0x9F lights it, 0x1E puts it out).
//
// Every call is synchronous and spends its time on the injected Clock: a
// write writeMs plus the DALI frames of the exchange, a read readMs. The
// gateway's own fast search runs while the clock passes, its frames going out
// as their time comes; an exchange meanwhile waits for the bus to be free of
// the search's frame and then goes between two of them; or, on a line whose
// gateway is busy during its search, is left unanswered (only the polls for
// the search's end are served).
//
// The gateway keeps a reference to the line and the clock: both must outlive
// it. Not thread-safe: the host calls it from one thread.
#pragma once

#include "gateway/Clock.h"
#include "gateway/DaliLine.h"
#include "gateway/FastSearch.h"
#include "gateway/GatewayMemory.h"
#include "gateway/LineMaster.h"
#include "gateway/Timing.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace gateway {

class Gateway {
public:
    using Log = std::function<void(const std::string&)>;

    Gateway(DaliLine& line, Timing timing, Clock& clock);

    bool writeMemory(std::uint16_t address, const std::uint8_t* bytes, std::size_t length);
    bool readMemory(std::uint16_t address, std::uint8_t* bytes, std::size_t length);

    // The device starts again (A_Restart): it comes up out of programming
    // mode, as after power-up; the line and its gears keep their state.
    void restart();

    std::uint8_t programmingModeByte() const { return programmingMode_; }
    bool programmingLedOn() const { return programmingMode_ & ProgrammingModeBit; }

    // One line per DALI frame and per gateway request, raw hex beside meaning.
    void setLog(Log log);

    const Timing& timing() const { return timing_; }

private:
    void runExchange();
    void sendOnce();
    void sendTwice();
    void answerFastSearchQuery();
    void pollFastSearch();
    void catchUpWithSearch();
    // The gateway's own search has frames still to send.
    bool searching();
    // Lets the search send what is due, then waits for the bus to be free.
    void takeBus();
    // The search's next frame goes out after what the gateway just sent.
    void releaseBus();
    void setAnswer(AnswerPair answer);
    bool writeProgrammingMode(std::uint8_t value);
    void log(const std::string& text) const;

    DaliLine& line_;
    Timing timing_;
    Clock& clock_;
    LineMaster master_;
    Log log_;
    std::array<std::uint8_t, memory::TransactionBlockSize> block_{};
    std::uint8_t programmingMode_ = 0;
    std::unique_ptr<FastSearch> fastSearch_;
    std::uint64_t searchReportedUntil_ = 0;  // the search's busy time the clock has heard of
};

}  // namespace gateway
