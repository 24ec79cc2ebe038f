// The DALI forward frames the simulated line understands, as data.
//
// Owns nothing and holds no state: address forms, control gear commands,
// emergency (device type 1) commands and special commands are constexpr
// tables under the names IEC 62386-102, -202 and -209 give them. Decoding a frame is
// one table lookup; the gears and the gateway both read these tables, so the
// tests check frames against bytes written out by hand instead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gateway::commands {

// One forward frame: the address byte, then the opcode or data byte.
struct ForwardFrame {
    std::uint8_t address = 0;
    std::uint8_t data = 0;
    bool operator==(const ForwardFrame&) const = default;
};

// Backward-frame values with a meaning of their own.
inline constexpr std::uint8_t Yes = 0xFF;
inline constexpr std::uint8_t Mask = 0xFF;
// QUERY NEXT DEVICE TYPE after the last type of a gear of several.
inline constexpr std::uint8_t NoNextDeviceType = 0xFE;

inline constexpr std::uint8_t MaxShortAddress = 63;
inline constexpr std::uint8_t GroupCount = 16;
inline constexpr std::uint8_t SceneCount = 16;
inline constexpr std::uint8_t MaxLevel = 254;
inline constexpr std::uint32_t RandomAddressMask = 0xFFFFFF;

// A configuration command counts only when its repeat follows within this.
inline constexpr std::uint64_t RepeatWindowMs = 100;
// INITIALISE opens the initialisation state for fifteen minutes.
inline constexpr std::uint64_t InitialisationPeriodMs = 15ull * 60 * 1000;
// UP and DOWN move at the fade rate for this long.
inline constexpr std::uint64_t UpDownMs = 200;

// ---- fades ------------------------------------------------------------------
// Fade time code 0..15 as milliseconds (0: change at once).
inline constexpr std::array<std::uint32_t, 16> FadeTimesMs{0,    707,   1000,  1414,  2000,  2828,  4000,  5657,
                                                           8000, 11314, 16000, 22627, 32000, 45255, 64000, 90510};
// Fade rate code 1..15 as tenths of a step per second (code 0 is not a rate).
inline constexpr std::array<std::uint16_t, 16> FadeRatesTenthStepsPerSecond{0,   3578, 2530, 1789, 1265, 894, 633, 447,
                                                                            316, 224,  158,  112,  79,   56,  40,  28};

// ---- answer bytes built of flags ---------------------------------------------
// QUERY STATUS.
namespace status {
inline constexpr std::uint8_t ControlGearFailure = 0x01;
inline constexpr std::uint8_t LampFailure = 0x02;
inline constexpr std::uint8_t LampArcPowerOn = 0x04;
inline constexpr std::uint8_t LimitError = 0x08;
inline constexpr std::uint8_t FadeRunning = 0x10;
inline constexpr std::uint8_t ResetState = 0x20;
inline constexpr std::uint8_t MissingShortAddress = 0x40;
inline constexpr std::uint8_t PowerFailure = 0x80;
}  // namespace status

// QUERY EMERGENCY MODE.
namespace emergency_mode {
inline constexpr std::uint8_t RestMode = 0x01;
inline constexpr std::uint8_t NormalMode = 0x02;
inline constexpr std::uint8_t EmergencyMode = 0x04;
inline constexpr std::uint8_t ExtendedEmergencyMode = 0x08;
inline constexpr std::uint8_t FunctionTestInProgress = 0x10;
inline constexpr std::uint8_t DurationTestInProgress = 0x20;
}  // namespace emergency_mode

// QUERY FAILURE STATUS.
namespace failure_status {
inline constexpr std::uint8_t CircuitFailure = 0x01;
inline constexpr std::uint8_t BatteryDurationFailure = 0x02;
inline constexpr std::uint8_t BatteryFailure = 0x04;
inline constexpr std::uint8_t EmergencyLampFailure = 0x08;
inline constexpr std::uint8_t FunctionTestMaxDelayExceeded = 0x10;
inline constexpr std::uint8_t DurationTestMaxDelayExceeded = 0x20;
inline constexpr std::uint8_t FunctionTestFailed = 0x40;
inline constexpr std::uint8_t DurationTestFailed = 0x80;
}  // namespace failure_status

// QUERY EMERGENCY STATUS.
namespace emergency_status {
inline constexpr std::uint8_t InhibitMode = 0x01;
inline constexpr std::uint8_t FunctionTestDone = 0x02;
inline constexpr std::uint8_t DurationTestDone = 0x04;
inline constexpr std::uint8_t BatteryFullyCharged = 0x08;
inline constexpr std::uint8_t FunctionTestPending = 0x10;
inline constexpr std::uint8_t DurationTestPending = 0x20;
inline constexpr std::uint8_t IdentificationActive = 0x40;
inline constexpr std::uint8_t PhysicallySelected = 0x80;
}  // namespace emergency_status

