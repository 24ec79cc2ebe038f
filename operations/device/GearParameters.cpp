#include "operations/device/GearParameters.h"

#include "operations/DaliCommands.h"

namespace gear {

namespace {

using namespace dali;
using namespace dali::status;

const char* YesNo(std::uint8_t status, std::uint8_t bit) { return (status & bit) ? "Yes" : "No"; }

}  // namespace

const std::array<ParameterRow, ParameterRows> Parameters = {{
    {"ActualLevel", "Actual Level", MaxLevel, std::nullopt, " - Sending actual level value", &Readings::actualLevel},
    {"MaxLevel", "Max Level", MaxLevel, command::StoreDtrAsMaxLevel, " - Sending maximum level value",
     &Readings::maxLevel},
    {"MinLevel", "Min Level", MaxLevel, command::StoreDtrAsMinLevel, " - Sending minimum level value",
     &Readings::minLevel},
    {"Power On Level", "Power up Level", MaxLevel, command::StoreDtrAsPowerOnLevel, " - Sending power on level value",
     &Readings::powerOnLevel},
    {"System Failure Level", "System Failure", MaxLevel, command::StoreDtrAsSystemFailureLevel,
     " - Sending system failure value", &Readings::systemFailureLevel},
    {"Fade Time", "Fade Time", MaxFadeTime, command::StoreDtrAsFadeTime, " - Sending fade time value",
     &Readings::fadeTime},
    {"Fade Rate", "Fade Rate", MaxFadeRate, command::StoreDtrAsFadeRate, " - Sending fade rate value",
     &Readings::fadeRate},
}};

// The log texts are the ones users know, spelling included.
const std::array<TestCommand, 9> TestCommands = {{
    {"Button7", "Off", dali::command::Off, " - Sending off"},
    {"Button8", "Dim brighter", dali::command::Up, " - Sending brigtem"},
    {"Button9", "Dim darker", dali::command::Down, " - Sending dim"},
    {"Button11", "Step Brighter", dali::command::StepUp, " - Sending step brighter"},
    {"Button12", "Step Darker", dali::command::StepDown, " - Sending step darker"},
    {"Button10", "Maximum Level", dali::command::RecallMaxLevel, " - Sending maximum level"},
    {"Button13", "Minimum level", dali::command::RecallMinLevel, " - Sending minium level"},
    {"Button15", "Step darker - Off", dali::command::StepDownAndOff, " - Sending step darker + Off"},
    {"Button14", "Minimu level + Step brighter", dali::command::OnAndStepUp,
     " - Sending minimum level + step brigther"},
}};

std::vector<dali::Frame> ParameterWriteFrames(const ParameterRow* row, unsigned a, std::uint8_t value)
{
    std::vector<Frame> frames = {withData(command::DataTransferRegister, value)};
    if (row)
        frames.push_back(row->storeDtrAs ? toShortAddress(a, *row->storeDtrAs)
                                         : repeated(directLevel(shortAddressLevel(a), value)));
    return frames;
}

Frame TestCommandFrame(const TestCommand& t, unsigned a) { return toShortAddress(a, t.command); }

Frame SceneRecallFrame(unsigned a, unsigned scene) { return toShortAddress(a, command::GoToScene(scene)); }

// The box's captions predate the status byte's layout; each row shows the
// bit that comes closest to its caption: a scene is "active" while its fade
// runs, and a gear sits at its power-on level after a power failure until
// it gets a level.
std::array<std::string, 8> StatusTexts(std::uint8_t status)
{
    return {(status & ControlGearFailure) ? "Failure" : "Ok",
            YesNo(status, LampArcPowerOn),
            YesNo(status, LampFailure),
            YesNo(status, LimitError),
            YesNo(status, FadeRunning),
            YesNo(status, ResetState),
            YesNo(status, MissingShortAddress),
            YesNo(status, PowerFailure)};
}

bool ReadGear(LinePort& line, unsigned a, Readings& readings)
{
    const auto query = [&line, a](std::uint8_t opcode) { return line.query(a, opcode); };
    const auto store = [&](std::uint8_t opcode, Value Readings::*into) {
        if (const std::optional<std::uint8_t> answer = query(opcode))
            readings.*into = *answer;
    };
    const std::optional<std::uint8_t> status = query(QueryStatus);
    if (status)
        readings.status = *status;
    store(QueryMaxLevel, &Readings::maxLevel);
    store(QueryMinLevel, &Readings::minLevel);
    store(QueryPowerOnLevel, &Readings::powerOnLevel);
    if (const std::optional<std::uint8_t> fade = query(QueryFadeTimeFadeRate)) {
        readings.fadeTime = fadeTimeOf(*fade);
        readings.fadeRate = fadeRateOf(*fade);
    }
    store(QueryActualLevel, &Readings::actualLevel);
    store(QuerySystemFailureLevel, &Readings::systemFailureLevel);
    return status.has_value();
}

}  // namespace gear
