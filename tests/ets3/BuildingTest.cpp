// A project of several gateways: the store keeps each device's rows apart,
// a project of the one-device format opens unchanged, and the ets3-host
// command line lists, adds, removes, dumps and opens devices, one run per
// device, as real processes on real SQLite files.
#include "ets3/GatewayDevice.h"
#include "ets3/HostRun.h"
#include "ets3/ProjectDump.h"
#include "ets3/ProjectStore.h"
#include "ets3/SaveRecovery.h"
#include "tests/ets3/ChildProcess.h"
#include "tests/ets3/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace ets3host;
using ets3test::ChildProcess;
using ets3test::Finished;
using ets3test::Lines;
using ets3test::RunToEnd;
using ets3test::TempDir;

// Checks that one project file can hold several gateways without their rows mixing, first through
// ProjectStore directly and then through ets3-host runs as child processes on files in a temporary
// folder. Devices are compared by their dump text, so a stored device, the output of `--dump` and
// a model built in the test can be matched as plain strings. The BuildingProgram fixture first
// adds three gateways by command line, and its tests then start further runs on that same file.
// Direct SQL is used for what a dump does not tell: exact bytes, row counts and the schema
// version.
std::string Dumped(const DeviceModel& model)
{
    std::ostringstream out;
    DumpProject(model, out);
    return out.str();
}

// Builds a new gateway with one change of each kind: an integer parameter, a text parameter, an
// object name and extension bytes. The result depends on `switchValue` alone, so tests call it
// again for the expected model instead of keeping the one they saved. ChangedDevice(1) and
// ChangedDevice(0) differ in parameter 7 and nowhere else, which is enough to show two devices
// whose rows were swapped.
DeviceModel ChangedDevice(int switchValue)
{
    DeviceModel model = gateway_device::NewGatewayDevice();
    model.findParameter(7)->value = switchValue;
    model.findParameter(482)->value = std::string(" 0 1 2 ff");
    model.findCommObject(5)->name = "Dali Balast 0";
    model.extData["BlobTest"] = std::vector<std::uint8_t>(17, 0x7B);
    return model;
}

// A connection of the test's own, beside the store's, to look at or change the tables directly. It
// owns the handle, and a copy would close the same handle twice, so copying is deleted. An SQL
// error becomes a test failure and not an exception, so the test goes on after it.
class Database {
public:
    explicit Database(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void run(const std::string& sql)
    {
        char* message = nullptr;
        // sqlite3_exec runs the statements of the text one after another and stops at the first
        // error. The message it then sets is allocated by SQLite, so it has to be given back with
        // sqlite3_free.
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (message ? message : "");
            sqlite3_free(message);
        }
    }
    // Every row of `sql`, each value as SQL quotes it (type and bytes), one
    // line a row.
    std::string rows(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        // sqlite3_prepare_v2 compiles just the first statement of the text, so pass one query a
        // call.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return {};
        }
        std::string text;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                // The pointer is valid only until the next step or finalize, so the text is copied
                // at once. An SQL NULL comes as a null pointer and is written as NULL. Each value
                // ends in a bar, so a single count of zero reads "0|\n".
                const auto* value = sqlite3_column_text(statement, c);
                text += std::string(value ? reinterpret_cast<const char*>(value) : "NULL") + "|";
            }
            text += '\n';
        }
        // This must come before the destructor: sqlite3_close refuses to close a connection that
        // still has an unfinalized statement.
        sqlite3_finalize(statement);
        return text;
    }

private:
    sqlite3* db_ = nullptr;
};

// The one device's rows, every byte of every value.
std::string FirstDeviceRows(const std::string& path)
{
    Database db(path);
    // Ordering by rowid makes the stored order part of the comparison. The last query adds the
    // CREATE statements of the three tables, so a migration that rebuilt a table in other words
    // would show even with equal rows.
    return db.rows(
               "SELECT quote(position), quote(number), quote(text), quote(kind), quote(value) FROM parameter "
               "ORDER BY rowid") +
           db.rows(
               "SELECT quote(position), quote(key), quote(name), quote(function_text), "
               "quote(flag_communication), quote(flag_read), quote(flag_write), quote(flag_transmit), "
               "quote(flag_update), quote(priority) FROM comm_object ORDER BY rowid") +
           db.rows("SELECT quote(name), quote(kind), quote(value) FROM ext_data ORDER BY rowid") +
           db.rows(
               "SELECT name, sql FROM sqlite_master WHERE name IN ('parameter', 'comm_object', 'ext_data') "
               "ORDER BY name");
}

