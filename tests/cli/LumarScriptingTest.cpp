// lumar as a script drives it, a real process each time: how it takes its
// options, what a mistake on its command line prints, what it says about
// knxd, the progress it writes and the JSON document it answers.
#include "rig/Rig.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Starts the real programs in a private folder, waits for them, and judges them by exit status,
// standard output, standard error and the files they leave. The line file describes a simulated
// gateway and its gears, and the project file carries what one run stored to the next, so the
// order of runs within a test matters. A wrong command line is expected to end with status 2, a
// run that fails later with 1. With --json the document is parsed from standard output, while
// messages and progress are read from standard error.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> errLines() const { return rig::Lines(err); }
    json document() const { return json::parse(out); }
};

// Each call starts the folder's "out" and "err" anew and copies them into the result, so a test
// can run many programs in one folder and still compare the earlier answers.
Ran RunProgram(const std::string& program, const rig::RunFolder& folder, std::vector<std::string> args,
               std::vector<std::string> environment = {})
{
    args.insert(args.begin(), program);
    // Output goes to files, not pipes, so the program cannot stall on a full pipe while Wait
    // blocks.
    rig::Process p({args, std::move(environment), folder.path(), folder.file("out"), folder.file("err")});
    Ran run;
    const std::optional<int> status = p.Wait(60s);
    // -1 means still running after a minute; no exit status is negative, so it fails every status
    // check. The Process destructor then kills the program on return.
    run.status = status ? *status : -1;
    run.out = rig::ReadAll(folder.file("out"));
    run.err = rig::ReadAll(folder.file("err"));
    return run;
}

Ran Lumar(const rig::RunFolder& folder, std::vector<std::string> args) { return RunProgram(LUMAR_PATH, folder, args); }

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A gateway that takes no time, with `gears`.
std::string QuickLine(const std::string& gears, int writeMs = 0)
{
    // The gears are pasted between the brackets as they are, so the caller writes one JSON object
    // or several with commas between them.
    return "{\"seed\": 11, \"timing\": {\"write_ms\": " + std::to_string(writeMs) +
           ", \"read_ms\": 0, \"command_frame_ms\": 0, \"query_frame_ms\": 0, \"twice_frame_ms\": 0, "
           "\"gateway_op_ms\": 0}, \"gears\": [" +
           gears + "]}";
}

// Every test gets a fresh fixture, and so an empty folder with no project in it yet. The folder
// must stay the first member: the two paths below are built from it, and members are initialised
// in the order they are declared.
class LumarScripting : public ::testing::Test {
protected:
    rig::RunFolder folder{"lumar-script"};
    std::string project = folder.file("p.db");
    std::string line = folder.file("a.line.json");
    // Puts the project and the line before the command; a command's own options follow it.
    std::vector<std::string> On(std::vector<std::string> command) const
    {
        std::vector<std::string> args{"--project", project, "--line", line};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }
};

