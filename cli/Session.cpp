/*
 * A run works on copies: the constructor locks the device, loads its model and reads the record
 * and script out of the plug-in's blocks, and connect() opens the way to the gateway. Edits stay
 * in memory until store() sends them back through the same blocks, has the plug-in's storage work
 * them into the model, and saves line and project together. finishWithoutStore() saves just the
 * simulated line; a session that ends with neither call drops its edits.
 */
#include "cli/Session.h"

#include "common/PipeMessages.h"
#include "operations/ProjectTransfer.h"
#include "ets3/DeviceConnection.h"
#include "ets3/DeviceObjects.h"
#include "bus/GatewayBus.h"
#include "ets3/HostRun.h"
#include "bus/KnxBus.h"
#include "ets3/ProjectGuard.h"
#include "ets3/ProjectReport.h"
#include "ets3/ProjectStore.h"
#include "ets3/SaveOrder.h"
#include "ets3/SaveRecovery.h"
#include "gateway/LineFile.h"
#include "plugin/ProjectStorage.h"
#include "plugin/ServerState.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace lumar {

using namespace ets3host;
using namespace knxbus;

namespace {

// The blocks as the plug-in keeps them, read and written as the pipe's
// BlockRead and BlockWrite would: the record travels the same text form.
transfer::BlockLink StateLink(norvex::ServerState& state)
{
    // Both functions hold `state` by reference, so the link must not outlive it.
    transfer::BlockLink link;
    link.read = [&state](std::uint16_t number, std::span<std::uint8_t> answer) -> std::size_t {
        const std::optional<std::size_t> slot = pipe_msg::blockSlot(number);
        // An answer of 0 means nothing was read: the number has no slot or the buffer is too
        // short. The buffer is then left as it was.
        if (!slot || answer.size() < pipe_msg::BlockAnswerSize)
            return 0;
        // Clears what lies ahead of Payload6 as well, which the copy below does not reach.
        std::fill(answer.begin(), answer.end(), 0);
        std::memcpy(answer.data() + pipe_msg::off::Payload6, state.blocks[*slot].data(),
                    pipe_msg::BlockAnswerSize - pipe_msg::off::Payload6);
        return pipe_msg::BlockAnswerSize;
    };
    link.write = [&state](std::uint16_t number, std::span<const std::uint8_t> chars) {
        if (const std::optional<std::size_t> slot = pipe_msg::blockSlot(number)) {
            auto& block = state.blocks[*slot];
            // Clearing first removes the tail of a longer earlier text. The copy stops one short
            // of the block's size, so its last byte stays zero and longer input is cut.
            std::fill(block.begin(), block.end(), '\0');
            std::memcpy(block.data(), chars.data(), std::min(chars.size(), block.size() - 1));
        }
        // Outside the `if`, so a write to a number without a slot is noted too.
        norvex::NoteBlockWrite(state, number);
    };
    return link;
}

// Transfers move no time here: the pauses the plug-in's poll needs are for
// the pipe.
class NoWait final : public Clock {
public:
    // Time stands still at 0: a loop that waits for nowMs() to advance would never end on this
    // clock.
    std::uint64_t nowMs() override { return 0; }
    void sleepMs(unsigned) override {}
    std::unique_ptr<WindowTimer> makeTimer(unsigned, TimerMode, std::function<void()>) override { return nullptr; }
};

// lumar has no Connect button: its line says what to run.
std::string KnxdRemedy(const std::string& url)
{
    constexpr std::string_view Local = "local:";
    // For example "local:/tmp/knx" gives "knxd -u /tmp/knx -b INTERFACE"; a URL without that
    // prefix is taken to name another host.
    if (url.starts_with(Local))
        return "start it (knxd -u " + url.substr(Local.size()) + " -b INTERFACE), then run lumar again";
    return "start it (knxd -i -b INTERFACE on that host), then run lumar again";
}

}  // namespace

