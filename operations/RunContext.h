// What this run of the configurator works on: the project file and the
// gateway, as the engineering tool's stand-in tells them in the environment
// it hands down through the plug-in (the pipe has no message that names
// either). The window shows them in its title and status line, and the
// session logs are kept per project.
//
// Contract: Qt-free; reading the environment is the caller's choice
// (FromEnvironment), everything else works on the values given.
#pragma once

#include "common/DeviceIdentity.h"

#include <filesystem>
#include <optional>
#include <string>

namespace run_context {

struct RunContext {
    std::string project;  // absolute path; empty when started without the host
    std::string gateway;  // as the host words it; empty when not told
    // Where the host tells which device the gateway is once connected; empty
    // when it does not.
    std::string deviceFile{};
    // As last read from it (ReadDevice); none before the first connection.
    std::optional<device_identity::Identity> device{};
    // Where the host tells why the device connection cannot be opened, while
    // it cannot; empty when it does not.
    std::string linkFile{};
};

RunContext FromEnvironment();

// Reads what the host wrote of the device after the connection just made;
// the last identity read stays when the file tells nothing new.
void ReadDevice(RunContext& context);

// The host's one line of cause and remedy for the connection that just
// failed ("knxd at ... is not running (...): start it, then press Connect");
// none when it told none.
std::optional<std::string> ReadLinkProblem(const RunContext& context);

// "LUMAR - project.db - 1.1.5 via local:/run/knx - Online"
std::string WindowTitle(const RunContext& context, bool online);
// "Project: /home/site/project.db | Gateway: 1.1.5 via local:/run/knx |
// Device: manufacturer 0x0083, serial 0083:00000001 | Online" (no device
// part before the device is known)
std::string StatusLine(const RunContext& context, bool online);
// The same with file names for paths and the serial number for the device,
// for the window's narrow status line:
// "project.db | simulated line project.db.line.json | serial 0083:00000001 | Online"
std::string ShortStatusLine(const RunContext& context, bool online);
// Its parts, in order, each empty when not known; the window cuts the
// gateway's words alone when the whole line does not fit, so that the
// device and the mode stay whole.
struct StatusParts {
    std::string project;
    std::string gateway;
    std::string device;
    std::string mode;
};
StatusParts ShortStatusParts(const RunContext& context, bool online);
// "a | b | c", the empty parts left out.
std::string JoinStatus(const StatusParts& parts);

// Where this project's session logs live under the logs' root folder: one
// folder per project, named after the file and a digest of its full path so
// that two projects of one name stay apart; "no-project" for a start
// without the host.
std::filesystem::path SessionLogFolder(const std::filesystem::path& root, const RunContext& context);

}  // namespace run_context
