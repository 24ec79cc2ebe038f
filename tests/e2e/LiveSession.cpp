#include "tests/e2e/LiveSession.h"

#include "ets3/DeviceModel.h"
#include "ets3/GatewayDevice.h"
#include "installation/HexText.h"
#include "common/PipeMessages.h"
#include "common/RunEnvironment.h"
#include "ets3/ProjectStore.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace e2e {

using namespace std::chrono_literals;

gateway::LineFile Line(const std::vector<Gear>& gears, bool fastSearch, bool busTime)
{
    gateway::LineFile line;
    line.fastSearch = fastSearch;
    line.seed = 7;
    if (!busTime)
        line.timing = gateway::Timing::zero();
    for (const Gear& g : gears) {
        gateway::GearState gear;
        gear.deviceType = static_cast<std::uint8_t>(g.deviceType);
        // A negative address leaves the gear without one; the cast alone would turn -1 into 255.
        if (g.shortAddress >= 0)
            gear.shortAddress = static_cast<std::uint8_t>(g.shortAddress);
        line.gears.push_back(gear);
    }
    return line;
}

gateway::LineFile DemoLine()
{
    gateway::LineFile file = gateway::demoLine();
    file.timing = gateway::Timing::zero();
    file.faults = {};
    file.seed = 1;
    return file;
}

std::vector<Gear> GearsAt(const std::vector<int>& addresses, int type)
{
    std::vector<Gear> gears;
    // Type comes first, as in Gear: GearsAt({5}, 6) gives {6, 5}. Both are ints, so a swapped pair
    // would still compile.
    for (int a : addresses)
        gears.push_back({type, a});
    return gears;
}

record::ProjectRecord ProjectWithNodes(const std::vector<int>& addresses, std::uint8_t type)
{
    record::ProjectRecord rec;
    for (int a : addresses) {
        // The address is also the index of the view, so node 5 sits in view 5 with address 5, and
        // a repeated address just writes the same node again.
        rec.view(a).address() = static_cast<std::uint8_t>(a);
        rec.view(a).kind() = record::KindNode;
        rec.view(a).deviceType() = type;
    }
    rec.writeTail();
    return rec;
}

namespace {

// The record as the configurator stores it: hex text in the eight project
// blocks of the device.
void StoreProject(const std::string& path, const record::ProjectRecord& rec)
{
    ets3host::DeviceModel model = ets3host::gateway_device::NewGatewayDevice();
    const std::string text = hextext::encode(rec.bytes());
    // Every block is assigned, also those past the end of the text, which become empty. The test
    // on `from` keeps substr from throwing when the text is shorter than the blocks before it.
    for (std::size_t i = 0; i < pipe_msg::ProjectBlocks.size(); ++i) {
        const std::size_t from = i * pipe_msg::ChunkChars;
        std::string chunk = from < text.size() ? text.substr(from, pipe_msg::ChunkChars) : std::string();
        chunk = chunk.c_str();  // as far as the text goes
        model.findParameter(pipe_msg::ProjectBlocks[i])->value = chunk;
    }
    ets3host::ProjectStore::OpenOrCreate(path).save(model);
}

}  // namespace