// Members are destroyed in reverse order, so the connection goes before the bus it was made on,
// and the lock goes last. Keep that in mind when adding or moving one.
struct Session::Held {
    std::optional<ProjectLock> lock;  // outlives the store's connection
    std::optional<ProjectStore> store;
    std::shared_ptr<DeviceModel> model;
    std::optional<SaveOrder> saving;
    std::string chosen;
    std::string project;
    std::shared_ptr<GatewayBus> simulated;
    std::shared_ptr<KnxBus> knx;
    std::shared_ptr<DeviceBus> bus;
    ComPtr<ets3::IEts3DeviceConnection> connection;
    norvex::ServerState state;
    norvex::TraceLog log;  // absent: the plug-in's storage reports nowhere
    bool open = false;
};

Session::Session(const SessionOptions& options, std::ostream& trace,
                 const std::function<void(const std::string&)>& note)
    : held_(std::make_unique<Held>())
{
    Held& h = *held_;
    h.project = options.project;
    // Asked before the store is opened, so a project that cannot be saved stops the run before any
    // work is done.
    if (std::optional<std::string> why = WhyNotWritable(options.project, "the project"))
        throw SessionError(*why);
    bool first = false;
    try {
        h.store.emplace(options.device.empty() ? ProjectStore::OpenOrCreate(options.project)
                                               : ProjectStore::OpenOrCreate(options.project, options.device));
        std::string why;
        const std::optional<std::string> device = ChooseDevice(*h.store, options.device, why);
        if (!device)
            throw SessionError(why);
        // True when the chosen device heads the list and carries the `first` flag. It picks the
        // default line file's name below and, further down, the save journal's: the first device
        // gets an empty journal name, the others one of their own.
        first = h.store->devices().front().address == *device && h.store->devices().front().first;
        h.chosen = *device;
        line_ = options.line;
        // With a bus given and no line named, line_ stays empty: there is no simulated line to
        // keep.
        if (line_.empty() && options.bus.empty())
            line_ = first ? options.project + LineFileSuffix : DeviceLineFile(options.project, *device);
        // Taken before load(), so that the data is read while this run already holds the device.
        // Loading first would let another run save in between, and store() would then overwrite
        // that save with older data.
        h.lock = ProjectLock::Take(options.project, *device, why);
        if (!h.lock)
            throw SessionError(why);
        h.model = std::make_shared<DeviceModel>(h.store->load(*device));
        CheckHoldsRecord(options.project, *device, *h.model);
        h.saving.emplace(options.project, first ? std::string() : DeviceJournal(options.project, *device));
        if (std::optional<std::string> earlier = h.saving->InterruptedSave(*h.model))
            note(*earlier);
        h.saving->RemoveLeftovers(line_);
    } catch (const StoreError& e) {
        // Callers have one type to catch; the SessionErrors thrown inside the block carry their
        // own text.
        throw SessionError(e.what());
    }
    device_ = h.chosen;

    if (!options.bus.empty()) {
        const std::optional<knx::IndividualAddress> address = knx::ParseIndividualAddress(h.chosen);
        h.knx = std::make_shared<KnxBus>(options.bus, *address, trace);
        h.knx->setKey(options.key.empty() ? DefaultKey : ParseKey(options.key).value_or(DefaultKey));
        h.knx->setKnxdRemedy(KnxdRemedy(options.bus));
        h.bus = h.knx;
    } else {
        try {
            h.simulated = std::make_shared<GatewayBus>(line_, trace);
        } catch (const gateway::LineFileError& e) {
            throw SessionError(e.what());
        }
        // Found out now rather than at the final save, when the gears' changes would already have
        // been made.
        if (std::optional<std::string> why = WhyNotWritable(line_, "the line file"))
            throw SessionError(*why);
        h.bus = h.simulated;
    }

    // The record as the configurator loads it at start.
    norvex::ProjectStorage storage([model = h.model] { return MakeDevice(model); }, h.state, h.log);
    // Has to come before the two loads, which read through StateLink() out of h.state.
    storage.LoadBlocks();
    transfer::loadRecord(StateLink(h.state), record_, [&note](const std::string& line) { note(line); });
    transfer::loadScript(StateLink(h.state), script_);
    // Copied after loading, since scriptChanged() compares against it to decide whether store()
    // sends the script.
    scriptAtStart_ = script_;
    h.state.ClearMarks();
    commissioning_ = StoredCommissioning(*h.model);
}

