// lumar as a real process on a real project file and a real line file (and
// once through a real knxd and lumar-gateway): what it prints, what it
// stores, what it refuses.
#include "rig/Rig.h"
#include "tests/support/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <regex>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What one ended run of lumar left: its exit status and the text of its two output streams. The
// tests read progress and failures from err and the JSON document from out, so each check also
// shows which stream a message went to. The status starts at -1, a value no test expects, and
// Lumar keeps it there for a run that did not end within its limit.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
    // Gives an empty string when nothing was written, because back() on an empty vector is
    // undefined; a test that expects a message then fails on the comparison.
    std::string lastErrLine() const
    {
        const std::vector<std::string> lines = rig::Lines(err);
        return lines.empty() ? std::string() : lines.back();
    }
    // Parses the whole of standard output, so it throws when the text is empty or when anything
    // stands beside the one document. The document comes back by value: hold it in a variable
    // before looping over a part of it, since a range-for over document()["nodes"] would walk a
    // temporary that is already gone.
    json document() const { return json::parse(out); }
};

// Runs lumar to its end in the test's folder and collects the result. The file names out and err
// are the same for each call, so a run that goes on in the background needs names of its own, as
// StartLumar gives it.
Ran Lumar(const rig::RunFolder& folder, std::vector<std::string> args, std::chrono::milliseconds limit = 60s)
{
    args.insert(args.begin(), LUMAR_PATH);
    rig::Process p({args, {}, folder.path(), folder.file("out"), folder.file("err")});
    Ran run;
    const std::optional<int> status = p.Wait(limit);
    // Wait gives no value when the limit passes; -1 stands for that, so a run that hangs fails the
    // comparison with 0, 1 or 2.
    run.status = status ? *status : -1;
    run.out = rig::ReadAll(folder.file("out"));
    run.err = rig::ReadAll(folder.file("err"));
    return run;
}

// A line whose gateway takes no time: the tests are about what happens,
// not how long.
std::string QuickLine(const std::string& gears, bool fastSearch = false, int writeMs = 0)
{
    // The gears text is pasted in unparsed as the inside of a JSON array, so it has to be
    // comma-separated objects. Only write_ms can be raised, by the tests that need a run to last
    // long enough to step into it; with writeMs at 0 each of the listed times is 0.
    return std::string("{\"seed\": 11, \"fast_search\": ") + (fastSearch ? "true" : "false") +
           ", \"timing\": {\"write_ms\": " + std::to_string(writeMs) +
           ", \"read_ms\": 0, \"command_frame_ms\": 0, \"query_frame_ms\": 0, \"twice_frame_ms\": 0, "
           "\"gateway_op_ms\": 0}, \"gears\": [" +
           gears + "]}";
}

// The stream is a temporary, so the file is truncated, written and closed by the end of the
// statement, and a process started on the next line reads the whole text. A path that cannot be
// opened is not reported here.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Lists the gears' addresses in the order of the file, not of the addresses, so a caller that
// expects a set of them sorts first. The lookup is on a const element, which cannot add a key:
// each gear in the file has to carry short_address.
json ShortAddresses(const std::string& lineFile)
{
    json line = json::parse(rig::ReadAll(lineFile));
    json addresses = json::array();
    for (const json& g : line["gears"])
        addresses.push_back(g["short_address"]);
    return addresses;
}

// Asks ets3-host about the same p.db that On names. The exit status is not looked at: a host that
// fails shows up only as output that lacks the text a test searches for.
std::string Host(const rig::RunFolder& folder, const std::string& what)
{
    rig::Process p({{ETS3_HOST_PATH, "--project", folder.file("p.db"), what},
                    {},
                    folder.path(),
                    folder.file("host"),
                    folder.file("host.err")});
    p.Wait(20s);
    return rig::ReadAll(folder.file("host"));
}
// The tests search this tab-separated list for a pair of numbers whose first is the count of the
// device's stored nodes: "\t0\t0\t" after a run that stored nothing, "\t3\t0\t" after three
// accepted gears.
std::string ProjectList(const rig::RunFolder& folder) { return Host(folder, "--list"); }

::testing::AssertionResult AddDevice(const rig::RunFolder& folder, const std::string& address)
{
    // Puts a gateway into the project before lumar runs. Tests that compare dumps need this,
    // because lumar's first run would otherwise add the device itself and the project would differ
    // for that reason alone.
    rig::Process add({{ETS3_HOST_PATH, "--project", folder.file("p.db"), "--add-device", address},
                      {},
                      folder.path(),
                      folder.file("add.out"),
                      folder.file("add.err")});
    // Wait returns an optional, and an empty one compares unequal to 0, so a host that did not end
    // within 20 seconds is a failure here as well.
    if (add.Wait(20s) != 0)
        return ::testing::AssertionFailure() << rig::ReadAll(folder.file("add.err"));
    return ::testing::AssertionSuccess();
}
// The whole project as text, taken before and after a run to show that nothing in it changed, or
// to compare single blocks of it.
std::string ProjectDump(const rig::RunFolder& folder) { return Host(folder, "--dump"); }

// Gives each test a folder of its own with a line file and a project path. Neither file exists at
// the start: the test writes the line, and the first lumar run makes the project with its gateway
// 1.1.5.
class LumarOnALine : public ::testing::Test {
protected:
    // The folder has to stay declared before line, whose initializer asks it for a path; members
    // are initialized in the order they are declared.
    rig::RunFolder folder{"lumar-cli"};
    std::string line = folder.file("a.line.json");
    // Puts the options that name the project and the line ahead of the command. The program's path
    // is left out, since Lumar and StartLumar add it; a test that makes a rig::Process itself has
    // to insert it.
    std::vector<std::string> On(std::vector<std::string> command)
    {
        std::vector<std::string> args{"--project", folder.file("p.db"), "--line", line};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }
};

