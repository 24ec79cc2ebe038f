// DALI forward frames as the configurator sends them (IEC 62386-102): the
// address byte forms and the opcodes, named as the standard names them.
// Kept apart from the simulated gears' tables on purpose, so that a wrong
// opcode cannot pass by agreeing with itself.
#pragma once

#include <cstdint>

namespace dali {

// Address byte: short address A as 2A+1 for a command, 2A for a direct
// level; group G as 0x80 + 2G + 1 and 0x80 + 2G; broadcast 0xFF and 0xFE.
constexpr std::uint8_t shortAddressCommand(unsigned a) { return static_cast<std::uint8_t>(2 * a + 1); }
constexpr std::uint8_t shortAddressLevel(unsigned a) { return static_cast<std::uint8_t>(2 * a); }
constexpr std::uint8_t groupCommand(unsigned g) { return static_cast<std::uint8_t>(0x80 + 2 * g + 1); }
constexpr std::uint8_t groupLevel(unsigned g) { return static_cast<std::uint8_t>(0x80 + 2 * g); }
inline constexpr std::uint8_t BroadcastCommand = 0xFF;
inline constexpr std::uint8_t BroadcastLevel = 0xFE;

// Commands to an address (second byte).
inline constexpr std::uint8_t StoreDtrAsShortAddress = 0x80;
constexpr std::uint8_t removeFromScene(unsigned s) { return static_cast<std::uint8_t>(0x50 + s); }
constexpr std::uint8_t removeFromGroup(unsigned g) { return static_cast<std::uint8_t>(0x70 + g); }

// Queries.
inline constexpr std::uint8_t QueryControlGear = 0x91;
inline constexpr std::uint8_t QueryDeviceType = 0x99;

// Special commands: their own address byte, the data in the second byte.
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
inline constexpr std::uint8_t InitialiseAllGears = 0x00;  // second byte of INITIALISE
inline constexpr std::uint8_t InitialiseUnaddressed = 0xFF;  // only gears without a short address
inline constexpr std::uint8_t NoShortAddress = 0xFF;  // PROGRAM SHORT ADDRESS: delete it
}  // namespace special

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

// D1 after an exchange: a backward frame is present in D2.
inline constexpr std::uint8_t AnswerPresent = 0xFF;

}  // namespace dali
