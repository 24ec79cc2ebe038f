/*
 * Tells whether PeriodMs has passed since the last true answer.
 */
#include "operations/RepaintThrottle.h"

bool RepaintThrottle::due()
{
    const std::uint64_t now = clock_.nowMs();
    // A clock that stepped back counts as due; the unsigned difference would otherwise wrap.
    if (last_ && now >= *last_ && now - *last_ < PeriodMs)
        return false;
    last_ = now;
    return true;
}
