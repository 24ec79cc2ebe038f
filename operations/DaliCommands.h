// The DALI commands the configurator sends, each as data, as IEC 62386-102
// (all control gear) and -202 (emergency lighting) define them: the opcode,
// whether a gear takes it only when it comes twice within 100 ms, what it
// answers, and the device type it belongs to. A frame is built from its
// command, so the gateway's operation code follows from the table: 0xAB
// (the gateway sends the frame twice and reads no answer) for a command
// sent twice, 0xAA (once, with the answer when one comes) for every other.
//
// The opcodes themselves are DaliFrames.h's; this table adds what the
// standard says about each. Kept apart from the simulated gears' tables on
// purpose, so that a wrong entry cannot pass by agreeing with itself.
#pragma once

#include "operations/DaliFrames.h"

#include <array>
#include <cstdint>
#include <optional>

namespace dali {

// What a command answers.
enum class Answer : std::uint8_t {
    Nothing,  // no backward frame
    Value,    // a backward frame: a level, a number, a set of bits
    YesNo,    // YES (0xFF), or no backward frame for "no"
};

// How the frame's first byte is formed.
enum class Addressing : std::uint8_t {
    Target,   // the address byte names the gears, the opcode is the second byte
    Special,  // the opcode is the address byte, the second byte carries data
};

// Commands for every gear need no ENABLE DEVICE TYPE.
inline constexpr std::uint8_t AnyDeviceType = 0xFF;

struct Command {
    const char* name;  // as the standard spells it
    std::uint8_t opcode;
    bool twice;  // a configuration command: taken only when received twice
    Answer answer;
    Addressing addressing = Addressing::Target;
    std::uint8_t deviceType = AnyDeviceType;
};

// A frame through the gateway's block: the operation code C, then the two
// bytes of the DALI forward frame.
struct Frame {
    std::uint8_t c = SendOnce;
    std::uint8_t d1 = 0;
    std::uint8_t d2 = 0;
    bool operator==(const Frame&) const = default;
};

namespace command {

constexpr Command Targeted(const char* name, std::uint8_t opcode, bool twice, Answer answer)
{
    return {name, opcode, twice, answer, Addressing::Target, AnyDeviceType};
}
constexpr Command SpecialCommand(const char* name, std::uint8_t addressByte, bool twice = false,
                                 Answer answer = Answer::Nothing)
{
    return {name, addressByte, twice, answer, Addressing::Special, AnyDeviceType};
}
constexpr Command EmergencyCommand(const char* name, std::uint8_t opcode, bool twice, Answer answer)
{
    return {name, opcode, twice, answer, Addressing::Target, emergency::DeviceType};
}

constexpr bool Twice = true;
constexpr bool Once = false;

// ---- IEC 62386-102: commands to an address ----------------------------------------

inline constexpr Command Off = Targeted("OFF", dali::Off, Once, Answer::Nothing);
inline constexpr Command Up = Targeted("UP", dali::Up, Once, Answer::Nothing);
inline constexpr Command Down = Targeted("DOWN", dali::Down, Once, Answer::Nothing);
inline constexpr Command StepUp = Targeted("STEP UP", dali::StepUp, Once, Answer::Nothing);
inline constexpr Command StepDown = Targeted("STEP DOWN", dali::StepDown, Once, Answer::Nothing);
inline constexpr Command RecallMaxLevel = Targeted("RECALL MAX LEVEL", dali::RecallMaxLevel, Once, Answer::Nothing);
inline constexpr Command RecallMinLevel = Targeted("RECALL MIN LEVEL", dali::RecallMinLevel, Once, Answer::Nothing);
inline constexpr Command StepDownAndOff = Targeted("STEP DOWN AND OFF", dali::StepDownAndOff, Once, Answer::Nothing);
inline constexpr Command OnAndStepUp = Targeted("ON AND STEP UP", dali::OnAndStepUp, Once, Answer::Nothing);
constexpr Command GoToScene(unsigned s) { return Targeted("GO TO SCENE", dali::goToScene(s), Once, Answer::Nothing); }

// Configuration commands: sent twice.
inline constexpr Command StoreDtrAsMaxLevel =
    Targeted("STORE THE DTR AS MAX LEVEL", dali::StoreDtrAsMaxLevel, Twice, Answer::Nothing);
inline constexpr Command StoreDtrAsMinLevel =
    Targeted("STORE THE DTR AS MIN LEVEL", dali::StoreDtrAsMinLevel, Twice, Answer::Nothing);
inline constexpr Command StoreDtrAsSystemFailureLevel =
    Targeted("STORE THE DTR AS SYSTEM FAILURE LEVEL", dali::StoreDtrAsSystemFailureLevel, Twice, Answer::Nothing);
inline constexpr Command StoreDtrAsPowerOnLevel =
    Targeted("STORE THE DTR AS POWER ON LEVEL", dali::StoreDtrAsPowerOnLevel, Twice, Answer::Nothing);
inline constexpr Command StoreDtrAsFadeTime =
    Targeted("STORE THE DTR AS FADE TIME", dali::StoreDtrAsFadeTime, Twice, Answer::Nothing);
inline constexpr Command StoreDtrAsFadeRate =
    Targeted("STORE THE DTR AS FADE RATE", dali::StoreDtrAsFadeRate, Twice, Answer::Nothing);
constexpr Command StoreDtrAsScene(unsigned s)
{
    return Targeted("STORE THE DTR AS SCENE", dali::storeDtrAsScene(s), Twice, Answer::Nothing);
}
constexpr Command RemoveFromScene(unsigned s)
{
    return Targeted("REMOVE FROM SCENE", dali::removeFromScene(s), Twice, Answer::Nothing);
}
constexpr Command AddToGroup(unsigned g)
{
    return Targeted("ADD TO GROUP", dali::addToGroup(g), Twice, Answer::Nothing);
}
constexpr Command RemoveFromGroup(unsigned g)
{
    return Targeted("REMOVE FROM GROUP", dali::removeFromGroup(g), Twice, Answer::Nothing);
}
inline constexpr Command StoreDtrAsShortAddress =
    Targeted("STORE DTR AS SHORT ADDRESS", dali::StoreDtrAsShortAddress, Twice, Answer::Nothing);

// Queries: sent once, answered by a backward frame.
inline constexpr Command QueryStatus = Targeted("QUERY STATUS", dali::QueryStatus, Once, Answer::Value);
inline constexpr Command QueryControlGear = Targeted("QUERY CONTROL GEAR", dali::QueryControlGear, Once, Answer::YesNo);
inline constexpr Command QueryDeviceType = Targeted("QUERY DEVICE TYPE", dali::QueryDeviceType, Once, Answer::Value);
inline constexpr Command QueryNextDeviceType =
    Targeted("QUERY NEXT DEVICE TYPE", dali::QueryNextDeviceType, Once, Answer::Value);
inline constexpr Command QueryActualLevel = Targeted("QUERY ACTUAL LEVEL", dali::QueryActualLevel, Once, Answer::Value);
inline constexpr Command QueryMaxLevel = Targeted("QUERY MAX LEVEL", dali::QueryMaxLevel, Once, Answer::Value);
inline constexpr Command QueryMinLevel = Targeted("QUERY MIN LEVEL", dali::QueryMinLevel, Once, Answer::Value);
inline constexpr Command QueryPowerOnLevel =
    Targeted("QUERY POWER ON LEVEL", dali::QueryPowerOnLevel, Once, Answer::Value);
inline constexpr Command QuerySystemFailureLevel =
    Targeted("QUERY SYSTEM FAILURE LEVEL", dali::QuerySystemFailureLevel, Once, Answer::Value);
inline constexpr Command QueryFadeTimeFadeRate =
    Targeted("QUERY FADE TIME/FADE RATE", dali::QueryFadeTimeFadeRate, Once, Answer::Value);
constexpr Command QuerySceneLevel(unsigned s)
{
    return Targeted("QUERY SCENE LEVEL", dali::querySceneLevel(s), Once, Answer::Value);
}
inline constexpr Command QueryGroups0To7 = Targeted("QUERY GROUPS 0-7", dali::QueryGroups0To7, Once, Answer::Value);
inline constexpr Command QueryGroups8To15 = Targeted("QUERY GROUPS 8-15", dali::QueryGroups8To15, Once, Answer::Value);
inline constexpr Command ReadMemoryLocation =
    Targeted("READ MEMORY LOCATION", dali::ReadMemoryLocation, Once, Answer::Value);

// ---- IEC 62386-102: special commands --------------------------------------------------

inline constexpr Command Terminate = SpecialCommand("TERMINATE", special::Terminate);
inline constexpr Command DataTransferRegister =
    SpecialCommand("DATA TRANSFER REGISTER (DTR)", special::DataTransferRegister);
inline constexpr Command Initialise = SpecialCommand("INITIALISE", special::Initialise, Twice);
inline constexpr Command Randomise = SpecialCommand("RANDOMISE", special::Randomise, Twice);
inline constexpr Command Compare = SpecialCommand("COMPARE", special::Compare, Once, Answer::YesNo);
inline constexpr Command Withdraw = SpecialCommand("WITHDRAW", special::Withdraw);
inline constexpr Command SearchAddrH = SpecialCommand("SEARCHADDRH", special::SearchAddrH);
inline constexpr Command SearchAddrM = SpecialCommand("SEARCHADDRM", special::SearchAddrM);
inline constexpr Command SearchAddrL = SpecialCommand("SEARCHADDRL", special::SearchAddrL);
inline constexpr Command ProgramShortAddress = SpecialCommand("PROGRAM SHORT ADDRESS", special::ProgramShortAddress);
inline constexpr Command QueryShortAddress =
    SpecialCommand("QUERY SHORT ADDRESS", special::QueryShortAddress, Once, Answer::Value);
inline constexpr Command EnableDeviceType = SpecialCommand("ENABLE DEVICE TYPE", special::EnableDeviceType);
inline constexpr Command DataTransferRegister1 =
    SpecialCommand("DATA TRANSFER REGISTER 1 (DTR1)", special::DataTransferRegister1);

// ---- IEC 62386-202: emergency lighting, each after ENABLE DEVICE TYPE 1 ---------------

// The emergency lighting control commands are sent twice.
inline constexpr Command StartFunctionTest =
    EmergencyCommand("START FUNCTION TEST", emergency::StartFunctionTest, Twice, Answer::Nothing);
inline constexpr Command StartDurationTest =
    EmergencyCommand("START DURATION TEST", emergency::StartDurationTest, Twice, Answer::Nothing);
inline constexpr Command StopTest = EmergencyCommand("STOP TEST", emergency::StopTest, Twice, Answer::Nothing);
inline constexpr Command QueryBatteryCharge =
    EmergencyCommand("QUERY BATTERY CHARGE", emergency::QueryBatteryCharge, Once, Answer::Value);
inline constexpr Command QueryDurationTestResult =
    EmergencyCommand("QUERY DURATION TEST RESULT", emergency::QueryDurationTestResult, Once, Answer::Value);
inline constexpr Command QueryLampEmergencyTime =
    EmergencyCommand("QUERY LAMP EMERGENCY TIME", emergency::QueryLampEmergencyTime, Once, Answer::Value);
inline constexpr Command QueryLampTotalOperationTime =
    EmergencyCommand("QUERY LAMP TOTAL OPERATION TIME", emergency::QueryLampTotalOperationTime, Once, Answer::Value);
inline constexpr Command QueryEmergencyLevel =
    EmergencyCommand("QUERY EMERGENCY LEVEL", emergency::QueryEmergencyLevel, Once, Answer::Value);
inline constexpr Command QueryEmergencyMinLevel =
    EmergencyCommand("QUERY EMERGENCY MIN LEVEL", emergency::QueryEmergencyMinLevel, Once, Answer::Value);
inline constexpr Command QueryEmergencyMaxLevel =
    EmergencyCommand("QUERY EMERGENCY MAX LEVEL", emergency::QueryEmergencyMaxLevel, Once, Answer::Value);
inline constexpr Command QueryRatedDuration =
    EmergencyCommand("QUERY RATED DURATION", emergency::QueryRatedDuration, Once, Answer::Value);
inline constexpr Command QueryEmergencyMode =
    EmergencyCommand("QUERY EMERGENCY MODE", emergency::QueryEmergencyMode, Once, Answer::Value);
inline constexpr Command QueryFeatures =
    EmergencyCommand("QUERY FEATURES", emergency::QueryFeatures, Once, Answer::Value);
inline constexpr Command QueryFailureStatus =
    EmergencyCommand("QUERY FAILURE STATUS", emergency::QueryFailureStatus, Once, Answer::Value);
inline constexpr Command QueryEmergencyStatus =
    EmergencyCommand("QUERY EMERGENCY STATUS", emergency::QueryEmergencyStatus, Once, Answer::Value);

// The test schedule: each value in DTR0 first. Configuration commands,
// sent twice; not test commands, so they stay out of the lookup below.
inline constexpr Command StoreTestDelayTimeHighByte =
    EmergencyCommand("STORE TEST DELAY TIME HIGH BYTE", emergency::StoreTestDelayTimeHighByte, Twice, Answer::Nothing);
inline constexpr Command StoreTestDelayTimeLowByte =
    EmergencyCommand("STORE TEST DELAY TIME LOW BYTE", emergency::StoreTestDelayTimeLowByte, Twice, Answer::Nothing);
inline constexpr Command StoreFunctionTestInterval =
    EmergencyCommand("STORE FUNCTION TEST INTERVAL", emergency::StoreFunctionTestInterval, Twice, Answer::Nothing);
inline constexpr Command StoreDurationTestInterval =
    EmergencyCommand("STORE DURATION TEST INTERVAL", emergency::StoreDurationTestInterval, Twice, Answer::Nothing);
inline constexpr Command QueryTestTiming =
    EmergencyCommand("QUERY TEST TIMING", emergency::QueryTestTiming, Once, Answer::Value);

// The emergency commands above, for a lookup by opcode.
inline constexpr std::array<Command, 15> Emergency = {
    StartFunctionTest,
    StartDurationTest,
    StopTest,
    QueryBatteryCharge,
    QueryDurationTestResult,
    QueryLampEmergencyTime,
    QueryLampTotalOperationTime,
    QueryEmergencyLevel,
    QueryEmergencyMinLevel,
    QueryEmergencyMaxLevel,
    QueryRatedDuration,
    QueryEmergencyMode,
    QueryFeatures,
    QueryFailureStatus,
    QueryEmergencyStatus,
};
// The emergency command with `opcode`; none when the table has no such one.
constexpr std::optional<Command> EmergencyByOpcode(std::uint8_t opcode)
{
    for (const Command& c : Emergency)
        if (c.opcode == opcode)
            return c;
    return std::nullopt;
}

// ---- IEC 62386-102 edition 2 (DALI-2) -------------------------------------------------

inline constexpr Command IdentifyDevice = Targeted("IDENTIFY DEVICE", dali::IdentifyDevice, Twice, Answer::Nothing);
inline constexpr Command QueryVersionNumber =
    Targeted("QUERY VERSION NUMBER", dali::QueryVersionNumber, Once, Answer::Value);
inline constexpr Command QueryContentDtr0 = Targeted("QUERY CONTENT DTR0", dali::QueryContentDtr0, Once, Answer::Value);
inline constexpr Command QueryContentDtr1 = Targeted("QUERY CONTENT DTR1", dali::QueryContentDtr1, Once, Answer::Value);
inline constexpr Command DataTransferRegister2 =
    SpecialCommand("DATA TRANSFER REGISTER 2 (DTR2)", dali::DataTransferRegister2);

// ---- IEC 62386-209: colour control, each after ENABLE DEVICE TYPE 8 -------------------

constexpr Command ColourCommand(const char* name, std::uint8_t opcode, Answer answer)
{
    return {name, opcode, Once, answer, Addressing::Target, colour::DeviceType};
}
// The temporary colour is taken at once and shown at ACTIVATE: none of
// these is a configuration command.
inline constexpr Command SetTemporaryXCoordinate =
    ColourCommand("SET TEMPORARY X-COORDINATE", colour::SetTemporaryXCoordinate, Answer::Nothing);
inline constexpr Command SetTemporaryYCoordinate =
    ColourCommand("SET TEMPORARY Y-COORDINATE", colour::SetTemporaryYCoordinate, Answer::Nothing);
inline constexpr Command Activate = ColourCommand("ACTIVATE", colour::Activate, Answer::Nothing);
inline constexpr Command SetTemporaryColourTemperature =
    ColourCommand("SET TEMPORARY COLOUR TEMPERATURE TC", colour::SetTemporaryColourTemperature, Answer::Nothing);
inline constexpr Command SetTemporaryRgbDimLevel =
    ColourCommand("SET TEMPORARY RGB DIMLEVEL", colour::SetTemporaryRgbDimLevel, Answer::Nothing);
inline constexpr Command SetTemporaryWafDimLevel =
    ColourCommand("SET TEMPORARY WAF DIMLEVEL", colour::SetTemporaryWafDimLevel, Answer::Nothing);
inline constexpr Command QueryColourStatus =
    ColourCommand("QUERY COLOUR STATUS", colour::QueryColourStatus, Answer::Value);
inline constexpr Command QueryColourTypeFeatures =
    ColourCommand("QUERY COLOUR TYPE FEATURES", colour::QueryColourTypeFeatures, Answer::Value);
inline constexpr Command QueryColourValue =
    ColourCommand("QUERY COLOUR VALUE", colour::QueryColourValue, Answer::Value);

}  // namespace command

// ---- frames ----------------------------------------------------------------------------

// The gateway's operation code for a command: sent twice or once.
constexpr std::uint8_t operationCode(const Command& c) { return c.twice ? SendTwice : SendOnce; }

// A command to the gears an address byte names (shortAddressCommand,
// groupCommand, BroadcastCommand).
constexpr Frame to(std::uint8_t addressByte, const Command& c) { return {operationCode(c), addressByte, c.opcode}; }
constexpr Frame toShortAddress(unsigned a, const Command& c) { return to(shortAddressCommand(a), c); }
constexpr Frame toGroup(unsigned g, const Command& c) { return to(groupCommand(g), c); }
constexpr Frame toBroadcast(const Command& c) { return to(BroadcastCommand, c); }
// A special command with its data byte.
constexpr Frame withData(const Command& c, std::uint8_t data) { return {operationCode(c), c.opcode, data}; }
// DIRECT ARC POWER CONTROL: the level to the gears a level address byte
// names (shortAddressLevel, groupLevel, BroadcastLevel), sent once.
constexpr Frame directLevel(std::uint8_t levelAddressByte, std::uint8_t level)
{
    return {SendOnce, levelAddressByte, level};
}
// A frame a procedure sends twice although a gear takes it once: the
// repeat changes nothing in a gear that took the first.
constexpr Frame repeated(Frame f)
{
    f.c = SendTwice;
    return f;
}

}  // namespace dali