// QUERY TEST TIMING answers the value the DTR selects.
enum class TestTimingSelector : std::uint8_t {
    NextFunctionTestHigh = 0,
    NextFunctionTestLow = 1,
    NextDurationTestHigh = 2,
    NextDurationTestLow = 3,
    FunctionTestInterval = 4,
    DurationTestInterval = 5,
    TestExecutionTimeout = 6,
    ProlongTime = 7,
};

// QUERY FEATURES: the gear runs its own tests on the intervals it is given.
inline constexpr std::uint8_t AutoTestCapability = 0x08;

// The units of the test timing: the next-test times and the test delay in
// quarter hours, the function test interval in days, the duration test
// interval in weeks. A gear without automatic tests answers MASK for the
// next-test times.
inline constexpr std::uint64_t QuarterHourMs = 15ull * 60 * 1000;
inline constexpr std::uint64_t DayMs = 24ull * 60 * 60 * 1000;
inline constexpr std::uint64_t WeekMs = 7 * DayMs;

// Inhibit mode and identification end by themselves after these.
inline constexpr std::uint64_t InhibitPeriodMs = 15ull * 60 * 1000;
inline constexpr std::uint64_t IdentificationPeriodMs = 10'000;

// ---- address byte ---------------------------------------------------------
// YAAAAAAS: the selector bit S is 0 for a direct arc power level, 1 for a
// command. Special commands use address bytes of their own.
enum class AddressForm : std::uint8_t { Short, Group, Special, Reserved, BroadcastUnaddressed, Broadcast };

struct AddressRange {
    std::uint8_t first;
    std::uint8_t last;
    AddressForm form;
};

inline constexpr std::array<AddressRange, 6> AddressForms{{
    {0x00, 0x7F, AddressForm::Short},
    {0x80, 0x9F, AddressForm::Group},
    {0xA0, 0xCB, AddressForm::Special},
    {0xCC, 0xFB, AddressForm::Reserved},
    {0xFC, 0xFD, AddressForm::BroadcastUnaddressed},
    {0xFE, 0xFF, AddressForm::Broadcast},
}};

inline constexpr std::uint8_t GroupAddressBase = 0x80;
inline constexpr std::uint8_t BroadcastCommand = 0xFF;
inline constexpr std::uint8_t BroadcastDirectArcPower = 0xFE;

struct Target {
    AddressForm form = AddressForm::Reserved;
    std::uint8_t number = 0;      // short address or group; 0 otherwise
    bool directArcPower = false;  // selector bit clear
};

constexpr Target decodeAddress(std::uint8_t address)
{
    for (const AddressRange& range : AddressForms) {
        if (address < range.first || address > range.last)
            continue;
        const bool addressed = range.form != AddressForm::Special && range.form != AddressForm::Reserved;
        Target t{range.form, 0, addressed && (address & 1) == 0};
        if (range.form == AddressForm::Short)
            t.number = static_cast<std::uint8_t>(address >> 1);
        if (range.form == AddressForm::Group)
            t.number = static_cast<std::uint8_t>((address >> 1) & 0x0F);
        return t;
    }
    return {};
}

// ---- what a command asks of the line --------------------------------------
enum class Repeat : std::uint8_t { Once, Twice };
enum class Reply : std::uint8_t { None, YesNo, Value };

// An enumerator's opcode, for the tables below.
template <typename Code>
constexpr std::uint8_t op(Code code)
{
    return static_cast<std::uint8_t>(code);
}

struct CommandEntry {
    std::uint8_t first;  // opcode, or the first of a numbered range
    std::uint8_t count;  // 16 for GO TO SCENE 0..15 and the like
    std::string_view name;
    Repeat repeat;
    Reply reply;
};

// ---- control gear commands (IEC 62386-102) --------------------------------
enum class Command : std::uint8_t {
    Off = 0x00,
    Up = 0x01,
    Down = 0x02,
    StepUp = 0x03,
    StepDown = 0x04,
    RecallMaxLevel = 0x05,
    RecallMinLevel = 0x06,
    StepDownAndOff = 0x07,
    OnAndStepUp = 0x08,
    GoToScene = 0x10,
    Reset = 0x20,
    StoreActualLevelInDtr = 0x21,
    IdentifyDevice = 0x25,  // DALI-2 (IEC 62386-102 ed. 2)
    StoreDtrAsMaxLevel = 0x2A,
    StoreDtrAsMinLevel = 0x2B,
    StoreDtrAsSystemFailureLevel = 0x2C,
    StoreDtrAsPowerOnLevel = 0x2D,
    StoreDtrAsFadeTime = 0x2E,
    StoreDtrAsFadeRate = 0x2F,
    StoreDtrAsScene = 0x40,
    RemoveFromScene = 0x50,
    AddToGroup = 0x60,
    RemoveFromGroup = 0x70,
    StoreDtrAsShortAddress = 0x80,
    QueryStatus = 0x90,
    QueryControlGearPresent = 0x91,
    QueryLampFailure = 0x92,
    QueryLampPowerOn = 0x93,
    QueryLimitError = 0x94,
    QueryResetState = 0x95,
    QueryMissingShortAddress = 0x96,
    QueryVersionNumber = 0x97,
    QueryContentDtr = 0x98,
    QueryDeviceType = 0x99,
    QueryPhysicalMinimumLevel = 0x9A,
    QueryPowerFailure = 0x9B,
    QueryContentDtr1 = 0x9C,
    QueryContentDtr2 = 0x9D,
    QueryActualLevel = 0xA0,
    QueryMaxLevel = 0xA1,
    QueryMinLevel = 0xA2,
    QueryPowerOnLevel = 0xA3,
    QuerySystemFailureLevel = 0xA4,
    QueryFadeTimeFadeRate = 0xA5,
    QueryNextDeviceType = 0xA7,
    QuerySceneLevel = 0xB0,
    QueryGroupsZeroToSeven = 0xC0,
    QueryGroupsEightToFifteen = 0xC1,
    QueryRandomAddressH = 0xC2,
    QueryRandomAddressM = 0xC3,
    QueryRandomAddressL = 0xC4,
    ReadMemoryLocation = 0xC5,
};

