// lumar: commissioning one gateway of a project from the command line,
// without a window, through the same procedures the window runs.
//
//   lumar --project FILE [--device ADDR] (--line FILE | --bus URL [--key HEX])
//         COMMAND [--yes-add] [--yes-delete] [--yes-change] [--json]
//   COMMAND: detect | new-init [--fast] | extend | recall | send | blink ADDR
//            | emergency-test ADDR|all [--duration|--stop]
//            | emergency-schedule ADDR|all [--function-every DAYS]
//              [--duration-every WEEKS] [--delay MINUTES]
//            | report OUT.html|OUT.pdf
//
// Contract:
// - ParseCommandLine only reads its arguments. LumarMain answers --help
//   (also after a command: "lumar detect --help") and --version at once with
//   status 0, a bad command line with one line on `err` and ExitUsage.
// - A run takes the device as ets3-host does (Session.h): one run per
//   device. Progress goes to `err`, with --json the result to `out` as one
//   JSON document. Exit status 0 when the command did its work, 1 when it
//   failed, with one last line on `err` saying why; then nothing is stored.
// - The comparison asks nothing: each --yes-KIND accepts every difference of
//   that kind; by default none is accepted and each is reported.
#pragma once

#include "cli/CommandLine.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lumar {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

int RunLumar(const Options& options, std::ostream& out, std::ostream& err);

int LumarMain(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace lumar
