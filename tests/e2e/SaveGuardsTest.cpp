// What keeps a run from losing or tearing the installer's work, with real
// processes: the host and the plug-in, and the test as the configurator (or
// the real pg_LUMAR where it is the one refused).
#include "tests/e2e/HostHarness.h"
#include "tests/e2e/LiveSession.h"
#include "tests/support/SmallFileSystem.h"

#include "operations/PipeClient.h"
#include "common/PipeMessages.h"
#include "ets3/ProjectStore.h"
#include "platform/win32.h"
#include "configurator/Main.h"
#include "configurator/CloseOnSignals.h"
#include "tests/configurator/FormUser.h"
#include "tests/operations/TestSupport.h"

#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool HasLine(const std::string& text, const std::string& line)
{
    const auto lines = Lines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SaveGuards, AConfiguratorKilledAfterItsFirstBlockLeavesTheProjectAsItWas)
{
    RunFolder folder;
    const std::string project = folder.file("project.db");
    ets3host::ProjectStore::OpenOrCreate(project);
    const std::string before = FileBytes(project);
    HostProcess host(folder, {project, "", {"COMMONPROGRAMFILES=" + folder.StandInConfigurator()}});
    ASSERT_TRUE(WaitFor([&] { return folder.StandInStarted(); }, 20s)) << host.Errors();

    // The first of the eight BlockWrites of "O.K.", then the process is gone.
    PipeClient configurator{std::string(pipe_msg::PipeName)};
    ASSERT_TRUE(configurator.open());
    const std::string chunk(pipe_msg::ChunkChars, '7');
    configurator.send(
        pipe_msg::makeBlockWrite(482, {reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()}));
    configurator.close();

    EXPECT_EQ(host.Wait(20s), 1) << host.Errors();
    const std::string errors = host.Errors();
    EXPECT_TRUE(HasLine(errors,
                        "trace 2 Norvex.MyDeviceUi.1: The configurator's save is incomplete (1 of 8 project "
                        "blocks, 0 of 8 script blocks): nothing was stored"))
        << errors;
    // Show answers a plain failure; the host's last line tells why from the
    // plug-in's trace.
    EXPECT_EQ(Lines(errors).back(),
              "ets3-host: the plug-in's show failed: The configurator ended without closing; nothing was stored; "
              "the project is as it was [80004005]");
    EXPECT_TRUE(FileBytes(project) == before) << "the project file was written";
}