// The one-device format as the host wrote it before projects held several
// gateways: the three tables, created by the same statements, with no device
// list, at user_version 1. Made here from a new project by taking the device
// list away again.
void WriteOneDeviceProject(const std::string& path, const DeviceModel& model)
{
    // The temporary store is destroyed at the end of this statement, before the second connection
    // starts dropping tables.
    ProjectStore::OpenOrCreate(path).save(model);
    Database db(path);
    // What is left are the three plain tables, which hold the first device's rows. VACUUM then
    // rewrites the file without the dropped tables' pages; it cannot run inside a transaction, so
    // the statements are not wrapped in one.
    db.run(
        "DROP TABLE device_parameter; DROP TABLE device_comm_object; DROP TABLE device_ext_data; "
        "DROP TABLE device; PRAGMA user_version = 1; VACUUM;");
}

// Puts the path of the host program in front as argv[0]. The list is taken by value, so the
// caller's own stays as it was.
std::vector<std::string> Host(std::vector<std::string> args)
{
    args.insert(args.begin(), ETS3_HOST_PATH);
    return args;
}

TEST(BuildingStore, EachDeviceKeepsItsOwnRowsAndASaveTouchesOnlyItsOwn)
{
    TempDir dir;
    const std::string path = dir.file("p.db");
    ProjectStore store = ProjectStore::OpenOrCreate(path);
    // A project made by the store already holds 1.1.5, so these two additions make three devices.
    store.addDevice("1.1.6");
    store.addDevice("1.2.7");
    store.save("1.1.6", ChangedDevice(1));
    store.save("1.2.7", ChangedDevice(0));

    // A second store on the same file, so the checks see what reached the file and not what the
    // writing store may remember.
    const ProjectStore read = ProjectStore::OpenExisting(path);
    std::vector<std::string> addresses;
    for (const DeviceEntry& d : read.devices())
        addresses.push_back(d.address + (d.lastStored.empty() ? " never" : " stored"));
    // Adding a device does not count as storing it: `lastStored` stays empty until the first save,
    // as 1.1.5 shows, and loading such a device gives a new gateway.
    EXPECT_EQ(addresses, (std::vector<std::string>{"1.1.5 never", "1.1.6 stored", "1.2.7 stored"}));
    EXPECT_EQ(Dumped(read.load("1.1.5")), Dumped(gateway_device::NewGatewayDevice()));
    EXPECT_EQ(Dumped(read.load("1.1.6")), Dumped(ChangedDevice(1)));
    EXPECT_EQ(Dumped(read.load("1.2.7")), Dumped(ChangedDevice(0)));
    EXPECT_EQ(read.load("1.1.6").extData, ChangedDevice(1).extData);

    // A duplicate address is refused rather than overwritten, and an unknown one is not created on
    // the way by a load or a save.
    EXPECT_THROW(store.addDevice("1.1.6"), StoreError);
    EXPECT_THROW(store.load("1.1.9"), StoreError);
    EXPECT_THROW(store.save("1.1.9", ChangedDevice(1)), StoreError);
    EXPECT_THROW(store.removeDevice("1.1.9"), StoreError);

    // The first device goes with its rows; the others stay as they were.
    store.removeDevice("1.1.5");
    EXPECT_EQ(store.devices().size(), 2u);
    // The plain `parameter` table is the first device's own. It is empty now although two devices
    // remain, since their rows are in other tables.
    EXPECT_EQ(Database(path).rows("SELECT count(*) FROM parameter"), "0|\n");
    EXPECT_EQ(Dumped(store.load("1.2.7")), Dumped(ChangedDevice(0)));
    store.removeDevice("1.1.6");
    EXPECT_THROW(store.removeDevice("1.2.7"), StoreError) << "a project keeps at least one device";
    // Without an address, load takes the one device left, although it was not the project's first.
    EXPECT_EQ(Dumped(store.load()), Dumped(ChangedDevice(0)));
}

