#include "operations/device/LocalizeSteps.h"

#include "operations/DaliFrames.h"

namespace localize {

void Switch(LinePort& line, Target t, bool on)
{
    if (on)
        line.send(dali::SendOnce, t.node ? dali::shortAddressLevel(t.number) : dali::groupLevel(t.number),
                  dali::MaxLevel, 1);
    else
        line.send(dali::SendOnce, t.node ? dali::shortAddressCommand(t.number) : dali::groupLevel(t.number), dali::Off,
                  1);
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