// The record and the script of one "O.K." are one save: a configurator
// killed between the record's blocks and the script's stores neither, and
// one killed after both stores both.
TEST(SaveGuards, TheRecordAndTheScriptOfOneSaveAreStoredTogetherOrNotAtAll)
{
    struct Case {
        const char* what;
        std::size_t scriptBlocks;  // of the script's eight, sent after the record's eight
        int status;
        const char* lastLine;
    };
    const Case cases[] = {
        {"killed between the record and the script", 0, 1,
         "ets3-host: the plug-in's show failed: The configurator ended without closing, right after its record's "
         "blocks, before its script's or its Close: the record and the script are stored together or not at all, "
         "so nothing was stored; the project is as it was [80004005]"},
        {"killed after the script", 8, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        const std::string project = folder.file("project.db");
        ets3host::ProjectStore::OpenOrCreate(project);
        const std::string before = FileBytes(project);
        HostProcess host(folder, {project, "", {"COMMONPROGRAMFILES=" + folder.StandInConfigurator()}});
        ASSERT_TRUE(WaitFor([&] { return folder.StandInStarted(); }, 20s)) << host.Errors();

        PipeClient configurator{std::string(pipe_msg::PipeName)};
        ASSERT_TRUE(configurator.open());
        const auto write = [&](std::uint16_t number, char fill) {
            const std::string chunk(pipe_msg::ChunkChars, fill);
            configurator.send(
                pipe_msg::makeBlockWrite(number, {reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()}));
        };
        for (std::uint16_t number : pipe_msg::ProjectBlocks)
            write(number, '0');
        for (std::size_t i = 0; i < c.scriptBlocks; ++i)
            write(pipe_msg::ScriptBlocks[i], '5');
        configurator.close();  // as the pipe of a killed process closes

        EXPECT_EQ(host.Wait(20s), c.status) << host.Errors();
        const std::string dump = Dump(project);
        if (c.lastLine) {
            EXPECT_EQ(Lines(host.Errors()).back(), c.lastLine);
            EXPECT_TRUE(FileBytes(project) == before) << "the project file was written";
        } else {
            EXPECT_NE(dump.find("param 482\t" + std::string(pipe_msg::ChunkChars, '0')), std::string::npos);
            EXPECT_NE(dump.find("param 484\t" + std::string(pipe_msg::ChunkChars, '5')), std::string::npos);
            EXPECT_TRUE(HasLine(host.Errors(),
                                "trace 2 Norvex.MyDeviceUi.1: The configurator ended without closing; "
                                "its complete save (the record and the script) was stored"))
                << host.Errors();
        }
    }
}

// The text between `before` and the next `after` in `text`; empty when
// either is missing.
std::string Between(const std::string& text, const std::string& before, const std::string& after)
{
    const auto start = text.find(before);
    const auto end = start == std::string::npos ? start : text.find(after, start + before.size());
    if (end == std::string::npos)
        return {};
    return text.substr(start + before.size(), end - start - before.size());
}

// The project's folder (with the line file beside the project) full or
// read-only at the end of a run that changed the gears: neither the gears'
// state nor the project's save is lost. Both are kept (the folder cannot
// take them, so under $XDG_STATE_HOME/lumar), and the last line says how to
// put them back, the line first; done as it says, the project and the line
// agree again.
TEST(SaveGuards, AFullOrReadOnlyFolderKeepsTheGearsStateAndTheSaveToPutBackInOrder)
{
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "read-only");
        RunFolder outside;
        test_support::SmallFileSystem site(outside.file("site"));
        if (!site.mounted())
            GTEST_SKIP() << site.why();
        LiveSession session(Line(GearsAt({0})), nullptr, nullptr, {}, {}, site.path().string());
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.GoOnline());
        // A group added over the pipe: ADD TO GROUP 0, sent twice, to gear 0.
        std::uint8_t c = 0xAB, d1 = 2 * 0 + 1, d2 = 0x60;
        int d = session.form().EditD();
        session.form().DaliTransaction(c, d, d1, d2, 1);
        ASSERT_EQ(d1, 0xFF) << session.HostErrors();
        form_user::click(session.form(), "AddNode");
        form_user::click(session.form(), "NodeSel_OK");  // node 0
        if (full)
            site.fill();
        else
            ASSERT_TRUE(site.makeReadOnly());
        EXPECT_EQ(session.Finish(true), 1) << session.HostErrors();

        const std::string said = Lines(session.HostErrors()).back();
        const std::string& project = session.projectFile();
        const std::string& line = session.lineFile();
        const std::string keptLine = Between(said, "the gears' state is kept in ", ": put it in place of " + line);
        const std::string keptSave =
            Between(said, "the project was not saved either: the save is kept in ", ": store it with");
        ASSERT_FALSE(keptLine.empty()) << said;
        ASSERT_FALSE(keptSave.empty()) << said;
        EXPECT_EQ(said.rfind("ets3-host: cannot save the line: ", 0), 0u) << said;
        EXPECT_TRUE(said.ends_with(": put it in place of " + line +
                                   " before the next run; the project was not saved either: the save is kept in " +
                                   keptSave + ": store it with ets3-host --project " + project + " --restore " +
                                   keptSave))
            << said;
        // The folder takes nothing, so both are in the state folder.
        EXPECT_TRUE(std::filesystem::path(keptLine).parent_path().string().ends_with("/state/lumar")) << keptLine;
        EXPECT_EQ(std::filesystem::path(keptSave).parent_path(), std::filesystem::path(keptLine).parent_path());
        const nlohmann::json gears = nlohmann::json::parse(FileBytes(keptLine))["gears"];
        ASSERT_EQ(gears.size(), 1u);
        EXPECT_EQ(gears[0]["groups"], nlohmann::json::parse("[0]")) << "the group the run added";

        // As the last line says: the line first, then the project.
        site.mend();
        std::filesystem::copy_file(keptLine, line, std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(rig::Process({{ETS3_HOST_PATH, "--project", project, "--restore", keptSave},
                                {},
                                {},
                                outside.file("restore.out"),
                                outside.file("restore.err")})
                      .Wait(),
                  0)
            << FileBytes(outside.file("restore.err"));
        EXPECT_NE(Dump(project).find("param 1130\t1"), std::string::npos) << "node 0 stored";
        EXPECT_EQ(nlohmann::json::parse(FileBytes(line))["gears"][0]["groups"], nlohmann::json::parse("[0]"));
    }
}

