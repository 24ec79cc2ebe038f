// lumar's store as a real process on a real project file: a project that
// cannot hold the record, a store that waits for other runs' saves, signals
// while it stores, and the key taken from a file or the environment.
#include "rig/Rig.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A line whose gateway takes no time of its own: a detect still takes some
// seconds (the addresses nobody answers), time enough for the tests to step
// in before the store.
std::string Line(const std::string& gears)
{
    return "{\"seed\": 11, \"timing\": {\"write_ms\": 0, \"read_ms\": 0, \"command_frame_ms\": 0, \"query_frame_ms\": "
           "0, \"twice_frame_ms\": 0, "
           "\"gateway_op_ms\": 0}, \"gears\": [" +
           gears + "]}";
}

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
    std::string lastErrLine() const
    {
        const std::vector<std::string> lines = rig::Lines(err);
        return lines.empty() ? std::string() : lines.back();
    }
};

class LumarStore : public ::testing::Test {
protected:
    std::vector<std::string> On(std::vector<std::string> command) const
    {
        std::vector<std::string> args{LUMAR_PATH, "--project", project, "--line", line};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }
    Ran Run(std::vector<std::string> argv, std::vector<std::string> environment = {}) const
    {
        rig::Process p(
            {std::move(argv), std::move(environment), folder.path(), folder.file("out"), folder.file("err")});
        Ran run;
        run.status = p.Wait(60s).value_or(-1);
        run.out = rig::ReadAll(folder.file("out"));
        run.err = rig::ReadAll(folder.file("err"));
        return run;
    }
    // In a process group of its own (setsid), as a shell job is, so that a
    // signal goes to the group as a terminal sends it.
    std::unique_ptr<rig::Process> Start(std::vector<std::string> argv) const
    {
        argv.insert(argv.begin(), "setsid");
        return std::make_unique<rig::Process>(
            rig::Launch{argv, {}, folder.path(), folder.file("run.out"), folder.file("run.err")});
    }
    std::string Host(const std::string& what) const
    {
        rig::Process p({{ETS3_HOST_PATH, "--project", project, what},
                        {},
                        folder.path(),
                        folder.file("host"),
                        folder.file("host.err")});
        p.Wait(20s);
        return rig::ReadAll(folder.file("host"));
    }
    void Sql(const std::string& statements) const
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(project.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    // A new project with its one gateway, as ets3-host makes it.
    void NewProject() const
    {
        rig::Process p({{ETS3_HOST_PATH, "--project", project, "--add-device", "1.1.5"},
                        {},
                        folder.path(),
                        folder.file("add"),
                        folder.file("add.err")});
        ASSERT_EQ(p.Wait(20s), 0) << rig::ReadAll(folder.file("add.err"));
    }
    bool RunSays(const std::string& text) const
    {
        return rig::WaitFor([&] { return rig::ReadAll(folder.file("run.err")).find(text) != std::string::npos; }, 30s);
    }
    // The run has written its journal's last step: it is in the project's save.
    bool InTheProjectsSave() const
    {
        return rig::WaitFor([&] { return rig::ReadAll(project + ".saving").find("step project") != std::string::npos; },
                            30s);
    }

    rig::RunFolder folder{"lumar-store"};
    std::string project = folder.file("p.db");
    std::string line = folder.file("a.line.json");
};

// Another writer of the project (a run saving another device, here the
// test) holds SQLite's write lock while it lives.
class WriteLock {
public:
    explicit WriteLock(const std::string& project)
    {
        sqlite3_open(project.c_str(), &db_);
        held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLock() { release(); }
    bool held() const { return held_; }
    void release()
    {
        if (db_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

TEST_F(LumarStore, AProjectThatCannotHoldTheRecordIsRefusedBeforeAnyBusWork)
{
    struct Case {
        const char* what;
        const char* damage;
        const char* said;
    };
    const Case cases[] = {
        {"no parameter rows", "DELETE FROM parameter", "has no text parameter 482 for the configurator's data"},
        {"a block parameter holding a number", "UPDATE parameter SET kind = 'integer', value = 0 WHERE number = 1219",
         "has no text parameter 1219 for the configurator's data"},
        {"a block parameter renamed", "UPDATE parameter SET text = 'renamed' WHERE number = 483",
         "has no text parameter 483 for the configurator's data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(project);
        Write(line, Line(R"({"device_type": 6, "short_address": 3})"));
        NewProject();
        Sql(c.damage);
        const std::string lineBefore = rig::ReadAll(line);
        const Ran run = Run(On({"detect", "--yes-add", "--json"}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(rig::Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.lastErrLine().find("damaged project"), std::string::npos) << run.err;
        EXPECT_NE(run.lastErrLine().find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Detecting"), std::string::npos) << "the line was worked on";
        EXPECT_EQ(rig::ReadAll(line), lineBefore);
    }
}

// A project that takes the rows but does not keep what it was given (here a
// trigger that empties the record's first block): the save reads back wrong,
// so it is not said to be stored, and it is kept.
TEST_F(LumarStore, ASaveThatDoesNotReadBackIsNotStoredButKept)
{
    Write(line, Line(R"({"device_type": 6, "short_address": 3})"));
    NewProject();
    Sql("CREATE TRIGGER forget AFTER INSERT ON parameter WHEN NEW.number = 482 "
        "BEGIN UPDATE parameter SET value = '' WHERE position = NEW.position; END");
    const Ran run = Run(On({"detect", "--yes-add", "--json"}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(json::parse(run.out)["stored"], false);
    EXPECT_NE(run.lastErrLine().find("does not read back"), std::string::npos) << run.err;
    EXPECT_NE(run.lastErrLine().find("the save is kept in"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Stored into"), std::string::npos) << run.err;
}

// Runs on other devices of the project take the write lock for their own
// saves; a store waits for them longer than a few seconds.
TEST_F(LumarStore, AStoreWaitsForTheOtherRunsSaves)
{
    Write(line, Line(R"({"device_type": 6, "short_address": 3})"));
    auto run = Start(On({"detect", "--yes-add", "--json"}));
    ASSERT_TRUE(RunSays("Detecting"));
    WriteLock other(project);
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(InTheProjectsSave());
    std::this_thread::sleep_for(6500ms);  // longer than a short busy timeout
    other.release();
    ASSERT_EQ(run->Wait(60s), 0) << rig::ReadAll(folder.file("run.err"));
    EXPECT_EQ(json::parse(rig::ReadAll(folder.file("run.out")))["stored"], true);
    EXPECT_NE(Host("--list").find("\t1\t0\t"), std::string::npos) << Host("--list");
}

// A signal while the project is being stored: the store is finished, then
// lumar ends with its JSON and a last line that says so.
TEST_F(LumarStore, ASignalDuringTheStoreLetsItFinishAndIsTold)
{
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        std::filesystem::remove(project);
        std::filesystem::remove(project + ".saving");
        Write(line, Line(R"({"device_type": 6, "short_address": 3})"));
        auto run = Start(On({"detect", "--yes-add", "--json"}));
        ASSERT_TRUE(RunSays("Detecting"));
        WriteLock other(project);
        ASSERT_TRUE(other.held());
        ASSERT_TRUE(InTheProjectsSave());
        ::kill(-run->pid(), signal);
        EXPECT_FALSE(run->Wait(500ms)) << "lumar was ended outright";
        other.release();
        ASSERT_EQ(run->Wait(60s), 0) << rig::ReadAll(folder.file("run.err"));
        EXPECT_EQ(json::parse(rig::ReadAll(folder.file("run.out")))["stored"], true);
        const std::vector<std::string> lines = rig::Lines(rig::ReadAll(folder.file("run.err")));
        ASSERT_FALSE(lines.empty());
        const std::string name = signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM";
        EXPECT_EQ(lines.back(),
                  "Stored into " + project + " (" + name + " received while storing: the store was finished first)");
        EXPECT_NE(Host("--list").find("\t1\t0\t"), std::string::npos) << Host("--list");
    }
}

TEST(LumarKey, TheKeyComesFromAFileOrTheEnvironmentAndTheHelpSaysSo)
{
    rig::RunFolder folder("lumar-key");
    const auto run = [&](std::vector<std::string> args, std::vector<std::string> environment = {}) {
        args.insert(args.begin(), LUMAR_PATH);
        rig::Process p({args, environment, folder.path(), folder.file("out"), folder.file("err")});
        Ran ran;
        ran.status = p.Wait(20s).value_or(-1);
        ran.out = rig::ReadAll(folder.file("out"));
        ran.err = rig::ReadAll(folder.file("err"));
        return ran;
    };
    const Ran help = run({"--help"});
    EXPECT_NE(help.out.find("--key-file FILE"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("LUMAR_KEY"), std::string::npos) << help.out;

    Write(folder.file("bad.key"), "not a key\n");
    const std::vector<std::string> bus{"--project", "p.db", "--bus", "local:/nowhere", "--device", "1.1.5"};
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case refused[] = {
        {{"--key", "FFFFFFFF", "--key-file", folder.file("bad.key")}, "--key and --key-file go one at a time"},
        {{"--key-file", folder.file("bad.key")}, "takes 8 hex digits"},
        {{"--key-file", folder.file("missing.key")}, "cannot read the key file"},
    };
    for (const Case& c : refused) {
        std::vector<std::string> args = bus;
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("detect");
        const Ran r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(rig::Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.lastErrLine().find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not a key"), std::string::npos) << "the key file's text is not repeated";
    }
    std::vector<std::string> args = bus;
    args.push_back("detect");
    const Ran badEnvironment = run(args, {"LUMAR_KEY=12"});
    EXPECT_EQ(badEnvironment.status, 2) << badEnvironment.err;
    EXPECT_NE(badEnvironment.lastErrLine().find("LUMAR_KEY takes 8 hex digits"), std::string::npos)
        << badEnvironment.err;
    EXPECT_FALSE(std::filesystem::exists(folder.file("p.db")));
}

}  // namespace
