// A real child process for the host's end-to-end tests: its standard output
// and error are captured, its environment is the test's with changes. The
// process is a rig::Process: one still running when this ends is killed with
// all it started.
#pragma once

#include "rig/Rig.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ets3test {

// name -> value; nullopt removes the variable.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

struct Finished {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads until the standard output holds `text`; false when the child
    // closed its output first.
    bool waitForOutput(const std::string& text);
    void kill(int signal);
    pid_t pid() const { return process_.pid(); }
    // Reads everything left and reaps the child.
    Finished finish();

private:
    rig::Process process_;
};

Finished RunToEnd(const std::vector<std::string>& argv, const EnvironmentChanges& changes = {});

using rig::Lines;

}  // namespace ets3test
