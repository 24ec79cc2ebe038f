// The ets3-host program as outside tools run it: real processes on a real
// project file, with a fake plug-in (FakePlugin.cpp) in place of Norvex.
#include "tests/ets3/ChildProcess.h"
#include "ets3/GatewayDevice.h"
#include "ets3/HostRun.h"
#include "ets3/ProjectStore.h"
#include "tests/ets3/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace ets3host;
using ets3test::ChildProcess;
using ets3test::EnvironmentChanges;
using ets3test::Finished;
using ets3test::Lines;
using ets3test::RunToEnd;
using ets3test::TempDir;

// Compares whole lines, so a line with more text at its end does not count: "enabled levels: 0 1 2
// 3 4" is not found in a trace that says "enabled levels: 0 1 2 3 4 5".
bool HasLine(const std::string& text, const std::string& line)
{
    const auto lines = Lines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, not as an error.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostProgramTest : public ::testing::Test {
protected:
    std::vector<std::string> HostWith(std::vector<std::string> args) const
    {
        // The program's path must come first, as the child's argument list begins with the program
        // to run.
        args.insert(args.begin(), ETS3_HOST_PATH);
        return args;
    }
    // A run of the host on the project with the fake plug-in.
    std::vector<std::string> ShowRun(std::vector<std::string> more = {}) const
    {
        // The parser refuses a repeated option, so `more` must not name the project or the plug-in
        // again. No line file is given, so the run uses the default beside the project,
        // project.db.line.json.
        std::vector<std::string> args = {"--project", project, "--plugin", FAKE_PLUGIN_PATH};
        args.insert(args.end(), more.begin(), more.end());
        return HostWith(args);
    }
    // Its information lines too.
    std::vector<std::string> TracedRun() const { return ShowRun({"--trace", "4"}); }

    // Must stay above `project`: members are initialized in the order of their declaration, and
    // the path is made from this folder. Naming the path creates no file, so a test starts without
    // a project.
    TempDir dir;
    std::string project = dir.file("project.db");
};

// The plug-in's result decides the exit status but not whether its changes are stored. S_FALSE is
// a success code in COM, so it ends with status 0 like S_OK, while E_FAIL is the 80004005 in the
// message.
TEST_F(HostProgramTest, ShowResultsGiveTheExitStatusAndChangesAreSavedEitherWay)
{
    struct Case {
        const char* result;
        bool succeeds;
    };
    for (const Case c : {Case{"S_OK", true}, Case{"S_FALSE", true}, Case{"E_FAIL", false}}) {
        // Without this the changes saved by the case before would still be in the file, and a run
        // that stored nothing would pass.
        std::filesystem::remove(project);
        const Finished run = RunToEnd(ShowRun(), {{"FAKE_SHOW_RESULT", c.result}});
        EXPECT_EQ(run.exitCode == 0, c.succeeds) << c.result << "\n" << run.err;
        if (!c.succeeds) {
            // A crash would also give a status other than 0, so it is told apart from an orderly
            // failure.
            EXPECT_NE(run.exitCode, -1) << "ended by a signal";
            EXPECT_TRUE(HasLine(run.err, "ets3-host: the plug-in's show failed: an error [80004005]")) << run.err;
        }
        // Reads the project back from disk after the process has ended. An integer, a text, an
        // object's name and one of its flags are checked, so losing one kind of change is noticed.
        const DeviceModel saved = ProjectStore::OpenExisting(project).load();
        EXPECT_EQ(saved.findParameter(7)->value, ParameterValue(1)) << c.result;
        EXPECT_EQ(saved.findParameter(482)->value, ParameterValue(std::string("hello world"))) << c.result;
        EXPECT_EQ(saved.findCommObject(5)->name, "Fake name") << c.result;
        EXPECT_FALSE(saved.findCommObject(5)->communication) << c.result;
    }
}

TEST_F(HostProgramTest, APlugInsMessagesAndTracesAreShownOnOneLineEach)
{
    // The lines looked for have level 4, above the default of warnings, hence the traced run.
    const Finished run = RunToEnd(TracedRun(), {{"COMMONPROGRAMFILES", "/opt/common"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The literal holds two written-out pairs of backslash and n, then one real line break. Line
    // breaks inside a message are escaped, so a message cannot spread over several lines of
    // output.
    EXPECT_EQ(run.out, "message INFO: Stored\\n\\n\n");
    EXPECT_TRUE(HasLine(run.err, "trace 4 Fake.DeviceUi.1: COMMONPROGRAMFILES=/opt/common")) << run.err;
    // The simulated gateway of the run offers its connection procedure.
    EXPECT_TRUE(HasLine(run.err, "trace 4 Fake.DeviceUi.1: GetLifeDeviceConnection: a procedure")) << run.err;
}

TEST_F(HostProgramTest, TheHostProvidesTheCommonFilesFolderWhenItIsUnset)
{
    // std::nullopt stands for a variable that is absent from the child's environment, which would
    // otherwise come from whoever runs the tests.
    const Finished run = RunToEnd(TracedRun(), {{"COMMONPROGRAMFILES", std::nullopt}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(HasLine(run.err, std::string("trace 4 Fake.DeviceUi.1: COMMONPROGRAMFILES=") + LUMAR_COMMON_FILES_DIR))
        << run.err;
}

TEST_F(HostProgramTest, ARunKilledDuringShowLeavesTheProjectAsItWas)
{
    DeviceModel earlier = gateway_device::NewGatewayDevice();
    earlier.findParameter(8)->value = 3;
    // The store is a temporary that is gone at the end of this statement, so the bytes read next
    // are those of a closed project.
    ProjectStore::OpenOrCreate(project).save(earlier);
    const std::string before = FileBytes(project);

    ChildProcess host(ShowRun(), {{"FAKE_SHOW_WAIT", "1"}});
    // The kill must come while the plug-in is being shown. Sent earlier, it could end the host
    // before it had opened the project, and the test would prove nothing.
    ASSERT_TRUE(host.waitForOutput("fake: waiting\n")) << "the fake plug-in never got to wait";
    // SIGKILL cannot be caught, so no cleanup in the host gets a chance to put the project right.
    host.kill(SIGKILL);
    const Finished run = host.finish();
    EXPECT_EQ(run.signal, SIGKILL);

    // The bytes are compared before the test opens the store again, so that nothing but the killed
    // run can have changed them.
    EXPECT_EQ(FileBytes(project), before);
    EXPECT_EQ(ProjectStore::OpenExisting(project).load(), earlier);
}

TEST_F(HostProgramTest, TheDumpPrintsParametersThenObjectsInTheFixedFormat)
{
    // The values cover the forms a dump has to print: a negative number, a text whose leading
    // space must survive, and an object whose flags and priority differ from the untouched ones.
    DeviceModel device = gateway_device::NewGatewayDevice();
    device.findParameter(7)->value = 1;
    device.findParameter(1)->value = -2;
    device.findParameter(482)->value = std::string(" 0 1ff");
    CommObject& o = *device.findCommObject(490);
    o.name = "Dali Emergency 0";
    o.communication = o.write = false;
    o.read = o.transmit = o.update = true;
    o.priority = 2;
    ProjectStore::OpenOrCreate(project).save(device);

    const Finished run = RunToEnd(HostWith({"--dump", "--project", project}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = Lines(run.out);
    // Stops here on a wrong count, because the table below reads up to index 1217 + 1200 = 2417,
    // the last of the 2418 lines.
    ASSERT_EQ(lines.size(), 1217u + 1201u);
    // Indexes count from 0, and objects start after the 1217 parameters. Numbers have gaps, so an
    // index is not always the number less one: index 485 is parameter 490, and object 481 is
    // followed by object 490. The last field of an object is hexadecimal: ca is 11001010 in
    // binary, with priority 2 in the two low bits and one bit for each of read, transmit and
    // update.
    const std::pair<std::size_t, const char*> expected[] = {
        {0, "param 1\t-2"},
        {6, "param 7\t1"},
        {481, "param 482\t 0 1ff"},
        {482, "param 483\t"},
        {485, "param 490\t0"},
        {1216, "param 1221\t"},
        {1217, "object 1\tNode 0 object 1\t17"},
        {1217 + 480, "object 481\tScene\t17"},
        {1217 + 481, "object 490\tDali Emergency 0\tca"},
        {1217 + 1200, "object 1209\tGroup 15 status\t17"},
    };
    for (const auto& [index, line] : expected)
        EXPECT_EQ(lines[index], line) << "line " << index + 1;
}

TEST_F(HostProgramTest, TheDumpNeedsAnExistingProject)
{
    // A show run creates a missing project, but a dump must not: a mistyped path would otherwise
    // leave a new project behind and print its defaults.
    const Finished run = RunToEnd(HostWith({"--project", project, "--dump"}));
    EXPECT_EQ(run.exitCode, ExitFailure);
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(project));
}

TEST_F(HostProgramTest, APlugInThatCannotBeLoadedIsNamedWithTheReason)
{
    const std::string missing = dir.file("libMissing.so");
    const Finished run = RunToEnd(HostWith({"--project", project, "--plugin", missing}));
    EXPECT_EQ(run.exitCode, ExitFailure);
    const auto lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // rfind with position 0 can match only at the very start, so a result of 0 means that the line
    // begins with this text. The loader's own wording follows it and is checked loosely below.
    EXPECT_EQ(lines[0].rfind("ets3-host: cannot load the plug-in " + missing + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("No such file"), std::string::npos) << "dlerror's reason: " << lines[0];
}

TEST_F(HostProgramTest, HelpAndVersionAnswerAtOnceWithStatusZeroAndTouchNothing)
{
    // Help and version win over the rest of the command line: a project named before --help is not
    // created, and the unknown --bogus before --version does not become a usage error.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, "Usage: ets3-host [--project FILE]"},
        {{"-h"}, "Usage: ets3-host [--project FILE]"},
        {{"--project", project, "--help"}, "Usage: ets3-host [--project FILE]"},
        {{"--version"}, "ets3-host 1.4.3\n"},
        {{"--bogus", "--version"}, "ets3-host 1.4.3\n"},
    };
    for (const auto& [args, first] : cases) {
        SCOPED_TRACE(args.back());
        const Finished run = RunToEnd(HostWith(args), {});
        EXPECT_EQ(run.exitCode, ExitSuccess);
        EXPECT_EQ(run.out.rfind(first, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_FALSE(std::filesystem::exists(project));
}

TEST_F(HostProgramTest, BadCommandLinesPrintOneUsageLineAndExit2)
{
    // The groups are unknown words, missing or empty values, repeated options, options that
    // exclude or need one another, and values out of form. An option's name is not taken as a
    // value, so --project followed by --dump lacks its file. The last part of a device address is
    // one byte, so 1.1.256 is one too high.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"project.db"},
        {"--project"},
        {"--project", "--dump"},
        {"--plugin", ""},
        {"--project", "a.db", "--project", "b.db"},
        {"--dump"},
        {"--dump", "--project", "a.db", "--plugin", "x.so"},
        {"--dump", "--project", "a.db", "--line", "l.json"},
        {"--bus", "local:/run/knxd"},
        {"--bus", "local:/run/knxd", "--device", "1.1.5", "--line", "l.json"},
        {"--bus", "local:/run/knxd", "--device", "1.1.256"},
        {"--dump", "--project", "a.db", "--bus", "local:/run/knxd", "--device", "1.1.5"},
        {"--trace"},
        {"--trace", "warnings"},
        {"--trace", "-1"},
        {"--trace", "4x"},
        {"--trace", "3", "--trace", "4"},
        {"--trace-file"},
        {"--dump", "--project", "a.db", "--trace", "4"},
        {"--report", "r.html", "--project", "a.db", "--trace-file", "t.log"},
        {"--restore", "a.db.unsaved.db"},
        {"--restore", "a.db.unsaved.db", "--project", "a.db", "--line", "l.json"},
        {"--restore", "a.db.unsaved.db", "--project", "a.db", "--device", "1.1.256"},
    };
    for (const auto& args : bad) {
        const Finished run = RunToEnd(HostWith(args), {});
        // Quotes keep an empty argument visible in a failure's text, where it shows as ''.
        std::string shown;
        for (const auto& a : args)
            shown += " '" + a + "'";
        EXPECT_EQ(run.exitCode, ExitUsage) << shown;
        const auto lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << shown << "\n" << run.err;
        // The usage text is searched for within the line, so a reason may stand before it.
        EXPECT_NE(lines[0].find(UsageLine), std::string::npos) << lines[0];
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.db")));
}

// The trace lines of the fake plug-in in a program's output.
std::vector<std::string> FakeTraceLines(const std::string& text)
{
    std::vector<std::string> lines;
    // Keeps the order and the repeats of the output, so comparing the result with a list also
    // checks that nothing came twice or out of turn.
    for (const std::string& line : Lines(text))
        if (line.rfind("trace ", 0) == 0 && line.find(" Fake.DeviceUi.1: ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// The trace lines of any writer (the plug-in, the simulated gateway, the
// host) whose level is above `level`.
std::vector<std::string> TraceLinesAbove(const std::string& text, int level)
{
    std::vector<std::string> lines;
    for (const std::string& line : Lines(text)) {
        int lineLevel = 0;
        // A line that does not start with "trace" and a number gives no match and is passed over,
        // so the host's plain messages do not count. With level 2, "trace 4 gateway: ..." is kept
        // because 4 is above 2.
        if (std::sscanf(line.c_str(), "trace %d ", &lineLevel) == 1 && lineLevel > level)
            lines.push_back(line);
    }
    return lines;
}

// The number after "trace" is the line's level, the one --trace is compared with: 2 for this
// error, 3 for the warning below.
const std::string FakeError = "trace 2 Fake.DeviceUi.1: an error";
const std::string FakeWarning = "trace 3 Fake.DeviceUi.1: a warning";

// Standard error shows the trace up to the chosen level, warnings unless
// told; the plug-in is told which levels are wanted, so it need not format
// the rest.
TEST_F(HostProgramTest, StandardErrorShowsTheTraceUpToTheChosenLevel)
{
    struct Case {
        std::vector<std::string> args;
        int level;
        std::vector<std::string> shown;
    };
    // A chosen level includes itself: 2 still shows the error of level 2 and drops the warning of
    // level 3.
    const Case cases[] = {
        {{}, TraceWarnings, {FakeError, FakeWarning}},
        {{"--trace", "2"}, 2, {FakeError}},
        {{"--trace", "0"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "default" : c.args.back());
        std::filesystem::remove(project);
        const Finished run = RunToEnd(ShowRun(c.args));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(FakeTraceLines(run.err), c.shown) << run.err;
        // The host's and the simulated gateway's lines keep to the level too.
        EXPECT_EQ(TraceLinesAbove(run.err, c.level), std::vector<std::string>{}) << run.err;
    }
    const Finished all = RunToEnd(TracedRun());
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_NE(all.err.find("trace 4 gateway: bus time "), std::string::npos) << all.err;
    EXPECT_TRUE(HasLine(all.err, FakeError)) << all.err;
    EXPECT_TRUE(HasLine(all.err, FakeWarning)) << all.err;
    // The match is on the whole line, so this also proves that level 5 was not asked for when
    // standard error alone sets the limit.
    EXPECT_TRUE(HasLine(all.err, "trace 4 Fake.DeviceUi.1: enabled levels: 0 1 2 3 4")) << all.err;
    EXPECT_TRUE(HasLine(all.err, "trace 4 Fake.DeviceUi.1: GetLifeDeviceConnection: a procedure")) << all.err;
}

// The file takes every level whatever standard error shows, starts afresh
// with each run, and holds whole lines only.
TEST_F(HostProgramTest, TheTraceFileTakesTheWholeTrace)
{
    const std::string file = dir.file("host.trace");
    {
        // The inner block closes this stream, so the old line is on disk before the host starts
        // and its absence later means that the host emptied the file.
        std::ofstream earlier(file);
        earlier << "a line of an earlier run\n";
    }
    // Standard error is held to level 2 so that the two outputs must differ: the warning has to
    // reach the file though it is not shown.
    const Finished run = RunToEnd(ShowRun({"--trace", "2", "--trace-file", file}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FakeTraceLines(run.err), std::vector<std::string>{FakeError}) << run.err;

    const std::string written = FileBytes(file);
    // Must hold before back() is called, which is undefined on an empty string.
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    EXPECT_EQ(written.find("earlier run"), std::string::npos) << written;
    for (const std::string& line : Lines(written))
        EXPECT_EQ(line.rfind("trace ", 0), 0u) << line;
    EXPECT_TRUE(HasLine(written, FakeError)) << written;
    EXPECT_TRUE(HasLine(written, FakeWarning)) << written;
    EXPECT_TRUE(HasLine(written, "trace 4 Fake.DeviceUi.1: COMMONPROGRAMFILES=" + std::string(LUMAR_COMMON_FILES_DIR)))
        << written;
    // Searched as a part of a line, since what follows "bus time" is not fixed.
    EXPECT_NE(written.find("trace 4 gateway: bus time "), std::string::npos) << written;
    // Every level is wanted by the file.
    EXPECT_TRUE(HasLine(written, "trace 4 Fake.DeviceUi.1: enabled levels: 0 1 2 3 4 5")) << written;
}

TEST_F(HostProgramTest, ATraceFileThatCannotBeWrittenStopsTheRunBeforeAnythingIsTouched)
{
    // The folder is never made, so opening the file fails even for root, whom permissions would
    // not stop.
    const std::string file = dir.file("no-such-folder/host.trace");
    const Finished run = RunToEnd(ShowRun({"--trace-file", file}));
    EXPECT_EQ(run.exitCode, ExitFailure);
    EXPECT_EQ(Lines(run.err), std::vector<std::string>{"ets3-host: cannot write the trace file " + file +
                                                       ": No such file or directory"});
    // No project exists afterwards, which shows that the trace file is tried before the project is
    // created.
    EXPECT_FALSE(std::filesystem::exists(project));
}

// The real plug-in with no configurator where it looks: the host and the
// plug-in's trace name the path as the plug-in built it and the file it is
// here, and say what to do, instead of a bare error number.
TEST_F(HostProgramTest, AConfiguratorThatCannotBeStartedIsNamedInBothFormsWithWhatToDo)
{
    const std::string common = dir.file("common");
    // NORVEX_BAGGAGE_FOLDER must be a string literal, as it is joined to its neighbours at compile
    // time.
    const std::string folder = common + "/EIBA sc/Baggage/" NORVEX_BAGGAGE_FOLDER;
    std::filesystem::create_directories(folder);
    // The same file in the plug-in's form: the value of COMMONPROGRAMFILES is kept as given, with
    // its forward slashes, and backslashes are used only after it.
    const std::string windows = common + "\\EIBA sc\\Baggage\\" NORVEX_BAGGAGE_FOLDER "\\pg_LUMAR.exe";
    const std::string here = folder + "/pg_LUMAR.exe";
    struct Case {
        const char* what;
        bool present;  // as a file that is not a program
    };
    // The words in `what` are also part of the expected messages below, so a change of the host's
    // or the plug-in's wording must be made here too.
    for (const Case c : {Case{"it is missing", false}, Case{"it is not a program this user can run", true}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(here);
        // A file made this way has no execute permission, so starting it fails for root as well.
        if (c.present)
            std::ofstream(here) << "not a program\n";
        // Both folders are the test's own, so a configurator installed on the machine is not found
        // in their place. The expected trace lines have level 2 and show without --trace.
        const Finished run = RunToEnd(HostWith({"--project", project, "--plugin", NORVEX_PLUGIN_PATH}),
                                      {{"COMMONPROGRAMFILES", common}, {"XDG_RUNTIME_DIR", dir.file("")}});
        EXPECT_EQ(run.exitCode, ExitFailure);
        EXPECT_TRUE(HasLine(run.err, "trace 2 Norvex.MyDeviceUi.1: The configurator's path " + windows + " is " + here +
                                         " on this system"))
            << run.err;
        EXPECT_TRUE(HasLine(run.err, "trace 2 Norvex.MyDeviceUi.1: Cannot start the configurator " + windows + ": " +
                                         c.what + "; reinstall or rebuild"))
            << run.err;
        EXPECT_EQ(Lines(run.err).back(), "ets3-host: cannot start the configurator " + windows + " (on this system " +
                                             here + "): " + c.what + "; reinstall or rebuild");
    }
}

// What the program cannot show from outside: the defaults it fills in.
TEST(CommandLine, FillsInTheProjectTheLineAndThePlugIn)
{
    // The second argument is the plug-in used when the command line names none. The line file's
    // default is the project's name with .line.json added, so it follows the project: p.db gives
    // p.db.line.json further down.
    const auto none = ParseCommandLine({}, "/build/libNorvex.so");
    ASSERT_TRUE(none.options) << none.error;
    EXPECT_FALSE(none.options->dump);
    EXPECT_EQ(none.options->project, "project.db");
    EXPECT_EQ(none.options->line, "project.db.line.json");
    EXPECT_EQ(none.options->plugin, "/build/libNorvex.so");

    // --line stands before --project here, so the default made from the project must not replace a
    // line file given earlier.
    const auto given = ParseCommandLine({"--line", "l.json", "--project", "p.db", "--plugin", "x.so"}, "/b/n.so");
    ASSERT_TRUE(given.options) << given.error;
    EXPECT_EQ(given.options->project, "p.db");
    EXPECT_EQ(given.options->line, "l.json");
    EXPECT_EQ(given.options->plugin, "x.so");

    const auto ownPlugin = ParseCommandLine({"--project", "p.db", "--plugin", "x.so"}, "");
    ASSERT_TRUE(ownPlugin.options) << ownPlugin.error;
    EXPECT_EQ(ownPlugin.options->line, "p.db.line.json");
    EXPECT_FALSE(ParseCommandLine({}, "").options) << "--plugin is required when the build has no plug-in";
    EXPECT_TRUE(ParseCommandLine({"--project", "p.db", "--dump"}, "").options->dump);
    EXPECT_EQ(none.options->traceLevel, TraceWarnings);
    EXPECT_EQ(none.options->traceFile, "");
    const auto traced = ParseCommandLine({"--trace", "4", "--trace-file", "t.log"}, "/b/n.so");
    ASSERT_TRUE(traced.options) << traced.error;
    EXPECT_EQ(traced.options->traceLevel, 4);
    EXPECT_EQ(traced.options->traceFile, "t.log");
}

// Checks the parsing alone; no connection is made. A bus without a device is refused with its own
// message instead of falling back to the simulated gateway.
TEST(CommandLine, ARealGatewayIsNamedByBusAndDevice)
{
    const auto real =
        ParseCommandLine({"--project", "p.db", "--bus", "ip:10.0.0.5:6720", "--device", "1.2.30"}, "/b/n.so");
    ASSERT_TRUE(real.options) << real.error;
    EXPECT_EQ(real.options->bus, "ip:10.0.0.5:6720");
    EXPECT_EQ(real.options->device, "1.2.30");
    EXPECT_EQ(ParseCommandLine({"--bus", "local:/run/knxd"}, "/b/n.so").error, "--bus and --device go together");
}

}  // namespace
