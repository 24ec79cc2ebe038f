// What this run of the configurator works on: the project file and the
// gateway, as the engineering tool's stand-in tells them in the environment
// it hands down through the plug-in (the pipe has no message that names
// either). The window shows them in its title and status line, and the
// session logs are kept per project.
//
// Contract: Qt-free; reading the environment is the caller's choice
// (FromEnvironment), everything else works on the values given.
#pragma once

#include <filesystem>
#include <string>

namespace run_context {

struct RunContext {
    std::string project;  // absolute path; empty when started without the host
    std::string gateway;  // as the host words it; empty when not told
};

RunContext FromEnvironment();

// "LUMAR - project.db - 1.1.5 via local:/run/knx - Online"
std::string WindowTitle(const RunContext& context, bool online);
// "Project: /home/site/project.db | Gateway: 1.1.5 via local:/run/knx | Offline"
std::string StatusLine(const RunContext& context, bool online);
// The same with file names for paths, for the window's narrow status line:
// "project.db | simulated line project.db.line.json | Offline"
std::string ShortStatusLine(const RunContext& context, bool online);

// Where this project's session logs live under the logs' root folder: one
// folder per project, named after the file and a digest of its full path so
// that two projects of one name stay apart; "no-project" for a start
// without the host.
std::filesystem::path SessionLogFolder(const std::filesystem::path& root, const RunContext& context);

}  // namespace run_context
