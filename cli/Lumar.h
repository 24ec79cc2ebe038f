// lumar: commissioning one gateway of a project from the command line,
// without a window, through the same procedures the window runs.
//
//   lumar --project FILE [--device ADDR] (--line FILE | --bus URL [--key HEX])
//         COMMAND [--yes-add] [--yes-delete] [--yes-change] [--json] [--trace LEVEL]
//   COMMAND: detect | new-init [--fast] | extend | recall | send | blink ADDR
//            | emergency-test ADDR|all [--duration|--stop]
//            | emergency-schedule ADDR|all [--function-every DAYS]
//              [--duration-every WEEKS] [--delay MINUTES]
//            | report OUT.html|OUT.pdf [--site TEXT] [--client TEXT] [--installer TEXT]
//
// Contract:
// - ParseCommandLine only reads its arguments. LumarMain answers --help
//   (also after a command: "lumar detect --help") and --version at once with
//   status 0, a bad command line with one line on `err` and ExitUsage.
// - A run takes the device as ets3-host does (Session.h): one run per
//   device. Progress goes to `err` (lumar's own lines; the gateway's and
//   knxd's trace only up to --trace LEVEL, none by default), with --json
//   the result to `out` as one JSON document, also when the run failed. Exit status 0 when the command did its work, 1
//   when it failed, with one last line on `err` saying why; then nothing is stored. A signal during the run stops it
//   (nothing stored); one during the store waits for the store's end, and the last line names it.
// - The key comes from --key, --key-file or LUMAR_KEY (LumarMain reads the
//   file and the variable before the run).
//   Status 1 too when the command did its work but did not reach a node (a
//   node fault, NodeWatch.h): each is one line on `err` and one entry of
//   "faults", and what the run did is kept as after a success.
// - The comparison asks nothing: each --yes-KIND accepts every difference of
//   that kind; by default none is accepted and each is reported.
#pragma once

#include "cli/CommandLine.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lumar {

// How much longer a run takes for each other run on a device of its KNX
// line, as a part of its time alone (bench_lumar, "knxd: both on one KNX
// line" against "on two KNX lines").
inline constexpr double SharedLineExtra = 0.6;

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

int RunLumar(const Options& options, std::ostream& out, std::ostream& err);

int LumarMain(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace lumar
