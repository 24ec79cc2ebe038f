// The real clock of the running window: the monotonic clock for readings and
// waits, the toolkit's timers for window timers.
#pragma once

#include "common/Clock.h"

Clock& systemClock();
