// The configurator's DALI vocabulary: the gateway's operation codes, the
// address byte forms and every opcode the configurator sends, named as the
// standards name them (IEC 62386-102 for all control gear, -202 for
// emergency lighting). One definition each; nothing else in the configurator
// spells an opcode.
// Kept apart from the simulated gears' tables on purpose, so that a wrong
// opcode cannot pass by agreeing with itself.
#pragma once

#include <cstdint>

namespace dali {

// ---- the gateway's block ------------------------------------------------------

// Operation codes carried in C.
inline constexpr std::uint8_t SendOnce = 0xAA;
inline constexpr std::uint8_t SendTwice = 0xAB;  // configuration commands
inline constexpr std::uint8_t FastSearchQuery = 0xAC;
inline constexpr std::uint8_t FastSearchStart = 0xAD;

// D1 after an exchange: the gateway completed it, and for a query a backward
// frame is present in D2.
inline constexpr std::uint8_t AnswerPresent = 0xFF;

// The gateway's own search, asked for through the same block: the request
// bytes, and the answers that mean "offered" and "ended".
namespace fast_search {
inline constexpr std::uint8_t RequestD1 = 0x12;
inline constexpr std::uint8_t RequestD2 = 0x34;
inline constexpr std::uint8_t OfferedD1 = 0x34;
inline constexpr std::uint8_t OfferedD2 = 0x12;
inline constexpr std::uint8_t EndedD1 = 0x56;
inline constexpr std::uint8_t EndedD2 = 0x34;
}  // namespace fast_search

// ---- address byte ---------------------------------------------------------------

// Short address A as 2A+1 for a command, 2A for a direct level; group G as
// 0x80 + 2G + 1 and 0x80 + 2G; broadcast 0xFF and 0xFE.
constexpr std::uint8_t shortAddressCommand(unsigned a) { return static_cast<std::uint8_t>(2 * a + 1); }
constexpr std::uint8_t shortAddressLevel(unsigned a) { return static_cast<std::uint8_t>(2 * a); }
constexpr std::uint8_t groupCommand(unsigned g) { return static_cast<std::uint8_t>(0x80 + 2 * g + 1); }
constexpr std::uint8_t groupLevel(unsigned g) { return static_cast<std::uint8_t>(0x80 + 2 * g); }
inline constexpr std::uint8_t BroadcastCommand = 0xFF;
inline constexpr std::uint8_t BroadcastLevel = 0xFE;

// ---- levels -----------------------------------------------------------------------

inline constexpr std::uint8_t MaxLevel = 254;  // the highest direct arc power level
inline constexpr std::uint8_t Mask = 255;      // "no level": not in the scene, no change

// ---- commands to an address (second byte) -----------------------------------------

inline constexpr std::uint8_t Off = 0x00;
inline constexpr std::uint8_t Up = 0x01;
inline constexpr std::uint8_t Down = 0x02;
inline constexpr std::uint8_t StepUp = 0x03;
inline constexpr std::uint8_t StepDown = 0x04;
inline constexpr std::uint8_t RecallMaxLevel = 0x05;
inline constexpr std::uint8_t RecallMinLevel = 0x06;
inline constexpr std::uint8_t StepDownAndOff = 0x07;
inline constexpr std::uint8_t OnAndStepUp = 0x08;
constexpr std::uint8_t goToScene(unsigned s) { return static_cast<std::uint8_t>(0x10 + s); }

inline constexpr std::uint8_t StoreDtrAsMaxLevel = 0x2A;
inline constexpr std::uint8_t StoreDtrAsMinLevel = 0x2B;
inline constexpr std::uint8_t StoreDtrAsSystemFailureLevel = 0x2C;
inline constexpr std::uint8_t StoreDtrAsPowerOnLevel = 0x2D;
inline constexpr std::uint8_t StoreDtrAsFadeTime = 0x2E;
inline constexpr std::uint8_t StoreDtrAsFadeRate = 0x2F;
constexpr std::uint8_t storeDtrAsScene(unsigned s) { return static_cast<std::uint8_t>(0x40 + s); }
constexpr std::uint8_t removeFromScene(unsigned s) { return static_cast<std::uint8_t>(0x50 + s); }
constexpr std::uint8_t addToGroup(unsigned g) { return static_cast<std::uint8_t>(0x60 + g); }
constexpr std::uint8_t removeFromGroup(unsigned g) { return static_cast<std::uint8_t>(0x70 + g); }
inline constexpr std::uint8_t StoreDtrAsShortAddress = 0x80;

// ---- queries ------------------------------------------------------------------------

inline constexpr std::uint8_t QueryStatus = 0x90;
inline constexpr std::uint8_t QueryControlGear = 0x91;
inline constexpr std::uint8_t QueryDeviceType = 0x99;
// QUERY DEVICE TYPE of a gear of several types answers MASK; QUERY NEXT
// DEVICE TYPE, right after it, then lists them lowest first, and 254 after
// the last.
inline constexpr std::uint8_t SeveralDeviceTypes = 0xFF;
inline constexpr std::uint8_t QueryNextDeviceType = 0xA7;
inline constexpr std::uint8_t NoNextDeviceType = 0xFE;
inline constexpr std::uint8_t QueryContentDtr1 = 0x9C;
inline constexpr std::uint8_t QueryActualLevel = 0xA0;
inline constexpr std::uint8_t QueryMaxLevel = 0xA1;
inline constexpr std::uint8_t QueryMinLevel = 0xA2;
inline constexpr std::uint8_t QueryPowerOnLevel = 0xA3;
inline constexpr std::uint8_t QuerySystemFailureLevel = 0xA4;
inline constexpr std::uint8_t QueryFadeTimeFadeRate = 0xA5;
constexpr std::uint8_t querySceneLevel(unsigned s) { return static_cast<std::uint8_t>(0xB0 + s); }
inline constexpr std::uint8_t QueryGroups0To7 = 0xC0;
inline constexpr std::uint8_t QueryGroups8To15 = 0xC1;
// The byte at location DTR0 of memory bank DTR1; the gear moves DTR0 on.
inline constexpr std::uint8_t ReadMemoryLocation = 0xC5;

// Memory bank 0: the gear's identification, most significant byte first.
namespace bank0 {
inline constexpr std::uint8_t Bank = 0;
inline constexpr std::uint8_t Gtin = 0x03;  // 6 bytes
inline constexpr std::uint8_t GtinBytes = 6;
inline constexpr std::uint8_t FirmwareVersionMajor = 0x09;
inline constexpr std::uint8_t FirmwareVersionMinor = 0x0A;
inline constexpr std::uint8_t IdentificationNumber = 0x0B;  // 8 bytes
inline constexpr std::uint8_t IdentificationNumberBytes = 8;
}  // namespace bank0

// The answer to QUERY FADE TIME/FADE RATE: fade time high, fade rate low,
// 0..15 each.
inline constexpr std::uint8_t MaxFadeTime = 15;
inline constexpr std::uint8_t MaxFadeRate = 15;
constexpr std::uint8_t fadeTimeOf(std::uint8_t answer) { return static_cast<std::uint8_t>(answer >> 4); }
constexpr std::uint8_t fadeRateOf(std::uint8_t answer) { return static_cast<std::uint8_t>(answer & 0x0F); }

// The bits of the answer to QUERY STATUS.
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

// ---- special commands: their own address byte, the data in the second byte ----------

namespace special {
inline constexpr std::uint8_t Terminate = 0xA1;
inline constexpr std::uint8_t DataTransferRegister = 0xA3;
inline constexpr std::uint8_t Initialise = 0xA5;
inline constexpr std::uint8_t Randomise = 0xA7;
inline constexpr std::uint8_t Compare = 0xA9;
inline constexpr std::uint8_t Withdraw = 0xAB;
inline constexpr std::uint8_t SearchAddrH = 0xB1;
inline constexpr std::uint8_t SearchAddrM = 0xB3;
inline constexpr std::uint8_t SearchAddrL = 0xB5;
inline constexpr std::uint8_t ProgramShortAddress = 0xB7;
inline constexpr std::uint8_t QueryShortAddress = 0xBB;
inline constexpr std::uint8_t EnableDeviceType = 0xC1;
inline constexpr std::uint8_t DataTransferRegister1 = 0xC3;
inline constexpr std::uint8_t InitialiseAllGears = 0x00;     // second byte of INITIALISE
inline constexpr std::uint8_t InitialiseUnaddressed = 0xFF;  // only gears without a short address
inline constexpr std::uint8_t NoShortAddress = 0xFF;         // PROGRAM SHORT ADDRESS: delete it
}  // namespace special

// ---- emergency lighting (device type 1): each command after ENABLE DEVICE TYPE 1 ----

namespace emergency {
inline constexpr std::uint8_t DeviceType = 1;
inline constexpr std::uint8_t StartFunctionTest = 0xE3;
inline constexpr std::uint8_t StartDurationTest = 0xE4;
inline constexpr std::uint8_t StopTest = 0xE5;
inline constexpr std::uint8_t StoreTestDelayTimeHighByte = 0xEA;  // DTR0, quarter hours
inline constexpr std::uint8_t StoreTestDelayTimeLowByte = 0xEB;
inline constexpr std::uint8_t StoreFunctionTestInterval = 0xEC;  // DTR0, days; 0: no automatic test
inline constexpr std::uint8_t StoreDurationTestInterval = 0xED;  // DTR0, weeks; 0: no automatic test
inline constexpr std::uint8_t QueryBatteryCharge = 0xF1;
inline constexpr std::uint8_t QueryTestTiming = 0xF2;  // DTR0 selects the value
inline constexpr std::uint8_t QueryDurationTestResult = 0xF3;
inline constexpr std::uint8_t QueryLampEmergencyTime = 0xF4;
inline constexpr std::uint8_t QueryLampTotalOperationTime = 0xF5;
inline constexpr std::uint8_t QueryEmergencyLevel = 0xF6;
inline constexpr std::uint8_t QueryEmergencyMinLevel = 0xF7;
inline constexpr std::uint8_t QueryEmergencyMaxLevel = 0xF8;
inline constexpr std::uint8_t QueryRatedDuration = 0xF9;
inline constexpr std::uint8_t QueryEmergencyMode = 0xFA;
inline constexpr std::uint8_t QueryFeatures = 0xFB;
inline constexpr std::uint8_t QueryFailureStatus = 0xFC;
inline constexpr std::uint8_t QueryEmergencyStatus = 0xFD;

// Bits of the answers the report reads.
inline constexpr std::uint8_t StatusFunctionTestDone = 0x02;  // emergency status
inline constexpr std::uint8_t StatusDurationTestDone = 0x04;
inline constexpr std::uint8_t FailureFunctionTestFailed = 0x40;  // failure status
inline constexpr std::uint8_t FailureDurationTestFailed = 0x80;
inline constexpr std::uint8_t BatteryFull = 254;       // QUERY BATTERY CHARGE
inline constexpr std::uint8_t CannotTell = 255;        // battery charge and timers: the gear cannot say
inline constexpr std::uint8_t FeatureAutoTest = 0x08;  // QUERY FEATURES: runs its own tests

// What QUERY TEST TIMING answers for each DTR0. Reading the high byte of a
// time puts its low byte in DTR1, so both halves are of one moment.
namespace test_timing {
inline constexpr std::uint8_t NextFunctionTestHigh = 0;  // quarter hours until it
inline constexpr std::uint8_t NextFunctionTestLow = 1;
inline constexpr std::uint8_t NextDurationTestHigh = 2;
inline constexpr std::uint8_t NextDurationTestLow = 3;
inline constexpr std::uint8_t FunctionTestInterval = 4;  // days
inline constexpr std::uint8_t DurationTestInterval = 5;  // weeks
inline constexpr std::uint16_t NoAutoTest = 0xFFFF;      // next test times of a gear without its own tests
inline constexpr unsigned MinutesPerUnit = 15;           // the next test times and the test delay
inline constexpr unsigned MaxFunctionTestInterval = 255;
inline constexpr unsigned MaxDurationTestInterval = 97;
}  // namespace test_timing
}  // namespace emergency

// ---- DALI-2 (IEC 62386-102 ed. 2) ------------------------------------------------------

// IDENTIFY DEVICE: sent twice; the gear shows itself for about 10 s.
inline constexpr std::uint8_t IdentifyDevice = 0x25;
inline constexpr std::uint8_t QueryVersionNumber = 0x97;
inline constexpr std::uint8_t QueryContentDtr0 = 0x98;
inline constexpr std::uint8_t DataTransferRegister2 = 0xC5;  // special command, beside DTR0 0xA3 and DTR1 0xC3
// A version number as QUERY VERSION NUMBER and memory bank 0 give it: major
// in bits 7..2, minor in 1..0. 2.0 and up is a DALI-2 gear.
inline constexpr std::uint8_t Version2_0 = 0x08;
namespace bank0 {
inline constexpr std::uint8_t Part102Version = 0x16;
}

// ---- colour control gear (device type 8, IEC 62386-209): each command after ENABLE DEVICE TYPE 8 ----

namespace colour {
inline constexpr std::uint8_t DeviceType = 8;
// 16-bit values go in DTR1 (high byte) and DTR0 (low byte); SET TEMPORARY
// RGB DIMLEVEL takes R, G, B in DTR0, DTR1, DTR2, WAF DIMLEVEL W, A, F.
inline constexpr std::uint8_t SetTemporaryXCoordinate = 0xE0;
inline constexpr std::uint8_t SetTemporaryYCoordinate = 0xE1;
inline constexpr std::uint8_t Activate = 0xE2;
inline constexpr std::uint8_t SetTemporaryColourTemperature = 0xE7;
inline constexpr std::uint8_t SetTemporaryRgbDimLevel = 0xEB;
inline constexpr std::uint8_t SetTemporaryWafDimLevel = 0xEC;
inline constexpr std::uint8_t QueryColourStatus = 0xF8;
inline constexpr std::uint8_t QueryColourTypeFeatures = 0xF9;
// DTR0 selects the value; a 16-bit value answers its high byte and leaves
// its low byte in DTR0.
inline constexpr std::uint8_t QueryColourValue = 0xFA;

// QUERY COLOUR TYPE FEATURES: two flags, then the number of primaries
// (bits 2..4) and of RGBWAF channels (bits 5..7).
inline constexpr std::uint8_t XyCapable = 0x01;
inline constexpr std::uint8_t TcCapable = 0x02;
inline constexpr unsigned PrimariesShift = 2;
inline constexpr unsigned RgbwafChannelsShift = 5;
inline constexpr std::uint8_t CountMask = 0x07;

// QUERY COLOUR STATUS: the colour type active.
inline constexpr std::uint8_t XyActive = 0x10;
inline constexpr std::uint8_t TcActive = 0x20;
inline constexpr std::uint8_t PrimaryNActive = 0x40;
inline constexpr std::uint8_t RgbwafActive = 0x80;

// Selectors of QUERY COLOUR VALUE.
namespace value {
inline constexpr std::uint8_t XCoordinate = 0;
inline constexpr std::uint8_t YCoordinate = 1;
inline constexpr std::uint8_t ColourTemperature = 2;
inline constexpr std::uint8_t RedDimLevel = 9;  // .. 14: R G B W A F
inline constexpr std::uint8_t TcCoolest = 128;
inline constexpr std::uint8_t TcPhysicalCoolest = 129;
inline constexpr std::uint8_t TcWarmest = 130;
inline constexpr std::uint8_t TcPhysicalWarmest = 131;
}  // namespace value
inline constexpr std::uint16_t Mask16 = 0xFFFF;  // no value
}  // namespace colour

}  // namespace dali