TEST(BuildingStore, AProjectOfTheOneDeviceFormatOpensWithItsDeviceByteForByte)
{
    TempDir dir;
    const std::string path = dir.file("old.db");
    const DeviceModel device = ChangedDevice(1);
    WriteOneDeviceProject(path, device);
    const std::string rowsBefore = FirstDeviceRows(path);
    // The 17 bytes of 0x7B are quoted by SQL as X'7B7B...'. Without this check the comparison of
    // rows before and after could pass on a fixture that had lost its changes.
    ASSERT_NE(rowsBefore.find("X'7B7B"), std::string::npos) << "the fixture holds its changes";

    // Read as it is: nothing written.
    const std::string fileBefore = [&] {
        // The whole file is kept, not just its rows, so a changed schema version or an added table
        // would show as well.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const Finished dump = RunToEnd(Host({"--project", path, "--dump"}));
    EXPECT_EQ(dump.exitCode, ExitSuccess) << dump.err;
    // With one device the dump has no "device ADDR" heading; the headings appear below, once the
    // project holds two.
    EXPECT_EQ(dump.out, Dumped(device));
    const Finished list = RunToEnd(Host({"--project", path, "--list"}));
    // The file has no device list, yet its one device is listed under 1.1.5, the address a new
    // project's first device has.
    EXPECT_EQ(list.out, "1.1.5\tKNX-DALI gateway\t0\t0\t-\n");
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), fileBefore) << "reading writes nothing";

    // Adding a device migrates: the old rows stay exactly as they were.
    const Finished added = RunToEnd(Host({"--project", path, "--add-device", "1.1.6"}));
    ASSERT_EQ(added.exitCode, ExitSuccess) << added.err;
    EXPECT_EQ(FirstDeviceRows(path), rowsBefore);
    // The version moves from 1 to 2 while the old tables, their CREATE statements included, stay
    // equal to `rowsBefore`. The new device's rows therefore went elsewhere.
    EXPECT_EQ(Database(path).rows("PRAGMA user_version"), "2|\n");
    EXPECT_EQ(RunToEnd(Host({"--project", path, "--dump", "--device", "1.1.5"})).out, Dumped(device));
    EXPECT_EQ(RunToEnd(Host({"--project", path, "--dump"})).out,
              "device 1.1.5\n" + Dumped(device) + "device 1.1.6\n" + Dumped(gateway_device::NewGatewayDevice()));
}

// Gives each test a project of its own with three gateways that were added but not yet stored. The
// assertion in SetUp is fatal, and GoogleTest does not run a test's body after that, so no test
// starts on a half-made project.
class BuildingProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first run finds no file and creates the project. It reports 1.1.5 as added like the
        // others, although a project made directly through the store holds that address from the
        // start.
        for (const char* address : {"1.1.5", "1.1.6", "1.1.7"}) {
            const Finished added = RunToEnd(Host({"--project", project, "--add-device", address}));
            ASSERT_EQ(added.exitCode, ExitSuccess) << added.err;
            EXPECT_EQ(added.out, "added device " + std::string(address) + " to " + project + "\n");
        }
    }
    // The command line of a run that shows the fake plug-in. An empty `device` leaves `--device`
    // out altogether, which is how the test of an unchosen device asks for it.
    std::vector<std::string> ShowRun(const std::string& device) const
    {
        std::vector<std::string> args = {ETS3_HOST_PATH, "--project", project, "--plugin", FAKE_PLUGIN_PATH};
        if (!device.empty())
            args.insert(args.end(), {"--device", device});
        return args;
    }

    // Has to stay above `project`: members are initialised in the order they are declared, and the
    // path is made from this folder.
    TempDir dir;
    std::string project = dir.file("p.db");
};