TEST(SaveGuards, ASecondRunWhileTheFirstHoldsThePipeSaysThePipeIsInUse)
{
    RunFolder first;
    HostProcess running(first, {first.file("project.db"), "", {"COMMONPROGRAMFILES=" + first.StandInConfigurator()}});
    ASSERT_TRUE(WaitFor([&] { return first.StandInStarted(); }, 20s)) << running.Errors();

    RunFolder second;  // its own project, the same machine's pipe
    HostProcess refused(second,
                        {second.file("project.db"),
                         "",
                         {"COMMONPROGRAMFILES=" + second.StandInConfigurator(), "XDG_RUNTIME_DIR=" + first.path()}});
    EXPECT_EQ(refused.Wait(20s), 1) << refused.Errors();
    EXPECT_TRUE(HasLine(refused.Errors(),
                        "trace 2 Norvex.MyDeviceUi.1: The pipe \\\\.\\pipe\\piping is in use: "
                        "another configurator is running"))
        << refused.Errors();
    EXPECT_EQ(Lines(refused.Errors()).back(),
              "ets3-host: the plug-in's show failed: The pipe \\\\.\\pipe\\piping is in use: another "
              "configurator is running; the project is as it was [80004005]");
    EXPECT_FALSE(second.StandInStarted());

    // The first run goes on undisturbed.
    setenv("XDG_RUNTIME_DIR", first.path().c_str(), 1);
    PipeClient configurator{std::string(pipe_msg::PipeName)};
    ASSERT_TRUE(configurator.open());
    configurator.send(pipe_msg::makeMessage(pipe_msg::Code::Close));
    configurator.close();
    EXPECT_EQ(running.Wait(20s), 0) << running.Errors();
}

