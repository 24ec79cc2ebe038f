// The session's log file: stamped lines, a bounded number of sessions kept,
// a bounded size, and no harm when the folder cannot be used.
#include "operations/SessionLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Each test gets its own fresh directory from mkdtemp, and the log folder is a child of it that
// does not exist yet, so opening a log also has to make the folder.
struct SessionLogTest : ::testing::Test {
    void SetUp() override
    {
        char dir[] = "/tmp/lumar-log-XXXXXX";
        // mkdtemp replaces the X's in place, so dir must be a writable array and holds the real
        // name only after this call.
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = fs::path(dir) / "lumar";
    }
    // Removes the mkdtemp directory itself, one level above folder, so nothing stays in /tmp.
    void TearDown() override { fs::remove_all(folder.parent_path()); }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }
    fs::path folder;
    std::string now = "2026-12-14 19:31:31";
    SessionLog::WallClock clock()
    {
        // Captures this rather than a copy of the text, so changing now between two writes changes
        // the next stamp. The log must not outlive the fixture.
        return [this] { return now; };
    }
};

TEST_F(SessionLogTest, EveryLineIsStampedAndWrittenAtOnce)
{
    SessionLog log(folder, clock());
    ASSERT_TRUE(log.isOpen());
    EXPECT_EQ(log.path().parent_path(), folder);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the name open.
    EXPECT_EQ(log.path().filename().string().rfind("session-20261214-193131-", 0), 0u) << log.path();
    log.write("Conected");
    now = "2026-12-14 19:31:32";
    log.write("The device has no physical address, or the device is not responding");
    // The log is still open while its file is read, so a line held back in a buffer would fail
    // here.
    EXPECT_EQ(Read(log.path()),
              "2026-12-14 19:31:31  Conected\n"
              "2026-12-14 19:31:32  The device has no physical address, or the device is not responding\n");
}

// A week of site work must survive: beyond the newest 50, a file goes only
// when it is older than 30 days as well.
TEST_F(SessionLogTest, ANewSessionKeepsTheNewestFiftyAndEveryFileOfTheLastThirtyDays)
{
    fs::create_directories(folder);
    const auto fileNow = fs::file_time_type::clock::now();
    std::set<std::string> kept{"notes.txt"};
    // Sixty earlier sessions, oldest name first; with the new one, the
    // eleven oldest are past the newest fifty.
    for (int day = 1; day <= 60; ++day) {
        char name[64];
        std::snprintf(name, sizeof name, "session-202610%02d-080000-1.log", day);
        std::ofstream(folder / name) << "x\n";
        // Days 1 to 6 are 40 days old, the rest 29. Days 1 to 11 fall outside the newest fifty,
        // but 7 to 11 are young enough to stay, so only 1 to 6 go.
        const bool old = day <= 6;
        fs::last_write_time(folder / name, fileNow - std::chrono::hours(24 * (old ? 40 : 29)));
        if (!old)
            kept.insert(name);
    }
    std::ofstream(folder / "notes.txt") << "x\n";
    // Far older than 30 days and still expected to stay, because its name is not that of a session
    // file.
    fs::last_write_time(folder / "notes.txt", fileNow - std::chrono::hours(24 * 400));
    SessionLog log(folder, clock());
    kept.insert(log.path().filename().string());
    EXPECT_EQ(Files(), kept);
}

TEST_F(SessionLogTest, AFullFileSaysSoOnceAndStopsGrowing)
{
    SessionLog log(folder, clock());
    const std::string line(1000, 'x');
    // A line takes 1022 bytes with its stamp, two spaces and newline, so 1100 of them offer
    // 1,124,200 bytes. MaxFileBytes must stay below that for the file to fill up here.
    for (int i = 0; i < 1100; ++i)
        log.write(line);
    const std::string text = Read(log.path());
    EXPECT_LE(text.size(), SessionLog::MaxFileBytes);
    const std::string full = "  (log file full, later lines only in the window)\n";
    // find returns the first match, so equality with the tail position proves both that the notice
    // comes last and that there is no earlier one. A missing notice fails too.
    EXPECT_EQ(text.find(full), text.size() - full.size()) << "said once, last";
}

TEST_F(SessionLogTest, AFolderThatCannotBeMadeLeavesTheLogOff)
{
    fs::create_directories(folder.parent_path());
    // A plain file now holds the folder's name, so the directory cannot be created.
    std::ofstream(folder) << "a file where the folder should be";
    SessionLog log(folder, clock());
    EXPECT_FALSE(log.isOpen());
    log.write("nothing happens");
}

TEST_F(SessionLogTest, TheFolderIsUnderTheStateHome)
{
    const char* saved = std::getenv("XDG_STATE_HOME");
    // Copied because the setenv below may invalidate the pointer getenv returned; afterwards saved
    // serves only to tell set from unset.
    const std::string keep = saved ? saved : "";
    setenv("XDG_STATE_HOME", "/x/state", 1);
    EXPECT_EQ(SessionLog::DefaultFolder(), fs::path("/x/state/lumar"));
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    EXPECT_EQ(SessionLog::DefaultFolder(), fs::path(std::getenv("HOME")) / ".local/state/lumar");
    if (saved)
        setenv("XDG_STATE_HOME", keep.c_str(), 1);
}

}  // namespace