TEST_F(BuildingProgram, ThreeGatewaysAreListedDumpedEachAndWhole)
{
    const Finished list = RunToEnd(Host({"--project", project, "--list"}));
    EXPECT_EQ(list.exitCode, ExitSuccess) << list.err;
    EXPECT_EQ(Lines(list.out),
              (std::vector<std::string>{"1.1.5\tKNX-DALI gateway\t0\t0\t-", "1.1.6\tKNX-DALI gateway\t0\t0\t-",
                                        "1.1.7\tKNX-DALI gateway\t0\t0\t-"}));

    const std::string fresh = Dumped(gateway_device::NewGatewayDevice());
    EXPECT_EQ(RunToEnd(Host({"--project", project, "--dump", "--device", "1.1.6"})).out, fresh);
    EXPECT_EQ(RunToEnd(Host({"--project", project, "--dump"})).out,
              "device 1.1.5\n" + fresh + "device 1.1.6\n" + fresh + "device 1.1.7\n" + fresh);

    // One refused command line: what follows `--project`, the exit code and the error. A command
    // line wrong in itself ends with ExitUsage; a well-formed one that this project cannot satisfy
    // ends with ExitFailure.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string line;  // the beginning of the one line on standard error
    };
    // The two kinds of refusal differ even for addresses: 1.1.256 is a usage error because the
    // last part of an individual address ends at 255, while 1.1.9 is a proper address that the
    // project does not have.
    const Case cases[] = {
        {{"--add-device", "1.1.6"}, ExitFailure, "ets3-host: " + project + ": the project already has a device 1.1.6"},
        {{"--add-device", "1.1.256"}, ExitUsage, "ets3-host: --add-device takes an individual address like 1.1.5"},
        {{"--remove-device", "1.1.9"},
         ExitFailure,
         "ets3-host: the project " + project + " has no device 1.1.9 (it holds 1.1.5, 1.1.6, 1.1.7)"},
        {{"--remove-device", "x"}, ExitUsage, "ets3-host: --remove-device takes an individual address"},
        {{"--dump", "--device", "1.1.9"}, ExitFailure, "ets3-host: the project " + project + " has no device 1.1.9"},
        {{"--list", "--device", "1.1.5"}, ExitUsage, "ets3-host: --list takes only --project"},
        {{"--list", "--dump"}, ExitUsage, "ets3-host: --dump and --list go one at a time"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--project", project};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const Finished run = RunToEnd(Host(args));
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Fatal, because the next line reads element 0 and an empty list has none.
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
        // rest of the line free.
        EXPECT_EQ(Lines(run.err)[0].rfind(c.line, 0), 0u) << run.err;
    }

    // Without --device a project of several says which there are.
    const Finished unchosen = RunToEnd(ShowRun(""));
    EXPECT_EQ(unchosen.exitCode, ExitFailure);
    EXPECT_EQ(Lines(unchosen.err), std::vector<std::string>{"ets3-host: the project " + project +
                                                            " holds 3 gateways (1.1.5, 1.1.6, 1.1.7): choose one "
                                                            "with --device ADDR"});
    EXPECT_EQ(unchosen.out, "") << "the plug-in was not shown";

    const Finished removed = RunToEnd(Host({"--project", project, "--remove-device", "1.1.6"}));
    EXPECT_EQ(removed.exitCode, ExitSuccess) << removed.err;
    EXPECT_EQ(RunToEnd(Host({"--project", project, "--dump"})).out,
              "device 1.1.5\n" + fresh + "device 1.1.7\n" + fresh);
}

