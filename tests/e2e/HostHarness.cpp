#include "tests/e2e/HostHarness.h"

namespace e2e {

using rig::ReadAll;

namespace {

rig::Launch HostLaunch(const RunFolder& folder, const HostOptions& options)
{
    // The tests read the whole trace: every DALI frame and KNX telegram.
    std::vector<std::string> args = {ETS3_HOST_PATH, "--project", options.project, "--trace", "4"};
    if (!options.line.empty()) {
        args.push_back("--line");
        args.push_back(options.line);
    }
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    // setsid(1) execs the host in place (a child of ours leads no group), so
    // the pid stays the host's.
    if (options.ownProcessGroup)
        args.insert(args.begin(), "setsid");
    // The run folder is the runtime directory unless the caller names another.
    std::vector<std::string> extra = {"XDG_RUNTIME_DIR=" + folder.path(),
                                      // The configurator's session logs stay in the run folder.
                                      "XDG_STATE_HOME=" + folder.path() + "/state"};
    extra.insert(extra.end(), options.environment.begin(), options.environment.end());
    return {args, extra, {}, folder.file("host.out"), folder.file("host.err")};
}

}  // namespace

HostProcess::HostProcess(const RunFolder& folder, const HostOptions& options)
    : folder_(folder), process_(HostLaunch(folder, options))
{}

HostProcess::~HostProcess() = default;

std::string HostProcess::Output() const { return ReadAll(folder_.file("host.out")); }
std::string HostProcess::Errors() const { return ReadAll(folder_.file("host.err")); }

std::string Dump(const std::string& project)
{
    const std::string out = project + ".dump";
    rig::Process({{ETS3_HOST_PATH, "--project", project, "--dump"}, {}, {}, out, "/dev/null"}).Wait();
    return ReadAll(out);
}

}  // namespace e2e
