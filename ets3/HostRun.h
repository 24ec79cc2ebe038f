// The ets3-host program: its command line and one run.
//
//   ets3-host [--project FILE] [--line FILE] [--plugin PATH] [--trace LEVEL] [--trace-file FILE]
//   ets3-host [--project FILE] --bus URL --device ADDR [--key HEX] [--plugin PATH] [--trace ...]
//   ets3-host [--project FILE] [--device ADDR] [--line FILE] [--plugin PATH] [--trace ...]
//   ets3-host --project FILE [--device ADDR] --dump
//   ets3-host --project FILE [--device ADDR] --report OUT.html|OUT.pdf
//   ets3-host --project FILE [--device ADDR] --restore SAVE
//   ets3-host --project FILE --list | --add-device ADDR | --remove-device ADDR
//
// Contract:
// - ParseCommandLine only reads its arguments. RunHost does one run on the
//   calling thread and answers the exit status: 0 when show answered S_OK or
//   S_FALSE (or the dump was printed), ExitFailure with one line on `err`
//   saying why otherwise, ExitUsage for a bad command line (HostMain). With
//   --bus, a device the host refused to write to (KnxBus.h: another mask
//   version, a key that does not open it) makes the run ExitFailure too, its
//   last line saying why, after the run saved what it had.
// - A project holds gateway devices by individual address. A run opens one:
//   --device, or the only one; a project of several without --device is a
//   failure whose line lists them. --dump and --report cover one device or
//   all; --list prints one line a device (address, name, nodes, groups,
//   last stored, tab-separated).
// - A run locks its device (one run per device), checks that the project,
//   the line file and their folders can be written, loads the project into
//   memory, lets the plug-in work on it and, when show returns, saves the
//   line and then the project (SaveOrder.h), the project in one transaction,
//   whatever show answered unless the plug-in stored nothing. A run that dies
//   before leaves the file as it was. A save that cannot be stored is kept
//   in a recovery file (SaveRecovery.h) that the last line names, for
//   --restore.
// - SIGTERM and SIGHUP during show close the configurator as its close
//   button does; the run stays to store what it saved (SignalClose.h).
//   SIGINT, SIGTERM and SIGHUP during the save wait for its end; the run's
//   last line then names the signal (HeldSignals.h).
// - A project that cannot hold the configurator's record is refused as
//   damaged before the plug-in is shown (ProjectStore.h).
// - Plug-in message boxes are printed to `out` as "message <caption>: <text>"
//   and answered IDOK; the trace goes to `err` up to the chosen level, and
//   whole to the trace file (TraceOutput.h).
// - A run sets process-wide things (COMMONPROGRAMFILES when unset, the
//   message-box handler, the trace-log class, the host window, the registry
//   class resolver), so one run at a time per process.
#pragma once

#include "bus/DeviceBus.h"
#include "ets3/TraceOutput.h"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ets3host {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

inline constexpr const char* DefaultProjectFile = "project.db";
inline constexpr const char* LineFileSuffix = ".line.json";
inline constexpr const char* UsageLine =
    "usage: ets3-host [--project FILE] [--device ADDR] [--line FILE | --bus URL [--key HEX | --key-file FILE]] "
    "[--plugin PATH] "
    "[--trace LEVEL] [--trace-file FILE] | "
    "ets3-host --project FILE [--device ADDR] --dump | "
    "ets3-host --project FILE [--device ADDR] --report OUT.html|OUT.pdf | "
    "ets3-host --project FILE [--device ADDR] --restore SAVE | "
    "ets3-host --project FILE --list | --add-device ADDR | --remove-device ADDR";
// The simulated line of a device other than a project's first, by default:
// "<project>.<ADDR>.line.json".
std::string DeviceLineFile(const std::string& project, const std::string& device);

class ProjectStore;

// The device a command works on: the one asked for, or the project's only
// one; nullopt with `why` (one line) otherwise.
std::optional<std::string> ChooseDevice(const ProjectStore& store, const std::string& asked, std::string& why);
// The save journal of a device other than the project's first.
std::string DeviceJournal(const std::string& project, const std::string& device);

struct HostOptions {
    bool dump = false;
    // The project's devices, one line each.
    bool list = false;
    std::string addDevice;
    std::string removeDevice;
    std::string project = DefaultProjectFile;
    // The simulated line; "<project>.line.json" unless given (then
    // lineByDefault), "<project>.<ADDR>.line.json" for a device other than
    // the project's first.
    std::string line;
    bool lineByDefault = false;
    std::string plugin;
    // A real gateway through knxd (KnxBus.h) instead of the simulated line.
    std::string bus;
    // The project's device to open (and the gateway's address with --bus);
    // empty: the project's only one.
    std::string device;
    // The key for A_Authorize_Request with --bus, 8 hex digits; empty: the
    // default FFFFFFFF. A setting: never traced.
    std::string key;
    // --key-file: the key on the file's first line (or LUMAR_KEY), so that
    // it is not in the command line every local user sees.
    std::string keyFile;
    // The installation report instead of a run (ProjectReport.h).
    std::string report;
    // A save kept after a failed final store, to store now.
    std::string restore;
    // Trace lines up to this level go to standard error; every line goes to
    // the trace file when one is named.
    int traceLevel = DefaultTraceLevel;
    std::string traceFile;
};

struct CommandLine {
    std::optional<HostOptions> options;
    std::string error;  // why not, when there are no options
};

// `args` without the program name. `defaultPlugin` empty: --plugin is
// required for a run.
CommandLine ParseCommandLine(const std::vector<std::string>& args, std::string_view defaultPlugin);

// An installed host keeps the plug-in and the configurator's folder beside
// it, in this folder relative to its own; a host run from the build tree
// finds neither there and uses the build's places.
inline constexpr const char* InstalledLibraryFolder = "../lib/lumar";
// That folder's `name`, when it exists; empty otherwise.
std::string InstalledPath(const char* name);

// The configurator's path as the plug-in builds it (its Windows form, from
// "COMMONPROGRAMFILES", set to this host's folder when unset), and the
// program it names on this system: what prints a report's PDF.
std::string ConfiguratorCommand();
std::string ConfiguratorPath();

// The installed plug-in, else the one the build made, else empty.
std::string BuiltInPluginPath();

// `bus` null: the host offers no device connection.
int RunHost(const HostOptions& options, std::ostream& out, std::ostream& err,
            std::shared_ptr<knxbus::DeviceBus> bus = nullptr);

// Why a run that is to show cannot (DisplayCheck.h); none: it may go on.
using ShowCheck = std::function<std::optional<std::string>(const std::vector<std::string>& args)>;
// Parses argv and runs; a bad command line prints one line to `err`. A
// command line that parsed is then held against `missingDisplay` (when
// given): its line, and ExitFailure, before anything is opened.
int HostMain(int argc, char** argv, std::ostream& out, std::ostream& err, const ShowCheck& missingDisplay = {});

}  // namespace ets3host
