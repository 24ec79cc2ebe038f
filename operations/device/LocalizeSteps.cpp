#include "operations/device/LocalizeSteps.h"

#include "operations/DaliCommands.h"

namespace localize {

void Switch(LinePort& line, Target t, bool on)
{
    const std::uint8_t level = t.node ? dali::shortAddressLevel(t.number) : dali::groupLevel(t.number);
    // A group is switched off by a direct level of 0, a node by OFF.
    if (on)
        line.sendFrame(dali::directLevel(level, dali::MaxLevel), 1);
    else if (t.node)
        line.sendFrame(dali::toShortAddress(t.number, dali::command::Off), 1);
    else
        line.sendFrame(dali::directLevel(level, 0), 1);
}

bool BlinkStepIsOn(unsigned step) { return step % 2 == 1; }

unsigned Blink(LinePort& line, Clock& clock, Target target, unsigned steps)
{
    unsigned made = 0;
    for (unsigned step = 0; step < steps && !line.cancelled(); ++step) {
        if (step > 0)
            clock.sleepMs(BlinkStepMs);
        Switch(line, target, BlinkStepIsOn(step));
        ++made;
    }
    return made;
}

}  // namespace localize