TEST(SaveGuards, ASecondConfiguratorOnAPipeInUseSaysSoAndEnds)
{
    RunFolder folder;
    HANDLE server = CreateNamedPipeA(std::string(pipe_msg::PipeName).c_str(), PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, 1, 0, 0,
                                     100, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    PipeClient first{std::string(pipe_msg::PipeName)};
    ASSERT_TRUE(first.open());

    const std::string err = folder.file("second.err");
    rig::Process second({{PG_LUMAR_PATH}, {}, {}, folder.file("second.out"), err});
    EXPECT_EQ(second.Wait(20s), 1) << "the second one stayed, or ended otherwise";
    EXPECT_EQ(Lines(FileBytes(err)),
              std::vector<std::string>{"pg_LUMAR: the pipe \\\\.\\pipe\\piping is in use by another configurator"});

    first.close();
    CloseHandle(server);
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

// SIGTERM (a shutdown, `kill`) or SIGHUP (the terminal closed) to the host
// closes the real configurator as its close button does; so does SIGHUP to
// the terminal's whole process group, which reaches the configurator too.
// The run ends as after any close, and no configurator is left behind.
TEST(SaveGuards, SigtermOrSighupToTheHostClosesTheConfiguratorAndLeavesNoneBehind)
{
    struct Case {
        const char* what;
        int signal;
        bool toGroup;
    };
    for (const Case c : {Case{"SIGTERM", SIGTERM, false}, Case{"SIGHUP", SIGHUP, false},
                         Case{"SIGHUP to the process group", SIGHUP, true}}) {
        SCOPED_TRACE(c.what);
        const int signal = c.signal;
        RunFolder folder;
        const std::string project = folder.file("project.db");
        HostProcess host(folder, {project, "", {"QT_QPA_PLATFORM=offscreen"}, {}, c.toGroup});
        ASSERT_TRUE(WaitFor(
            [&] { return host.Errors().find("BlockRead request (33): index 0, number 1219") != std::string::npos; },
            20s))
            << host.Errors();
        const std::vector<pid_t> configurator = host.Children();
        ASSERT_EQ(configurator.size(), 1u);

        kill(c.toGroup ? -host.pid() : host.pid(), signal);
        EXPECT_EQ(host.Wait(20s), 0) << host.Errors();
        EXPECT_NE(host.Errors().find("Close request (8)"), std::string::npos) << host.Errors();
        EXPECT_TRUE(WaitFor([&] { return !Alive(configurator[0]); }, 5s)) << "the configurator was left behind";
        if (Alive(configurator[0]))
            kill(configurator[0], SIGKILL);
    }
}

// The configurator asked to close may still save ("Save changes?"): the
// host stays for it and stores what it saves.
TEST(SaveGuards, AfterSigtermTheHostStaysToStoreWhatTheConfiguratorSaves)
{
    RunFolder folder;
    const std::string project = folder.file("project.db");
    HostProcess host(folder, {project, "", {"COMMONPROGRAMFILES=" + folder.StandInConfigurator()}});
    ASSERT_TRUE(WaitFor([&] { return folder.StandInStarted(); }, 20s)) << host.Errors();

    QueuedPrompter prompter;
    FakeClock clock;
    auto form = std::make_unique<TForm1>(prompter, clock);
    form->show();         // the first showing activates it
    clock.advance(1000);  // the start-up load's timer
    kill(host.pid(), SIGTERM);
    EXPECT_FALSE(host.Wait(500ms)) << "the host ended at SIGTERM: " << host.Errors();
    form_user::click(*form, "AddNode");
    form_user::click(*form, "NodeSel_OK");  // node 0
    form_user::click(*form, "Button35");    // "O.K.", as the answer to "Save changes?" would
    QCoreApplication::processEvents();

    ASSERT_EQ(host.Wait(20s), 0) << host.Errors();
    EXPECT_NE(Dump(project).find("param 1130\t1"), std::string::npos) << "node 0 stored";
    EXPECT_TRUE(prompter.allAnswered());
}

// Closing the terminal sends SIGHUP to its whole process group: the host
// and the configurator beside it. The configurator takes it as its close
// button, asks "Save changes?" once (the host's SIGTERM that follows changes
// nothing) and the host stores the Yes.
TEST(SaveGuards, ClosingTheTerminalAsksSaveChangesOnceAndTheHostStoresTheYes)
{
    RunFolder folder;
    const std::string project = folder.file("project.db");
    // The terminal's process group: this test, the configurator, and the
    // host it starts.
    ASSERT_EQ(setpgid(0, 0), 0);
    HostProcess host(folder, {project, "", {"COMMONPROGRAMFILES=" + folder.StandInConfigurator()}});
    ASSERT_TRUE(WaitFor([&] { return folder.StandInStarted(); }, 20s)) << host.Errors();

    QueuedPrompter prompter;
    FakeClock clock;
    auto form = std::make_unique<TForm1>(prompter, clock);
    CloseOnSignals closesOnSignals(*form);
    form->show();
    clock.advance(1000);  // the start-up load's timer
    form_user::click(*form, "AddNode");
    form_user::click(*form, "NodeSel_OK");  // node 0
    prompter.expect("Save changes?", PromptAnswer::Yes);

    ASSERT_EQ(kill(0, SIGHUP), 0);
    EXPECT_TRUE(WaitFor(
        [&] {
            QCoreApplication::processEvents();
            return !form->isVisible();
        },
        20s))
        << "the window did not close";
    ASSERT_EQ(host.Wait(20s), 0) << host.Errors();
    EXPECT_NE(Dump(project).find("param 1130\t1"), std::string::npos) << "node 0 stored";
    EXPECT_TRUE(prompter.allAnswered());
}

// ets3-host killed (SIGKILL) under an open window, which then can store
// nothing: the window sees its pipe's end at once, says so in one box, and
// leaves only closing; closing asks nothing, whatever was changed.
TEST(SaveGuards, AWindowWhoseHostWasKilledSaysSoOnceAndOnlyCloses)
{
    LiveSession session(Line(GearsAt({0})));
    ASSERT_TRUE(session.Started());
    TForm1& form = session.form();
    form_user::click(form, "AddNode");
    form_user::click(form, "NodeSel_OK");  // a change the run can no longer store
    ASSERT_EQ(kill(session.HostPid(), SIGKILL), 0);
    session.prompter.expect(TForm1::PluginGoneText, PromptAnswer::Ok);
    ASSERT_TRUE(WaitFor(
        [&] {
            session.clock().advance(form.PipeWatch->interval());
            return session.prompter.allAnswered();
        },
        10s))
        << "the window did not see the plug-in's end";
    session.clock().advance(form.PipeWatch->interval() * 4);  // and says it once
    session.Screenshot("plugin-gone");

    for (const char* name : {"Button35", "AddNode", "Delete", "DALI_Plug", "TreeView1", "GridGrupos"}) {
        SCOPED_TRACE(name);
        auto* control = form.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->isEnabled()) << "a control that could only lose work";
    }
    EXPECT_TRUE(form.findChild<QWidget*>(QStringLiteral("Button36"))->isEnabled()) << "\"Cancel\" still closes";
    form.close();  // no "Save changes?": nothing can be stored
    EXPECT_FALSE(form.isVisible());
}

// A configurator that does not close is ended after the grace time, and the
// host's last line says what was not stored.
TEST(SaveGuards, AConfiguratorThatDoesNotCloseAfterSigtermIsEndedAndTheLossIsTold)
{
    RunFolder folder;
    const std::string project = folder.file("project.db");
    const std::filesystem::path program =
        std::filesystem::path(folder.file("common")) / "EIBA sc" / "Baggage" / NORVEX_BAGGAGE_FOLDER / "pg_LUMAR.exe";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\ntrap '' TERM\ntouch '" << folder.file("started")
                           << "'\nwhile :; do sleep 1; done\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    HostProcess host(folder, {project, "", {"COMMONPROGRAMFILES=" + folder.file("common")}});
    ASSERT_TRUE(WaitFor([&] { return folder.StandInStarted(); }, 20s)) << host.Errors();
    PipeClient pipe{std::string(pipe_msg::PipeName)};
    ASSERT_TRUE(pipe.open());
    const std::vector<pid_t> configurator = host.Children();
    ASSERT_EQ(configurator.size(), 1u);
    const std::string before = FileBytes(project);

    kill(host.pid(), SIGTERM);
    EXPECT_FALSE(host.Wait(5s)) << "the host waits for the configurator: " << host.Errors();
    ASSERT_TRUE(WaitFor([&] { return !Alive(configurator[0]); }, 40s)) << "it was not ended";
    pipe.close();  // as the pipe of the ended process closes

    EXPECT_EQ(host.Wait(20s), 1) << host.Errors();
    EXPECT_EQ(Lines(host.Errors()).back(),
              "ets3-host: the configurator did not close within 20 s of SIGTERM and was ended: what it had not "
              "saved was not stored; the project is as it was");
    EXPECT_TRUE(FileBytes(project) == before);
}

}  // namespace
}  // namespace e2e