TEST_F(LumarOnALine, DetectPrintsTheNodesAndTheDifferencesAndStoresNothingByDefault)
{
    // The third gear has no short address, so detect cannot list it: three gears on the line give
    // two nodes and two differences.
    Write(line, QuickLine(R"({"device_type": 6, "short_address": 3}, {"device_type": 1, "short_address": 5},
                             {"device_type": 6})"));
    const Ran run = Lumar(folder, On({"detect", "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = run.document();
    EXPECT_EQ(doc["command"], "detect");
    EXPECT_EQ(doc["device"], "1.1.5");
    EXPECT_EQ(doc["ok"], true);
    // Equality of JSON values ignores the order of keys in an object but not the order of an
    // array, and an extra key fails it. The nodes therefore have to come in address order with
    // exactly these fields.
    EXPECT_EQ(doc["nodes"], json::parse(R"([
        {"address": 3, "device_type": 6, "device_type_name": "LED", "device_types": [6], "device_type_names": ["LED"]},
        {"address": 5, "device_type": 1, "device_type_name": "emergency", "device_types": [1],
         "device_type_names": ["emergency"]}])"));
    EXPECT_EQ(doc["differences"], json::parse(R"([
        {"position": 3, "kind": "add", "accepted": false, "from": null,
         "to": {"device_type": 6, "device_type_name": "LED"}},
        {"position": 5, "kind": "add", "accepted": false, "from": null,
         "to": {"device_type": 1, "device_type_name": "emergency"}}])"));
    EXPECT_EQ(doc["stored"], false);
    EXPECT_EQ(doc["faults"], json::array());
    EXPECT_NE(run.err.find("Node found in position 3"), std::string::npos) << "progress goes to standard error";
    // The project is there with its gateway although no difference was accepted; what it lacks is
    // nodes.
    EXPECT_NE(ProjectList(folder).find("\t0\t0\t"), std::string::npos) << ProjectList(folder);
}

// A self-contained emergency LED gear (device types 1 and 6) is stored as
// emergency, and the report reads it as one: its emergency rows, and its
// readings in the emergency test record.
TEST_F(LumarOnALine, AGearOfTypesOneAndSixIsStoredAndReportedAsEmergency)
{
    // The types are given as 6, 1 and expected back as 1, 6, so neither the order in the report
    // nor the choice of type 1 as the node's device type can come from the order in the line file.
    Write(line, QuickLine(R"({"device_types": [6, 1], "short_address": 5, "emergency": {"battery_charge": 200}})"));
    const Ran run = Lumar(folder, On({"detect", "--yes-add", "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.document()["nodes"], json::parse(R"([{"address": 5, "device_type": 1, "device_type_name": "emergency",
                                                       "device_types": [1, 6],
                                                       "device_type_names": ["emergency", "LED"]}])"));
    EXPECT_NE(run.err.find("Node found in position 5 (device types 1, 6)"), std::string::npos) << run.err;

    const Ran report = Lumar(folder, On({"report", folder.file("r.html"), "--json"}));
    ASSERT_EQ(report.status, 0) << report.err;
    const std::string html = rig::ReadAll(folder.file("r.html"));
    EXPECT_NE(html.find("DALI Emergency Balast (A5)"), std::string::npos);
    EXPECT_NE(html.find("Battery charge"), std::string::npos) << "the emergency rows";
    // The gear's charge of 200 is shown as a share of 254: 200 / 254 is 78.7 %, rounded to 79 %.
    EXPECT_NE(html.find("79 %"), std::string::npos) << "its battery, read after ENABLE DEVICE TYPE 1";
    EXPECT_NE(rig::ReadAll(folder.file("p.db.emergency.csv")).find(",A5,"), std::string::npos);
}

TEST_F(LumarOnALine, NewInitAddressesEveryGearAndStoresWhatWasAccepted)
{
    // One gear already holds address 9. The new initialization must not leave it there: the three
    // gears end at 0, 1 and 2.
    Write(line, QuickLine(R"({"device_type": 6, "short_address": 9}, {"device_type": 1}, {"device_type": 6})"));
    const Ran run = Lumar(folder, On({"new-init", "--yes-add", "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = run.document();
    EXPECT_EQ(doc["command"], "new-init");
    ASSERT_EQ(doc["nodes"].size(), 3u) << doc.dump();
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(doc["nodes"][i]["address"], i);
    json types = json::array();
    for (const json& n : doc["nodes"])
        types.push_back(n["device_type"]);
    // Which gear gets which address depends on the random addresses of the search, so the test
    // compares the sorted types and not the type at each address.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, json::parse("[1, 6, 6]"));
    EXPECT_EQ(doc["differences"].size(), 3u);
    for (const json& d : doc["differences"])
        EXPECT_EQ(d["kind"], "add");
    EXPECT_EQ(doc["stored"], true);
    // The line file is the gears' own memory between runs. Reading it shows that the addresses
    // reached the gears and do not stand only in the report and the project.
    json addresses = ShortAddresses(line);
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, json::parse("[0, 1, 2]")) << "the gears keep their new addresses in the line file";
    EXPECT_NE(ProjectList(folder).find("\t3\t0\t"), std::string::npos) << ProjectList(folder);
}

TEST_F(LumarOnALine, NewInitFastLetsTheGatewaySearchAndReadsTheLineBack)
{
    // The last argument turns on fast_search in the line, which goes together with --fast on the
    // command line. The run also gets 120 seconds where the others get 60.
    Write(line, QuickLine(R"({"device_type": 6}, {"device_type": 1})", true));
    const Ran run = Lumar(folder, On({"new-init", "--fast", "--yes-add", "--json"}), 120s);
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = run.document();
    ASSERT_EQ(doc["nodes"].size(), 2u) << doc.dump();
    EXPECT_EQ(doc["nodes"][0]["address"], 0);
    EXPECT_EQ(doc["nodes"][1]["address"], 1);
    EXPECT_EQ(doc["stored"], true);
    EXPECT_TRUE(doc.contains("gateway_search_ms"));
}

// The project holds 3 (type 6) and 5 (type 1); the line has 3 as type 1
// (change), 7 (add), and no 5 (delete). Each flag accepts its kind only:
// a second detect, without flags, still reports the other two.
struct FlagCase {
    // The option given to detect, with the kind of difference it is to accept.
    const char* flag;
    // The kind as the JSON names it. It also becomes the end of the test's name, so it may hold
    // only letters, digits and underscores.
    const char* accepted;
};
// LumarOnALine is already a ::testing::Test, so the parameter comes in through WithParamInterface;
// deriving from TestWithParam too would bring in a second Test base.
class ComparisonFlags : public LumarOnALine, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(ComparisonFlags, EachFlagAcceptsItsKindAndNothingElse)
{
    // The first detect fills the project. The line file is then written anew while the project
    // stays, which is what makes the two differ in three ways at once.
    Write(line, QuickLine(R"({"device_type": 6, "short_address": 3}, {"device_type": 1, "short_address": 5})"));
    ASSERT_EQ(Lumar(folder, On({"detect", "--yes-add"})).status, 0);
    Write(line, QuickLine(R"({"device_type": 1, "short_address": 3}, {"device_type": 6, "short_address": 7})"));

    const Ran run = Lumar(folder, On({"detect", GetParam().flag, "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    // Keyed by kind, which is enough because the line was made to give one difference of each
    // kind. With --yes-add the map is add true, change false, delete false.
    std::map<std::string, bool> decided;
    const json doc = run.document();
    for (const json& d : doc["differences"])
        decided[d["kind"].get<std::string>()] = d["accepted"].get<bool>();
    const std::string accepted = GetParam().accepted;
    EXPECT_EQ(decided,
              (std::map<std::string, bool>{
                  {"add", accepted == "add"}, {"delete", accepted == "delete"}, {"change", accepted == "change"}}));

    // The second run shows what the first one really stored. After --yes-add, node 7 is in the
    // project and no longer differs, so delete for 5 and change for 3 are the two kinds left.
    const Ran again = Lumar(folder, On({"detect", "--json"}));
    ASSERT_EQ(again.status, 0) << again.err;
    std::set<std::string> left;
    const json againDoc = again.document();
    for (const json& d : againDoc["differences"])
        left.insert(d["kind"].get<std::string>());
    EXPECT_EQ(left.count(accepted), 0u) << "accepted, so stored";
    EXPECT_EQ(left.size(), 2u) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Lumar, ComparisonFlags,
                         ::testing::Values(FlagCase{"--yes-add", "add"}, FlagCase{"--yes-delete", "delete"},
                                           FlagCase{"--yes-change", "change"}),
                         [](const auto& test) { return std::string(test.param.accepted); });

TEST_F(LumarOnALine, WithoutFlagsNothingOfTheProjectChanges)
{
    Write(line, QuickLine(R"({"device_type": 6, "short_address": 3})"));
    ASSERT_EQ(Lumar(folder, On({"detect", "--yes-add"})).status, 0);
    const std::string before = ProjectDump(folder);
    // The project holds node 3 and the line now has only a gear at 4, so the two differences are a
    // delete at 3 and an add at 4.
    Write(line, QuickLine(R"({"device_type": 1, "short_address": 4})"));
    const Ran run = Lumar(folder, On({"detect", "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.document()["differences"].size(), 2u);
    EXPECT_EQ(run.document()["stored"], false);
    // The comparison is made inside EXPECT_TRUE, so a failure prints the short message and not two
    // whole dumps.
    EXPECT_TRUE(ProjectDump(folder) == before) << "the project changed";
}

TEST_F(LumarOnALine, AGatewayWithoutConnectionFailsWithOneLineAndStoresNothing)
{
    // Even --yes-add has nothing to store here, because the run ends before a gear is asked. The
    // single line on standard error also means that no progress was printed before the failure.
    Write(line, R"({"gateway_reachable": false, "gears": [{"device_type": 6, "short_address": 3}]})");
    const Ran run = Lumar(folder, On({"detect", "--yes-add"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(rig::Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.lastErrLine().find("no device connection"), std::string::npos) << run.err;
    EXPECT_NE(ProjectList(folder).find("\t0\t0\t"), std::string::npos);
}

TEST_F(LumarOnALine, ASecondRunOnTheSameDeviceIsRefused)
{
    // Slow writes keep the first run on the line while the second starts.
    Write(line, QuickLine(R"({"device_type": 6, "short_address": 3})", false, 40));
    // The first run has to go on while Lumar runs the second, so it is started directly and writes
    // to files of its own.
    std::vector<std::string> args = On({"detect"});
    args.insert(args.begin(), LUMAR_PATH);
    rig::Process first({args, {}, folder.path(), folder.file("first.out"), folder.file("first.err")});
    // Once "Detecting" is printed the first run has the device open. Without the wait the second
    // run could come first and be the one that is let in.
    ASSERT_TRUE(rig::WaitFor(
        [&] { return rig::ReadAll(folder.file("first.err")).find("Detecting") != std::string::npos; }, 20s));
    const Ran second = Lumar(folder, On({"detect"}));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.lastErrLine(), "lumar: the device 1.1.5 of the project " + folder.file("p.db") +
                                        " is open in another run (ets3-host or lumar)");
    EXPECT_EQ(rig::Lines(second.err).size(), 1u) << second.err;
    // The first run has done its part by holding the device; ending it here saves waiting for its
    // slow detect.
    first.Kill();
}

// Returns a copy of the gear as the file holds it now, or a null value when none has the address.
// Indexing that null copy gives null again, so a test that looks for a missing gear fails on its
// comparison and does not throw.
json Gear(const std::string& lineFile, int address)
{
    const json file = json::parse(rig::ReadAll(lineFile));
    for (const json& g : file["gears"])
        if (g["short_address"] == address)
            return g;
    return {};
}

// recall, send, blink, emergency-test and report on the project's nodes.
class LumarOnTheNodes : public LumarOnALine {
protected:
    void SetUp() override
    {
        // Node 3 is an LED gear in groups 1 and 4, node 5 an emergency gear with its charge at
        // 200. The detect that follows puts both in the project, which the commands under test
        // take their nodes from. A failed assertion in SetUp keeps the test body from running.
        Write(line, QuickLine(R"({"device_type": 6, "short_address": 3, "groups": [1, 4]},
                                 {"device_type": 1, "short_address": 5, "emergency": {"battery_charge": 200}})"));
        ASSERT_EQ(Lumar(folder, On({"detect", "--yes-add"})).status, 0);
    }
};

TEST_F(LumarOnTheNodes, RecallReadsTheGroupsIntoTheProjectAndSendPutsThemBack)
{
    const Ran recall = Lumar(folder, On({"recall", "--json"}));
    ASSERT_EQ(recall.status, 0) << recall.err;
    const json doc = recall.document();
    ASSERT_EQ(doc["nodes"].size(), 2u);
    EXPECT_EQ(doc["nodes"][0]["address"], 3);
    EXPECT_EQ(doc["nodes"][0]["groups"], json::parse("[1, 4]"));
    // The gear at 5 was written without groups, and recall reports that as an empty list, not as a
    // fault.
    EXPECT_EQ(doc["nodes"][1]["groups"], json::array());
    EXPECT_EQ(doc["stored"], true);

    // The groups are wiped from the gears so that only the project can supply what send puts back.
    // The line file may be edited only between runs, since a run saves the gears' state into it.
    json file = json::parse(rig::ReadAll(line));
    for (json& g : file["gears"])
        g["groups"] = json::array();
    Write(line, file.dump());
    const Ran send = Lumar(folder, On({"send", "--json"}));
    ASSERT_EQ(send.status, 0) << send.err;
    EXPECT_EQ(send.document()["stored"], false);
    EXPECT_EQ(Gear(line, 3)["groups"], json::parse("[1, 4]")) << "the project's groups are in the gear again";
}

TEST_F(LumarOnTheNodes, BlinkEndsWithTheGearLit)
{
    // The level is set to 0 first, so the 254 at the end can only come from the blink. Index 0 is
    // the gear at address 3, by the order in which SetUp wrote the line.
    json file = json::parse(rig::ReadAll(line));
    file["gears"][0]["actual_level"] = 0;
    Write(line, file.dump());
    const Ran run = Lumar(folder, On({"blink", "3", "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.document()["blink"], json::parse(R"({"address": 3, "steps": 4})"));
    EXPECT_EQ(Gear(line, 3)["actual_level"], 254);
}

TEST_F(LumarOnTheNodes, EmergencyTestStartsTheFunctionTestOfTheEmergencyGears)
{
    // "all" means the emergency nodes of the project: of its two nodes only 5 is tested, and the
    // LED gear at 3 is passed over without a fault.
    const Ran run = Lumar(folder, On({"emergency-test", "all", "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const json tested = run.document()["emergency"];
    ASSERT_EQ(tested.size(), 1u) << tested.dump();
    EXPECT_EQ(tested[0]["address"], 5);
    EXPECT_EQ(tested[0]["readings"]["battery_charge"], 200);
    EXPECT_NE(tested[0]["readings"]["emergency_mode"].get<int>() & 0x10, 0) << "function test in progress";

    // The same LED node given by its number is an error, where "all" simply leaves it out.
    const Ran notEmergency = Lumar(folder, On({"emergency-test", "3"}));
    EXPECT_EQ(notEmergency.status, 1);
    EXPECT_EQ(notEmergency.lastErrLine(), "lumar: node 3 is no emergency gear of the project");
}

// The window's three test buttons: the function test, --duration the
// duration test, --stop stops the test; each said as the site's record says
// it, and the gear's emergency mode read after it.
TEST_F(LumarOnTheNodes, EmergencyTestStartsEitherTestOrStopsIt)
{
    struct Case {
        std::vector<std::string> flags;
        int inProgress;  // the emergency mode's test bits after the command
        const char* said;
    };
    // Bit 0x10 of the emergency mode is a function test in progress, 0x20 a duration test. The
    // cases share one line and one project, so their order counts: the stop comes last, after both
    // tests have been started.
    const Case cases[] = {
        {{}, 0x10, "Emergency node 5 - function test started"},
        {{"--duration"}, 0x20, "Emergency node 5 - duration test started"},
        {{"--stop"}, 0x00, "Emergency node 5 - test stopped"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command{"emergency-test", "5", "--json"};
        command.insert(command.end(), c.flags.begin(), c.flags.end());
        const Ran run = Lumar(folder, On(command));
        ASSERT_EQ(run.status, 0) << run.err;
        const json tested = run.document()["emergency"];
        ASSERT_EQ(tested.size(), 1u) << tested.dump();
        // The mask 0x30 keeps both test bits, so each case also shows that the other test is not
        // in progress: after --duration the result has to be exactly 0x20.
        EXPECT_EQ(tested[0]["readings"]["emergency_mode"].get<int>() & 0x30, c.inProgress) << c.said;
        // The JSON holds the message without its "Emergency node 5 - " start: from "Emergency node
        // 5 - test stopped" the expected command is "test stopped".
        EXPECT_EQ(tested[0]["command"], std::string(c.said).substr(std::string("Emergency node 5 - ").size()));
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

TEST_F(LumarOnTheNodes, ReportReadsTheGearsAndKeepsTheEmergencyRecord)
{
    const Ran run = Lumar(folder, On({"report", folder.file("r.html"), "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.document()["report"]["nodes_read"], 2);
    const std::string html = rig::ReadAll(folder.file("r.html"));
    EXPECT_NE(html.find("1.1.5"), std::string::npos);
    // The row is matched from the address on, so the date in its first column does not matter. The
    // 79 % is again the charge of 200 out of 254.
    EXPECT_NE(rig::ReadAll(folder.file("p.db.emergency.csv")).find(",A5,254,No,79 %,"), std::string::npos)
        << "the emergency gear's readings join the test record";
}

// A node that answered none of the queries meant to show what the command
// did, or whose frames the gateway did not complete, is a fault of that
// node: named in "faults" with the reason, "ok" false, status 1.
TEST_F(LumarOnTheNodes, ANodeThatTheCommandDidNotReachIsAFaultOfTheRun)
{
    struct Case {
        const char* what;
        std::function<void(json&)> line;  // the line file changed before the run
        std::vector<std::string> command;
        std::vector<std::string> faults;
    };
    // Has to return a reference: the cases change the gear inside the file that is written back,
    // and a copy would lose the change. An address that is not on the line throws, so a mistyped
    // case cannot pass as an unchanged line.
    const auto gear = [](json& file, int address) -> json& {
        for (json& g : file["gears"])
            if (g["short_address"] == address)
                return g;
        throw std::runtime_error("no gear at " + std::to_string(address));
    };
    // The sixteen DALI queries for a scene's level, 0xB0 plus the scene number. A gear that
    // ignores them all answers nothing about its scenes, while its groups, asked with 0xC0 and
    // 0xC1, still come back.
    const std::vector<std::string> scenes{"0xB0", "0xB1", "0xB2", "0xB3", "0xB4", "0xB5", "0xB6", "0xB7",
                                          "0xB8", "0xB9", "0xBA", "0xBB", "0xBC", "0xBD", "0xBE", "0xBF"};
    // The faults are listed in the order they are to be reported. Without bus power the test
    // command gives two for the same node, first the frames that were not completed and then the
    // missing answers; the send gives one for each node.
    const Case cases[] = {
        {"the project's emergency gear answers as none",
         [&](json& f) {
             gear(f, 5)["device_type"] = 6;
             gear(f, 5).erase("emergency");
         },
         {"emergency-test", "all", "--stop"},
         {"node 5 answered none of the emergency queries after the test command"}},
        {"a line without bus power, the test command",
         [](json& f) { f["faults"]["no_bus_power"] = true; },
         {"emergency-test", "5"},
         {"node 5: the gateway did not complete 13 of the 13 command frames sent to it",
          "node 5 answered none of the emergency queries after the test command"}},
        {"a gear that keeps its groups to itself",
         [&](json& f) {
             gear(f, 3)["ignored_queries"] = {"0xC0", "0xC1"};
         },
         {"recall"},
         {"node 3 answered none of the group queries"}},
        {"a gear that keeps its scenes to itself",
         [&](json& f) { gear(f, 5)["ignored_queries"] = scenes; },
         {"recall"},
         {"node 5 answered none of the scene queries"}},
        {"a line without bus power, the send",
         [](json& f) { f["faults"]["no_bus_power"] = true; },
         {"send"},
         {"node 3: the gateway did not complete 48 of the 48 command frames sent to it",
          "node 5: the gateway did not complete 48 of the 48 command frames sent to it"}},
        {"a gear gone from the line, the report",
         [](json& f) { f["gears"].erase(1); },
         {"report", "r.html"},
         {"node 5 answered none of the report's queries"}},
    };
    // Each case starts from this text, because a run saves the line and one case's damage would
    // otherwise stay for the next. The project is not put back and carries over from case to case.
    const std::string original = rig::ReadAll(line);
    for (const Case& c : cases) {
        json file = json::parse(original);
        c.line(file);
        Write(line, file.dump());
        std::vector<std::string> command = c.command;
        command.push_back("--json");
        const Ran run = Lumar(folder, On(command));
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.err;
        // document() would throw on empty output and end the whole test; the failure is noted here
        // and the remaining cases still run.
        if (run.out.empty()) {
            ADD_FAILURE() << c.what << ": no document\n" << run.err;
            continue;
        }
        const json doc = run.document();
        EXPECT_EQ(doc["ok"], false) << c.what;
        EXPECT_EQ(doc["faults"], json(c.faults)) << c.what;
        // The last fault in the list is also the last line on standard error, so a caller that
        // reads only that line still learns a reason.
        EXPECT_EQ(run.lastErrLine(), "lumar: " + c.faults.back()) << c.what;
        if (c.command.front() == "emergency-test") {
            ASSERT_EQ(doc["emergency"].size(), 1u) << c.what;
            EXPECT_EQ(doc["emergency"][0]["command"],
                      c.command.back() == "--stop" ? "test stopped" : "function test started");
            // The readings keep their names and hold null, which tells a query without an answer
            // from a reading of 0.
            for (const auto& [name, value] : doc["emergency"][0]["readings"].items())
                EXPECT_TRUE(value.is_null()) << c.what << ": " << name;
        }
    }
    // The case gave the bare name r.html; it lands here because the run's working directory is the
    // test's folder.
    EXPECT_FALSE(rig::ReadAll(folder.file("r.html")).empty()) << "the report of a silent gear is still written";
}

// What the gears hold beside what the project says: right after Detect the
// project has its nodes in no group and at level 0 in every scene, which is
// not what the gears hold.
TEST_F(LumarOnTheNodes, TheReportSaysWhatTheGearsHoldWhereTheProjectDiffers)
{
    const Ran run = Lumar(folder, On({"report", folder.file("r.html"), "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = rig::ReadAll(folder.file("r.html"));
    for (const char* shown :
         {"<th width=\"45%\">Node 3</th><td>no groups in the project, groups 1, 4 in the gear; scenes 0-15 differ "
          "between the project and the gear: send the groups and scenes</td>",
          "<th width=\"45%\">Node 5</th><td>scenes 0-15 differ between the project and the gear: send the "
          "scenes</td>",
          "<th width=\"45%\">Groups in the gear</th><td>1, 4</td>", "<tr><td>In the gear</td><td><b>\u2014</b></td>"})
        EXPECT_NE(html.find(shown), std::string::npos) << shown;

    // Send writes the project's groups and scenes into the gears, so the next report has no
    // difference to show.
    ASSERT_EQ(Lumar(folder, On({"send"})).status, 0);
    const Ran again = Lumar(folder, On({"report", folder.file("r.html")}));
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string sent = rig::ReadAll(folder.file("r.html"));
    // The search minds upper and lower case. It catches the difference text and the "Groups in the
    // gear" row, but not a label that begins with "In the gear".
    EXPECT_EQ(sent.find("in the gear"), std::string::npos) << "the gears hold the project now";
    EXPECT_EQ(sent.find("<th width=\"45%\">Node 3</th>"), std::string::npos);
}

// The date the record writes, `days` ago, local time.
std::string DaysAgo(int days)
{
    // Counts back in blocks of 24 hours. The format gives 16 characters, so the text and its
    // terminator fit the 32 bytes.
    const std::time_t then = std::time(nullptr) - days * 24 * 3600;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&then));
    return text;
}

// The last visit put `days` back: the record's rows dated then, and the line
// saved then, so that the gears have lived through the days between.
void LastVisitWas(const std::string& lineFile, const std::string& record, int days)
{
    // To be called only while no run is using the line, since both files are read, changed and
    // written back. The assertion below ends this helper and not the test that called it.
    json file = json::parse(rig::ReadAll(lineFile));
    ASSERT_TRUE(file.contains("saved_at")) << "the line keeps the wall time it was saved at";
    // saved_at counts seconds, so two days take 2 * 24 * 3600 = 172800 from it.
    file["saved_at"] = file["saved_at"].get<std::uint64_t>() - static_cast<std::uint64_t>(days) * 24 * 3600;
    Write(lineFile, file.dump());
    std::istringstream rows(rig::ReadAll(record));
    std::string row, text;
    // The header is copied as it is. In each later row the text before the first comma is
    // replaced: a row "<date>,A5,254" keeps ",A5,254" behind the new date. A row without a comma
    // would make substr throw.
    for (bool header = true; std::getline(rows, row); header = false)
        text += header ? row + "\n" : DaysAgo(days) + row.substr(row.find(',')) + "\n";
    Write(record, text);
}

// The schedule of the gears' own tests: stored, read back, kept by the
// line, run by the gear when due, and found by the next report.
TEST_F(LumarOnTheNodes, EmergencyScheduleIsStoredReadBackAndTheGearsOwnTestJoinsTheRecord)
{
    const Ran set = Lumar(folder, On({"emergency-schedule", "5", "--function-every", "1", "--duration-every", "4",
                                      "--delay", "30", "--json"}));
    ASSERT_EQ(set.status, 0) << set.err;
    const json stored = set.document()["emergency_schedule"];
    ASSERT_EQ(stored.size(), 1u) << stored.dump();
    EXPECT_EQ(stored[0]["stored"], json::parse(R"({"function_test_interval_days": 1,
        "duration_test_interval_weeks": 4, "test_delay_minutes": 30})"));
    // The first test comes one interval plus the delay from now: 1 day is 1440 minutes, and 30
    // more make 1470; 4 weeks are 40320 minutes, and 30 more make 40350.
    EXPECT_EQ(stored[0]["timing"], json::parse(R"({"function_test_interval_days": 1,
        "duration_test_interval_weeks": 4, "next_function_test_minutes": 1470,
        "next_duration_test_minutes": 40350})"));
    EXPECT_NE(set.err.find("Emergency node 5 - function test every 1 day, next in 1 d 30 min; "
                           "duration test every 4 weeks, next in 28 d 30 min"),
              std::string::npos)
        << set.err;

    const Ran read = Lumar(folder, On({"emergency-schedule", "all", "--json"}));
    ASSERT_EQ(read.status, 0) << read.err;
    const json timing = read.document()["emergency_schedule"][0]["timing"];
    EXPECT_EQ(timing["function_test_interval_days"], 1);
    EXPECT_EQ(timing["duration_test_interval_weeks"], 4);
    // The gear's countdown goes on between the two runs, so the value may have dropped a little.
    // The test allows 15 minutes: 1470 down to 1455.
    EXPECT_LE(timing["next_function_test_minutes"].get<int>(), 1470);
    EXPECT_GE(timing["next_function_test_minutes"].get<int>(), 1455);
    EXPECT_FALSE(read.document()["emergency_schedule"][0].contains("stored")) << "nothing given: only read";
    // The schedule is in the gear's own saved state, so the value does not come from something the
    // project remembers.
    EXPECT_EQ(Gear(line, 5)["emergency"]["function_test_interval"], 1);

    const std::string record = folder.file("p.db.emergency.csv");
    // This first report writes the row of the record that is then dated back; without an earlier
    // visit there would be nothing for "since last visit" to count from.
    ASSERT_EQ(Lumar(folder, On({"report", folder.file("r1.html")})).status, 0);
    EXPECT_NE(rig::ReadAll(folder.file("r1.html")).find("(in 1 d"), std::string::npos)
        << "the report shows the time to the next function test";
    // Two days are more than the 1 day and 30 minutes to the function test and far less than the
    // 28 days to the duration test, so only the function test has come due by the next report.
    LastVisitWas(line, record, 2);

    const Ran report = Lumar(folder, On({"report", folder.file("r2.html")}));
    ASSERT_EQ(report.status, 0) << report.err;
    const std::string csv = rig::ReadAll(record);
    EXPECT_NE(csv.find(",Own tests since last visit"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",function test: passed"), std::string::npos) << csv;
    EXPECT_NE(rig::ReadAll(folder.file("r2.html")).find("function test: passed"), std::string::npos);
    EXPECT_EQ(Gear(line, 5)["emergency"]["function_test_done"], true) << "the gear ran it on its own";
}

// A gear that runs no tests of its own ignores the schedule: the command
// says so and fails, rather than report a schedule that is not there.
TEST_F(LumarOnALine, AScheduleTheGearDidNotKeepFailsTheCommand)
{
    // The features value describes a gear without tests of its own. The test asks for 30 days and
    // expects the gear still to answer 7, the interval it had.
    Write(line, QuickLine(R"({"device_type": 1, "short_address": 5, "emergency": {"features": 17}})"));
    ASSERT_EQ(Lumar(folder, On({"detect", "--yes-add"})).status, 0);
    const Ran set = Lumar(folder, On({"emergency-schedule", "5", "--function-every", "30", "--json"}));
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.document()["ok"], false);
    EXPECT_EQ(set.document()["faults"], json::parse(R"(["node 5 did not keep the test schedule it was sent"])"));
    EXPECT_EQ(set.document()["emergency_schedule"][0]["timing"]["function_test_interval_days"], 7);
    EXPECT_NE(set.err.find("Emergency node 5 - runs no tests of its own"), std::string::npos) << set.err;
    // The same gear, but no schedule is sent, so there is nothing it could have failed to keep and
    // the status is 0.
    const Ran read = Lumar(folder, On({"emergency-schedule", "5"}));
    EXPECT_EQ(read.status, 0) << "a read is no failure: " << read.err;
}

// The PDF is the configurator's print of the same page, as ets3-host's
// --report makes it; nothing of the page is left beside it.
TEST_F(LumarOnTheNodes, ReportToAPdfHasTheConfiguratorPrintIt)
{
    const Ran run = Lumar(folder, On({"report", folder.file("r.pdf"), "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.document()["report"]["file"], folder.file("r.pdf"));
    // A PDF file begins with these five characters, so a page saved as HTML under the .pdf name
    // would not pass.
    EXPECT_EQ(rig::ReadAll(folder.file("r.pdf")).substr(0, 5), "%PDF-");
    // The folder is fresh and no report to HTML was made in it before, so a page found here could
    // only come from printing the PDF.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".html") || name.starts_with(".report-")) << "left behind: " << name;
    }
}

// A run started and seen working on the line, for the tests that do
// something while it runs.
std::unique_ptr<rig::Process> StartLumar(const rig::RunFolder& folder, std::vector<std::string> args,
                                         const std::string& name)
{
    // Returns as soon as the process is started. The caller then waits with Says for a line that
    // shows how far the run has come, using the same name, which also keeps apart the output of
    // several runs in one folder.
    args.insert(args.begin(), LUMAR_PATH);
    return std::make_unique<rig::Process>(
        rig::Launch{args, {}, folder.path(), folder.file(name + ".out"), folder.file(name + ".err")});
}

// Reads the named run's standard error again and again until the text appears anywhere in it, and
// gives false after 20 seconds.
bool Says(const rig::RunFolder& folder, const std::string& name, const std::string& text)
{
    return rig::WaitFor([&] { return rig::ReadAll(folder.file(name + ".err")).find(text) != std::string::npos; }, 20s);
}

// ---- maintenance: a failed gear replaced, gears added ---------------------------------

json GearWithSerial(const std::string& lineFile, int serial)
{
    // Finds a gear by its serial number, which stays with the gear while its address changes. The
    // is_object check comes first because a gear without the memory bank holds false there; null
    // comes back when no gear matches.
    const json file = json::parse(rig::ReadAll(lineFile));
    for (const json& g : file["gears"])
        if (g["memory_bank_0"].is_object() && g["memory_bank_0"]["identification_number"] == serial)
            return g;
    return {};
}

// A gear as the line file writes it, known by its serial number.
std::string GearJson(std::optional<int> address, int serial, const std::string& more = "")
{
    // Without an address the key is left out, which is how a gear fresh from the box is written.
    // The text in more is pasted in before the closing brace and has to begin with a comma.
    return std::string("{\"device_type\": 6") +
           (address ? ", \"short_address\": " + std::to_string(*address) : std::string()) +
           ", \"memory_bank_0\": {\"identification_number\": " + std::to_string(serial) + "}" + more + "}";
}

class LumarMaintenance : public LumarOnALine {
protected:
    // Nodes 0, 1, 2 in the project, node 1 in groups 2 and 5 and at 100 in
    // scene 3, all read back into the project.
    void SetUp() override
    {
        // The serial number is the address plus 10, which later tests count on. The sixteen scene
        // levels are listed by scene number: 255 means that the gear is not in the scene, and the
        // 100 at index 3 is scene 3.
        Write(line, QuickLine(GearJson(0, 10) + "," + GearJson(1, 11, R"(, "groups": [2, 5], "scenes": [255, 255,
                              255, 100, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255])") +
                              "," + GearJson(2, 12)));
        ASSERT_EQ(Lumar(folder, On({"detect", "--yes-add"})).status, 0);
        // Detect stores the nodes but not their groups and scenes. Without this recall the project
        // would have nothing of node 1's to give to a new gear.
        ASSERT_EQ(Lumar(folder, On({"recall"})).status, 0);
    }
    // Node `failed`'s gear taken out, `fitted` new gears without an address put in.
    void FitNewGears(int failed, std::vector<int> fitted)
    {
        // Works on the saved line, so it belongs between runs. A failed address of -1 matches no
        // gear and takes none out; a gear whose address is null is kept as well. The new gears go
        // to the end of the list.
        json file = json::parse(rig::ReadAll(line));
        json kept = json::array();
        for (const json& g : file["gears"])
            if (g["short_address"] != failed)
                kept.push_back(g);
        for (int serial : fitted)
            kept.push_back(json::parse(GearJson(std::nullopt, serial)));
        file["gears"] = kept;
        Write(line, file.dump());
    }
};

TEST_F(LumarMaintenance, ReplaceGivesTheNewGearTheNodesAddressGroupsAndScenes)
{
    // The gear with serial 11 leaves the line and 99 comes without an address, groups or scenes,
    // so what 99 holds afterwards came from the project.
    FitNewGears(1, {99});
    const std::string before = ProjectDump(folder);
    const Ran run = Lumar(folder, On({"replace", "1", "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = run.document();
    EXPECT_EQ(doc["replace"]["replaced"], true);
    EXPECT_EQ(doc["replace"]["identity"]["serial_number"], 99);
    json steps = json::array();
    for (const json& s : doc["replace"]["steps"])
        steps.push_back(s["step"]);
    // Comparing whole arrays checks the order of the steps too: the node has to be silent before
    // the search starts, and the gear gets its address before its groups and scenes.
    EXPECT_EQ(steps, json::parse(R"(["answers", "search", "address", "groups_scenes", "parameters", "read_back",
                                     "identity", "replaced"])"));
    const json fitted = GearWithSerial(line, 99);
    EXPECT_EQ(fitted["short_address"], 1) << "the line file shows the new gear at the failed node's address";
    EXPECT_EQ(fitted["groups"], json::parse("[2, 5]"));
    EXPECT_EQ(fitted["scenes"][3], 100);
    EXPECT_EQ(fitted["scenes"][0], 255);
    EXPECT_NE(run.err.find("Node 1 - Read back: groups and scenes as the project holds them"), std::string::npos);
    // Only the identity changed in the project: the record's blocks are as they were.
    const std::string after = ProjectDump(folder);
    // Compares 200 characters from the start of each block. If a block's name is missing, find
    // gives npos and substr throws, so an absent block cannot pass as an equal one.
    for (const char* block : {"param 482\t", "param 483\t", "param 1210\t"})
        EXPECT_EQ(after.substr(after.find(block), 200), before.substr(before.find(block), 200)) << block;
    EXPECT_EQ(doc["stored"], true) << "the identity is kept";
}

TEST_F(LumarMaintenance, ReplaceRefusesAndAddressesNothing)
{
    struct Case {
        const char* name;
        int failed;  // the gear taken out (-1: none)
        std::vector<int> fitted;
        const char* node;
        std::string why;
    } const cases[] = {
        {"the node answers", -1, {99}, "0", "Node 0 answers: it has not failed"},
        {"no new gear", 1, {}, "1", "No gear without a short address answers: fit and power the new gear"},
        {"two new gears",
         1,
         {98, 99},
         "1",
         "2 gears without a short address answer: nothing was addressed (fit one new gear at a time, or add them "
         "with System Extension)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the line and the project's nodes back for each case. The project file stays, so the
        // detect finds the same three nodes in it again.
        SetUp();
        FitNewGears(c.failed, c.fitted);
        const Ran run = Lumar(folder, On({"replace", c.node, "--json"}));
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.lastErrLine(), "lumar: " + c.why);
        EXPECT_EQ(run.document()["stored"], false);
        // The refusal has to come before any gear is changed: the new gears are still without a
        // short address in the saved line.
        for (int serial : c.fitted)
            EXPECT_TRUE(GearWithSerial(line, serial)["short_address"].is_null()) << serial;
    }
}

// The project knows its three gears by their serial numbers (the report
// read them); a New Initialization with one new gear, by lumar's search or
// by the gateway's own, puts every known gear back and the new one at the
// free address.
TEST_F(LumarMaintenance, NewInitKeepsTheKnownGearsAtTheirAddresses)
{
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "the gateway's search" : "lumar's search");
        // The second pass would otherwise start with the four nodes the first one left, and the
        // new gear would no longer be an add.
        std::filesystem::remove(folder.file("p.db"));  // a project of its own
        SetUp();
        ASSERT_EQ(Lumar(folder, On({"report", folder.file("r.html")})).status, 0);
        FitNewGears(-1, {99});
        // Either search finds them in the order 12, new, 11, 10: lumar's
        // draws these random addresses, the gateway's keeps the ones the
        // gears hold.
        json file = json::parse(rig::ReadAll(line));
        // The search takes the lowest random address first, so 12 would get address 0, 99 would
        // get 1, 11 would get 2 and 10 would get 3. The known gears belong at 2, 1 and 0, so not
        // one of the three is found at its own address, and known_elsewhere is 3.
        const std::map<int, int> draws = {{10, 0x500000}, {11, 0x400000}, {12, 0x100000}, {99, 0x200000}};
        for (json& g : file["gears"]) {
            const int random = draws.at(g["memory_bank_0"]["identification_number"].get<int>());
            // lumar's search makes the gears draw again, so its value goes into the list of coming
            // draws; the gateway's search uses the address the gear holds already.
            g[fast ? "random_address" : "next_random_addresses"] = fast ? json(random) : json::array({random});
        }
        file["fast_search"] = fast;
        Write(line, file.dump());

        std::vector<std::string> command{"new-init", "--keep-addresses", "--yes-add", "--json"};
        if (fast)
            command.push_back("--fast");
        const Ran run = Lumar(folder, On(command));
        ASSERT_EQ(run.status, 0) << run.err;
        // The serial number less 10 is the address SetUp gave the gear: 10 at 0, 11 at 1, 12 at 2.
        for (int serial : {10, 11, 12})
            EXPECT_EQ(GearWithSerial(line, serial)["short_address"], serial - 10) << serial;
        EXPECT_EQ(GearWithSerial(line, 99)["short_address"], 3);
        EXPECT_EQ(GearWithSerial(line, 11)["groups"], json::array())
            << "the search took the groups; the project still holds them for address 1";
        const json doc = run.document();
        EXPECT_EQ(doc["known_addresses"]["known_elsewhere"], 3);
        // The known gears are back where the project has them and give no difference; only the new
        // one at 3 is left to add.
        EXPECT_EQ(doc["differences"], json::parse(R"([{"position": 3, "kind": "add", "accepted": true, "from": null,
                                     "to": {"device_type": 6, "device_type_name": "LED"}}])"));
        EXPECT_NE(
            run.err.find("3 gears known by their serial numbers were found at other addresses: putting them back"),
            std::string::npos);
    }
}

// A tunable-white gear (types 6 and 8, 153..370 mirek, shown at 250), a
// plain one, and an edition-1 gear without memory bank 0.
class LumarOnAColourGear : public LumarOnALine {
protected:
    void SetUp() override
    {
        // No detect is run, so the project has no nodes: colour and identify go to the address
        // they are given. The gear at 4 starts with both levels at 0, so that light at the end of
        // a blink can be told from light that was there before.
        Write(line, QuickLine(R"({"device_types": [6, 8], "short_address": 7,
                                  "colour": {"tc_coolest_mirek": 153, "tc_warmest_mirek": 370,
                                             "shown": {"tc_mirek": 250}}},
                                 {"device_type": 6, "short_address": 3},
                                 {"device_type": 6, "short_address": 4, "memory_bank_0": false,
                                  "actual_level": 0, "power_on_level": 0})"));
    }
};

TEST_F(LumarOnAColourGear, ColourReadsTheGearSetsAKelvinValueAndReadsItBack)
{
    const Ran read = Lumar(folder, On({"colour", "7", "--json"}));
    ASSERT_EQ(read.status, 0) << read.err;
    // Mirek is a million divided by kelvin, so the smaller number is the cooler white: 1000000 /
    // 153 is 6536 K, 1000000 / 370 is 2703 K and 1000000 / 250 is 4000 K.
    EXPECT_EQ(read.document()["colour"], json::parse(R"({"address": 7,
        "features": {"xy": false, "tc": true, "primaries": 0, "rgbwaf_channels": 0},
        "limits": {"warmest_kelvin": 2703, "coolest_kelvin": 6536, "warmest_mirek": 370, "coolest_mirek": 153},
        "now": {"type": "tc", "kelvin": 4000, "mirek": 250},
        "text": {"type": "Tc", "limits": "2703 K .. 6536 K", "now": "4000 K"}})"));
    EXPECT_NE(read.err.find("Node 7 - Colour now: 4000 K"), std::string::npos) << read.err;

    const Ran set = Lumar(folder, On({"colour", "7", "--kelvin", "5000", "--json"}));
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.document()["colour"]["now"], json::parse(R"({"type": "tc", "kelvin": 5000, "mirek": 200})"));
    // 5000 K is 200 mirek exactly, so the value in the saved line and the kelvin read back agree
    // without rounding.
    EXPECT_EQ(Gear(line, 7)["colour"]["shown"], json::parse(R"({"tc_mirek": 200})")) << "the gear keeps it";
}

TEST_F(LumarOnAColourGear, WhatTheGearCannotTakeOrNoAnswerExitsOne)
{
    // 9000 K would be 111 mirek, below the gear's coolest 153. The gear at 3 is on the line but is
    // no colour gear, while nothing is at 9: colour says the same of both, as no answer is all it
    // can see.
    struct Case {
        std::vector<std::string> command;
        std::string lastLine;
    } cases[] = {
        {{"colour", "7", "--kelvin", "9000"},
         "lumar: 9000 K is not within the gear's colour temperature limits (2703 K .. 6536 K)"},
        {{"colour", "7", "--xy", "0.3127,0.3290"}, "lumar: the gear at 7 takes no x/y colour (Tc)"},
        {{"colour", "3"}, "lumar: node 3 did not answer as a colour gear (device type 8)"},
        {{"colour", "9"}, "lumar: node 9 did not answer as a colour gear (device type 8)"},
        {{"identify", "9"}, "lumar: node 9 did not answer"},
    };
    for (const Case& c : cases) {
        const Ran run = Lumar(folder, On(c.command));
        EXPECT_EQ(run.status, 1) << ::testing::PrintToString(c.command);
        EXPECT_EQ(run.lastErrLine(), c.lastLine);
    }
    // A failed colour command still prints its document, with null features and the text
    // "unknown", so a program reading the JSON needs no case of its own.
    const Ran unknown = Lumar(folder, On({"colour", "3", "--json"}));
    EXPECT_EQ(unknown.document()["colour"]["features"], nullptr);
    EXPECT_EQ(unknown.document()["colour"]["text"]["now"], "unknown");
    // Read after the refused kelvin and x/y commands: the gear still shows its first 250 mirek.
    EXPECT_EQ(Gear(line, 7)["colour"]["shown"], json::parse(R"({"tc_mirek": 250})")) << "nothing was set";
}

TEST_F(LumarOnAColourGear, IdentifyTellsADali2GearAndBlinksAnOlderOne)
{
    const Ran dali2 = Lumar(folder, On({"identify", "7", "--json"}));
    ASSERT_EQ(dali2.status, 0) << dali2.err;
    EXPECT_EQ(dali2.document()["identify"],
              json::parse(R"({"address": 7, "way": "identify device", "blink_steps": 0})"));
    EXPECT_TRUE(Gear(line, 7).contains("identify_until_ms")) << "the line records the gear showing itself";

    // The gear at 4 has no memory bank 0 and is treated as an older one, so identify falls back to
    // blinking. The line then holds no identify_until_ms for it, and the level has gone from 0 to
    // 254.
    const Ran older = Lumar(folder, On({"identify", "4", "--json"}), 90s);
    ASSERT_EQ(older.status, 0) << older.err;
    EXPECT_EQ(older.document()["identify"]["way"], "blink");
    EXPECT_FALSE(Gear(line, 4).contains("identify_until_ms"));
    EXPECT_EQ(Gear(line, 4)["actual_level"], 254) << "the blink ends lit";
}

TEST_F(LumarOnALine, ASignalStopsTheRunStoresNothingAndKeepsTheLine)
{
    Write(line, QuickLine(R"({"device_type": 6}, {"device_type": 1}, {"device_type": 6})", false, 20));
    // Added before the dump is taken, so that the dump already has the gateway and any later
    // difference would come from the stopped run.
    ASSERT_TRUE(AddDevice(folder, "1.1.5"));
    const std::string before = ProjectDump(folder);
    auto run = StartLumar(folder, On({"new-init", "--yes-add"}), "run");
    // The signal has to arrive while the search is on; sent earlier it would test the start of the
    // process instead.
    ASSERT_TRUE(Says(folder, "run", "Searching..."));
    run->Send(SIGTERM);
    EXPECT_EQ(run->Wait(30s), 1);
    const std::vector<std::string> lines = rig::Lines(rig::ReadAll(folder.file("run.err")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "lumar: SIGTERM received: new-init stopped, nothing stored");
    EXPECT_TRUE(ProjectDump(folder) == before) << "the project changed";
    // A file cut off in the middle would not parse, so reading it without an exception shows that
    // the stopped run left complete JSON.
    EXPECT_NO_THROW(ShortAddresses(line)) << "the line file was saved whole";
}

// The text between `before` and the next `after`; empty when either is missing.
std::string Between(const std::string& text, const std::string& before, const std::string& after)
{
    // A missing start is passed on as npos, so one test covers both missing texts. In "a [x] b"
    // with "[" and "]" the start is 2 and the end 4, and substr(3, 1) gives "x".
    const auto start = text.find(before);
    const auto end = start == std::string::npos ? start : text.find(after, start + before.size());
    return end == std::string::npos ? std::string() : text.substr(start + before.size(), end - start - before.size());
}

// The line file's folder full (from the start) or read-only (from the middle
// of the run): the new short addresses are kept in a line file of their own
// and the project's save for --restore, and the last line says both, the
// line first. Put back in that order, the project and the line agree.
TEST(LumarLineFolder, ALineFolderThatTakesNothingKeepsTheNewAddressesAndTheSave)
{
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "read-only");
        rig::RunFolder folder{"lumar-cli"};
        // Only the line's folder lies on the small file system; the project stays outside it, so
        // its save can be kept beside it. Declared after folder, site is also destroyed before it,
        // while the directory it uses is still there.
        test_support::SmallFileSystem site(folder.file("site"));
        if (!site.mounted())
            GTEST_SKIP() << site.why();
        const std::string line = site.file("a.line.json");
        const std::string project = folder.file("p.db");
        // With the folder full the save fails whenever it comes, so the run may be quick. The
        // read-only case needs slow writes, so that there is a middle of the run to step into.
        Write(line, QuickLine(R"({"device_type": 6}, {"device_type": 1}, {"device_type": 6})", false, full ? 0 : 20));
        ASSERT_TRUE(AddDevice(folder, "1.1.5"));
        // Comes after the line file is written, which needs room on the same file system.
        if (full)
            site.fill();
        std::vector<std::string> args{LUMAR_PATH, "--project", project, "--line", line, "new-init", "--yes-add"};
        // XDG_STATE_HOME points into the test's folder, so the kept line file goes there and not
        // into the home directory of whoever runs the tests.
        rig::Process run(rig::Launch{args,
                                     {"XDG_STATE_HOME=" + folder.file("state")},
                                     folder.path(),
                                     folder.file("run.out"),
                                     folder.file("run.err")});
        if (!full) {
            ASSERT_TRUE(Says(folder, "run", "Searching..."));
            ASSERT_TRUE(site.makeReadOnly());
        }
        EXPECT_EQ(run.Wait(60s), 1);
        const std::vector<std::string> lines = rig::Lines(rig::ReadAll(folder.file("run.err")));
        ASSERT_FALSE(lines.empty());
        const std::string said = lines.back();
        // The paths are cut out of the message itself, so the files used below are the ones a
        // person following it would use. An empty result means that the wording or the order of
        // the message has changed.
        const std::string keptLine = Between(said, "the gears' state is kept in ", ": put it in place of " + line);
        const std::string keptSave =
            Between(said, "the project was not saved either: the save is kept in ", ": store it with");
        ASSERT_FALSE(keptLine.empty()) << said;
        ASSERT_FALSE(keptSave.empty()) << said;
        // rfind with position 0 can match only at the start of the text, so this checks that the
        // message begins with the line's failure.
        EXPECT_EQ(said.rfind("lumar: cannot save the line: ", 0), 0u) << said;
        EXPECT_TRUE(
            said.ends_with(": store it with ets3-host --project " + project + " --device 1.1.5 --restore " + keptSave))
            << said;
        EXPECT_EQ(std::filesystem::path(keptLine).parent_path().string(), folder.file("state") + "/lumar");
        EXPECT_EQ(std::filesystem::path(keptSave).parent_path().string(), folder.path()) << "beside the project";
        json addresses = ShortAddresses(keptLine);
        std::sort(addresses.begin(), addresses.end());
        EXPECT_EQ(addresses, json::parse("[0, 1, 2]")) << "the gears' new addresses";

        // The line's folder has to take files again before the kept line is copied over the old
        // one, which still stands there without the new addresses.
        site.mend();
        std::filesystem::copy_file(keptLine, line, std::filesystem::copy_options::overwrite_existing);
        rig::Process restore({{ETS3_HOST_PATH, "--project", project, "--restore", keptSave},
                              {},
                              folder.path(),
                              folder.file("restore.out"),
                              folder.file("restore.err")});
        EXPECT_EQ(restore.Wait(20s), 0) << rig::ReadAll(folder.file("restore.err"));
        EXPECT_NE(ProjectList(folder).find("\t3\t0\t"), std::string::npos) << ProjectList(folder);
    }
}

TEST_F(LumarOnALine, ItsLockIsTheHostsOwn)
{
    Write(line, QuickLine(R"({"device_type": 6, "short_address": 3})", false, 40));
    auto run = StartLumar(folder, On({"detect"}), "run");
    ASSERT_TRUE(Says(folder, "run", "Detecting"));
    // Another program tries to take away the device that lumar has open. That it is turned down
    // shows that both programs heed the same lock.
    rig::Process host({{ETS3_HOST_PATH, "--project", folder.file("p.db"), "--remove-device", "1.1.5"},
                       {},
                       folder.path(),
                       folder.file("host.out"),
                       folder.file("host.err")});
    EXPECT_NE(host.Wait(20s), 0) << "a device another run has open is not removed";
    run->Kill();
}

TEST_F(LumarOnALine, RunsOnTwoDevicesOfOneProjectGoOnAtOnce)
{
    ASSERT_TRUE(AddDevice(folder, "1.1.5"));
    ASSERT_TRUE(AddDevice(folder, "1.1.6"));
    const std::string second = folder.file("b.line.json");
    // The first run is slow and the second has no delays, so the second can start and end while
    // the first is still at work.
    Write(line, QuickLine(R"({"device_type": 6, "short_address": 3})", false, 40));
    Write(second, QuickLine(R"({"device_type": 1, "short_address": 4})"));
    auto first = StartLumar(
        folder, {"--project", folder.file("p.db"), "--device", "1.1.5", "--line", line, "detect", "--yes-add"},
        "first");
    ASSERT_TRUE(Says(folder, "first", "Detecting"));
    const Ran other = Lumar(folder, {"--project", folder.file("p.db"), "--device", "1.1.6", "--line", second, "detect",
                                     "--yes-add", "--json"});
    ASSERT_EQ(other.status, 0) << other.err;
    // Without this check the runs might have followed one another, and the test would say nothing
    // about two at once.
    EXPECT_TRUE(first->Running()) << "the second device's run ended while the first still ran";
    EXPECT_EQ(other.document()["stored"], true);
    // The first run stores after the second has stored into the same file, and the list below has
    // to show a node for both devices: the later save must not undo the earlier one.
    EXPECT_EQ(first->Wait(120s), 0) << rig::ReadAll(folder.file("first.err"));
    const std::string list = ProjectList(folder);
    EXPECT_NE(list.find("1.1.5\tKNX-DALI gateway\t1\t"), std::string::npos) << list;
    EXPECT_NE(list.find("1.1.6\tKNX-DALI gateway\t1\t"), std::string::npos) << list;
}

TEST(LumarCommandLine, BadCommandLinesExitTwoWithOneLine)
{
    rig::RunFolder folder("lumar-cli");
    // Each case breaks one rule. Among them: a short address ends at 63, so 64 is refused; a delay
    // of 7 is refused where 15 and 30 are taken; 256 does not fit a byte; an option may not be
    // given twice; and --stop, --duration, --fast or --kelvin may not go with a command they do
    // not belong to.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--project", "p.db", "--line", "l.json"},
        {"--project", "p.db", "--line", "l.json", "frob"},
        {"--project", "p.db", "detect"},
        {"--project", "p.db", "--line", "l.json", "--bus", "local:/x", "detect"},
        {"--project", "p.db", "--bus", "local:/x", "detect"},
        {"--project", "p.db", "--line", "l.json", "--device", "1.1", "detect"},
        {"--project", "p.db", "--line", "l.json", "detect", "--fast"},
        {"--project", "p.db", "--line", "l.json", "detect", "extend"},
        {"--project", "--line", "l.json", "detect"},
        {"--project", "p.db", "--line", "l.json", "blink"},
        {"--project", "p.db", "--line", "l.json", "blink", "64"},
        {"--project", "p.db", "--line", "l.json", "emergency-test", "some"},
        {"--project", "p.db", "--line", "l.json", "emergency-test", "5", "--duration", "--stop"},
        {"--project", "p.db", "--line", "l.json", "detect", "--stop"},
        {"--project", "p.db", "--line", "l.json", "blink", "3", "--duration"},
        {"--project", "p.db", "--line", "l.json", "report", "out.txt"},
        {"--project", "p.db", "--line", "l.json", "report", "out"},
        {"--project", "p.db", "--line", "l.json", "emergency-schedule"},
        {"--project", "p.db", "--line", "l.json", "emergency-schedule", "5", "--delay", "7"},
        {"--project", "p.db", "--line", "l.json", "emergency-schedule", "5", "--delay"},
        {"--project", "p.db", "--line", "l.json", "emergency-schedule", "5", "--function-every", "256"},
        {"--project", "p.db", "--line", "l.json", "emergency-schedule", "5", "--function-every", "-1"},
        {"--project", "p.db", "--line", "l.json", "emergency-schedule", "5", "--duration-every", "98"},
        {"--project", "p.db", "--line", "l.json", "emergency-schedule", "5", "--duration-every", "x"},
        {"--project", "p.db", "--line", "l.json", "emergency-test", "5", "--function-every", "1"},
        {"--project", "p.db", "--line", "l.json", "emergency-schedule", "5", "--delay", "15", "--delay", "15"},
        {"--project", "p.db", "--line", "l.json", "replace"},
        {"--project", "p.db", "--line", "l.json", "replace", "64"},
        {"--project", "p.db", "--line", "l.json", "extend", "--keep-addresses"},
        {"--project", "p.db", "--line", "l.json", "colour"},
        {"--project", "p.db", "--line", "l.json", "identify", "64"},
        {"--project", "p.db", "--line", "l.json", "colour", "7", "--kelvin", "warm"},
        {"--project", "p.db", "--line", "l.json", "colour", "7", "--kelvin", "4000", "--xy", "0.3,0.3"},
        {"--project", "p.db", "--line", "l.json", "colour", "7", "--xy", "1.2,0.3"},
        {"--project", "p.db", "--line", "l.json", "colour", "7", "--xy", "0.3"},
        {"--project", "p.db", "--line", "l.json", "colour", "7", "--rgbwaf", "1,2"},
        {"--project", "p.db", "--line", "l.json", "colour", "7", "--rgbwaf", "1,2,255"},
        {"--project", "p.db", "--line", "l.json", "blink", "7", "--kelvin", "4000"},
    };
    for (const auto& args : cases) {
        const Ran run = Lumar(folder, args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(rig::Lines(run.err).size(), 1u) << run.err;
        // The command line is checked before the project is opened, so a mistake leaves no new
        // file. The cases share one folder, so a file made by one of them would fail the later
        // ones too.
        EXPECT_FALSE(std::filesystem::exists(folder.file("p.db")));
    }
}

TEST(LumarCommandLine, HelpAndVersionAnswerAtOnce)
{
    rig::RunFolder folder("lumar-cli");
    const Ran help = Lumar(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--yes-delete"), std::string::npos);
    const Ran detectHelp = Lumar(folder, {"detect", "--help"});
    EXPECT_EQ(detectHelp.status, 0);
    EXPECT_NE(detectHelp.out.find("detect: "), std::string::npos);
    // --project stands here without its value, which is an error in other command lines; --version
    // is answered before that is looked at.
    const Ran version = Lumar(folder, {"--version", "--project"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_search(version.out, std::regex("^lumar [0-9]+\\.[0-9]+\\.[0-9]+\n$"))) << version.out;
}

// Through knxd: lumar-gateway behind its tunnelling server, knxd joined to
// it, both processes of the test on loopback.
std::string Knxd() { return access("/usr/bin/knxd", X_OK) == 0 ? "/usr/bin/knxd" : std::string(); }

// Starts the whole chain for each test: the gateway process with its line, knxd as its tunnel
// client, and lumar on knxd's local socket. The gateway keeps its gears in memory between lumar
// runs, so one run can find what another has started.
class LumarThroughKnxd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body too, and the two processes are never started.
        if (Knxd().empty())
            GTEST_SKIP() << "knxd is not installed (scripts/install-deps.sh installs it)";
        Write(folder.file("gw.line.json"), LineText());
        // Port 0 lets the system choose a free one, so tests running side by side do not meet on
        // the same port. The number is read from the gateway's log below.
        gateway.emplace(
            rig::Launch{{LUMAR_GATEWAY_PATH, "--line", folder.file("gw.line.json"), "--listen", "127.0.0.1:0"},
                        {},
                        folder.path(),
                        folder.file("gw.out"),
                        folder.file("gw.err")});
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        // The match points into the string it was made from. log is therefore declared out here
        // and must not change until found[1] has been used for knxd's command line.
        std::smatch found;
        std::string log;
        ASSERT_TRUE(rig::WaitFor(
            [&] { return std::regex_search(log = rig::ReadAll(folder.file("gw.err")), found, listening); }, 10s))
            << log;
        knxd.emplace(rig::Launch{
            {Knxd(), "-e", "0.0.1", "-E", "0.0.2:8", "-u", socket(), "-b", "ipt:127.0.0.1:" + found[1].str()},
            {},
            folder.path(),
            folder.file("knxd.out"),
            folder.file("knxd.err")});
        // Both have to be there before lumar may start: the tunnel, so that frames reach the
        // gateway, and the socket, so that lumar can connect to knxd.
        ASSERT_TRUE(rig::WaitFor(
            [&] {
                return rig::ReadAll(folder.file("gw.err")).find("tunnel opened") != std::string::npos &&
                       std::filesystem::exists(socket());
            },
            10s))
            << rig::ReadAll(folder.file("knxd.err"));
    }
    // Lets a derived fixture bring other gears. It is called from SetUp, after the object is
    // complete, so the call reaches the derived version. The line sets no times to 0, which is why
    // these tests allow longer limits.
    virtual std::string LineText() const
    {
        return R"({"seed": 3, "gears": [{"device_type": 6, "short_address": 3}, {"device_type": 1, "short_address": 4},
                                     {"device_types": [1, 6], "short_address": 5}]})";
    }
    std::string socket() const { return folder.file("knxd.sock"); }
    // Names the device as well, because a command line with --bus but without --device is refused.
    std::vector<std::string> On(std::vector<std::string> command)
    {
        std::vector<std::string> args{"--project",         folder.file("p.db"), "--bus",
                                      "local:" + socket(), "--device",          "1.1.5"};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }
    // Members are destroyed in the reverse order: knxd first, then the gateway it is joined to,
    // and last the folder that holds their files and the socket.
    rig::RunFolder folder{"lumar-knx"};
    std::optional<rig::Process> gateway;
    std::optional<rig::Process> knxd;
};

TEST_F(LumarThroughKnxd, DetectFindsTheGatewaysGears)
{
    const Ran run = Lumar(folder, On({"detect", "--yes-add", "--json"}), 110s);
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = run.document();
    // The gear at 5 answers MASK and lists its types 1 and 6: an emergency gear.
    EXPECT_EQ(doc["nodes"], json::parse(R"([
        {"address": 3, "device_type": 6, "device_type_name": "LED", "device_types": [6], "device_type_names": ["LED"]},
        {"address": 4, "device_type": 1, "device_type_name": "emergency", "device_types": [1],
         "device_type_names": ["emergency"]},
        {"address": 5, "device_type": 1, "device_type_name": "emergency", "device_types": [1, 6],
         "device_type_names": ["emergency", "LED"]}])"));
    EXPECT_EQ(doc["stored"], true);
    // The next run takes it as one: its function test starts.
    const Ran emergency = Lumar(folder, On({"emergency-test", "5", "--json"}), 60s);
    ASSERT_EQ(emergency.status, 0) << emergency.err;
    const json tested = emergency.document();
    // A reference into tested, which therefore has to stay a variable; a reference into document()
    // itself would point into a temporary.
    const json& gear = tested["emergency"][0];
    EXPECT_EQ(gear["address"], 5) << tested.dump();
    EXPECT_EQ(gear["readings"]["emergency_mode"].get<int>() & 0x30, 0x10) << "function test in progress";
}

// Two gateways on one KNX line share its time: a run through knxd says so
// before its first exchange when another run holds a device of its line
// (1.1.6), with the slowdown to expect, and not for a device of another
// line (1.2.6).
TEST_F(LumarThroughKnxd, ARunSaysWhichDevicesOfItsLineOtherRunsHoldAndHowMuchSlowerItIs)
{
    for (const char* device : {"1.1.5", "1.1.6", "1.2.6"})
        ASSERT_TRUE(AddDevice(folder, device));
    std::vector<std::unique_ptr<rig::Process>> holding;
    for (const char* device : {"1.1.6", "1.2.6"}) {
        const std::string name = std::string("holds-") + device;
        // Three gears without addresses and 200 ms for each write keep these runs searching for as
        // long as the test needs them to hold their devices.
        Write(folder.file(name + ".line.json"),
              QuickLine(R"({"device_type": 6}, {"device_type": 6}, {"device_type": 6})", false, 200));
        holding.push_back(StartLumar(folder,
                                     {"--project", folder.file("p.db"), "--device", device, "--line",
                                      folder.file(name + ".line.json"), "new-init"},
                                     name));
        // Waits until each run is at work, so that both devices are held before the run under test
        // looks for others.
        ASSERT_TRUE(Says(folder, name, "Searching...")) << rig::ReadAll(folder.file(name + ".err"));
    }
    auto run = StartLumar(folder, On({"detect"}), "run");
    ASSERT_TRUE(Says(folder, "run", "Detecting")) << rig::ReadAll(folder.file("run.err"));
    const std::string said = rig::ReadAll(folder.file("run.err"));
    EXPECT_NE(said.find("lumar: 1.1.5 shares the KNX line 1.1 with 1.1.6, which another run holds: the line's "
                        "time is shared, so while they run this run takes about 1.6 times as long"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("1.2.6"), std::string::npos) << said;
    // find gives the place in the text, so the smaller number is what was printed first.
    EXPECT_LT(said.find("shares the KNX line"), said.find("Detecting")) << "said before the first exchange";
    run->Kill();
    for (auto& other : holding)
        other->Kill();
}

// A test started by one run is stopped by the next: the gateway keeps its
// gears running between runs, as a real one does.
TEST_F(LumarThroughKnxd, EmergencyStopEndsTheDurationTestAnEarlierRunStarted)
{
    ASSERT_EQ(Lumar(folder, On({"detect", "--yes-add"}), 110s).status, 0);
    // Takes the first gear's two test bits: 0x20 for a duration test in progress, 0 for none.
    const auto mode = [](const Ran& run) {
        return run.document()["emergency"][0]["readings"]["emergency_mode"].get<int>() & 0x30;
    };
    const Ran started = Lumar(folder, On({"emergency-test", "4", "--duration", "--json"}), 60s);
    ASSERT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(mode(started), 0x20) << "duration test in progress";
    // The line has emergency gears at 4 and 5, and "all" addresses both. Node 4 is the first
    // entry, and it is the one whose test the earlier process started.
    const Ran stopped = Lumar(folder, On({"emergency-test", "all", "--stop", "--json"}), 60s);
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.document()["emergency"][0]["address"], 4);
    EXPECT_EQ(mode(stopped), 0) << "no test in progress";
}

// The gateway's line was last saved two days ago, its emergency gear due
// for its daily function test a day after that: the gear ran it while no
// tool was there. The real gateway process, on the real wall clock.
class LumarThroughKnxdDaysLater : public LumarThroughKnxd {
protected:
    std::string LineText() const override
    {
        // The count for next_function_test is in quarter hours: 96 * 15 minutes is one day. Saved
        // two days ago, the test came due one day ago.
        const std::uint64_t twoDaysAgo = static_cast<std::uint64_t>(std::time(nullptr)) - 2 * 24 * 3600;
        return R"({"seed": 3, "saved_at": )" + std::to_string(twoDaysAgo) +
               R"(, "gears": [{"device_type": 1, "short_address": 4, "emergency": )"
               R"({"function_test_interval": 1, "next_function_test": 96}}]})";
    }
};

TEST_F(LumarThroughKnxdDaysLater, TheGearRanItsOwnFunctionTestAndItsScheduleGoesOn)
{
    ASSERT_EQ(Lumar(folder, On({"detect", "--yes-add"}), 110s).status, 0);
    const Ran read = Lumar(folder, On({"emergency-schedule", "4", "--json"}), 60s);
    ASSERT_EQ(read.status, 0) << read.err;
    const json timing = read.document()["emergency_schedule"][0]["timing"];
    EXPECT_EQ(timing["function_test_interval_days"], 1);
    // It came due a day ago: on its daily beat the next one is within a day.
    EXPECT_LE(timing["next_function_test_minutes"].get<int>(), 24 * 60);
    const Ran report = Lumar(folder, On({"report", folder.file("r.html")}), 120s);
    ASSERT_EQ(report.status, 0) << report.err;
    const std::vector<std::string> rows = rig::Lines(rig::ReadAll(folder.file("p.db.emergency.csv")));
    // A header and one row for the only emergency gear. The assertion also guards rows[1] below.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1].find(",A4,"), std::string::npos);
    EXPECT_NE(rows[1].find("function test done"), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find(",passed,"), std::string::npos) << "its function test passed: " << rows[1];
}

// A colour gear behind knxd: the colour frames and their DTR pairs go through
// the tunnel, the bus and the gateway's block, each frame timed as on a real
// bus, and IDENTIFY DEVICE reaches it as a pair.
class LumarThroughKnxdToAColourGear : public LumarThroughKnxd {
protected:
    std::string LineText() const override
    {
        return R"({"seed": 3, "gears": [{"device_types": [6, 8], "short_address": 6,
                  "colour": {"tc_coolest_mirek": 153, "tc_warmest_mirek": 370, "shown": {"tc_mirek": 250}}}]})";
    }
};

TEST_F(LumarThroughKnxdToAColourGear, ColourIsSetAndReadBackAndIdentifyReachesTheGear)
{
    const Ran set = Lumar(folder, On({"colour", "6", "--kelvin", "3000", "--json"}), 110s);
    ASSERT_EQ(set.status, 0) << set.err;
    // 1e6 / 3000 K = 333 mirek, which reads back as 3003 K.
    EXPECT_EQ(set.document()["colour"]["now"], json::parse(R"({"type": "tc", "kelvin": 3003, "mirek": 333})"));
    EXPECT_EQ(set.document()["colour"]["text"]["limits"], "2703 K .. 6536 K");

    const Ran identify = Lumar(folder, On({"identify", "6", "--json"}), 60s);
    ASSERT_EQ(identify.status, 0) << identify.err;
    EXPECT_EQ(identify.document()["identify"]["way"], "identify device");
    // The gateway is a process of its own and saves its line in its own time, so the file may lag
    // behind the end of the lumar run; it is read again for up to 5 seconds.
    ASSERT_TRUE(rig::WaitFor(
        [&] {
            const json file = json::parse(rig::ReadAll(folder.file("gw.line.json")));
            return file["gears"][0]["colour"]["shown"] == json::parse(R"({"tc_mirek": 333})") &&
                   file["gears"][0].contains("identify_until_ms");
        },
        5s))
        << rig::ReadAll(folder.file("gw.line.json"));
}

TEST_F(LumarThroughKnxd, KnxdGoneMidRunIsALostLinkWithOneLineAndNothingStored)
{
    std::vector<std::string> args = On({"detect", "--yes-add"});
    args.insert(args.begin(), LUMAR_PATH);
    rig::Process running({args, {}, folder.path(), folder.file("run.out"), folder.file("run.err")});
    // The link is cut after the gear at 3 was found and before the run ends, so there is already
    // something that --yes-add could have stored.
    ASSERT_TRUE(rig::WaitFor(
        [&] { return rig::ReadAll(folder.file("run.err")).find("Node found in position 3") != std::string::npos; },
        60s))
        << rig::ReadAll(folder.file("run.err"));
    knxd->Kill();
    const std::optional<int> status = running.Wait(60s);
    // Checked before the value is read, since the optional is empty when the run did not end
    // within its 60 seconds.
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    const std::vector<std::string> lines = rig::Lines(rig::ReadAll(folder.file("run.err")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "lumar: the link to the gateway was lost: detect stopped, nothing stored");
    // Counts whole lines that equal the text, so the loss has to be told once, not again for each
    // frame that could not be sent.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "The link to the gateway is lost: lumar does not reconnect, nothing more is sent"),
              1);
    EXPECT_EQ(rig::ReadAll(folder.file("run.err")).find("Re-Connecting"), std::string::npos)
        << "lumar does not claim a reconnection it does not make";
    EXPECT_NE(ProjectList(folder).find("\t0\t0\t"), std::string::npos) << ProjectList(folder);
}

}  // namespace