inline constexpr std::array<CommandEntry, 52> GearCommands{{
    {op(Command::Off), 1, "OFF", Repeat::Once, Reply::None},
    {op(Command::Up), 1, "UP", Repeat::Once, Reply::None},
    {op(Command::Down), 1, "DOWN", Repeat::Once, Reply::None},
    {op(Command::StepUp), 1, "STEP UP", Repeat::Once, Reply::None},
    {op(Command::StepDown), 1, "STEP DOWN", Repeat::Once, Reply::None},
    {op(Command::RecallMaxLevel), 1, "RECALL MAX LEVEL", Repeat::Once, Reply::None},
    {op(Command::RecallMinLevel), 1, "RECALL MIN LEVEL", Repeat::Once, Reply::None},
    {op(Command::StepDownAndOff), 1, "STEP DOWN AND OFF", Repeat::Once, Reply::None},
    {op(Command::OnAndStepUp), 1, "ON AND STEP UP", Repeat::Once, Reply::None},
    {op(Command::GoToScene), SceneCount, "GO TO SCENE", Repeat::Once, Reply::None},
    {op(Command::Reset), 1, "RESET", Repeat::Twice, Reply::None},
    {op(Command::StoreActualLevelInDtr), 1, "STORE ACTUAL LEVEL IN DTR", Repeat::Twice, Reply::None},
    {op(Command::IdentifyDevice), 1, "IDENTIFY DEVICE", Repeat::Twice, Reply::None},
    {op(Command::StoreDtrAsMaxLevel), 1, "STORE DTR AS MAX LEVEL", Repeat::Twice, Reply::None},
    {op(Command::StoreDtrAsMinLevel), 1, "STORE DTR AS MIN LEVEL", Repeat::Twice, Reply::None},
    {op(Command::StoreDtrAsSystemFailureLevel), 1, "STORE DTR AS SYSTEM FAILURE LEVEL", Repeat::Twice, Reply::None},
    {op(Command::StoreDtrAsPowerOnLevel), 1, "STORE DTR AS POWER ON LEVEL", Repeat::Twice, Reply::None},
    {op(Command::StoreDtrAsFadeTime), 1, "STORE DTR AS FADE TIME", Repeat::Twice, Reply::None},
    {op(Command::StoreDtrAsFadeRate), 1, "STORE DTR AS FADE RATE", Repeat::Twice, Reply::None},
    {op(Command::StoreDtrAsScene), SceneCount, "STORE DTR AS SCENE", Repeat::Twice, Reply::None},
    {op(Command::RemoveFromScene), SceneCount, "REMOVE FROM SCENE", Repeat::Twice, Reply::None},
    {op(Command::AddToGroup), GroupCount, "ADD TO GROUP", Repeat::Twice, Reply::None},
    {op(Command::RemoveFromGroup), GroupCount, "REMOVE FROM GROUP", Repeat::Twice, Reply::None},
    {op(Command::StoreDtrAsShortAddress), 1, "STORE DTR AS SHORT ADDRESS", Repeat::Twice, Reply::None},
    {op(Command::QueryStatus), 1, "QUERY STATUS", Repeat::Once, Reply::Value},
    {op(Command::QueryControlGearPresent), 1, "QUERY CONTROL GEAR PRESENT", Repeat::Once, Reply::YesNo},
    {op(Command::QueryLampFailure), 1, "QUERY LAMP FAILURE", Repeat::Once, Reply::YesNo},
    {op(Command::QueryLampPowerOn), 1, "QUERY LAMP POWER ON", Repeat::Once, Reply::YesNo},
    {op(Command::QueryLimitError), 1, "QUERY LIMIT ERROR", Repeat::Once, Reply::YesNo},
    {op(Command::QueryResetState), 1, "QUERY RESET STATE", Repeat::Once, Reply::YesNo},
    {op(Command::QueryMissingShortAddress), 1, "QUERY MISSING SHORT ADDRESS", Repeat::Once, Reply::YesNo},
    {op(Command::QueryVersionNumber), 1, "QUERY VERSION NUMBER", Repeat::Once, Reply::Value},
    {op(Command::QueryContentDtr), 1, "QUERY CONTENT DTR", Repeat::Once, Reply::Value},
    {op(Command::QueryDeviceType), 1, "QUERY DEVICE TYPE", Repeat::Once, Reply::Value},
    {op(Command::QueryPhysicalMinimumLevel), 1, "QUERY PHYSICAL MINIMUM LEVEL", Repeat::Once, Reply::Value},
    {op(Command::QueryPowerFailure), 1, "QUERY POWER FAILURE", Repeat::Once, Reply::YesNo},
    {op(Command::QueryContentDtr1), 1, "QUERY CONTENT DTR1", Repeat::Once, Reply::Value},
    {op(Command::QueryContentDtr2), 1, "QUERY CONTENT DTR2", Repeat::Once, Reply::Value},
    {op(Command::QueryActualLevel), 1, "QUERY ACTUAL LEVEL", Repeat::Once, Reply::Value},
    {op(Command::QueryMaxLevel), 1, "QUERY MAX LEVEL", Repeat::Once, Reply::Value},
    {op(Command::QueryMinLevel), 1, "QUERY MIN LEVEL", Repeat::Once, Reply::Value},
    {op(Command::QueryPowerOnLevel), 1, "QUERY POWER ON LEVEL", Repeat::Once, Reply::Value},
    {op(Command::QuerySystemFailureLevel), 1, "QUERY SYSTEM FAILURE LEVEL", Repeat::Once, Reply::Value},
    {op(Command::QueryFadeTimeFadeRate), 1, "QUERY FADE TIME/FADE RATE", Repeat::Once, Reply::Value},
    {op(Command::QueryNextDeviceType), 1, "QUERY NEXT DEVICE TYPE", Repeat::Once, Reply::Value},
    {op(Command::QuerySceneLevel), SceneCount, "QUERY SCENE LEVEL", Repeat::Once, Reply::Value},
    {op(Command::QueryGroupsZeroToSeven), 1, "QUERY GROUPS 0-7", Repeat::Once, Reply::Value},
    {op(Command::QueryGroupsEightToFifteen), 1, "QUERY GROUPS 8-15", Repeat::Once, Reply::Value},
    {op(Command::QueryRandomAddressH), 1, "QUERY RANDOM ADDRESS (H)", Repeat::Once, Reply::Value},
    {op(Command::QueryRandomAddressM), 1, "QUERY RANDOM ADDRESS (M)", Repeat::Once, Reply::Value},
    {op(Command::QueryRandomAddressL), 1, "QUERY RANDOM ADDRESS (L)", Repeat::Once, Reply::Value},
    {op(Command::ReadMemoryLocation), 1, "READ MEMORY LOCATION", Repeat::Once, Reply::Value},
}};

