// What ets3-host refuses with one line rather than damage or a crash: a
// project that cannot hold the configurator's record, a file that is not a
// project, a restore into a project without a gateway, a trace file that
// names a device; and what it does with a signal while it saves. Real host
// processes with the stand-in plug-in, in a folder of the test's own.
#include "rig/Rig.h"
#include "tests/ets3/ChildProcess.h"
#include "ets3/HostRun.h"
#include "ets3/ProjectStore.h"
#include "ets3/SaveRecovery.h"
#include "tests/ets3/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ets3host;
using namespace std::chrono_literals;
using ets3test::ChildProcess;
using ets3test::Finished;
using ets3test::Lines;
using ets3test::RunToEnd;
using ets3test::TempDir;
namespace fs = std::filesystem;


// Runs statements on the project file through a connection that is opened and closed again here,
// so no handle of this helper is still open when the host process starts. The statements are
// checked with EXPECT, so a failing one still gets to the close. A failed open is an ASSERT, which
// returns from this helper but does not stop the test that called it.
void Sql(const std::string& project, const std::string& statements)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(project.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // The message was allocated by SQLite and must go back to it. sqlite3_free takes null, which
    // is what error still holds after success.
    sqlite3_free(error);
    sqlite3_close(db);
}

class HostRefusals : public ::testing::Test {
protected:
    std::vector<std::string> ShowRun(std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args{ETS3_HOST_PATH, "--project", project,         "--line",
                                      line,           "--plugin",  FAKE_PLUGIN_PATH};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // Must stay ahead of the two paths: members are initialised in the order they are declared,
    // and both ask dir for a name.
    TempDir dir;
    std::string project = dir.file("project.db");
    std::string line = dir.file("project.db.line.json");
};

TEST_F(HostRefusals, AProjectThatCannotHoldTheRecordIsRefusedBeforeThePlugInIsShown)
{
    ProjectStore::OpenOrCreate(project);
    // 1214 is one of the eight parameters the configurator's record is spread over, so without it
    // the record has no complete place in this project.
    Sql(project, "DELETE FROM parameter WHERE number = 1214");
    // Read after the deletion: the comparison at the end is with the damaged file as the host
    // finds it, and one changed byte fails it.
    const std::string before = rig::ReadAll(project);
    const Finished run = RunToEnd(ShowRun());
    EXPECT_EQ(run.exitCode, ExitFailure);
    // The whole list is compared, so a second line of output fails the test as much as a wrong
    // text does.
    EXPECT_EQ(Lines(run.err), std::vector<std::string>{"ets3-host: " + project +
                                                       ": damaged project: the device 1.1.5 has no text parameter "
                                                       "1214 for the configurator's data"});
    EXPECT_EQ(run.out, "") << "the plug-in was shown";
    EXPECT_TRUE(rig::ReadAll(project) == before);
}

TEST_F(HostRefusals, AFileThatIsNotAProjectIsRefusedAndLeftAsItIs)
{
    const std::string notAProject = dir.file("notes.txt");
    struct Case {
        const char* what;
        std::string content;
    };
    // A SQLite file begins with a signature of 16 bytes. The first content is too short to hold
    // one, the second has 28 bytes and holds something else there. An empty file is not among
    // them, since the refusal itself names it as acceptable.
    const Case files[] = {{"one byte", "x"}, {"a text", "some notes of the installer\n"}};
    for (const Case& f : files) {
        // One command that shows the plug-in, one that changes the project and one that reads it:
        // with the two contents, six runs.
        for (const std::vector<std::string>& command :
             {ShowRun(), std::vector<std::string>{ETS3_HOST_PATH, "--project", notAProject, "--add-device", "1.1.6"},
              std::vector<std::string>{ETS3_HOST_PATH, "--project", notAProject, "--dump"}}) {
            SCOPED_TRACE(std::string(f.what) + ": " + command.back());
            // Written anew for each command, so a run that damaged the file cannot affect the next
            // one. The stream is a temporary, closed at the end of this statement and so flushed
            // before the host starts.
            std::ofstream(notAProject, std::ios::binary) << f.content;
            std::vector<std::string> argv = command;
            // ShowRun names the fixture's project.db, the other two commands already name the
            // notes file.
            if (argv[2] == project)
                argv[2] = notAProject;
            const Finished run = RunToEnd(argv);
            EXPECT_EQ(run.exitCode, ExitFailure) << run.err;
            // An ASSERT, because the next line reads element 0, which an empty list does not have.
            ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_EQ(Lines(run.err)[0], "ets3-host: " + notAProject + ": not a project file (nor an empty one)");
            EXPECT_TRUE(rig::ReadAll(notAProject) == f.content) << "the file was written";
        }
    }
}

TEST_F(HostRefusals, ARestoreIntoAProjectWithoutAGatewaySaysSo)
{
    ProjectStore::OpenOrCreate(project);
    std::string why;
    // Kept while the project still holds its device. The deletion that follows changes the target
    // alone, so the refusal is about the project and not about the copy.
    const std::optional<std::string> kept = KeepUnsaved(project, ProjectStore::OpenExisting(project).load(), why);
    ASSERT_TRUE(kept) << why;
    Sql(project, "DELETE FROM device");
    const Finished run = RunToEnd({ETS3_HOST_PATH, "--project", project, "--restore", *kept});
    EXPECT_EQ(run.exitCode, ExitFailure);
    EXPECT_EQ(Lines(run.err), std::vector<std::string>{"ets3-host: cannot restore " + *kept + ": " + project +
                                                       ": the project holds no gateway (add one with --add-device "
                                                       "ADDR); the project is as it was"});
    // The user is told to add a gateway first, and needs the copy again for the second try.
    EXPECT_TRUE(fs::exists(*kept));
}

// The trace file is written beside and renamed into place; a name that is a
// device, or a FIFO someone reads, is no file to replace.
TEST_F(HostRefusals, ATraceFileThatIsADeviceIsRefusedAndAFifoIsWrittenTo)
{
    const std::string device = dir.file("null");
    // Making a device node usually takes root's rights. Without them the whole test is skipped,
    // the FIFO and /dev/stderr parts included.
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod is refused here: " << std::strerror(errno);
    const Finished refused = RunToEnd(ShowRun({"--trace-file", device}));
    EXPECT_EQ(refused.exitCode, ExitFailure);
    EXPECT_EQ(Lines(refused.err),
              std::vector<std::string>{"ets3-host: cannot write the trace file " + device +
                                       ": it is a character device, not a file: name a file, or a FIFO"});
    // lstat looks at the name itself, so a symbolic link put in the device's place would be
    // noticed too.
    struct stat info {};
    ASSERT_EQ(::lstat(device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the device was replaced";
    EXPECT_EQ(refused.out, "") << "the plug-in was shown";

    const std::string fifo = dir.file("trace.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end open before the run (without waiting for a writer),
    // read once the run is over: its trace fits the FIFO's buffer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const Finished written = RunToEnd(ShowRun({"--trace-file", fifo}));
    std::string read;
    char buffer[4096];
    // read gives 0 once the buffer is empty and no writer is left, which is so after the run has
    // ended. An error gives -1 and ends the loop as well.
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        read.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(written.exitCode, ExitSuccess) << written.err;
    EXPECT_NE(read.find("trace 2 "), std::string::npos) << read;
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";

    // The trace file is not held to the level of --trace: with 0 there, lines of level 4 are still
    // expected.
    const Finished toStandardError = RunToEnd(ShowRun({"--trace", "0", "--trace-file", "/dev/stderr"}));
    EXPECT_EQ(toStandardError.exitCode, ExitSuccess) << toStandardError.err;
    EXPECT_NE(toStandardError.err.find("trace 4 "), std::string::npos) << toStandardError.err;
    // Renaming a finished file into place would have put a plain file where the system's link was.
    EXPECT_TRUE(fs::is_symlink("/dev/stderr"));
}

// SIGINT to the host's process group (a terminal's Ctrl-C) while the host is
// in its project save, held there by another writer of the project.
TEST_F(HostRefusals, ASigintDuringTheSaveLetsItFinishAndIsTold)
{
    ProjectStore::OpenOrCreate(project);
    const std::string release = dir.file("release");
    std::vector<std::string> argv = ShowRun();
    // Gives the host a session and process group of its own. The kill below addresses the group by
    // the negative pid, and must reach the host without reaching the test runner.
    argv.insert(argv.begin(), "setsid");
    ChildProcess host(argv, {{"FAKE_SHOW_UNTIL", release}});
    ASSERT_TRUE(host.waitForOutput("fake: waiting\n"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(project.c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes SQLite's write lock at once, where a plain BEGIN would wait for the first
    // write. It has to be held before the release file is made, or the save could be over before
    // the signal is sent.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::ofstream(release) << "";
    // The host notes its progress in the .saving file beside the project; "step project" there
    // means that it has come to the part the lock holds up.
    const bool inSave =
        rig::WaitFor([&] { return rig::ReadAll(project + ".saving").find("step project") != std::string::npos; }, 30s);
    // A timeout is asserted further down, after the rollback: returning here would leave the
    // transaction and its handle open.
    if (inSave) {
        ::kill(-host.pid(), SIGINT);
        // Leaves the signal time to arrive while the save is still held by the lock.
        std::this_thread::sleep_for(500ms);
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(inSave);
    const Finished run = host.finish();
    EXPECT_EQ(run.signal, 0) << "the host was ended outright";
    EXPECT_EQ(run.exitCode, ExitSuccess) << run.err;
    ASSERT_FALSE(Lines(run.err).empty());
    EXPECT_EQ(Lines(run.err).back(), "ets3-host: SIGINT received while saving: the save was finished first");
    const Finished dump = RunToEnd({ETS3_HOST_PATH, "--project", project, "--dump"});
    // The message alone would not prove the save, so the stored value is read back by a second
    // process.
    EXPECT_NE(dump.out.find("param 7\t1"), std::string::npos) << "the stand-in plug-in's change was stored";
}

// A kept copy is read by whoever may read what it copies, and nobody else.
TEST_F(HostRefusals, AKeptCopyIsNeverMoreOpenThanTheFileItCopies)
{
    ProjectStore::OpenOrCreate(project);
    std::ofstream(line) << "{ \"gears\": [] }\n";
    // With 0600 alone, a copy made with that fixed mode would pass. 0640 shows that the mode
    // follows the source.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
        SCOPED_TRACE(mode);
        ::chmod(project.c_str(), mode);
        ::chmod(line.c_str(), mode);
        std::string why;
        const std::optional<std::string> keptLine = KeepUnsavedLine(line, "{ \"gears\": [] }\n", why);
        ASSERT_TRUE(keptLine) << why;
        const std::optional<std::string> keptSave =
            KeepUnsaved(project, ProjectStore::OpenExisting(project).load(), why);
        ASSERT_TRUE(keptSave) << why;
        for (const std::string& kept : {*keptLine, *keptSave}) {
            struct stat info {};
            ASSERT_EQ(::stat(kept.c_str(), &info), 0);
            // The mask drops the file type: a regular file of mode 0640 has st_mode 0100640, and
            // 0640 remains.
            EXPECT_EQ(info.st_mode & 0777, mode) << kept;
            // Removed so that the next mode is checked on newly made copies.
            fs::remove(kept);
        }
    }
}

}  // namespace
