// What a run makes sure of before it shows the plug-in, so that nothing the
// installer does in the session is lost at its end:
// - one run per device of a project: an exclusive lock on one byte of the
//   project file keyed by the device's address, held until the run ends. It
//   is an open-file-description record lock far beyond any byte SQLite
//   locks or writes, so the kernel drops it with the process, however that
//   ends (a killed run leaves no lock behind), two runs on two devices of
//   one project do not meet, and SQLite's own locks never meet it.
// - every file the run will write, and its folder, can be written by this
//   process (SQLite puts its journal beside the project; the line file is
//   replaced through a file beside it).
//
// Contract: synchronous; failures are one line (without the program's name)
// that names the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ets3host {

class ProjectLock {
public:
    // The lock on device `device` (an individual address) of the existing
    // file `path`; nullopt with `why` set when another process holds it or
    // the file cannot be opened.
    static std::optional<ProjectLock> Take(const std::string& path, const std::string& device, std::string& why);

    ProjectLock(ProjectLock&& other) noexcept;
    ProjectLock& operator=(ProjectLock&& other) noexcept;
    ProjectLock(const ProjectLock&) = delete;
    ~ProjectLock();

    // Whether `path` still names the file locked at the start: a project
    // removed or replaced during the run would take a save without error
    // and lose it with the file.
    bool StillAt(const std::string& path) const;

    // The devices on the KNX line of `device` (its area and line) that
    // other runs hold in this project, as "1.1.6", lowest first: their
    // telegrams and ours share one line's time.
    std::vector<std::string> OthersOnLine(const std::string& device) const;

private:
    explicit ProjectLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Why this process could not replace or change the file `path` (`what`
// names it in the line: "the project", "the line file"); nullopt when it can.
// A file that does not exist yet needs only its folder.
std::optional<std::string> WhyNotWritable(const std::string& path, const std::string& what);

}  // namespace ets3host