// Memory bank 0 (IEC 62386-102): the gear's identification, read with READ
// MEMORY LOCATION from bank DTR1 at location DTR0. Multi-byte values are
// stored most significant byte first.
namespace bank0 {
inline constexpr std::uint8_t LastAccessibleLocation = 0x00;
inline constexpr std::uint8_t LastAccessibleBank = 0x02;
inline constexpr std::uint8_t Gtin = 0x03;  // 6 bytes
inline constexpr std::uint8_t GtinBytes = 6;
inline constexpr std::uint8_t FirmwareVersionMajor = 0x09;
inline constexpr std::uint8_t FirmwareVersionMinor = 0x0A;
inline constexpr std::uint8_t IdentificationNumber = 0x0B;  // 8 bytes
inline constexpr std::uint8_t IdentificationNumberBytes = 8;
inline constexpr std::uint8_t HardwareVersionMajor = 0x13;
inline constexpr std::uint8_t HardwareVersionMinor = 0x14;
inline constexpr std::uint8_t Part101Version = 0x15;
inline constexpr std::uint8_t Part102Version = 0x16;
inline constexpr std::uint8_t Part103Version = 0x17;
inline constexpr std::uint8_t LogicalControlDeviceUnits = 0x18;
inline constexpr std::uint8_t LogicalControlGearUnits = 0x19;
inline constexpr std::uint8_t IndexOfThisUnit = 0x1A;
inline constexpr std::uint8_t Size = 0x1B;
// Version numbers as the bank holds them: major in bits 7..2, minor in 1..0.
inline constexpr std::uint8_t Version2_0 = 0x08;
}  // namespace bank0

// Opcodes from here up are application extended commands: they mean
// something only right after ENABLE DEVICE TYPE, and only to gears of that type.
inline constexpr std::uint8_t FirstExtendedOpcode = 0xE0;
inline constexpr std::uint8_t QueryExtendedVersionNumber = 0xFF;

// ---- emergency control gear, device type 1 (IEC 62386-202) ----------------
inline constexpr std::uint8_t EmergencyDeviceType = 1;