// Reads a file as it is, byte for byte. A file that cannot be opened gives an empty text, so a
// missing report shows up as missing parts in the caller's checks.
std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(BuildingProgram, TheReportOfTheBuildingHasItsSummaryFirstThenOneSectionAGateway)
{
    const std::string whole = dir.file("building.html");
    const Finished run = RunToEnd(Host({"--project", project, "--report", whole}));
    ASSERT_EQ(run.exitCode, ExitSuccess) << run.err;
    const std::string html = FileText(whole);
    // Where each part first occurs, gathered in the order the report should have them, so a sorted
    // list proves the order. A part that is missing gives npos and is reported by name in the
    // loop.
    std::vector<std::size_t> at;
    for (const char* part :
         {"<h1>Building</h1>", "<td>1.1.5</td><td>KNX-DALI gateway</td><td>0</td><td>0</td><td>-</td>",
          "<td>1.1.7</td>", "<h1>Gateway 1.1.5</h1>", "<h1>Gateway 1.1.6</h1>", "<h1>Gateway 1.1.7</h1>",
          "</body></html>"}) {
        at.push_back(html.find(part));
        EXPECT_NE(at.back(), std::string::npos) << part;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    // The second search starts one character past the first hit, so it would find another opening
    // tag if whole reports had simply been joined.
    EXPECT_EQ(html.find("<html", html.find("<html") + 1), std::string::npos) << "one document";
    EXPECT_EQ(html.find("<body", html.find("<body") + 1), std::string::npos) << "one document";

    const std::string one = dir.file("one.html");
    ASSERT_EQ(RunToEnd(Host({"--project", project, "--device", "1.1.6", "--report", one})).exitCode, ExitSuccess);
    // A report of one named device has neither the building's summary nor the headings that tell
    // gateways apart.
    EXPECT_EQ(FileText(one).find("<h1>Building</h1>"), std::string::npos);
    EXPECT_EQ(FileText(one).find("<h1>Gateway "), std::string::npos);
}

TEST_F(BuildingProgram, ARestoreStoresIntoTheDeviceItNames)
{
    std::string why;
    // Writes the model to a recovery file and gives its path; on failure the result is empty and
    // `why` holds the reason.
    const std::optional<std::string> kept = KeepUnsaved(project, ChangedDevice(1), why);
    ASSERT_TRUE(kept) << why;
    const Finished unknown = RunToEnd(Host({"--project", project, "--device", "1.1.9", "--restore", *kept}));
    EXPECT_EQ(unknown.exitCode, ExitFailure);
    // The kept file may be the only copy of unsaved work, so a restore that fails must leave it in
    // place. The successful restore below uses this same file.
    EXPECT_TRUE(std::filesystem::exists(*kept));

    const Finished restored = RunToEnd(Host({"--project", project, "--device", "1.1.6", "--restore", *kept}));
    ASSERT_EQ(restored.exitCode, ExitSuccess) << restored.err;
    const ProjectStore store = ProjectStore::OpenExisting(project);
    // The restored model is in the named device, and the other two still load as new gateways.
    EXPECT_EQ(Dumped(store.load("1.1.6")), Dumped(ChangedDevice(1)));
    EXPECT_EQ(Dumped(store.load("1.1.5")), Dumped(gateway_device::NewGatewayDevice()));
    EXPECT_EQ(Dumped(store.load("1.1.7")), Dumped(gateway_device::NewGatewayDevice()));
}

TEST_F(BuildingProgram, TwoRunsOnTwoDevicesAtOnceAndOneRunPerDevice)
{
    // The fake plug-in reports that it is waiting and stays open until this file exists, so the
    // test decides when both runs may end.
    const std::string go = dir.file("go");
    ChildProcess first(ShowRun("1.1.5"), {{"FAKE_SHOW_UNTIL", go}});
    ChildProcess second(ShowRun("1.1.7"), {{"FAKE_SHOW_UNTIL", go}});
    // Both lines must be seen before the third run starts. Without this the second run might not
    // have claimed its device yet, and the check for a busy device would depend on timing.
    ASSERT_TRUE(first.waitForOutput("fake: waiting\n"));
    ASSERT_TRUE(second.waitForOutput("fake: waiting\n"));

    const std::string busy =
        "ets3-host: the device 1.1.7 of the project " + project + " is open in another run (ets3-host or lumar)";
    const Finished again = RunToEnd(ShowRun("1.1.7"));
    EXPECT_EQ(again.exitCode, ExitFailure);
    EXPECT_EQ(Lines(again.err), std::vector<std::string>{busy});
    EXPECT_EQ(again.out, "") << "the plug-in was not shown";
    // Removing a device needs the same claim as opening it, so it is refused with the same message
    // while the run lasts.
    const Finished remove = RunToEnd(Host({"--project", project, "--remove-device", "1.1.7"}));
    EXPECT_EQ(remove.exitCode, ExitFailure);
    EXPECT_EQ(Lines(remove.err), std::vector<std::string>{busy});

    // Creating the empty file lets both plug-ins go on; the stream closes at the end of the
    // statement.
    std::ofstream(go) << "";
    const Finished one = first.finish();
    const Finished two = second.finish();
    EXPECT_EQ(one.exitCode, ExitSuccess) << one.err;
    EXPECT_EQ(two.exitCode, ExitSuccess) << two.err;

    // Both saves are in; the device nobody opened is as it was.
    const ProjectStore store = ProjectStore::OpenExisting(project);
    const std::string fresh = Dumped(gateway_device::NewGatewayDevice());
    EXPECT_NE(Dumped(store.load("1.1.5")), fresh);
    // The fake plug-in makes the same change in both runs, so the two devices end up equal to each
    // other and different from a new one.
    EXPECT_EQ(Dumped(store.load("1.1.7")), Dumped(store.load("1.1.5")));
    EXPECT_EQ(Dumped(store.load("1.1.6")), fresh);
    // Exactly the device that was not opened has no time of storing.
    for (const DeviceEntry& d : store.devices())
        EXPECT_EQ(d.lastStored.empty(), d.address == "1.1.6") << d.address;
    // Each device its own simulated line: the first the project's own.
    EXPECT_TRUE(std::filesystem::exists(project + ".line.json"));
    EXPECT_TRUE(std::filesystem::exists(project + ".1.1.7.line.json"));
    EXPECT_FALSE(std::filesystem::exists(project + ".1.1.6.line.json"));

    // The same command was refused above; it succeeds once the run that held the device has ended.
    const Finished removed = RunToEnd(Host({"--project", project, "--remove-device", "1.1.7"}));
    EXPECT_EQ(removed.exitCode, ExitSuccess) << removed.err;
}

}  // namespace
