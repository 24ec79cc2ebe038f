// The gateway's memory as the host's device connection reaches it: where the
// DALI exchange block and the programming-mode byte live, the layout of the
// block, the operation codes it carries and the answers that have a meaning.
//
// Declarations only; Gateway implements them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gateway {

namespace memory {
inline constexpr std::uint16_t TransactionBlockAddress = 0xF123;
inline constexpr std::size_t TransactionBlockSize = 8;
inline constexpr std::uint16_t ProgrammingModeAddress = 0x0060;
inline constexpr std::size_t ProgrammingModeSize = 1;
}  // namespace memory

// Byte offsets in the 8-byte transaction block.
namespace block {
inline constexpr std::size_t DHigh = 0;
inline constexpr std::size_t DLow = 1;
inline constexpr std::size_t Marker1 = 2;
inline constexpr std::size_t Marker2 = 3;
inline constexpr std::size_t OpCode = 4;  // C
inline constexpr std::size_t D1 = 5;      // DALI address byte; 0xFF when completed
inline constexpr std::size_t D2 = 6;      // DALI data byte; the answer
inline constexpr std::size_t Spare = 7;
}  // namespace block

// Byte 4 of the block.
enum class OpCode : std::uint8_t {
    SendOnce = 0xAA,
    SendTwice = 0xAB,
    FastSearchQuery = 0xAC,
    FastSearchPoll = 0xAD,
};

// D1 of an exchange the gateway completed (for a query: with an answer).
inline constexpr std::uint8_t Completed = 0xFF;

struct AnswerPair {
    std::uint8_t d1;
    std::uint8_t d2;
};
inline constexpr AnswerPair FastSearchOffered{0x34, 0x12};
inline constexpr AnswerPair FastSearchEnded{0x56, 0x34};

// The programming-mode byte: bit 0 is the programming LED; bit 7 makes the
// number of ones even, and a byte that breaks that rule is refused.
inline constexpr std::uint8_t ProgrammingLedOn = 0x9F;
inline constexpr std::uint8_t ProgrammingLedOff = 0x1E;
inline constexpr std::uint8_t ProgrammingModeBit = 0x01;

}  // namespace gateway
