// What a run of ets3-host makes sure of so that the installer's work is not
// lost at its end: one run per project, files it can write, the line and the
// project saved in an order a killed run cannot turn into a silent
// disagreement, and show's failures told as what they mean.
#include "tests/ets3/ChildProcess.h"
#include "tests/support/FileSyncSpy.h"
#include "tests/support/SmallFileSystem.h"
#include "ets3/GatewayDevice.h"
#include "ets3/HostRun.h"
#include "ets3/ProjectDump.h"
#include "ets3/ProjectStore.h"
#include "ets3/SaveOrder.h"
#include "gateway/LineFile.h"
#include "tests/ets3/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ets3host;
using ets3test::ChildProcess;
using ets3test::Finished;
using ets3test::Lines;
using ets3test::RunToEnd;
using ets3test::TempDir;

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

constexpr const char* EmptyLine = "{ \"gears\": [] }\n";

class HostGuards : public ::testing::Test {
protected:
    std::vector<std::string> ShowRun() const
    {
        return {ETS3_HOST_PATH, "--project", project, "--line", line, "--plugin", FAKE_PLUGIN_PATH};
    }
    HostOptions Options() const
    {
        HostOptions options;
        options.project = project;
        options.line = line;
        options.plugin = FAKE_PLUGIN_PATH;
        return options;
    }

    TempDir dir;
    std::string project = dir.file("project.db");
    std::string line = dir.file("project.db.line.json");
};

TEST_F(HostGuards, ASecondRunOnAnOpenProjectIsRefusedAtOnceAndAKilledRunLeavesNoLock)
{
    ChildProcess first(ShowRun(), {{"FAKE_SHOW_WAIT", "1"}});
    ASSERT_TRUE(first.waitForOutput("fake: waiting\n"));

    const Finished second = RunToEnd(ShowRun());
    EXPECT_EQ(second.exitCode, ExitFailure);
    EXPECT_EQ(Lines(second.err), std::vector<std::string>{"ets3-host: the device 1.1.5 of the project " + project +
                                                          " is open in another run (ets3-host or lumar)"});
    EXPECT_EQ(second.out, "") << "the plug-in was not shown";

    first.kill(SIGKILL);
    EXPECT_EQ(first.finish().signal, SIGKILL);
    const Finished third = RunToEnd(ShowRun());
    EXPECT_EQ(third.exitCode, ExitSuccess) << third.err;
}

// Runs `run` as an unprivileged user when the test runs as root, for whom
// permissions would not apply.
template <class Run>
auto AsOrdinaryUser(Run run)
{
    const uid_t before = ::geteuid();
    constexpr uid_t Nobody = 65534;
    if (before == 0 && ::seteuid(Nobody) != 0)
        ADD_FAILURE() << "cannot become an ordinary user";
    auto result = run();
    if (before == 0 && ::seteuid(0) != 0)
        ADD_FAILURE() << "cannot become root again";
    return result;
}

