/*
 * Keeps one process-wide atomic count, which each host object's LiveCount member raises and
 * lowers.
 */
#include "ets3/ComObject.h"

#include <atomic>

namespace ets3host {

namespace {
std::atomic<std::size_t> liveObjects{0};
}

std::size_t LiveHostObjects() { return liveObjects.load(); }

void detail::CountObject(int delta)
{
    if (delta > 0)
        ++liveObjects;
    else
        --liveObjects;
}

}  // namespace ets3host
