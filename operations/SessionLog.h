// Each session's log, as the window shows it (and, for a start without the
// plug-in, the notice the terminal gets), with a time stamp on every
// line, in a file of its own under the user's state folder:
// `$XDG_STATE_HOME/lumar/` (`~/.local/state/lumar/` when unset), one folder
// per project (RunContext.h). A site's record must outlive a busy week: the
// folder keeps the newest KeptSessions files and every file written in the
// last KeptDays days, whichever is more; older ones are removed when a
// session starts. A file stops growing at MaxFileBytes, with one line saying so.
//
// Contract: Qt-free and synchronous; every line is flushed as written, so a
// crash keeps what was logged. A folder that cannot be made or a file that
// cannot be opened leaves the log off: the window works on without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

// The window's log shows each line after the time of day it was logged, as
// "19:31:31  Conected"; `stamp` is LocalTime's form. TextOfWindowLine takes
// the time off again (a line without one stays as it is).
std::string StampedForTheWindow(const std::string& stamp, const std::string& text);
std::string TextOfWindowLine(const std::string& line);

class SessionLog {
public:
    static constexpr std::size_t KeptSessions = 50;
    static constexpr std::chrono::hours KeptAge{24 * 30};
    static constexpr std::uintmax_t MaxFileBytes = 1024 * 1024;

    // The stamp of a line and the session's name: "2026-12-14 19:31:31".
    using WallClock = std::function<std::string()>;
    // Opens a new file in `folder` (the default folder when empty).
    explicit SessionLog(std::filesystem::path folder = {}, WallClock now = LocalTime);

    bool isOpen() const { return out_.is_open(); }
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& line);

    static std::filesystem::path DefaultFolder();
    static std::string LocalTime();

private:
    void RemoveOldSessions() const;

    std::filesystem::path folder_;
    std::filesystem::path path_;
    WallClock now_;
    std::ofstream out_;
    std::uintmax_t written_ = 0;
    bool full_ = false;
};
