// The DALI line as the device procedures see it: one frame through the
// transaction with its attempts, a query to a node, ENABLE DEVICE TYPE,
// whether to stop, and the log. The window implements it once over its
// transaction; a program without a window over its own.
//
// Contract: synchronous, on the caller's thread. send answers as the
// transaction left D1 and D2 (Reply::exchanged false when it was refused or
// the link was lost); once linkLost() is true nothing more reaches the line.
#pragma once

#include "operations/commissioning/LineSearch.h"

#include <cstdint>
#include <optional>
#include <string>

class LinePort {
public:
    virtual ~LinePort() = default;
    // retry 1: up to three attempts; 0: one.
    virtual commissioning::Reply send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry) = 0;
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
};

// A cancel left pending by a long operation lapses on the third tick of the
// 2 s timer that finds it still pending, so that single-frame buttons work
// again. `ticks` counts them; true when the cancel is to be cleared now (the
// count then starts again).
inline constexpr unsigned CancelLapseTickMs = 2000;
bool CancelLapses(int& ticks);
