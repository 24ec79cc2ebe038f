// An emergency gear's values as the emergency panel reads them (IEC
// 62386-202), and the tests it starts and stops: the facts as tables.
//
// Contract: Qt-free and synchronous. ReadEmergency sends ENABLE DEVICE
// TYPE 1 before every query, as the gear takes a device-type command only
// right after it; an answered query replaces its value, an unanswered one
// leaves what was there (none, for readings started afresh).
#pragma once

#include "operations/LinePort.h"
#include "operations/device/GearParameters.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emergency {

// Rows 1..8 of the grid, then the three values kept but not shown.
inline constexpr std::size_t ReadingCount = 11;
inline constexpr std::size_t ShownReadings = 8;
using Readings = std::array<gear::Value, ReadingCount>;

struct Query {
    const char* row;  // column 0 of the grid; none for the values not shown
    std::uint8_t opcode;
};
extern const std::array<Query, ReadingCount> Queries;  // in the order they are sent

// IEC 62386-202 bit meanings of the three emergency status bytes, bit 0
// first, as the report words them.
using BitNames = std::array<const char*, 8>;
extern const BitNames ModeBits;     // QUERY EMERGENCY MODE
extern const BitNames StatusBits;   // QUERY EMERGENCY STATUS
extern const BitNames FailureBits;  // QUERY FAILURE STATUS
// The names of the bits set in `bits`, bit 0 first.
std::vector<std::string> BitWords(std::uint8_t bits, const BitNames& names);

// Rows 9..14: values the gear keeps but the panel cannot read.
extern const std::array<const char*, 6> UnknownRows;
inline constexpr const char* Unknown = gear::Unknown;

// The readings of the gear at short address a, each query after its ENABLE
// DEVICE TYPE 1.
void ReadEmergency(LinePort& line, unsigned a, Readings& readings);

// A test command to the gear at short address a (StartFunctionTest,
// StartDurationTest, StopTest): ENABLE DEVICE TYPE 1, then the command sent
// twice, as an emergency lighting control command must be. An opcode the
// command table does not hold sends nothing.
void TestCommand(LinePort& line, unsigned a, std::uint8_t opcode);
// The words the site's record keeps for each command: "function test
// started", "duration test started", "test stopped"; empty for others.
const char* TestCommandWords(std::uint8_t opcode);

}  // namespace emergency
