// A commissioning session end to end: the real ets3-host with a project and
// a simulated line made for the test, and a real TForm1 in the test as the
// configurator, driven through its controls and the message-box seam.
//
// Contract:
// - By default the line runs on zero bus time and the window's clock steps
//   200 ms on every reading, so an exchange still looks like a live bus to
//   the configurator while a whole scan takes only the pipe's pace. A timed
//   run gives the line its bus time and the window a RealTimeClock. Either
//   way the window's timers fire only when the session or the test advances
//   the clock.
// - Started() says whether the set-up came up; a test asserts it first.
// - The session starts offline; GoOnline connects as the "Connect" button
//   does. Finish ends the run ("O.K." or closing without it) and answers
//   the host's exit status. Afterwards Dump, Record and the line file tell
//   what the run left.
// - Questions the configurator asks are answered from `prompter`'s queue;
//   an unexpected one fails the test.
#pragma once

#include "tests/e2e/HostHarness.h"

#include "common/Clock.h"
#include "configurator/SystemClock.h"
#include "gateway/LineFile.h"
#include "configurator/Main.h"
#include "tests/configurator/FormUser.h"
#include "installation/ProjectRecord.h"
#include "tests/operations/TestSupport.h"
#include "tests/e2e/TracedFrames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace e2e {

// Every reading is later than the one before by `step`; sleeps move it too.
// The window's timers fire when the test advances it.
class SteppingClock final : public TestClock {
public:
    explicit SteppingClock(std::uint64_t step = 200) : TestClock(0), step_(step) {}
    std::uint64_t nowMs() override { return pass(step_); }
    void sleepMs(unsigned ms) override { pass(ms); }

private:
    std::uint64_t step_;
};

// The system's readings and waits, as a timed run needs them; the window's
// timers still fire only when the test advances them.
class RealTimeClock final : public TestClock {
public:
    RealTimeClock() : TestClock(0) {}
    std::uint64_t nowMs() override { return systemClock().nowMs(); }
    void sleepMs(unsigned ms) override { systemClock().sleepMs(ms); }
};

// A gear of the line file, and the line with zero bus time.
struct Gear {
    int deviceType = 6;
    int shortAddress = -1;  // -1: none
};
// `busTime` false: zero bus time; true: the gateway's default figures. The
// random addresses are drawn from a fixed seed.
gateway::LineFile Line(const std::vector<Gear>& gears, bool fastSearch = false, bool busTime = false);
// Gears of `type` at each of `addresses`.
std::vector<Gear> GearsAt(const std::vector<int>& addresses, int type = 6);

// The README's demo line on zero bus time, without its planned faults, the
// random addresses from a fixed seed.
gateway::LineFile DemoLine();

// The question "Detect" asks before it reads the line.
inline constexpr const char* DetectCaution = "Caution: the current configuration of the gateway may change";

// A project record with nodes of `type` at `addresses`.
record::ProjectRecord ProjectWithNodes(const std::vector<int>& addresses, std::uint8_t type = 6);

class LiveSession {
public:
    // `clock`: the window's clock; the stepping clock when null. The session
    // lets the window's timers fire through it.
    // Set-up failures are in Started(), which every test asserts first.
    // `projectFile`: a project file of an earlier run to continue with.
    // `hostArguments`: the host's bus options (--bus, --device) in place of
    // the simulated line; `line` is then not used.
    // `site`: the folder of the project and its line file (a file system of
    // the test's own); the session's own folder when empty.
    explicit LiveSession(const gateway::LineFile& line, const record::ProjectRecord* project = nullptr,
                         TestClock* clock = nullptr, const std::string& projectFile = {},
                         const std::vector<std::string>& hostArguments = {}, const std::string& site = {});
    ~LiveSession();

    // Fails (for ASSERT_TRUE) when the host, the window or its start-up load
    // did not come up; nothing else of the session may be used then.
    ::testing::AssertionResult Started() const { return started_; }
    TForm1& form() { return *form_; }
    // The window's clock: advance it to let the window's timers fire.
    TestClock& clock() { return *clock_; }
    QueuedPrompter prompter;

    // Fails (for ASSERT_TRUE) when the window did not come online.
    ::testing::AssertionResult GoOnline();
    // "O.K." (stores) or the window's close without saving; the host's exit.
    int Finish(bool ok);

    std::string Dump() const { return e2e::Dump(project_); }
    std::string HostErrors() const { return host_->Errors(); }
    pid_t HostPid() const { return host_->pid(); }
    // The frames the gateway sent, as it traced them.
    std::vector<TracedFrame> Frames() const;
    // The same from frame `from` on, as TracedFrame::Sent writes them.
    std::vector<std::string> SentFrames(std::size_t from = 0) const;
    std::vector<std::string> LogLines() const;
    // For a look at the window: saved as the PNG `$LUMAR_SCREENSHOT_DIR/<name>.png`
    // when that variable is set.
    void Screenshot(const std::string& name);
    const std::string& lineFile() const { return lineFile_; }
    const std::string& projectFile() const { return project_; }

private:
    RunFolder folder_;
    std::string project_;
    std::string lineFile_;
    SteppingClock steppingClock_;
    TestClock* clock_;
    std::unique_ptr<HostProcess> host_;
    std::unique_ptr<TForm1> form_;
    ::testing::AssertionResult started_ = ::testing::AssertionSuccess();
};

}  // namespace e2e