TEST_F(LumarScripting, AnOptionTakesItsValueAfterAnEqualsSignAsAfterABlank)
{
    Write(line, QuickLine(R"({"device_type": 6, "short_address": 3})"));
    // Both options use the equals sign here, where On() uses the blank. Address 3 in the document
    // shows that the line file was really read, and "stored" that the project was written.
    const Ran run = Lumar(folder, {"--project=" + project, "--line=" + line, "detect", "--yes-add", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.document()["stored"], true);
    EXPECT_EQ(run.document()["nodes"][0]["address"], 3);

    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // An empty value counts as none, a flag refuses any value, and an unknown option is quoted
    // back together with its value.
    const Case refused[] = {
        {{"--project=", "--line", line, "detect"}, "lumar: --project needs a value"},
        {{"--project", project, "--line", line, "detect", "--json=yes"}, "lumar: --json takes no value"},
        {{"--project", project, "--line", line, "--frob=1", "detect"}, "lumar: unknown argument \"--frob=1\""},
    };
    for (const Case& c : refused) {
        const Ran bad = Lumar(folder, c.args);
        EXPECT_EQ(bad.status, 2) << c.said;
        // Exactly one line must be there before it is indexed below; the check also keeps the
        // usage text from following the message.
        ASSERT_EQ(bad.errLines().size(), 1u) << bad.err;
        EXPECT_TRUE(bad.errLines()[0].starts_with(c.said)) << bad.err;
    }
}

// One line that says what is wrong and where the rest is; the whole text
// only when asked for.
TEST_F(LumarScripting, AUsageErrorIsOneShortLineAndHelpIsTheWholeText)
{
    // In order: nothing at all, a project without a line or device, an unknown command, an address
    // one past the last of the 64 (0 to 63), and an option that detect does not take.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--project", project, "detect"},
        {"--project", project, "--line", line, "frob"},
        {"--project", project, "--line", line, "blink", "64"},
        {"--project", project, "--line", line, "detect", "--site", "Hall"},
    };
    for (const auto& args : cases) {
        const Ran run = Lumar(folder, args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        ASSERT_EQ(run.errLines().size(), 1u) << run.err;
        const std::string said = run.errLines()[0];
        EXPECT_LT(said.size(), 120u) << said;
        EXPECT_TRUE(said.ends_with("(lumar --help shows the usage)")) << said;
        EXPECT_EQ(said.find("usage:"), std::string::npos) << said;
        EXPECT_TRUE(run.out.empty());
    }
    // Help that was asked for is a success and goes to standard output, where a pager or a pipe
    // finds it; after a mistake that stream stays empty.
    const Ran help = Lumar(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"Usage: lumar", "--yes-delete", "--trace LEVEL", "--site TEXT", "Exit status"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
}

// A URL knxd's library cannot take is a mistake of the command line, not a
// knxd that is not running.
TEST_F(LumarScripting, ABusUrlThatIsNoneOfKnxdsIsAUsageError)
{
    // Another scheme, a missing path, a missing host, a port above 65535, a port that is no
    // number, and a scheme that merely begins like "ip:".
    for (const char* url : {"http://gateway", "local:", "ip:", "ip:host:99999", "ip:host:port", "ipt:10.0.0.1"}) {
        const Ran run = Lumar(folder, {"--project", project, "--device", "1.1.5", "--bus", url, "detect"});
        EXPECT_EQ(run.status, 2) << url;
        ASSERT_EQ(run.errLines().size(), 1u) << run.err;
        EXPECT_TRUE(run.errLines()[0].starts_with(std::string("lumar: --bus takes knxd's URL, local:/PATH or "
                                                              "ip:HOST[:PORT], not \"") +
                                                  url + "\""))
            << run.err;
        // The refusal must come before the project is opened, or a mistyped URL would leave a new
        // file behind.
        EXPECT_FALSE(std::filesystem::exists(project)) << url;
    }
}

// Without knxd: lumar's own line says what to run; the trace beneath it
// shows only when asked for.
TEST_F(LumarScripting, AKnxdThatIsNotRunningIsOneLineThatSaysWhatToRun)
{
    // Nothing creates this socket, so connecting fails with "No such file or directory", the
    // reason quoted in the message below.
    const std::string socket = folder.file("knxd.sock");
    const std::vector<std::string> args{"--project", project,           "--device", "1.1.5",
                                        "--bus",     "local:" + socket, "detect"};
    const Ran run = Lumar(folder, args);
    // The command line is right and only the connection fails, hence 1 and not 2.
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_EQ(run.errLines()[0], "lumar: knxd at local:" + socket +
                                     " is not running (No such file or directory): start it (knxd -u " + socket +
                                     " -b INTERFACE), then run lumar again");

    std::vector<std::string> traced = args;
    traced.push_back("--trace=2");
    const Ran withTrace = Lumar(folder, traced);
    EXPECT_EQ(withTrace.status, 1);
    // The trace adds lines of its own, so the text is searched for anywhere in standard error
    // instead of at a fixed line.
    EXPECT_NE(withTrace.err.find("trace 2 knx: connecting to 1.1.5 failed: knxd at local:" + socket), std::string::npos)
        << withTrace.err;
    EXPECT_EQ(withTrace.err.find("press Connect"), std::string::npos) << "lumar has no Connect button";
}

// Every progress line of a long run tells how far it is and how long the
// rest takes; the share grows to the whole.
TEST_F(LumarScripting, ProgressLinesCarryTheShareDoneAndTheTimeLeft)
{
    // Three gears, so that recall and send have several nodes to count, and a write time of 1 ms
    // in place of 0.
    Write(line, QuickLine(R"({"device_type": 6, "short_address": 3}, {"device_type": 1, "short_address": 9},
                             {"device_type": 6, "short_address": 12})",
                          1));
    // The first group is the step, the second the percentage: "Progress: node 3 of 3 - 66% done -
    // 0:00 elapsed, about 0:00 left" gives "node 3 of 3" and 66.
    const std::regex progress(
        "^Progress: (.+) - ([0-9]+)% done - [0-9]+:[0-9]{2} elapsed, about [0-9]+:[0-9]{2} left$");
    struct Case {
        std::vector<std::string> command;
        const char* step;  // the words of the last step
        int share;         // and its share done: before the last node, of a run node by node
    };
    // detect must come first: its --yes-add stores the three nodes that recall and send then go
    // through. It counts the address just finished, so 64 of 64 is 100; the other two count the
    // nodes behind them, and 2 of 3 is 66 with the fraction dropped.
    const Case cases[] = {
        {{"detect", "--yes-add"}, "address 64 of 64, 3 found", 100},
        {{"recall"}, "node 3 of 3", 66},
        {{"send"}, "node 3 of 3", 66},
    };
    for (const Case& c : cases) {
        const Ran run = Lumar(folder, On(c.command));
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<int> shares;
        std::string lastStep;
        for (const std::string& l : run.errLines()) {
            std::smatch m;
            if (!l.starts_with("Progress:"))
                continue;
            // Other messages may stand between the progress lines, but a line that begins as
            // progress must match to its end.
            ASSERT_TRUE(std::regex_match(l, m, progress)) << l;
            lastStep = m[1].str();
            shares.push_back(std::stoi(m[2].str()));
        }
        // With a single share the order check would hold by itself, and with none back() would
        // have nothing to return.
        ASSERT_GE(shares.size(), 2u) << c.command[0] << "\n" << run.err;
        EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end())) << run.err;
        EXPECT_EQ(shares.back(), c.share) << run.err;
        EXPECT_EQ(lastStep, c.step) << run.err;
    }
}

