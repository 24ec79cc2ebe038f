#include "operations/device/NodeParameters.h"

namespace node_parameters {

using namespace record;

void Store(ProjectRecord& rec, std::size_t slot, List list, std::uint8_t index)
{
    std::uint8_t& times = rec.slot(slot, param::OnAndFadeTime);
    switch (list) {
    case List::SwitchOnBehaviour: rec.slot(slot, param::SwitchOnBehaviour) = index; break;
    case List::AllowNewBrightness: rec.slot(slot, param::AllowNewBrightness) = index; break;
    case List::SwitchOnTime: times = param::withSwitchOnTime(times, index); break;
    case List::SwitchOffTime: rec.slot(slot, param::SwitchOffTime) = index; break;
    case List::FadeTime: times = param::withFadeTime(times, index); break;
    case List::CyclicFeedback: rec.at(CyclicFeedback) = index; break;
    }
}

std::array<std::uint8_t, SlotLists> Shown(ProjectRecord& rec, std::size_t slot)
{
    std::uint8_t& allow = rec.slot(slot, param::AllowNewBrightness);
    allow = param::shownAllowNewBrightness(allow);
    std::uint8_t& offTime = rec.slot(slot, param::SwitchOffTime);
    offTime = param::shownSwitchOffTime(offTime);
    const std::uint8_t times = rec.slot(slot, param::OnAndFadeTime);
    return {rec.slot(slot, param::SwitchOnBehaviour), allow, param::switchOnTime(times), offTime,
            param::fadeTime(times)};
}

}  // namespace node_parameters