enum class EmergencyCommand : std::uint8_t {
    Rest = 0xE0,
    Inhibit = 0xE1,
    ReLightResetInhibit = 0xE2,
    StartFunctionTest = 0xE3,
    StartDurationTest = 0xE4,
    StopTest = 0xE5,
    ResetFunctionTestDoneFlag = 0xE6,
    ResetDurationTestDoneFlag = 0xE7,
    ResetLampTime = 0xE8,
    StoreDtrAsEmergencyLevel = 0xE9,
    StoreTestDelayTimeHighByte = 0xEA,
    StoreTestDelayTimeLowByte = 0xEB,
    StoreFunctionTestInterval = 0xEC,
    StoreDurationTestInterval = 0xED,
    StoreTestExecutionTimeout = 0xEE,
    StoreProlongTime = 0xEF,
    StartIdentification = 0xF0,
    QueryBatteryCharge = 0xF1,
    QueryTestTiming = 0xF2,
    QueryDurationTestResult = 0xF3,
    QueryLampEmergencyTime = 0xF4,
    QueryLampTotalOperationTime = 0xF5,
    QueryEmergencyLevel = 0xF6,
    QueryEmergencyMinLevel = 0xF7,
    QueryEmergencyMaxLevel = 0xF8,
    QueryRatedDuration = 0xF9,
    QueryEmergencyMode = 0xFA,
    QueryFeatures = 0xFB,
    QueryFailureStatus = 0xFC,
    QueryEmergencyStatus = 0xFD,
    // 0xFF is QueryExtendedVersionNumber above, the same for every device type.
};

inline constexpr std::array<CommandEntry, 31> EmergencyCommands{{
    {op(EmergencyCommand::Rest), 1, "REST", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::Inhibit), 1, "INHIBIT", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::ReLightResetInhibit), 1, "RE-LIGHT/RESET INHIBIT", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::StartFunctionTest), 1, "START FUNCTION TEST", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::StartDurationTest), 1, "START DURATION TEST", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::StopTest), 1, "STOP TEST", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::ResetFunctionTestDoneFlag), 1, "RESET FUNCTION TEST DONE FLAG", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::ResetDurationTestDoneFlag), 1, "RESET DURATION TEST DONE FLAG", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::ResetLampTime), 1, "RESET LAMP TIME", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::StoreDtrAsEmergencyLevel), 1, "STORE DTR AS EMERGENCY LEVEL", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::StoreTestDelayTimeHighByte), 1, "STORE TEST DELAY TIME HIGH BYTE", Repeat::Twice,
     Reply::None},
    {op(EmergencyCommand::StoreTestDelayTimeLowByte), 1, "STORE TEST DELAY TIME LOW BYTE", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::StoreFunctionTestInterval), 1, "STORE FUNCTION TEST INTERVAL", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::StoreDurationTestInterval), 1, "STORE DURATION TEST INTERVAL", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::StoreTestExecutionTimeout), 1, "STORE TEST EXECUTION TIMEOUT", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::StoreProlongTime), 1, "STORE PROLONG TIME", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::StartIdentification), 1, "START IDENTIFICATION", Repeat::Twice, Reply::None},
    {op(EmergencyCommand::QueryBatteryCharge), 1, "QUERY BATTERY CHARGE", Repeat::Once, Reply::Value},
    {op(EmergencyCommand::QueryTestTiming), 1, "QUERY TEST TIMING", Repeat::Once, Reply::Value},
    {op(EmergencyCommand::QueryDurationTestResult), 1, "QUERY DURATION TEST RESULT", Repeat::Once, Reply::Value},
    {op(EmergencyCommand::QueryLampEmergencyTime), 1, "QUERY LAMP EMERGENCY TIME", Repeat::Once, Reply::Value},
    {op(EmergencyCommand::QueryLampTotalOperationTime), 1, "QUERY LAMP TOTAL OPERATION TIME", Repeat::Once,
     Reply::Value},
    {op(EmergencyCommand::QueryEmergencyLevel), 1, "QUERY EMERGENCY LEVEL", Repeat::Once, Reply::Value},
    {op(EmergencyCommand::QueryEmergencyMinLevel), 1, "QUERY EMERGENCY MIN LEVEL", Repeat::Once, Reply::Value},
    {op(EmergencyCommand::QueryEmergencyMaxLevel), 1, "QUERY EMERGENCY MAX LEVEL", Repeat::Once, Reply::Value},
    {op(EmergencyCommand::QueryRatedDuration), 1, "QUERY RATED DURATION", Repeat::Once, Reply::Value},
    {op(EmergencyCommand::QueryEmergencyMode), 1, "QUERY EMERGENCY MODE", Repeat::Once, Reply::Value},
    {op(EmergencyCommand::QueryFeatures), 1, "QUERY FEATURES", Repeat::Once, Reply::Value},
    {op(EmergencyCommand::QueryFailureStatus), 1, "QUERY FAILURE STATUS", Repeat::Once, Reply::Value},
    {op(EmergencyCommand::QueryEmergencyStatus), 1, "QUERY EMERGENCY STATUS", Repeat::Once, Reply::Value},
    {QueryExtendedVersionNumber, 1, "QUERY EXTENDED VERSION NUMBER", Repeat::Once, Reply::Value},
}};

// ---- colour control gear, device type 8 (IEC 62386-209) -------------------
inline constexpr std::uint8_t ColourDeviceType = 8;

