#include "operations/device/Identify.h"

#include "operations/DaliCommands.h"
#include "operations/device/LocalizeSteps.h"

namespace identify {

namespace {

std::optional<std::uint8_t> Bank0Part102Version(LinePort& line, unsigned a)
{
    line.sendFrame(dali::withData(dali::command::DataTransferRegister1, dali::bank0::Bank), 1);
    line.sendFrame(dali::withData(dali::command::DataTransferRegister, dali::bank0::Part102Version), 1);
    return line.query(a, dali::ReadMemoryLocation);
}

}  // namespace

std::optional<bool> IsDali2(LinePort& line, unsigned a)
{
    const std::optional<std::uint8_t> version = line.query(a, dali::QueryVersionNumber);
    if (version && *version >= dali::Version2_0)
        return true;
    // Some gears answer QUERY VERSION NUMBER as an edition-1 gear would while
    // their bank 0 names edition 2.
    const std::optional<std::uint8_t> bank = Bank0Part102Version(line, a);
    if (bank && *bank >= dali::Version2_0)
        return true;
    if (!version && !bank)
        return std::nullopt;
    return false;
}

void SendIdentifyDevice(LinePort& line, unsigned a)
{
    line.sendFrame(dali::toShortAddress(a, dali::command::IdentifyDevice), 1);
}

Outcome Identify(LinePort& line, Clock& clock, unsigned a)
{
    const std::optional<bool> dali2 = IsDali2(line, a);
    if (!dali2)
        return {};
    if (*dali2) {
        SendIdentifyDevice(line, a);
        return {Way::IdentifyDevice, 0};
    }
    return {Way::Blink, localize::Blink(line, clock, {true, a}, FallbackBlinkSteps)};
}

}  // namespace identify
