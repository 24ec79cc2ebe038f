/*
 * Runs small shell scripts as child processes and checks where their output goes, how their end is
 * reported, and that stopping or destroying a process leaves nothing running. Tests that use pipes
 * must keep calling `ReadSome` to collect output, and those that signal a script or inspect its
 * children first wait for a line it prints. The last test forks its own child to check the CPU
 * time measured for it.
 */
#include "rig/Rig.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Reads the pipes until standard output holds `text`.
bool ReadUntil(rig::Process& process, const std::string& text)
{
    // Output can arrive in pieces, so everything collected so far is searched after each read. The
    // wait also ends when there is nothing more to read.
    while (process.Out().find(text) == std::string::npos)
        if (!process.ReadSome())
            return false;
    return true;
}

// Gone, or a zombie that nobody has reaped yet: it runs no more either way.
bool Ended(pid_t pid)
{
    // Signal 0 sends nothing and only tests whether the pid exists. An error other than ESRCH does
    // not mean the process is gone.
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    // The state is the third field, as in `123 (sleep) S`, so three reads leave it in `field`;
    // this relies on a command name without spaces.
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field == "Z";
}

TEST(Process, FilesEnvironmentAndFolder)
{
    const rig::RunFolder folder("rig-test");
    rig::Process process({{"/bin/sh", "-c", "echo \"$RIG_TEST_VALUE\"; pwd; echo problem >&2; exit 3"},
                          {"RIG_TEST_VALUE=given"},
                          folder.path(),
                          folder.file("out"),
                          folder.file("err")});
    EXPECT_EQ(process.Wait(), 3);
    EXPECT_EQ(process.EndSignal(), 0);
    EXPECT_EQ(rig::ReadAll(folder.file("out")), "given\n" + folder.path() + "\n");
    EXPECT_EQ(rig::ReadAll(folder.file("err")), "problem\n");
}

TEST(Process, OneLogTakesBothStreamsInOrderAndIsAddedTo)
{
    const rig::RunFolder folder("rig-test");
    const std::string log = folder.file("log");
    // The final `true` asks for appending; without it the second run would not leave both runs'
    // lines in the log.
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(rig::Process({{"/bin/sh", "-c", "echo out; echo err >&2; echo out"}, {}, {}, log, log, true}).Wait(),
                  0);
    EXPECT_EQ(rig::ReadAll(log), "out\nerr\nout\nout\nerr\nout\n");
}

TEST(Process, PipesCarryBothStreams)
{
    rig::Process process({{"/bin/sh", "-c", "echo out; echo err >&2"}, {}, {}, {}, {}});
    // Both pipes are drained before waiting, since a child blocks once a pipe is full.
    while (process.ReadSome()) {
    }
    EXPECT_EQ(process.Out(), "out\n");
    EXPECT_EQ(process.Err(), "err\n");
    EXPECT_EQ(process.Wait(5s), 0);
}

TEST(Process, StopEndsWithTheSignalOrKillsAfterTheGrace)
{
    struct Case {
        const char* script;
        int endSignal;
    };
    for (const Case& c : {Case{"echo ready; while :; do sleep 0.05; done", SIGTERM},
                          Case{"trap '' TERM; echo ready; while :; do sleep 0.05; done", SIGKILL}}) {
        SCOPED_TRACE(c.script);
        rig::Process process({{"/bin/sh", "-c", c.script}, {}, {}, {}, {}});
        // The second script must have set its trap before the signal comes, or SIGTERM would end
        // it too.
        ASSERT_TRUE(ReadUntil(process, "ready"));
        // The shell convention for a death by signal: 128 + 15 = 143 for SIGTERM, 128 + 9 = 137
        // for SIGKILL.
        EXPECT_EQ(process.Stop(SIGTERM, 300ms), 128 + c.endSignal);
        EXPECT_EQ(process.EndSignal(), c.endSignal);
    }
}

TEST(Process, LeavesNoGrandchildBehind)
{
    std::optional<pid_t> grandchild;
    {
        // The outer shell starts an inner one, which starts `sleep` and prints its pid; each
        // `wait` keeps its shell alive. Only the inner shell is a direct child, hence the count of
        // one below.
        rig::Process process({{"/bin/sh", "-c", "sh -c 'sleep 300 & echo $!; wait' & wait"}, {}, {}, {}, {}});
        ASSERT_TRUE(ReadUntil(process, "\n"));
        grandchild = std::stoi(process.Out());
        ASSERT_FALSE(Ended(*grandchild));
        EXPECT_EQ(process.Children().size(), 1u);
    }
    // The process was destroyed at the end of the block, but the signalled `sleep` may take a
    // moment to end, so this polls.
    EXPECT_TRUE(rig::WaitFor([&] { return Ended(*grandchild); }, 5s)) << "sleep " << *grandchild << " still runs";
}

TEST(Process, ReapedProcessIsLeftAlone)
{
    rig::Process process({{"/bin/true"}, {}, {}, "/dev/null", "/dev/null"});
    EXPECT_EQ(process.Wait(5s), 0);
    // Once reaped, the pid may belong to another process, so nothing may be signalled; the stored
    // exit code 0 comes back, not 143.
    EXPECT_EQ(process.Stop(), 0);
    process.Kill();
    EXPECT_EQ(process.Wait(), 0);
}

// A process's CPU time counts the threads that ran and ended, as the
// gateway's own search does in the host: a child keeps a thread busy for a
// known share of CPU, lets it end, and says so; then it only waits.
TEST(CpuNs, CountsThreadsThatHaveEnded)
{
    constexpr std::uint64_t BusyNs = 200'000'000;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread([] {
            timespec used{};
            // Measures the thread's own CPU time, so a busy machine only makes the loop take
            // longer.
            do
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
            while (std::uint64_t(used.tv_sec) * 1'000'000'000 + std::uint64_t(used.tv_nsec) < BusyNs);
        }).join();
        const char done = 1;
        if (write(ready[1], &done, 1) != 1)
            _exit(1);
        // Stays alive so that the parent can still read its CPU time.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes `read` return 0 instead of
    // blocking forever.
    close(ready[1]);
    char done = 0;
    EXPECT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    const std::uint64_t cpu = rig::CpuNs(child);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_GE(cpu, BusyNs);
}

}  // namespace
