/*
 * Fits the rig's process to the host's tests. Output gathers in the rig's process, so text that a
 * wait has already seen is still in the final result.
 */
#include "tests/ets3/ChildProcess.h"

namespace ets3test {

namespace {

// The rig's form of the changes: "NAME=value" sets, "NAME" alone removes.
std::vector<std::string> Environment(const EnvironmentChanges& changes)
{
    std::vector<std::string> result;
    for (const auto& [name, value] : changes)
        result.push_back(value ? name + "=" + *value : name);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes)
    : process_({argv, Environment(changes), {}, {}, {}})
{}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::waitForOutput(const std::string& text)
{
    // Searches everything read so far, so text that came early, or in two pieces, is found.
    while (process_.Out().find(text) == std::string::npos)
        if (!process_.OutOpen() || !process_.ReadSome())
            return false;
    return true;
}

void ChildProcess::kill(int signal) { process_.Send(signal); }

Finished ChildProcess::finish()
{
    // Drains the output before waiting: a child blocked on a full pipe would never exit.
    while (process_.ReadSome()) {
    }
    const int status = process_.Wait();
    Finished result;
    result.signal = process_.EndSignal();
    result.exitCode = result.signal ? -1 : status;
    result.out = process_.Out();
    result.err = process_.Err();
    return result;
}

Finished RunToEnd(const std::vector<std::string>& argv, const EnvironmentChanges& changes)
{
    return ChildProcess(argv, changes).finish();
}

}  // namespace ets3test