// An empty lineFile_ marks a session whose bus comes from `hostArguments`: no line file is written
// and the gateway variable is unset.
LiveSession::LiveSession(const gateway::LineFile& line, const record::ProjectRecord* project, TestClock* clock,
                         const std::string& projectFile, const std::vector<std::string>& hostArguments,
                         const std::string& site)
    : project_(site.empty() ? folder_.file("project.db") : site + "/project.db"),
      lineFile_(hostArguments.empty() ? (site.empty() ? folder_.file("line.json") : site + "/line.json")
                                      : std::string()),
      clock_(clock ? clock : &steppingClock_)
{
    if (!lineFile_.empty())
        gateway::saveLineFile(lineFile_, line);
    // copy_file without options throws when the target exists, so a `site` that already holds a
    // project.db cannot be combined with `projectFile`. With `project` given as well, the record
    // is stored into the copy.
    if (!projectFile.empty())
        std::filesystem::copy_file(projectFile, project_);
    if (project)
        StoreProject(project_, *project);
    host_ = std::make_unique<HostProcess>(
        folder_,
        HostOptions{project_, lineFile_, {"COMMONPROGRAMFILES=" + folder_.StandInConfigurator()}, hostArguments});
    // A host that ends without starting the configurator never will.
    const auto hostEnded = [&] { return host_->Wait(0ms).has_value(); };
    if (!WaitFor([&] { return folder_.StandInStarted() || hostEnded(); }, 20s) || !folder_.StandInStarted()) {
        started_ = ::testing::AssertionFailure() << "the host did not start the configurator: " << host_->Errors();
        return;
    }
    // What the host hands down to the configurator it starts, for the window
    // in this process: the project and the gateway it works on.
    setenv(run_environment::ProjectFile, std::filesystem::absolute(project_).lexically_normal().c_str(), 1);
    // The environment belongs to the whole test process, so a value left by an earlier session has
    // to be removed, not just left unset here.
    if (lineFile_.empty())
        unsetenv(run_environment::Gateway);  // a bus the session's arguments name
    else
        setenv(run_environment::Gateway,
               ("simulated line " + std::filesystem::absolute(lineFile_).lexically_normal().string()).c_str(), 1);
    // And where it tells which device the gateway is, once connected.
    if (const std::string deviceFile = folder_.StandInDeviceFile(); deviceFile.empty())
        unsetenv(run_environment::DeviceFile);
    else
        setenv(run_environment::DeviceFile, deviceFile.c_str(), 1);
    // And why the device cannot be reached, while it cannot.
    if (const std::string linkFile = folder_.StandInLinkFile(); linkFile.empty())
        unsetenv(run_environment::LinkFile);
    else
        setenv(run_environment::LinkFile, linkFile.c_str(), 1);
    form_ = std::make_unique<TForm1>(prompter, *clock_);
    form_->show();                               // the first showing activates it
    clock_->advance(form_->Timer1->interval());  // the start-up load
    if (!form_->ProjectLoaded)
        started_ = ::testing::AssertionFailure() << "the window's start-up load did not run: " << host_->Errors();
}

// Does nothing after an explicit Finish, which has already reset form_, or after a failed set-up,
// which never made a window.
LiveSession::~LiveSession()
{
    if (form_)
        Finish(false);
}

::testing::AssertionResult LiveSession::GoOnline()
{
    form_user::click(*form_, "DALI_Plug");
    // The click only starts the timer. Without this advance the attempt would never run, as the
    // window's timers follow the test's clock.
    clock_->advance(form_->Timer3->interval());  // the connect attempt the button scheduled
    if (!form_->Connected)
        return ::testing::AssertionFailure() << "the window did not come online: " << host_->Errors();
    return ::testing::AssertionSuccess();
}

// Answers -1 when the host has not ended within 20 s. Without a window, after a failed set-up or
// an earlier Finish, it only waits for the host.
int LiveSession::Finish(bool ok)
{
    if (!form_)
        return host_->Wait(20s).value_or(-1);
    if (ok) {
        form_user::click(*form_, "Button35");
    } else {
        // "Cancel": leave without saving, confirmed where there is work to lose.
        if (form_->DataModified || form_->ScriptModified)
            prompter.expect("Exit without save changes?", PromptAnswer::Yes);
        // The answer has to be queued before this click, which brings up the question, and only
        // when one of the two flags is set.
        form_user::click(*form_, "Button36");
    }
    // Events still queued get their turn while the window exists; Qt discards those posted to an
    // object once it is deleted.
    QCoreApplication::processEvents();
    form_.reset();
    return host_->Wait(20s).value_or(-1);
}

std::vector<TracedFrame> LiveSession::Frames() const { return FramesFromTrace(host_->Errors()); }

void LiveSession::Screenshot(const std::string& name)
{
    if (const char* dir = std::getenv("LUMAR_SCREENSHOT_DIR"))
        form_->grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

// `from` counts from zero: with five frames, 3 gives the last two, and 5 or more gives an empty
// list. A test can take the count before an action and pass it here afterwards.
std::vector<std::string> LiveSession::SentFrames(std::size_t from) const
{
    std::vector<std::string> sent;
    const std::vector<TracedFrame> frames = Frames();
    for (std::size_t i = from; i < frames.size(); ++i)
        sent.push_back(frames[i].Sent());
    return sent;
}

// Reads the memo of the live window, so it must be called before Finish.
std::vector<std::string> LiveSession::LogLines() const
{
    std::vector<std::string> lines =
        Lines(form_user::control<QPlainTextEdit>(*form_, "Memo1")->toPlainText().toStdString());
    for (std::string& line : lines)
        line = TextOfWindowLine(line);
    return lines;
}

}  // namespace e2e