TEST_F(HostGuards, WhatTheRunCannotWriteEndsItBeforeThePlugInIsShown)
{
    const std::string lines = dir.file("lines");
    struct Case {
        const char* what;
        mode_t folder, projectFile, lineFolder, lineFile;
        std::string expected;  // the beginning of the one line
    };
    const Case cases[] = {
        {"read-only project", 0777, 0444, 0777, 0666, "ets3-host: the project " + project + " cannot be written: "},
        {"read-only project folder", 0755, 0666, 0777, 0666,
         "ets3-host: the folder of the project " + project + " cannot be written: "},
        {"read-only line file", 0777, 0666, 0777, 0444,
         "ets3-host: the line file " + lines + "/line.json cannot be written: "},
        {"read-only line folder", 0777, 0666, 0755, 0666,
         "ets3-host: the folder of the line file " + lines + "/line.json cannot be written: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(lines);
        std::filesystem::remove(project);
        std::filesystem::create_directory(lines);
        ProjectStore::OpenOrCreate(project);
        WriteFile(lines + "/line.json", EmptyLine);
        ::chmod(project.c_str(), c.projectFile);
        ::chmod((lines + "/line.json").c_str(), c.lineFile);
        ::chmod(lines.c_str(), c.lineFolder);
        ::chmod(dir.file("").c_str(), c.folder);
        const std::string projectBefore = FileBytes(project);

        HostOptions options = Options();
        options.line = lines + "/line.json";
        std::ostringstream out;
        std::ostringstream err;
        const int status = AsOrdinaryUser([&] { return RunHost(options, out, err); });
        ::chmod(dir.file("").c_str(), 0700);
        ::chmod(lines.c_str(), 0700);

        EXPECT_EQ(status, ExitFailure);
        const auto said = Lines(err.str());
        ASSERT_EQ(said.size(), 1u) << err.str();
        EXPECT_EQ(said[0].rfind(c.expected, 0), 0u) << said[0];
        EXPECT_EQ(out.str(), "") << "the plug-in was not shown";
        EXPECT_TRUE(FileBytes(project) == projectBefore) << "the project file changed";
    }
}

TEST_F(HostGuards, ShowsFailuresSayWhatBecameOfTheProject)
{
    struct Case {
        const char* result;
        std::string line;
        bool projectSaved;
    };
    // Show answers E_FAIL whatever the failure; the host's last line names
    // the reason from the plug-in's last error trace. A save cut short
    // changed nothing, and the project file is left as it was.
    const Case cases[] = {
        {"NOTHING_STORED",
         "ets3-host: the plug-in's show failed: The configurator ended without closing; nothing was stored; the "
         "project is as it was [80004005]",
         false},
        {"PIPE_IN_USE",
         "ets3-host: the plug-in's show failed: The pipe \\\\.\\pipe\\piping is in use: another configurator "
         "is running [80004005]",
         true},
        {"E_FAIL", "ets3-host: the plug-in's show failed: an error [80004005]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        std::filesystem::remove(project);
        ProjectStore::OpenOrCreate(project);
        const std::string before = FileBytes(project);
        const Finished run = RunToEnd(ShowRun(), {{"FAKE_SHOW_RESULT", c.result}});
        EXPECT_EQ(run.exitCode, ExitFailure);
        const auto lines = Lines(run.err);
        EXPECT_EQ(lines.back(), c.line) << run.err;
        // The fake plug-in changed parameter 7 before it answered.
        const DeviceModel saved = ProjectStore::OpenExisting(project).load();
        EXPECT_EQ(saved.findParameter(7)->value == ParameterValue(1), c.projectSaved);
        if (!c.projectSaved) {
            EXPECT_TRUE(FileBytes(project) == before) << "not even rewritten";
        }
    }
}

// A run that dies between saving the line and saving the project: the next
// run says which one is ahead, or nothing when both agree. The death is
// played by an exception from the step after which the run stops.
TEST_F(HostGuards, ARunKilledBetweenItsTwoSavesIsToldByTheNextRun)
{
    struct Killed {};
    enum class KilledAt { BeforeTheLine, AfterTheLine, AfterTheProject, Never };
    struct Case {
        const char* what;
        KilledAt at;
        bool told;
    };
    const Case cases[] = {
        {"before the line was written", KilledAt::BeforeTheLine, false},
        {"after the line, before the project", KilledAt::AfterTheLine, true},
        {"after the project, before the journal was removed", KilledAt::AfterTheProject, false},
        {"not at all", KilledAt::Never, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(project);
        WriteFile(line, "{ \"gears\": [ { \"device_type\": 6, \"short_address\": 1 } ] }\n");
        ProjectStore store = ProjectStore::OpenOrCreate(project);
        DeviceModel changed = store.load();
        changed.findParameter(1130 + 5)->value = 1;  // the project says node 5 ...
        SaveOrder saving(project);
        const auto saveLine = [&] {
            if (c.at == KilledAt::BeforeTheLine)
                throw Killed{};
            WriteFile(line, "{ \"gears\": [ { \"device_type\": 6, \"short_address\": 5 } ] }\n");  // ... and the gear
            if (c.at == KilledAt::AfterTheLine)
                throw Killed{};
        };
        const auto saveProject = [&] {
            store.save(changed);
            if (c.at == KilledAt::AfterTheProject)
                throw Killed{};
        };
        try {
            saving.Save(line, saveLine, &changed, saveProject);
        } catch (const Killed&) {
        }
        EXPECT_EQ(std::filesystem::exists(saving.journal()), c.at != KilledAt::Never);

        SaveOrder next(project);
        const std::optional<std::string> told = next.InterruptedSave(ProjectStore::OpenExisting(project).load());
        EXPECT_EQ(told.has_value(), c.told) << told.value_or("");
        if (told) {
            EXPECT_EQ(*told, "the last run on " + project + " ended between its two saves: the line file " + line +
                                 " is ahead of the project (the gears keep that run's changes, the project is as "
                                 "it was before it)");
        }
        EXPECT_FALSE(std::filesystem::exists(saving.journal())) << "read once";
    }
}

// The journal is what tells a later run which save a killed run finished,
// so it must itself survive a power cut: written to a file of its own,
// synced, renamed into place, and the folder synced after the rename.
TEST_F(HostGuards, TheSaveJournalIsReplacedDurably)
{
    struct Killed {};
    WriteFile(line, EmptyLine);
    ProjectStore store = ProjectStore::OpenOrCreate(project);
    const DeviceModel model = store.load();
    SaveOrder saving(project);
    filesync_spy::start();
    try {
        saving.Save(
            line, [] { throw Killed{}; }, &model, [] {});
    } catch (const Killed&) {
    }
    const std::vector<filesync_spy::Event> events = filesync_spy::stop();
    const std::filesystem::path journal = std::filesystem::absolute(saving.journal());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].call, filesync_spy::Call::SyncFile);
    EXPECT_EQ(events[1], (filesync_spy::Event{filesync_spy::Call::Rename, saving.journal()}));
    EXPECT_EQ(events[2].call, filesync_spy::Call::SyncFolder);
    EXPECT_TRUE(std::filesystem::equivalent(events[2].path, journal.parent_path())) << events[2].path;
    EXPECT_EQ(FileBytes(saving.journal()).substr(0, 10), "step line\n") << FileBytes(saving.journal());
}

}  // namespace

