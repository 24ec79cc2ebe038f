/*
 * Writes one log file per session and clears out old ones. The constructor makes the folder,
 * derives a unique file name from the clock, opens the file and only then removes old sessions; if
 * a step fails, the log stays closed and write does nothing. The name's time stamp also gives the
 * order in which old files are considered for removal. Two free functions put the time of day
 * before a window line and take it off again.
 */
#include "operations/SessionLog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* Prefix = "session-";
constexpr const char* Suffix = ".log";

// "2026-12-14 19:31:31" as a file name part: "20261214-193131".
std::string FileStamp(const std::string& stamp)
{
    std::string out;
    for (char c : stamp) {
        if (c == ' ')
            out += '-';
        else if (c >= '0' && c <= '9')
            out += c;
    }
    return out;
}

// Cleanup considers only names of this form, so other files in the folder are left alone.
bool IsSessionFile(const fs::path& p)
{
    const std::string name = p.filename().string();
    return name.rfind(Prefix, 0) == 0 && p.extension() == Suffix;
}

}  // namespace

std::string StampedForTheWindow(const std::string& stamp, const std::string& text)
{
    // "2026-12-14 19:31:31": the time of day is the part after the blank.
    const std::size_t blank = stamp.find(' ');
    // A stamp without a blank is used whole.
    return (blank == std::string::npos ? stamp : stamp.substr(blank + 1)) + "  " + text;
}

std::string TextOfWindowLine(const std::string& line)
{
    // The size test comes first because the indexes after it need ten characters: eight of time
    // and two blanks. "19:31:31  Online" gives "Online".
    const bool stamped = line.size() >= 10 && line[2] == ':' && line[5] == ':' && line[8] == ' ' && line[9] == ' ' &&
                         std::all_of(line.begin(), line.begin() + 8,
                                     [](char c) { return c == ':' || std::isdigit(static_cast<unsigned char>(c)); });
    return stamped ? line.substr(10) : line;
}

fs::path SessionLog::DefaultFolder()
{
    // A variable set to an empty string counts as unset, here and for HOME. Without HOME the
    // folder is relative to the current directory.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return fs::path(state) / "lumar";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".local" / "state" / "lumar";
}

std::string SessionLog::LocalTime()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

SessionLog::SessionLog(fs::path folder, WallClock now)
    : folder_(folder.empty() ? DefaultFolder() : std::move(folder)), now_(std::move(now))
{
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec)
        return;
    // The process id, and a count within it, keep sessions started in one
    // second apart.
    static unsigned sessionsOfThisProcess = 0;
    // From here on the clock is the member now_, as the parameter has been moved from. The first
    // session of process 4711 gets "session-20261214-193131-4711.log", the next one in that
    // process ends in "-4711-1.log".
    const std::string stamp = FileStamp(now_()) + "-" + std::to_string(getpid());
    path_ = folder_ /
            (Prefix + stamp + (sessionsOfThisProcess ? "-" + std::to_string(sessionsOfThisProcess) : "") + Suffix);
    ++sessionsOfThisProcess;
    out_.open(path_, std::ios::app);
    // Runs once the new file exists, so that file counts among the kept ones.
    if (out_)
        RemoveOldSessions();
}

void SessionLog::write(const std::string& line)
{
    if (!out_.is_open() || full_)
        return;
    std::string text = now_() + "  " + line + "\n";
    // Built for every line because its length is needed for the size check, not only when the file
    // is full.
    const std::string fullLine = now_() + "  (log file full, later lines only in the window)\n";
    // Room is kept for the line that says the file is full.
    if (written_ + text.size() + fullLine.size() > MaxFileBytes) {
        // The line that no longer fits is replaced by the notice, and full_ stops all later
        // writes.
        text = fullLine;
        full_ = true;
    }
    out_ << text << std::flush;
    written_ += text.size();
}

// Names sort by their time stamp: the oldest come first.
void SessionLog::RemoveOldSessions() const
{
    std::vector<fs::path> sessions;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder_, ec))
        if (e.is_regular_file() && IsSessionFile(e.path()))
            sessions.push_back(e.path());
    if (sessions.size() <= KeptSessions)
        return;
    // All paths share one folder, so comparing them compares the file names.
    std::sort(sessions.begin(), sessions.end());
    const fs::file_time_type cutOff = fs::file_time_type::clock::now() - KeptAge;
    // Leaves out the newest KeptSessions names: with 53 files only indexes 0, 1 and 2 are looked
    // at. Those go only if last written before the cut-off, so the folder may hold more than 50.
    for (std::size_t i = 0; i + KeptSessions < sessions.size(); ++i) {
        const fs::file_time_type written = fs::last_write_time(sessions[i], ec);
        // A file whose time cannot be read is kept. The test against path_ protects the current
        // session even if a clock set back sorts it among the oldest.
        if (!ec && written < cutOff && sessions[i] != path_)
            fs::remove(sessions[i], ec);
    }
}