// The script block goes to the plug-in's blocks as the window's "O.K." sends
// it, the rest of it as the project keeps it.
// Into the script block the run holds (with the gears' identities), which
// the store sends when it changed, as the window's "O.K." does.
void Session::keepCommissioning(const report::Commissioning& fields)
{
    // The script bytes and the parsed fields change together, so commissioning() agrees with what
    // store() will send.
    report::WriteCommissioning(script_, fields);
    commissioning_ = fields;
}

Session::~Session()
{
    // `open` is needed besides the pointer: after a failed Open() the connection is set but must
    // not be closed. Nothing is saved here.
    if (held_ && held_->open && held_->connection)
        held_->connection->Close();
}

bool Session::simulated() const { return held_->simulated != nullptr; }

std::vector<std::string> Session::othersOnLine() const { return held_->lock->OthersOnLine(device_); }

const DeviceModel& Session::model() const { return *held_->model; }

ets3::IEts3DeviceConnection& Session::connect()
{
    Held& h = *held_;
    // Checked before a connection is made, so that this cause gets a message of its own.
    if (!h.bus->reachable())
        throw SessionError("the gateway has no physical address, or it does not respond: no device connection");
    h.connection = MakeDeviceConnection(h.bus);
    if (FAILED(h.connection->Open())) {
        // The bus's own reasons come first, a refusal before a knxd problem; the general message
        // is left for when neither is known or the line is simulated.
        if (h.knx && h.knx->refusal())
            throw SessionError(*h.knx->refusal());
        if (h.knx && h.knx->knxdProblem())
            throw SessionError(*h.knx->knxdProblem());
        throw SessionError("cannot open the device connection to " + device_);
    }
    h.open = true;
    return *h.connection.Get();
}

void Session::store()
{
    Held& h = *held_;
    NoWait noWait;
    // The blocks must be filled before storage.Store() below, which works from h.state, and the
    // model must be up to date before it is saved.
    transfer::sendRecord(StateLink(h.state), record_, noWait);
    if (scriptChanged())
        transfer::sendScript(StateLink(h.state), script_, noWait);
    norvex::ProjectStorage storage([model = h.model] { return MakeDevice(model); }, h.state, h.log);
    storage.Store();
    // Stays empty on a real bus, where there is no line file to write.
    std::function<void()> saveLine;
    if (h.simulated)
        saveLine = [&h] { h.simulated->save(); };
    try {
        h.saving->Save(line_, saveLine, h.model.get(), [&h] {
            // Looked at right before the write, because a run can be long and the path may by now
            // lead to a different file.
            if (!h.lock->StillAt(h.project))
                throw StoreError(h.project + ": the project file was removed or replaced during the run");
            h.store->save(h.chosen, *h.model);
        });
    } catch (const gateway::LineFileError& e) {
        // The line's text and the model are both handed over to be kept, with the start of the
        // restore command; the text that comes back is the error shown.
        throw SessionError(
            KeepLineAndSave(line_, ::gateway::formatLineFile(h.simulated->lineState()), h.project, h.model.get(),
                            "ets3-host --project " + h.project + " --device " + h.chosen + " --restore ", e.what()));
    } catch (const StoreError& e) {
        std::string notKept;
        // Either a file name comes back and the message gives the full restore command, or notKept
        // says why there is none and the save is reported lost.
        if (std::optional<std::string> file = KeepUnsaved(h.project, *h.model, notKept))
            throw SessionError("cannot save the project: " + std::string(e.what()) + "; the save is kept in " + *file +
                               ": store it with ets3-host --project " + h.project + " --device " + h.chosen +
                               " --restore " + *file);
        throw SessionError("cannot save the project: " + std::string(e.what()) + "; nor could the save be kept (" +
                           notKept + "): it is lost");
    }
}

void Session::finishWithoutStore()
{
    Held& h = *held_;
    if (!h.simulated)
        return;
    try {
        // The same save order as store(), but with no model and no project step, so edits to the
        // record are not written.
        h.saving->Save(line_, [&h] { h.simulated->save(); }, nullptr, {});
    } catch (const gateway::LineFileError& e) {
        throw SessionError(std::string("cannot save the line: ") + e.what());
    }
}

}  // namespace lumar