// The document names what its codes mean, says what a change changed, and
// has the same keys whatever became of the run.
TEST_F(LumarScripting, TheDocumentNamesItsCodesAndKeepsItsKeys)
{
    // The first run stores type 6 at address 3. The line is then rewritten with type 8 there while
    // the project stays, which makes the one difference the second run has to report; address 5 is
    // the same in both and must not appear among the differences.
    Write(line, QuickLine(R"({"device_type": 6, "short_address": 3},
                             {"device_type": 1, "short_address": 5, "emergency": {"battery_charge": 200}})"));
    ASSERT_EQ(Lumar(folder, On({"detect", "--yes-add"})).status, 0);
    Write(line, QuickLine(R"({"device_type": 8, "short_address": 3},
                             {"device_type": 1, "short_address": 5, "emergency": {"battery_charge": 200}})"));
    const Ran detect = Lumar(folder, On({"detect", "--json"}));
    ASSERT_EQ(detect.status, 0) << detect.err;
    const json doc = detect.document();
    // The nodes show what the line answers now, type 8, although the change was not accepted.
    EXPECT_EQ(doc["nodes"], json::parse(R"([
        {"address": 3, "device_type": 8, "device_type_name": "colour", "device_types": [8],
         "device_type_names": ["colour"]},
        {"address": 5, "device_type": 1, "device_type_name": "emergency", "device_types": [1],
         "device_type_names": ["emergency"]}])"));
    // Without --yes-add the change is only reported: "from" is the project's type, "to" the
    // line's.
    EXPECT_EQ(doc["differences"], json::parse(R"([{"position": 3, "kind": "change", "accepted": false,
        "from": {"device_type": 6, "device_type_name": "LED"},
        "to": {"device_type": 8, "device_type_name": "colour"}}])"));

    // Address 5 is the gear of type 1, the emergency one, which can run a function test.
    const Ran tested = Lumar(folder, On({"emergency-test", "5", "--json"}));
    ASSERT_EQ(tested.status, 0) << tested.err;
    const json readings = tested.document()["emergency"][0]["readings"];
    const int mode = readings["emergency_mode"].get<int>();
    // The number and its words are checked apart, so the two cannot drift: bit 0x10 must be set
    // and its phrase must be listed.
    EXPECT_NE(mode & 0x10, 0);
    const json modeWords = readings["emergency_mode_words"];
    EXPECT_NE(std::find(modeWords.begin(), modeWords.end(), "function test in progress"), modeWords.end())
        << readings.dump();
    // The expected words are built from the status number itself, since the test fixes the meaning
    // of each bit and not the value. A status of 0x0A, bits 1 and 3, would give "function test
    // done" and "battery fully charged".
    json statusWords = json::array();
    const char* bits[] = {"inhibit mode",          "function test done",    "duration test done",
                          "battery fully charged", "function test pending", "duration test pending",
                          "identification active", "physically selected"};
    for (int bit = 0; bit < 8; ++bit)
        if (readings["emergency_status"].get<int>() & (1 << bit))
            statusWords.push_back(bits[bit]);
    // Arrays compare in order, so the words must run from the lowest bit to the highest.
    EXPECT_EQ(readings["emergency_status_words"], statusWords) << readings.dump();

    // A failed run: the gateway unreachable, and the device held by another run.
    const auto keys = [](const json& d) {
        // Top-level names only. The json type keeps its objects sorted by name, so the order in
        // which a document was written does not matter.
        std::vector<std::string> k;
        for (const auto& [key, value] : d.items())
            k.push_back(key);
        return k;
    };
    Write(line, R"({"gateway_reachable": false, "gears": []})");
    const Ran failed = Lumar(folder, On({"detect", "--json"}));
    EXPECT_EQ(failed.status, 1);
    // An empty output would make document() throw in the parser; stopping here shows the program's
    // own error instead.
    ASSERT_FALSE(failed.out.empty()) << failed.err;
    EXPECT_EQ(keys(failed.document()), keys(doc));
    EXPECT_EQ(failed.document()["ok"], false);
    EXPECT_EQ(failed.document()["faults"].size(), 1u);
    EXPECT_EQ(keys(tested.document()), keys(doc)) << "every command's document has every key";

    // Plain text in place of the database makes the project itself the failure. It destroys what
    // the earlier runs stored, so it has to come last.
    Write(folder.file("p.db"), "not a project");
    const Ran refused = Lumar(folder, On({"detect", "--json"}));
    EXPECT_EQ(refused.status, 1);
    ASSERT_FALSE(refused.out.empty()) << refused.err;
    EXPECT_EQ(keys(refused.document()), keys(doc));
    // The fault is the last line of standard error without its "lumar: " prefix, so a script reads
    // the same words a person does.
    EXPECT_EQ(refused.document()["faults"][0], refused.errLines().back().substr(std::string("lumar: ").size()));
}

// The report's site, client and installer, given once, stay in the project
// where the window keeps them: the next report, lumar's or the host's, has
// them without being told.
TEST_F(LumarScripting, ReportKeepsTheSiteClientAndInstallerInTheProject)
{
    Write(line, QuickLine(R"({"device_type": 6, "short_address": 3})"));
    ASSERT_EQ(Lumar(folder, On({"detect", "--yes-add"})).status, 0);
    // The ampersand in the client's name shows that the text is escaped in the page: it must
    // arrive as "Acme &amp; Co".
    const Ran first = Lumar(folder, On({"report", folder.file("a.html"), "--site=Hall 2", "--client", "Acme & Co",
                                        "--installer", "J. Ruiz", "--json"}));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.document()["stored"], true);
    // Only the client is given: it replaces the stored one, while site and installer must come
    // from the project.
    const Ran second = Lumar(folder, On({"report", folder.file("b.html"), "--client", "Acme Ltd"}));
    ASSERT_EQ(second.status, 0) << second.err;
    // The host is told none of the three, so whatever it prints was read from the project.
    const Ran host = RunProgram(ETS3_HOST_PATH, folder, {"--project", project, "--report", folder.file("c.html")});
    ASSERT_EQ(host.status, 0) << host.err;
    struct Case {
        const char* file;
        std::vector<const char*> shown;
    };
    // a.html keeps the first client because it was written before the change; the two later
    // reports show the new one.
    const Case cases[] = {
        {"a.html", {"Hall 2", "Acme &amp; Co", "J. Ruiz"}},
        {"b.html", {"Hall 2", "Acme Ltd", "J. Ruiz"}},
        {"c.html", {"Hall 2", "Acme Ltd", "J. Ruiz"}},
    };
    for (const Case& c : cases)
        for (const char* text : c.shown)
            EXPECT_NE(rig::ReadAll(folder.file(c.file)).find(text), std::string::npos) << c.file << ": " << text;
}

// The host reads its command line before it looks for a display: a mistake
// there is a usage error wherever it runs.
TEST(HostCommandLine, ABadArgumentIsAUsageErrorWithoutADisplayToo)
{
    rig::RunFolder folder{"lumar-script"};
    // A bare name removes the variable, so the host inherits neither an X11 nor a Wayland display,
    // nor a Qt platform that would do without one.
    const Ran run =
        RunProgram(ETS3_HOST_PATH, folder, {"--frobnicate"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_TRUE(run.errLines()[0].starts_with("ets3-host: unknown argument \"--frobnicate\"")) << run.err;
}

}  // namespace
