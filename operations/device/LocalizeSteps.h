// The localize steps: a node or a group switched to full level or off, and
// the blink that alternates the two so the installer can find the gear.
// Qt-free; the line is the caller's.
//
// Contract: synchronous. Each step is one frame with the transaction's
// attempts; the log lines are the caller's. Blink waits on the clock
// between its steps and stops early when the line says to stop.
#pragma once

#include "common/Clock.h"
#include "operations/LinePort.h"

namespace localize {

// The item as the frames address it.
struct Target {
    bool node;
    unsigned number;  // short address or group
};

// On: direct level MaxLevel. Off: a node gets OFF, a group direct level 0.
void Switch(LinePort& line, Target target, bool on);

// The window's blink timer, and the order of the steps: off first, then
// full level, and so on.
inline constexpr unsigned BlinkStepMs = 2000;
bool BlinkStepIsOn(unsigned step);
// `steps` steps, BlinkStepMs apart. Answers how many were made.
unsigned Blink(LinePort& line, Clock& clock, Target target, unsigned steps);

}  // namespace localize