enum class ColourCommand : std::uint8_t {
    SetTemporaryXCoordinate = 0xE0,
    SetTemporaryYCoordinate = 0xE1,
    Activate = 0xE2,
    XCoordinateStepUp = 0xE3,
    XCoordinateStepDown = 0xE4,
    YCoordinateStepUp = 0xE5,
    YCoordinateStepDown = 0xE6,
    SetTemporaryColourTemperature = 0xE7,
    ColourTemperatureStepCooler = 0xE8,
    ColourTemperatureStepWarmer = 0xE9,
    SetTemporaryPrimaryNDimLevel = 0xEA,
    SetTemporaryRgbDimLevel = 0xEB,
    SetTemporaryWafDimLevel = 0xEC,
    SetTemporaryRgbwafControl = 0xED,
    CopyReportToTemporary = 0xEE,
    StoreTyPrimaryN = 0xF0,
    StoreXyCoordinatePrimaryN = 0xF1,
    StoreColourTemperatureLimit = 0xF2,
    StoreGearFeaturesStatus = 0xF3,
    AssignColourToLinkedChannel = 0xF5,
    StartAutoCalibration = 0xF6,
    QueryGearFeaturesStatus = 0xF7,
    QueryColourStatus = 0xF8,
    QueryColourTypeFeatures = 0xF9,
    QueryColourValue = 0xFA,
    QueryRgbwafControl = 0xFB,
    QueryAssignedColour = 0xFC,
    // 0xFF is QueryExtendedVersionNumber, as for every device type.
};

inline constexpr std::array<CommandEntry, 28> ColourCommands{{
    {op(ColourCommand::SetTemporaryXCoordinate), 1, "SET TEMPORARY X-COORDINATE", Repeat::Once, Reply::None},
    {op(ColourCommand::SetTemporaryYCoordinate), 1, "SET TEMPORARY Y-COORDINATE", Repeat::Once, Reply::None},
    {op(ColourCommand::Activate), 1, "ACTIVATE", Repeat::Once, Reply::None},
    {op(ColourCommand::XCoordinateStepUp), 1, "X-COORDINATE STEP UP", Repeat::Once, Reply::None},
    {op(ColourCommand::XCoordinateStepDown), 1, "X-COORDINATE STEP DOWN", Repeat::Once, Reply::None},
    {op(ColourCommand::YCoordinateStepUp), 1, "Y-COORDINATE STEP UP", Repeat::Once, Reply::None},
    {op(ColourCommand::YCoordinateStepDown), 1, "Y-COORDINATE STEP DOWN", Repeat::Once, Reply::None},
    {op(ColourCommand::SetTemporaryColourTemperature), 1, "SET TEMPORARY COLOUR TEMPERATURE Tc", Repeat::Once,
     Reply::None},
    {op(ColourCommand::ColourTemperatureStepCooler), 1, "COLOUR TEMPERATURE Tc STEP COOLER", Repeat::Once, Reply::None},
    {op(ColourCommand::ColourTemperatureStepWarmer), 1, "COLOUR TEMPERATURE Tc STEP WARMER", Repeat::Once, Reply::None},
    {op(ColourCommand::SetTemporaryPrimaryNDimLevel), 1, "SET TEMPORARY PRIMARY N DIMLEVEL", Repeat::Once, Reply::None},
    {op(ColourCommand::SetTemporaryRgbDimLevel), 1, "SET TEMPORARY RGB DIMLEVEL", Repeat::Once, Reply::None},
    {op(ColourCommand::SetTemporaryWafDimLevel), 1, "SET TEMPORARY WAF DIMLEVEL", Repeat::Once, Reply::None},
    {op(ColourCommand::SetTemporaryRgbwafControl), 1, "SET TEMPORARY RGBWAF CONTROL", Repeat::Once, Reply::None},
    {op(ColourCommand::CopyReportToTemporary), 1, "COPY REPORT TO TEMPORARY", Repeat::Once, Reply::None},
    {op(ColourCommand::StoreTyPrimaryN), 1, "STORE TY PRIMARY N", Repeat::Twice, Reply::None},
    {op(ColourCommand::StoreXyCoordinatePrimaryN), 1, "STORE XY-COORDINATE PRIMARY N", Repeat::Twice, Reply::None},
    {op(ColourCommand::StoreColourTemperatureLimit), 1, "STORE COLOUR TEMPERATURE Tc LIMIT", Repeat::Twice,
     Reply::None},
    {op(ColourCommand::StoreGearFeaturesStatus), 1, "STORE GEAR FEATURES/STATUS", Repeat::Twice, Reply::None},
    {op(ColourCommand::AssignColourToLinkedChannel), 1, "ASSIGN COLOUR TO LINKED CHANNEL", Repeat::Twice, Reply::None},
    {op(ColourCommand::StartAutoCalibration), 1, "START AUTO CALIBRATION", Repeat::Once, Reply::None},
    {op(ColourCommand::QueryGearFeaturesStatus), 1, "QUERY GEAR FEATURES/STATUS", Repeat::Once, Reply::Value},
    {op(ColourCommand::QueryColourStatus), 1, "QUERY COLOUR STATUS", Repeat::Once, Reply::Value},
    {op(ColourCommand::QueryColourTypeFeatures), 1, "QUERY COLOUR TYPE FEATURES", Repeat::Once, Reply::Value},
    {op(ColourCommand::QueryColourValue), 1, "QUERY COLOUR VALUE", Repeat::Once, Reply::Value},
    {op(ColourCommand::QueryRgbwafControl), 1, "QUERY RGBWAF CONTROL", Repeat::Once, Reply::Value},
    {op(ColourCommand::QueryAssignedColour), 1, "QUERY ASSIGNED COLOUR", Repeat::Once, Reply::Value},
    {QueryExtendedVersionNumber, 1, "QUERY EXTENDED VERSION NUMBER", Repeat::Once, Reply::Value},
}};

