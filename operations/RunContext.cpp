/*
 * Turns the environment's values into the texts and the log folder the window needs.
 * FromEnvironment fills a RunContext without a device, and ReadDevice adds the identity later from
 * the file named there. The title, status and folder functions only format the context they are
 * given, so they must be called again after it changes. The short status is built as parts first
 * and then joined.
 */
#include "operations/RunContext.h"

#include "common/LinkProblem.h"
#include "common/RunEnvironment.h"

#include <cctype>
#include <string_view>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace run_context {

namespace {

// An unset variable and an empty one give the same empty string, which the rest of the code reads
// as "not told".
std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

const char* Mode(bool online) { return online ? "Online" : "Offline"; }

// FNV-1a: stable across runs and builds, which std::hash is not promised to be.
std::uint32_t Digest(const std::string& text)
{
    // The result is part of a folder name on disk: any change to this computation would send every
    // project's logs to a new folder. The unsigned char in the loop keeps bytes above 127 from
    // being sign-extended.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// A file name keeps only what every file system takes.
std::string SafeName(const std::string& name)
{
    // Replaces byte by byte, so "my plan.db" becomes "my_plan.db". Different names can end up
    // equal here; the digest in SessionLogFolder tells them apart.
    std::string out;
    for (char c : name)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    return out;
}

}  // namespace

RunContext FromEnvironment()
{
    // The values follow the order of RunContext's fields, so a field inserted there must be
    // inserted here too.
    return {Variable(run_environment::ProjectFile), Variable(run_environment::Gateway),
            Variable(run_environment::DeviceFile), std::nullopt, Variable(run_environment::LinkFile)};
}

void ReadDevice(RunContext& context)
{
    if (context.deviceFile.empty())
        return;
    if (std::optional<device_identity::Identity> read = device_identity::Read(context.deviceFile))
        context.device = std::move(read);
}

std::optional<std::string> ReadLinkProblem(const RunContext& context)
{
    if (context.linkFile.empty())
        return std::nullopt;
    return link_problem::Read(context.linkFile);
}

std::string WindowTitle(const RunContext& context, bool online)
{
    std::string title = "LUMAR";
    if (!context.project.empty())
        title += " - " + FileName(context.project);
    if (!context.gateway.empty())
        title += " - " + context.gateway;
    return title + " - " + Mode(online);
}

std::string StatusLine(const RunContext& context, bool online)
{
    const std::string project = context.project.empty() ? "none (started without ets3-host)" : context.project;
    const std::string gateway = context.gateway.empty() ? "not known" : context.gateway;
    const std::string device = context.device ? "Device: " + device_identity::Describe(*context.device) + " | " : "";
    return "Project: " + project + " | Gateway: " + gateway + " | " + device + Mode(online);
}

StatusParts ShortStatusParts(const RunContext& context, bool online)
{
    constexpr std::string_view Simulated = "simulated line ";
    StatusParts parts;
    parts.gateway = context.gateway;
    // Only the path behind the prefix is shortened: "simulated line /home/site/a.json" becomes
    // "simulated line a.json". Other gateway texts pass unchanged, as their slashes need not
    // belong to a file path.
    if (parts.gateway.rfind(Simulated, 0) == 0)
        parts.gateway = std::string(Simulated) + FileName(parts.gateway.substr(Simulated.size()));
    if (!context.project.empty())
        parts.project = FileName(context.project);
    // A device known without a serial leaves this part empty, and JoinStatus then drops it;
    // StatusLine still describes such a device.
    if (context.device && !context.device->serial.empty())
        parts.device = "serial " + context.device->serial;
    parts.mode = Mode(online);
    return parts;
}

std::string JoinStatus(const StatusParts& parts)
{
    std::string line;
    // The separator depends on what is already in the line, so an empty first part leaves no
    // leading bar.
    for (const std::string* part : {&parts.project, &parts.gateway, &parts.device, &parts.mode})
        if (!part->empty())
            line += (line.empty() ? "" : " | ") + *part;
    return line;
}

std::string ShortStatusLine(const RunContext& context, bool online)
{
    return JoinStatus(ShortStatusParts(context, online));
}

std::filesystem::path SessionLogFolder(const std::filesystem::path& root, const RunContext& context)
{
    if (context.project.empty())
        return root / "no-project";
    // Eight hexadecimal digits and the closing null; %08x pads smaller values with zeros.
    char digest[9];
    std::snprintf(digest, sizeof digest, "%08x", static_cast<unsigned>(Digest(context.project)));
    // The digest takes the full path as given, while the readable part uses the file name alone.
    return root / (SafeName(FileName(context.project)) + "-" + digest);
}

}  // namespace run_context
