// The whole chain in real processes: ets3-host loads the plug-in, which
// starts the configurator and serves it through the pipe, and the project
// file holds what the run stored.
#include "tests/e2e/HostHarness.h"

#include "configurator/Main.h"
#include "tests/configurator/FormUser.h"
#include "tests/operations/TestSupport.h"

#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <csignal>

namespace e2e {
namespace {

using namespace std::chrono_literals;

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Closing the configurator ends the run: by its own signal, or by Ctrl+C in
// a terminal, which reaches the host and the configurator alike.
TEST(EndToEnd, TheRealConfiguratorLoadsTheProjectAndClosingItEndsTheHost)
{
    struct Case {
        const char* what;
        int signal;
        bool toHostToo;
    };
    for (const Case c : {Case{"SIGTERM to the configurator", SIGTERM, false}, Case{"Ctrl+C", SIGINT, true}}) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        const std::string project = folder.file("project.db");
        HostProcess host(folder, {project, "", {"QT_QPA_PLATFORM=offscreen"}});
        // The configurator fetches its eight project blocks a second after
        // it opened; the plug-in traces every request.
        ASSERT_TRUE(WaitFor(
            [&] { return host.Errors().find("BlockRead request (33): index 0, number 1219") != std::string::npos; },
            20s))
            << host.Errors();
        const std::string before = Dump(project);
        const std::vector<pid_t> configurator = host.Children();
        ASSERT_EQ(configurator.size(), 1u);
        if (c.toHostToo)
            kill(host.pid(), c.signal);
        kill(configurator[0], c.signal);

        EXPECT_EQ(host.Wait(20s), 0) << host.Errors();
        EXPECT_NE(host.Errors().find("Close request (8)"), std::string::npos);
        EXPECT_EQ(Dump(project), before) << "a run without O.K. changes nothing";
        EXPECT_NE(before.find("param 482\t\n"), std::string::npos) << "a new project's blocks are empty";
    }
}

TEST(EndToEnd, OkStoresTheBlocksAndTheNodesKnxSetUp)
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
    form_user::click(*form, "AddNode");
    form_user::click(*form, "NodeSel_OK");  // the first free address: 0
    form_user::click(*form, "Button35");    // "O.K."
    QCoreApplication::processEvents();

    ASSERT_EQ(host.Wait(20s), 0) << host.Errors();
    const std::vector<std::string> dump = Lines(Dump(project));
    // The record as hex text: slot 0 holds node 0, slot 1 is free.
    const auto block =
        std::find_if(dump.begin(), dump.end(), [](const std::string& l) { return l.rfind("param 482\t", 0) == 0; });
    ASSERT_NE(block, dump.end());
    EXPECT_EQ(block->substr(10, 4), " 0 0");
    EXPECT_NE(block->find("ff"), std::string::npos);
    for (int key = 1; key <= 6; ++key)
        EXPECT_TRUE(Contains(dump, "param " + std::to_string(key) + "\t1")) << key;
    EXPECT_TRUE(Contains(dump, "param 1130\t1"));
    EXPECT_TRUE(Contains(dump, "param 7\t0"));
    EXPECT_TRUE(Contains(dump, "param 481\t1"));
    EXPECT_TRUE(Contains(dump, "object 1\tDali Balast 0\t97"));
    EXPECT_TRUE(Contains(dump, "object 2\tDali Balast 0\t4f"));
    EXPECT_TRUE(Contains(dump, "object 481\tScene\t17")) << "named, flags as a new object has them";
    EXPECT_TRUE(Contains(dump, "object 1130\tDali Balast 0\t97"));
    EXPECT_TRUE(prompter.allAnswered());
}

}  // namespace
}  // namespace e2e
