// Showing which physical gear sits at a short address: a DALI-2 gear (IEC
// 62386-102 ed. 2) is told IDENTIFY DEVICE and shows itself for about 10 s
// in its own way; an older gear, which has no such command, is blinked off
// and to full level instead, as the window's "Blink On" does.
//
// Contract: Qt-free and synchronous, over the one line port; the blink waits
// on the clock it is given and stops early when the line says to stop. The
// log lines are the caller's.
#pragma once

#include "common/Clock.h"
#include "operations/LinePort.h"

#include <optional>

namespace identify {

// A gear is DALI-2 when QUERY VERSION NUMBER, or the IEC 62386-102 version
// byte of its memory bank 0, says 2.0 or later. None: it answered neither.
std::optional<bool> IsDali2(LinePort& line, unsigned a);

// The blink of an older gear: off, full level, ... ending lit, about as
// long as IDENTIFY DEVICE lasts.
inline constexpr unsigned FallbackBlinkSteps = 6;

// IDENTIFY DEVICE to the gear at a, sent twice as a configuration command.
void SendIdentifyDevice(LinePort& line, unsigned a);

enum class Way { IdentifyDevice, Blink, NoAnswer };
struct Outcome {
    Way way = Way::NoAnswer;
    unsigned blinkSteps = 0;  // made, for Way::Blink
};

// IDENTIFY DEVICE (sent twice) to a DALI-2 gear, the blink to any other
// that answers; nothing to a gear that answers neither version query.
Outcome Identify(LinePort& line, Clock& clock, unsigned a);

}  // namespace identify
