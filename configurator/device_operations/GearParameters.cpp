#include "GearParameters.h"

namespace gear {

namespace {

// IEC 62386-102 queries and configuration commands used here.
constexpr std::uint8_t QueryStatus = 0x90;
constexpr std::uint8_t QueryActualLevel = 0xA0;
constexpr std::uint8_t QueryMaxLevel = 0xA1;
constexpr std::uint8_t QueryMinLevel = 0xA2;
constexpr std::uint8_t QueryPowerOnLevel = 0xA3;
constexpr std::uint8_t QuerySystemFailureLevel = 0xA4;
constexpr std::uint8_t QueryFadeTimeFadeRate = 0xA5;

constexpr std::uint8_t StoreDtrAsMaxLevel = 0x2A;
constexpr std::uint8_t StoreDtrAsMinLevel = 0x2B;
constexpr std::uint8_t StoreDtrAsSystemFailureLevel = 0x2C;
constexpr std::uint8_t StoreDtrAsPowerOnLevel = 0x2D;
constexpr std::uint8_t StoreDtrAsFadeTime = 0x2E;
constexpr std::uint8_t StoreDtrAsFadeRate = 0x2F;

// The status byte's bits (IEC 62386-102).
enum StatusBit : std::uint8_t {
    ControlGearFailure = 0x01,
    LampFailure = 0x02,
    LampArcPowerOn = 0x04,
    LimitError = 0x08,
    FadeRunning = 0x10,
    ResetState = 0x20,
    MissingShortAddress = 0x40,
    PowerFailure = 0x80,
};

// `bit` is a mask, not a bit number: status 0x06 with mask 0x04 gives "Yes".
const char* YesNo(std::uint8_t status, std::uint8_t bit) { return (status & bit) ? "Yes" : "No"; }

}  // namespace

const std::array<ParameterRow, ParameterRows> Parameters = {{
    {"ActualLevel", "Actual Level", 254, std::nullopt, " - Sending actual level value", &Readings::actualLevel},
    {"MaxLevel", "Max Level", 254, StoreDtrAsMaxLevel, " - Sending maximum level value", &Readings::maxLevel},
    {"MinLevel", "Min Level", 254, StoreDtrAsMinLevel, " - Sending minimum level value", &Readings::minLevel},
    {"Power On Level", "Power up Level", 254, StoreDtrAsPowerOnLevel, " - Sending power on level value",
     &Readings::powerOnLevel},
    {"System Failure Level", "System Failure", 254, StoreDtrAsSystemFailureLevel, " - Sending system failure value",
     &Readings::systemFailureLevel},
    {"Fade Time", "Fade Time", 15, StoreDtrAsFadeTime, " - Sending fade time value", &Readings::fadeTime},
    {"Fade Rate", "Fade Rate", 15, StoreDtrAsFadeRate, " - Sending fade rate value", &Readings::fadeRate},
}};

// The log texts are the ones users know, spelling included.
const std::array<TestCommand, 9> TestCommands = {{
    {"Button7", "Off", 0x00, " - Sending off"},
    {"Button8", "Dim brighter", 0x01, " - Sending brigtem"},
    {"Button9", "Dim darker", 0x02, " - Sending dim"},
    {"Button11", "Step Brighter", 0x03, " - Sending step brighter"},
    {"Button12", "Step Darker", 0x04, " - Sending step darker"},
    {"Button10", "Maximum Level", 0x05, " - Sending maximum level"},
    {"Button13", "Minimum level", 0x06, " - Sending minium level"},
    {"Button15", "Step darker - Off", 0x07, " - Sending step darker + Off"},
    {"Button14", "Minimu level + Step brighter", 0x08, " - Sending minimum level + step brigther"},
}};

// The box's captions predate the status byte's layout; each row shows the
// bit that comes closest to its caption: a scene is "active" while its fade
// runs, and a gear sits at its power-on level after a power failure until
// it gets a level.
std::array<std::string, 8> StatusTexts(std::uint8_t status)
{
    return {(status & ControlGearFailure) ? "Failure" : "Ok", YesNo(status, LampArcPowerOn),
            YesNo(status, LampFailure),  YesNo(status, LimitError),
            YesNo(status, FadeRunning),  YesNo(status, ResetState),
            YesNo(status, MissingShortAddress), YesNo(status, PowerFailure)};
}

bool ReadGear(const Query& query, Readings& readings)
{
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
        readings.fadeTime = static_cast<std::uint8_t>(*fade >> 4);
        readings.fadeRate = static_cast<std::uint8_t>(*fade & 0x0F);
    }
    store(QueryActualLevel, &Readings::actualLevel);
    store(QuerySystemFailureLevel, &Readings::systemFailureLevel);
    return status.has_value();
}

}  // namespace gear
