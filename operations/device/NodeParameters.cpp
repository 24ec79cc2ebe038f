#include "operations/device/NodeParameters.h"

namespace node_parameters {

using namespace record;

void Store(ProjectRecord& rec, std::size_t slot, List list, std::uint8_t index)
{
    std::uint8_t& times = rec.view(slot).onAndFadeTime();
    switch (list) {
    case List::SwitchOnBehaviour: rec.view(slot).switchOnBehaviour() = index; break;
    case List::AllowNewBrightness: rec.view(slot).allowNewBrightness() = index; break;
    case List::SwitchOnTime: times = param::withSwitchOnTime(times, index); break;
    case List::SwitchOffTime: rec.view(slot).switchOffTime() = index; break;
    case List::FadeTime: times = param::withFadeTime(times, index); break;
    case List::CyclicFeedback: rec.cyclicFeedback() = index; break;
    }
}

std::array<std::uint8_t, SlotLists> Shown(ProjectRecord& rec, std::size_t slot)
{
    std::uint8_t& allow = rec.view(slot).allowNewBrightness();
    allow = param::shownAllowNewBrightness(allow);
    std::uint8_t& offTime = rec.view(slot).switchOffTime();
    offTime = param::shownSwitchOffTime(offTime);
    const std::uint8_t times = rec.view(slot).onAndFadeTime();
    return {rec.view(slot).switchOnBehaviour(), allow, param::switchOnTime(times), offTime, param::fadeTime(times)};
}

}  // namespace node_parameters
