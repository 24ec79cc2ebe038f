// One control gear's status and level parameters as the dimmer panel shows
// and writes them, and its single test commands: the DALI facts as tables,
// and the reading of a gear through whatever carries the exchanges.
//
// Contract: Qt-free and synchronous. ReadGear sends seven queries through
// `exchange` and stores each answered value into the readings it is given;
// an unanswered query leaves the value that was there (none, for readings
// started afresh).
#pragma once

#include "operations/DaliCommands.h"
#include "operations/LinePort.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gear {

// What one reading of a gear learnt; a value the gear did not answer is
// none, shown as unknown rather than as another node's value.
using Value = std::optional<std::uint8_t>;
struct Readings {
    Value status;
    Value actualLevel;
    Value maxLevel;
    Value minLevel;
    Value powerOnLevel;
    Value systemFailureLevel;
    Value fadeTime;
    Value fadeRate;
};
inline constexpr const char* Unknown = "unknown";

// Rows 1..7 of the parameter grid.
struct ParameterRow {
    const char* name;     // column 0 of the grid
    const char* caption;  // the edit box's caption
    int maximum;          // the track bar's range is 0..maximum
    // The command that stores the DTR into this parameter; none for the
    // actual level, which goes out as a direct arc power frame.
    std::optional<dali::Command> storeDtrAs;
    const char* logText;  // after "Node n"
    Value Readings::*value;
};
inline constexpr std::size_t ParameterRows = 7;
extern const std::array<ParameterRow, ParameterRows> Parameters;  // index = row - 1

// The test buttons: a command to the node, and what the log says.
struct TestCommand {
    const char* control;
    const char* caption;
    dali::Command command;
    const char* logText;
};
extern const std::array<TestCommand, 9> TestCommands;

// The frames of "Send Command" for the gear at short address a: `value`
// into the DTR, then the row's store command; the actual level goes out as
// a direct arc power frame instead, sent twice like the stores beside it.
// Without a row (none selected) only the DTR is written.
std::vector<dali::Frame> ParameterWriteFrames(const ParameterRow* row, unsigned a, std::uint8_t value);
// A test button's frame, and a scene recall's, to short address a.
dali::Frame TestCommandFrame(const TestCommand& t, unsigned a);
dali::Frame SceneRecallFrame(unsigned a, unsigned scene);

// The eight rows of the status box for a QUERY STATUS answer: "Ok" or
// "Failure", then "Yes"/"No" for lamp on, lamp failure, limit violation,
// scene (fade) active, reset state, missing address, power-on level.
std::array<std::string, 8> StatusTexts(std::uint8_t status);

// QUERY STATUS, MAX, MIN, POWER ON, FADE TIME/RATE, ACTUAL, SYSTEM FAILURE
// to the gear at short address a, in that order. Answers whether the status
// query was answered.
bool ReadGear(LinePort& line, unsigned a, Readings& readings);

}  // namespace gear