// QUERY COLOUR STATUS.
namespace colour_status {
inline constexpr std::uint8_t XyOutOfRange = 0x01;
inline constexpr std::uint8_t TcOutOfRange = 0x02;
inline constexpr std::uint8_t AutoCalibrationRunning = 0x04;
inline constexpr std::uint8_t AutoCalibrationSuccessful = 0x08;
inline constexpr std::uint8_t XyActive = 0x10;
inline constexpr std::uint8_t TcActive = 0x20;
inline constexpr std::uint8_t PrimaryNActive = 0x40;
inline constexpr std::uint8_t RgbwafActive = 0x80;
}  // namespace colour_status

// QUERY COLOUR TYPE FEATURES: two flags, then two counts of three bits.
namespace colour_features {
inline constexpr std::uint8_t XyCapable = 0x01;
inline constexpr std::uint8_t TcCapable = 0x02;
inline constexpr int PrimariesShift = 2;
inline constexpr int RgbwafChannelsShift = 5;
}  // namespace colour_features

// QUERY GEAR FEATURES/STATUS, and the DTR0 of STORE GEAR FEATURES/STATUS.
inline constexpr std::uint8_t AutoActivation = 0x01;

// STORE COLOUR TEMPERATURE Tc LIMIT: DTR2 says which limit DTR1:DTR0 is.
enum class TcLimit : std::uint8_t { Coolest = 0, Warmest = 1, PhysicalCoolest = 2, PhysicalWarmest = 3 };

// QUERY COLOUR VALUE: DTR0 selects the value (a 16-bit value answers its
// high byte and leaves its low byte in DTR0).
namespace colour_value {
inline constexpr std::uint8_t XCoordinate = 0;
inline constexpr std::uint8_t YCoordinate = 1;
inline constexpr std::uint8_t ColourTemperature = 2;
inline constexpr std::uint8_t PrimaryNDimLevel0 = 3;  // .. 8
inline constexpr std::uint8_t RedDimLevel = 9;        // .. 14: R G B W A F
inline constexpr std::uint8_t RgbwafControl = 15;
inline constexpr std::uint8_t NumberOfPrimaries = 82;
inline constexpr std::uint8_t TcCoolest = 128;
inline constexpr std::uint8_t TcPhysicalCoolest = 129;
inline constexpr std::uint8_t TcWarmest = 130;
inline constexpr std::uint8_t TcPhysicalWarmest = 131;
inline constexpr std::uint8_t Temporary = 192;  // 192 .. 207 as 0 .. 15, of the temporary colour
inline constexpr std::uint8_t TemporaryColourType = 208;
inline constexpr std::uint8_t Report = 224;  // 224 .. 239 as 0 .. 15, of the colour shown
inline constexpr std::uint8_t ReportColourType = 240;
}  // namespace colour_value

inline constexpr std::uint16_t Mask16 = 0xFFFF;
// X/Y-COORDINATE STEP UP/DOWN move a coordinate by this much.
inline constexpr std::uint16_t XyStep = 256;

// Any device type answers its extended version number after ENABLE DEVICE TYPE.
inline constexpr CommandEntry ExtendedVersionQuery{QueryExtendedVersionNumber, 1, "QUERY EXTENDED VERSION NUMBER",
                                                   Repeat::Once, Reply::Value};

// ---- special commands: the address byte is the command --------------------
enum class SpecialCommand : std::uint8_t {
    Terminate = 0xA1,
    DataTransferRegister = 0xA3,
    Initialise = 0xA5,
    Randomise = 0xA7,
    Compare = 0xA9,
    Withdraw = 0xAB,
    SearchAddrH = 0xB1,
    SearchAddrM = 0xB3,
    SearchAddrL = 0xB5,
    ProgramShortAddress = 0xB7,
    VerifyShortAddress = 0xB9,
    QueryShortAddress = 0xBB,
    EnableDeviceType = 0xC1,
    DataTransferRegister1 = 0xC3,
    DataTransferRegister2 = 0xC5,
};

struct SpecialEntry {
    SpecialCommand code;
    std::string_view name;
    Repeat repeat;
    Reply reply;
    bool initialisationOnly;  // ignored by a gear outside the initialisation state
};