namespace {

// The file the last line names for --restore: "... the save is kept in FILE: store it with ...".
std::string KeptFile(const std::string& lastLine)
{
    const std::string before = "the save is kept in ";
    const auto start = lastLine.find(before);
    const auto end = lastLine.find(": store it with", start);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    return lastLine.substr(start + before.size(), end - start - before.size());
}

// A complete save that the project cannot take is kept and stored later with
// --restore, all or nothing. The tests run as root, where no permission stops
// a write, so the store is made to fail by other means: SQLite's journal name
// taken by a folder, the project file removed during the run, the project's
// folder replaced by a file (then the recovery file cannot go beside the
// project either and goes under $XDG_STATE_HOME/lumar), the project's folder
// full (a small file system of the test's own: its save journal cannot be
// written either, and the line, elsewhere, is saved all the same).
TEST(SaveRecovery, ASaveTheProjectCannotTakeIsKeptAndRestoredLater)
{
    enum class Break { JournalIsAFolder, ProjectRemoved, FolderIsAFile, FolderFull };
    struct Case {
        const char* what;
        Break how;
        bool beside;  // the recovery file beside the project, else in the state folder
    };
    const Case cases[] = {
        {"the journal's name is a folder", Break::JournalIsAFolder, true},
        {"the project file was removed", Break::ProjectRemoved, true},
        {"the project's folder is now a file", Break::FolderIsAFile, false},
        {"the project's folder is full", Break::FolderFull, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TempDir state;
        const std::string site = dir.file("site");
        std::filesystem::create_directory(site);
        std::optional<test_support::SmallFileSystem> small;
        if (c.how == Break::FolderFull) {
            small.emplace(site);
            if (!small->mounted())
                GTEST_SKIP() << small->why();
        }
        const std::string project = site + "/project.db";
        const std::string line = dir.file("line.json");
        const std::string release = dir.file("release");
        ProjectStore::OpenOrCreate(project);
        WriteFile(line, EmptyLine);

        ChildProcess host({ETS3_HOST_PATH, "--project", project, "--line", line, "--plugin", FAKE_PLUGIN_PATH},
                          {{"FAKE_SHOW_UNTIL", release}, {"XDG_STATE_HOME", state.file("")}});
        ASSERT_TRUE(host.waitForOutput("fake: waiting\n"));
        switch (c.how) {
        case Break::JournalIsAFolder: std::filesystem::create_directory(project + "-journal"); break;
        case Break::ProjectRemoved: std::filesystem::remove(project); break;
        case Break::FolderIsAFile:
            std::filesystem::rename(site, site + ".moved");
            WriteFile(site, "not a folder");
            break;
        case Break::FolderFull: small->fill(); break;
        }
        WriteFile(release, "");
        const Finished run = host.finish();
        EXPECT_EQ(run.exitCode, ExitFailure) << run.err;
        const std::vector<std::string> said = Lines(run.err);
        ASSERT_FALSE(said.empty());
        const std::string kept = KeptFile(said.back());
        ASSERT_FALSE(kept.empty()) << said.back();
        EXPECT_EQ(said.back().rfind("ets3-host: cannot save the project: ", 0), 0u) << said.back();
        EXPECT_NE(said.back().find(": store it with ets3-host --project " + project + " --restore " + kept),
                  std::string::npos)
            << said.back();
        EXPECT_EQ(std::filesystem::path(kept).parent_path().string(), c.beside ? site : state.file("lumar"));
        ASSERT_TRUE(std::filesystem::exists(kept));

        if (c.how == Break::JournalIsAFolder) {
            // Still broken: the restore stores nothing and keeps the file.
            const Finished refused = RunToEnd({ETS3_HOST_PATH, "--project", project, "--restore", kept});
            EXPECT_EQ(refused.exitCode, ExitFailure) << refused.err;
            EXPECT_EQ(Lines(refused.err).size(), 1u) << refused.err;
            EXPECT_TRUE(std::filesystem::exists(kept));
            std::filesystem::remove(project + "-journal");
        }
        if (c.how == Break::FolderIsAFile) {
            std::filesystem::remove(site);
            std::filesystem::rename(site + ".moved", site);
        }
        if (c.how == Break::FolderFull) {
            std::ifstream in(line);
            EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}), EmptyLine)
                << "the line was not saved: a journal that cannot be written stopped it";
            small->mend();
        }
        const Finished restored = RunToEnd({ETS3_HOST_PATH, "--project", project, "--restore", kept});
        EXPECT_EQ(restored.exitCode, ExitSuccess) << restored.err;
        EXPECT_FALSE(std::filesystem::exists(kept)) << "a restored save is not kept twice";
        const DeviceModel stored = ProjectStore::OpenExisting(project).load();
        EXPECT_EQ(std::get<std::int32_t>(stored.findParameter(7)->value), 1) << "the fake plug-in's change";
        EXPECT_EQ(std::get<std::string>(stored.findParameter(482)->value), "hello world");
    }
}

