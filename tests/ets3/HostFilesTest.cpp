// The files around a run, as other programs and earlier runs leave them: a
// save killed at SQLite's commit point, links planted where the host writes,
// a project given as a link, the temporary files of a killed save, a pipe
// folder that another user made. The tests run as root, so nothing here
// relies on a permission being refused.
#include "tests/ets3/ChildProcess.h"
#include "ets3/HostRun.h"
#include "ets3/ProjectStore.h"
#include "ets3/SaveOrder.h"
#include "tests/ets3/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace ets3host;
using ets3test::Finished;
using ets3test::Lines;
using ets3test::RunToEnd;
using ets3test::TempDir;
namespace fs = std::filesystem;

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A save killed at SQLite's commit point: a process that changed every
// integer parameter in a transaction too large for its page cache (so the
// new pages reach the file, the old ones wait in the journal) and ends
// without committing.
void KillASaveAtItsCommit(const std::string& project)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(project.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA cache_size = 1; BEGIN IMMEDIATE; "
                     "UPDATE parameter SET value = 99 WHERE kind = 'integer'; "
                     "UPDATE comm_object SET name = 'half-way';",
                     nullptr, nullptr, nullptr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(HostFiles, DumpAndReportRollBackASaveKilledAtItsCommit)
{
    TempDir dir;
    const std::string project = dir.file("project.db");
    ProjectStore::OpenOrCreate(project);
    KillASaveAtItsCommit(project);
    ASSERT_GT(fs::file_size(project + "-journal"), 0u) << "no hot journal was left";

    const Finished dump = RunToEnd({ETS3_HOST_PATH, "--project", project, "--dump"});
    EXPECT_EQ(dump.exitCode, ExitSuccess) << dump.err;
    EXPECT_NE(dump.out.find("\nparam 7\t0\n"), std::string::npos) << "the project as it was before the save";
    EXPECT_EQ(dump.out.find("half-way"), std::string::npos);

    KillASaveAtItsCommit(project);
    const Finished report = RunToEnd({ETS3_HOST_PATH, "--project", project, "--report", dir.file("report.html")});
    EXPECT_EQ(report.exitCode, ExitSuccess) << report.err;
    EXPECT_EQ(FileBytes(dir.file("report.html")).find("half-way"), std::string::npos);
}

// What the host writes (the report, the trace file) replaces a link planted
// at its name; the file the link points to is never written.
TEST(HostFiles, TheReportAndTheTraceFileNeverFollowAPlantedLink)
{
    TempDir dir;
    const std::string project = dir.file("project.db");
    const std::string victim = dir.file("victim");
    WriteFile(victim, "precious\n");
    ProjectStore::OpenOrCreate(project);

    const std::string report = dir.file("report.html");
    fs::create_symlink(victim, report);
    const Finished reported = RunToEnd({ETS3_HOST_PATH, "--project", project, "--report", report});
    EXPECT_EQ(reported.exitCode, ExitSuccess) << reported.err;
    EXPECT_FALSE(fs::is_symlink(report));
    EXPECT_NE(FileBytes(report).find("<html"), std::string::npos);

    const std::string trace = dir.file("trace.log");
    fs::create_symlink(victim, trace);
    const Finished run =
        RunToEnd({ETS3_HOST_PATH, "--project", project, "--plugin", FAKE_PLUGIN_PATH, "--trace-file", trace});
    EXPECT_EQ(run.exitCode, ExitSuccess) << run.err;
    EXPECT_FALSE(fs::is_symlink(trace));
    EXPECT_NE(FileBytes(trace).find("trace "), std::string::npos);

    EXPECT_EQ(FileBytes(victim), "precious\n");
}

// A project reached through a link keeps its line file and save journal
// beside the file itself, where every other run finds them; and the
// temporary files of a save killed half-way are cleared by the next run.
TEST(HostFiles, ALinkedProjectKeepsItsFilesBesideItsTargetAndLeftoversAreCleared)
{
    TempDir dir;
    fs::create_directory(dir.file("real"));
    fs::create_directory(dir.file("links"));
    const std::string target = dir.file("real/project.db");
    const std::string link = dir.file("links/project.db");
    ProjectStore::OpenOrCreate(target);
    fs::create_symlink(target, link);
    const std::string leftovers[] = {target + ".line.json.Ab12Cd", target + SaveJournalSuffix + std::string(".x9Y8z7"),
                                     target + ".unsaved-20260101-120000.db.tmp",
                                     target + ".unsaved-20260101-120001.db.Qw3Er5",
                                     target + ".unsaved-20260101-120001.db.Qw3Er5-journal"};
    for (const std::string& file : leftovers)
        WriteFile(file, "half a save\n");
    const std::string kept = target + ".line.json.bak";
    WriteFile(kept, "the installer's own\n");
    const std::string recovery = target + ".unsaved-20260101-120002.db";
    WriteFile(recovery, "a failed save kept\n");

    const Finished run = RunToEnd({ETS3_HOST_PATH, "--project", link, "--plugin", FAKE_PLUGIN_PATH});
    EXPECT_EQ(run.exitCode, ExitSuccess) << run.err;
    EXPECT_TRUE(fs::exists(target + ".line.json")) << "the line file beside the target";
    EXPECT_FALSE(fs::exists(link + ".line.json")) << "nothing beside the link";
    EXPECT_TRUE(fs::is_symlink(link));
    for (const std::string& file : leftovers)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(kept)) << "only the save's own temporary names are cleared";
    EXPECT_TRUE(fs::exists(recovery)) << "a finished recovery file stays";
}

// The pipe folder is private to its user; one that another user made is
// refused by the pipe, and the host's last line names it and what to do.
TEST(HostFiles, APipeFolderOfAnotherUserIsNamedWithWhatToDo)
{
    TempDir dir;
    const std::string runtime = dir.file("runtime");
    fs::create_directory(runtime);
    const std::string folder = runtime + "/pipe";
    fs::create_directory(folder);
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root (the CI runs as root)";
    ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);

    const Finished run = RunToEnd({ETS3_HOST_PATH, "--project", dir.file("project.db"), "--plugin", NORVEX_PLUGIN_PATH},
                                  {{"XDG_RUNTIME_DIR", runtime}, {"COMMONPROGRAMFILES", LUMAR_COMMON_FILES_DIR}});
    EXPECT_EQ(run.exitCode, ExitFailure);
    ASSERT_FALSE(Lines(run.err).empty());
    EXPECT_EQ(Lines(run.err).back(), "ets3-host: the pipe folder " + folder +
                                         " belongs to another user (uid 4242): remove it, or set XDG_RUNTIME_DIR "
                                         "to a folder of your own")
        << run.err;
}

}  // namespace