inline constexpr std::array<SpecialEntry, 15> SpecialCommands{{
    {SpecialCommand::Terminate, "TERMINATE", Repeat::Once, Reply::None, false},
    {SpecialCommand::DataTransferRegister, "DATA TRANSFER REGISTER (DTR)", Repeat::Once, Reply::None, false},
    {SpecialCommand::Initialise, "INITIALISE", Repeat::Twice, Reply::None, false},
    {SpecialCommand::Randomise, "RANDOMISE", Repeat::Twice, Reply::None, true},
    {SpecialCommand::Compare, "COMPARE", Repeat::Once, Reply::YesNo, true},
    {SpecialCommand::Withdraw, "WITHDRAW", Repeat::Once, Reply::None, true},
    {SpecialCommand::SearchAddrH, "SEARCHADDRH", Repeat::Once, Reply::None, true},
    {SpecialCommand::SearchAddrM, "SEARCHADDRM", Repeat::Once, Reply::None, true},
    {SpecialCommand::SearchAddrL, "SEARCHADDRL", Repeat::Once, Reply::None, true},
    {SpecialCommand::ProgramShortAddress, "PROGRAM SHORT ADDRESS", Repeat::Once, Reply::None, true},
    {SpecialCommand::VerifyShortAddress, "VERIFY SHORT ADDRESS", Repeat::Once, Reply::YesNo, true},
    {SpecialCommand::QueryShortAddress, "QUERY SHORT ADDRESS", Repeat::Once, Reply::Value, true},
    {SpecialCommand::EnableDeviceType, "ENABLE DEVICE TYPE", Repeat::Once, Reply::None, false},
    {SpecialCommand::DataTransferRegister1, "DATA TRANSFER REGISTER 1 (DTR1)", Repeat::Once, Reply::None, false},
    {SpecialCommand::DataTransferRegister2, "DATA TRANSFER REGISTER 2 (DTR2)", Repeat::Once, Reply::None, false},
}};

// INITIALISE data byte: all gears, or those without a short address; any
// other value 0AAAAAA1 picks the gear with short address AAAAAA.
inline constexpr std::uint8_t InitialiseAll = 0x00;
inline constexpr std::uint8_t InitialiseUnaddressed = 0xFF;

// ---- lookups ---------------------------------------------------------------
template <std::size_t N>
constexpr const CommandEntry* findIn(const std::array<CommandEntry, N>& table, std::uint8_t opcode)
{
    for (const CommandEntry& entry : table)
        if (opcode >= entry.first && opcode - entry.first < entry.count)
            return &entry;
    return nullptr;
}

constexpr const CommandEntry* findGearCommand(std::uint8_t opcode) { return findIn(GearCommands, opcode); }
constexpr const CommandEntry* findEmergencyCommand(std::uint8_t opcode) { return findIn(EmergencyCommands, opcode); }
constexpr const CommandEntry* findColourCommand(std::uint8_t opcode) { return findIn(ColourCommands, opcode); }

constexpr const SpecialEntry* findSpecialCommand(std::uint8_t address)
{
    for (const SpecialEntry& entry : SpecialCommands)
        if (static_cast<std::uint8_t>(entry.code) == address)
            return &entry;
    return nullptr;
}

// What an addressed command opcode means under the device type enabled just
// before it (none: a plain control gear command).
const CommandEntry* findAddressedCommand(std::uint8_t opcode, std::optional<std::uint8_t> enabledDeviceType);

// Does this frame open a backward-frame window? Direct arc power never does.
bool expectsAnswer(ForwardFrame frame, std::optional<std::uint8_t> enabledDeviceType);

// A short address in the 0AAAAAA1 form some data bytes carry, or nothing.
constexpr std::optional<std::uint8_t> shortAddressInData(std::uint8_t data)
{
    if ((data & 0x81) != 0x01)
        return std::nullopt;
    return static_cast<std::uint8_t>(data >> 1);
}
constexpr std::uint8_t shortAddressAsData(std::uint8_t shortAddress)
{
    return static_cast<std::uint8_t>((shortAddress << 1) | 1);
}

// ---- building frames, for code that sends them ----------------------------
constexpr ForwardFrame special(SpecialCommand command, std::uint8_t data = 0)
{
    return {static_cast<std::uint8_t>(command), data};
}
constexpr ForwardFrame toShort(std::uint8_t shortAddress, Command command, std::uint8_t number = 0)
{
    return {shortAddressAsData(shortAddress), static_cast<std::uint8_t>(static_cast<std::uint8_t>(command) + number)};
}
constexpr ForwardFrame toBroadcast(Command command, std::uint8_t number = 0)
{
    return {BroadcastCommand, static_cast<std::uint8_t>(static_cast<std::uint8_t>(command) + number)};
}

// One line of text for a trace: raw bytes, then their meaning, e.g.
// "0B A0  QUERY ACTUAL LEVEL, short address 5".
std::string describe(ForwardFrame frame, std::optional<std::uint8_t> enabledDeviceType = std::nullopt);

}  // namespace gateway::commands