// The gears keep what the run did to them whether or not the line file can
// be written, so a line save that fails is kept as a line file of its own,
// beside the line (or under $XDG_STATE_HOME/lumar when its folder cannot take
// it), and the last line says where and what to do. The project's save waits
// for the line (it must never claim more than the line holds), so it is kept
// for --restore too, and nothing of the run is lost.
TEST(SaveRecovery, ALineFileThatCannotBeSavedIsKeptAndTheProjectsSaveWithIt)
{
    enum class Break { LineIsAFolder, FolderIsAFile };
    const struct {
        const char* what;
        Break how;
        bool beside;  // the kept line beside the line file, else in the state folder
    } cases[] = {
        {"the line file's name is a folder", Break::LineIsAFolder, true},
        {"the line's folder is now a file", Break::FolderIsAFile, false},
    };
    const std::string gears = "{ \"gears\": [ { \"device_type\": 6, \"short_address\": 9 } ] }\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TempDir state;
        const std::string project = dir.file("project.db");
        const std::string lines = dir.file("lines");
        std::filesystem::create_directory(lines);
        const std::string line = lines + "/hall.json";
        const std::string release = dir.file("release");
        ProjectStore::OpenOrCreate(project);
        WriteFile(line, gears);

        ChildProcess host({ETS3_HOST_PATH, "--project", project, "--line", line, "--plugin", FAKE_PLUGIN_PATH},
                          {{"FAKE_SHOW_UNTIL", release}, {"XDG_STATE_HOME", state.file("")}});
        ASSERT_TRUE(host.waitForOutput("fake: waiting\n"));
        switch (c.how) {
        case Break::LineIsAFolder:
            std::filesystem::remove(line);
            std::filesystem::create_directory(line);
            WriteFile(line + "/in the way", "");
            break;
        case Break::FolderIsAFile:
            std::filesystem::rename(lines, lines + ".moved");
            WriteFile(lines, "not a folder");
            break;
        }
        WriteFile(release, "");
        const Finished run = host.finish();
        EXPECT_EQ(run.exitCode, ExitFailure) << run.err;
        const std::vector<std::string> said = Lines(run.err);
        ASSERT_FALSE(said.empty());
        const std::string& last = said.back();
        EXPECT_EQ(last.rfind("ets3-host: cannot save the line: ", 0), 0u) << last;

        const std::string keptIn = "; the gears' state is kept in ";
        const auto from = last.find(keptIn);
        const auto to = last.find(": put it in place of " + line + " before the next run", from);
        ASSERT_NE(from, std::string::npos) << last;
        ASSERT_NE(to, std::string::npos) << last;
        const std::string keptLine = last.substr(from + keptIn.size(), to - from - keptIn.size());
        EXPECT_EQ(std::filesystem::path(keptLine).parent_path().string(), c.beside ? lines : state.file("lumar"));
        EXPECT_EQ(std::filesystem::path(keptLine).filename().string().rfind("hall.json.unsaved-", 0), 0u) << keptLine;
        const ::gateway::LineFile kept = ::gateway::loadLineFile(keptLine);
        ASSERT_EQ(kept.gears.size(), 1u);
        EXPECT_EQ(kept.gears[0].shortAddress, 9) << "the gears as the run left them";

        const std::string keptProject = KeptFile(last);
        ASSERT_FALSE(keptProject.empty()) << last;
        EXPECT_NE(last.find("the project was not saved either: the save is kept in " + keptProject +
                            ": store it with ets3-host --project " + project + " --restore " + keptProject),
                  std::string::npos)
            << last;
        EXPECT_NE(std::get<std::int32_t>(ProjectStore::OpenExisting(project).load().findParameter(7)->value), 1)
            << "the project does not run ahead of the line";

        // Put back as the line says: the line first, then the project.
        if (c.how == Break::FolderIsAFile) {
            std::filesystem::remove(lines);
            std::filesystem::rename(lines + ".moved", lines);
        }
        std::filesystem::remove_all(line);
        std::filesystem::rename(keptLine, line);
        EXPECT_EQ(::gateway::loadLineFile(line).gears.at(0).shortAddress, 9);
        const Finished restored = RunToEnd({ETS3_HOST_PATH, "--project", project, "--restore", keptProject});
        EXPECT_EQ(restored.exitCode, ExitSuccess) << restored.err;
        EXPECT_EQ(std::get<std::int32_t>(ProjectStore::OpenExisting(project).load().findParameter(7)->value), 1)
            << "the fake plug-in's change";
    }
}

}  // namespace
