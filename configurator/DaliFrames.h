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

// Queries.
inline constexpr std::uint8_t QueryDeviceType = 0x99;

// D1 after an exchange: a backward frame is present in D2.
inline constexpr std::uint8_t AnswerPresent = 0xFF;

}  // namespace dali
