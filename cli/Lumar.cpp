#include "cli/Lumar.h"

#include "cli/DeviceLine.h"
#include "cli/Session.h"
#include "configurator/DaliFrames.h"
#include "configurator/commissioning/Comparison.h"
#include "configurator/commissioning/DetectScan.h"
#include "configurator/commissioning/LineSearch.h"
#include "configurator/commissioning/Progress.h"
#include "configurator/device_operations/EmergencyReadings.h"
#include "configurator/device_operations/GroupSceneTransfer.h"
#include "configurator/device_operations/LocalizeSteps.h"
#include "ets3/ProjectReport.h"
#include "report/EmergencyLog.h"
#include "report/ReportHtml.h"
#include "report/ReportReadings.h"
#include "ets3/DeviceCheck.h"
#include "ets3/TraceOutput.h"
#include "knx/Address.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#ifndef LUMAR_VERSION
#error "the build sets LUMAR_VERSION"
#endif

namespace lumar {

namespace {

using nlohmann::json;

struct CommandName {
    std::string_view name;
    Command command;
    const char* help;
};
constexpr CommandName Commands[] = {
    {"detect", Command::Detect,
     "detect: ask every short address for its device type and compare what answers with the project\n"},
    {"new-init", Command::NewInit,
     "new-init [--fast]: give every gear on the line a new short address (0, 1, 2, ... in the\n"
     "  order found) by the random-address search, or with --fast by the gateway's own search,\n"
     "  then compare with the project\n"},
    {"extend", Command::Extend,
     "extend: address only the gears without a short address, at positions free in the project,\n"
     "  then compare with the project\n"},
    {"recall", Command::Recall, "recall: read every node's groups and scene levels back into the project\n"},
    {"send", Command::Send, "send: program every node's groups and scene levels from the project\n"},
    {"blink", Command::Blink,
     "blink ADDR: switch the gear at short address ADDR off and to full level in turn, 2 s apart,\n"
     "  so that it can be found; it ends lit\n"},
    {"emergency-test", Command::EmergencyTest,
     "emergency-test ADDR|all: start the function test of the emergency gear at ADDR, or of every\n"
     "  emergency gear of the project, and read its emergency values\n"},
    {"report", Command::Report,
     "report OUT.html: read what every node of the project answers now and write the installation\n"
     "  report; the emergency gears' readings join the test record beside the project\n"},
};

// What `COMMAND VALUE` takes after the command word.
bool TakesValue(Command c) { return c == Command::Blink || c == Command::EmergencyTest || c == Command::Report; }

// The emergency values by the names the JSON document gives them, in the
// order emergency::Queries reads them.
struct ReadingName {
    std::uint8_t opcode;
    const char* name;
};
constexpr ReadingName ReadingNames[] = {
    {dali::emergency::QueryBatteryCharge, "battery_charge"},
    {dali::emergency::QueryDurationTestResult, "duration_test_result"},
    {dali::emergency::QueryLampEmergencyTime, "lamp_emergency_time"},
    {dali::emergency::QueryLampTotalOperationTime, "lamp_total_operation_time"},
    {dali::emergency::QueryEmergencyLevel, "emergency_level"},
    {dali::emergency::QueryEmergencyMinLevel, "emergency_min_level"},
    {dali::emergency::QueryEmergencyMaxLevel, "emergency_max_level"},
    {dali::emergency::QueryRatedDuration, "rated_duration"},
    {dali::emergency::QueryFeatures, "features"},
    {dali::emergency::QueryEmergencyMode, "emergency_mode"},
    {dali::emergency::QueryEmergencyStatus, "emergency_status"},
};

constexpr const char* UsageLine =
    "usage: lumar --project FILE [--device ADDR] (--line FILE | --bus URL [--key HEX]) "
    "detect|new-init [--fast]|extend|recall|send|blink ADDR|emergency-test ADDR|all|report OUT.html "
    "[--yes-add] [--yes-delete] [--yes-change] [--json]";

constexpr const char* HelpText =
    "Usage: lumar --project FILE [--device ADDR] (--line FILE | --bus URL [--key HEX])\n"
    "             COMMAND [--yes-add] [--yes-delete] [--yes-change] [--json]\n"
    "\n"
    "Commissions one gateway of a project without a window, through the same\n"
    "procedures as the configurator, and stores the result into the project as\n"
    "its \"O.K.\" does. One run at a time per gateway (lumar or ets3-host).\n"
    "\n"
    "Commands:\n"
    "  detect           read the installation back and compare it with the project\n"
    "  new-init         address the whole line anew (--fast: the gateway's own search)\n"
    "  extend           address the gears without a short address\n"
    "  recall           read every node's groups and scenes into the project\n"
    "  send             program every node's groups and scenes from the project\n"
    "  blink ADDR       switch the gear at short address ADDR off and on in turn\n"
    "  emergency-test ADDR|all  start the function test of one emergency gear, or\n"
    "                   of all the project's, and read their emergency values\n"
    "  report OUT.html  read the gears and write the installation report\n"
    "\n"
    "  --project FILE   the SQLite project (created on first use, as ets3-host does)\n"
    "  --device ADDR    the project's gateway, like 1.1.5 (and its address on the\n"
    "                   bus with --bus); needed when the project holds several\n"
    "  --line FILE      the simulated DALI line (default FILE.line.json for the\n"
    "                   project's first gateway, FILE.ADDR.line.json for the others)\n"
    "  --bus URL        a real gateway through knxd: local:/path or ip:HOST[:PORT]\n"
    "  --key HEX        with --bus: the key for the gateway's authorization (default\n"
    "                   FFFFFFFF)\n"
    "  --fast           with new-init: the gateway's own search (a failure when the\n"
    "                   gateway offers none)\n"
    "  --yes-add        accept every node found that the project does not hold\n"
    "  --yes-delete     accept every node of the project that was not found\n"
    "  --yes-change     accept every node found with another device type\n"
    "                   (without these nothing of the project changes; the\n"
    "                   differences are reported)\n"
    "  --json           print the result as one JSON document on standard output\n"
    "  --help           show this text (after a command: that command's) and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Progress goes to standard error. Exit status: 0 done, 1 failed (the last\n"
    "line says why; nothing was stored), 2 bad command line.\n";

const CommandName* FindCommand(std::string_view word)
{
    const auto* found =
        std::find_if(std::begin(Commands), std::end(Commands), [&](const CommandName& c) { return c.name == word; });
    return found == std::end(Commands) ? nullptr : found;
}

struct ValueOption {
    std::string_view name;
    std::string Options::*field;
};
constexpr ValueOption ValueOptions[] = {
    {"--project", &Options::project}, {"--device", &Options::device}, {"--line", &Options::line},
    {"--bus", &Options::bus},         {"--key", &Options::key},
};
struct FlagOption {
    std::string_view name;
    bool Options::*field;
};
constexpr FlagOption FlagOptions[] = {
    {"--fast", &Options::fast},
    {"--yes-add", &Options::yesAdd},
    {"--yes-delete", &Options::yesDelete},
    {"--yes-change", &Options::yesChange},
    {"--json", &Options::json},
};

ParsedLine Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

std::optional<unsigned> ShortAddress(const std::string& text)
{
    unsigned value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || end != text.data() + text.size() || value >= record::NodeSlots)
        return std::nullopt;
    return value;
}

// The value after blink, emergency-test or report; why not, when it is bad.
std::string TakeValue(Options& o, const std::string& value)
{
    if (o.command == Command::Report) {
        const std::string ext = std::filesystem::path(value).extension().string();
        if (ext != ".html" && ext != ".htm")
            return "report writes an .html file (ets3-host --report makes the PDF), not \"" + value + "\"";
        o.reportFile = value;
        return {};
    }
    if (o.command == Command::EmergencyTest && value == "all") {
        o.allNodes = true;
        return {};
    }
    const std::optional<unsigned> a = ShortAddress(value);
    if (!a)
        return "a short address is 0..63" + std::string(o.command == Command::EmergencyTest ? " or all" : "") +
               ", not \"" + value + "\"";
    o.address = *a;
    return {};
}

ParsedLine Check(const Options& o, const std::vector<std::string_view>& given, bool hasCommand)
{
    const auto has = [&](std::string_view n) { return std::find(given.begin(), given.end(), n) != given.end(); };
    if (!hasCommand)
        return Refuse("a command is needed");
    if (!has("--project"))
        return Refuse("--project is needed");
    if (has("--line") == has("--bus"))
        return Refuse("one of --line (a simulated line) and --bus (knxd) is needed");
    if (has("--bus") && !has("--device"))
        return Refuse("--bus and --device go together");
    if (has("--device") && !knx::ParseIndividualAddress(o.device))
        return Refuse("--device takes an individual address like 1.1.5, not \"" + o.device + "\"");
    if (has("--key") && !has("--bus"))
        return Refuse("--key is for a real gateway's authorization (--bus)");
    if (has("--key") && !ets3host::ParseKey(o.key))
        return Refuse("--key takes 8 hex digits like FFFFFFFF");
    if (o.fast && o.command != Command::NewInit)
        return Refuse("--fast goes with new-init");
    return {o, {}};
}

// Each difference the comparison found, and what was decided.
struct Difference {
    unsigned position;
    std::string kind;
    bool accepted;
};

// The comparison's questions answered from the flags; the kind is told by
// the question's text, which the comparison makes for each position.
class Decider {
public:
    explicit Decider(const Options& o) : o_(o) {}
    commissioning::Answer operator()(const std::string& text)
    {
        for (unsigned n = 0; n < record::NodeSlots; ++n) {
            if (text == commissioning::NotDetectedQuestion(n))
                return decide(n, "delete", o_.yesDelete);
            if (text == commissioning::NotInPreviousQuestion(n))
                return decide(n, "add", o_.yesAdd);
            if (text == commissioning::DifferentTypeQuestion(n))
                return decide(n, "change", o_.yesChange);
        }
        return commissioning::Answer::No;
    }
    const std::vector<Difference>& differences() const { return differences_; }

private:
    commissioning::Answer decide(unsigned n, const char* kind, bool yes)
    {
        differences_.push_back({n, kind, yes});
        return yes ? commissioning::Answer::Yes : commissioning::Answer::No;
    }
    const Options& o_;
    std::vector<Difference> differences_;
};

class SteadyClock final : public Clock {
public:
    std::uint64_t nowMs() override
    {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleepMs(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    std::unique_ptr<WindowTimer> makeTimer(unsigned, TimerMode, std::function<void()>) override { return nullptr; }
};

// What a run did, for the JSON document and the exit status.
struct Outcome {
    std::string failure;  // empty: done
    std::vector<unsigned> found;
    std::vector<Difference> differences;
    bool changed = false;  // the record differs from the project's
    json answers = json::object();
};

json NodesOf(const record::ProjectRecord& rec, const std::vector<unsigned>& positions)
{
    json nodes = json::array();
    for (unsigned n : positions)
        nodes.push_back({{"address", n}, {"device_type", rec.slot(n, record::field::DeviceType)}});
    return nodes;
}

// A node found by a search: its device type asked at once, as the window
// does, and entered at its position.
void EnterSearched(DeviceLine& line, record::ProjectRecord& rec, unsigned pos, std::vector<unsigned>& found)
{
    line.say("Node found in position " + std::to_string(pos));
    SearchPort port(line, 0);
    const commissioning::Reply type = port.send(dali::SendOnce, dali::shortAddressCommand(pos), dali::QueryDeviceType);
    commissioning::EnterFoundNode(rec, pos, type.answered() ? std::optional<std::uint8_t>(type.d2) : std::nullopt);
    found.push_back(pos);
}

// The scan of Detect into a cleared record; after the gateway's own search
// it ends at the fourth address without an answer, as the window's does.
void Scan(DeviceLine& line, record::ProjectRecord& rec, bool afterGatewaySearch, Outcome& outcome)
{
    rec.clear();
    SearchPort port(line, 1);
    commissioning::ScanEvents events;
    events.found = [&outcome](unsigned n) { outcome.found.push_back(n); };
    commissioning::ScanAddresses(port, rec, afterGatewaySearch, events);
}

void NewInit(const Options& o, DeviceLine& line, record::ProjectRecord& rec, Outcome& outcome)
{
    SearchPort port(line, 0);
    const bool offered = commissioning::FastSearchOffered(port);
    if (line.linkLost())
        return;
    if (o.fast) {
        if (!offered) {
            outcome.failure = "the gateway offers no search of its own (new-init without --fast searches)";
            return;
        }
        line.say("Fast Searching Supported Please Wait...");
        const commissioning::GatewaySearch search = commissioning::WaitForGatewaySearch(
            port, line.clock(), commissioning::FastSearchPolls, commissioning::FastSearchLimitMs,
            [&line](unsigned poll, unsigned) { line.say("Gateway search: " + commissioning::FastSearchStep(poll)); });
        if (line.linkLost())
            return;
        if (!search.readBack()) {
            outcome.failure = "the gateway's search did not end within " +
                              std::to_string(commissioning::FastSearchLimitMs / 60000) +
                              " minutes: the line was not read back";
            return;
        }
        line.say("End of Fast Searching...");
        if (search.tookMs)
            outcome.answers["gateway_search_ms"] = *search.tookMs;
        Scan(line, rec, true, outcome);
        return;
    }
    line.say("Standard Searching...");
    rec.clear();
    commissioning::AddressLine(
        port, [&](unsigned pos) { EnterSearched(line, rec, pos, outcome.found); }, record::NodeSlots);
}

void Extend(DeviceLine& line, record::ProjectRecord& rec, const commissioning::PreviousProject& previous,
            Outcome& outcome)
{
    SearchPort port(line, 0);
    line.say("Extending installation ...");
    commissioning::ExtendLine(
        port, [&] { return commissioning::FirstFreePosition(previous, rec); },
        [&](unsigned pos) { EnterSearched(line, rec, pos, outcome.found); });
}

groups_scenes::NodeLink NodeLinkOf(DeviceLine& line)
{
    groups_scenes::NodeLink link;
    link.query = [&line](unsigned a, std::uint8_t opcode) { return line.query(a, opcode); };
    link.send = [&line](std::uint8_t c, std::uint8_t d1, std::uint8_t d2) { line.send(c, d1, d2, 1); };
    link.cancelled = [&line] { return line.linkLost(); };
    link.log = [&line](const std::string& text) { line.say(text); };
    link.linkLost = [&line] { return line.linkLost(); };
    return link;
}

json GroupsAndScenes(const record::ProjectRecord& rec)
{
    json nodes = json::array();
    for (unsigned n = 0; n < record::NodeSlots; ++n) {
        if (!rec.isUsedNode(n))
            continue;
        const record::ConstSlotView slot = rec.view(n);
        json groups = json::array();
        for (unsigned g = 0; g < record::GroupCount; ++g)
            if (slot.groupMembers()[g])
                groups.push_back(g);
        json scenes = json::array();
        for (std::uint8_t level : slot.sceneLevels())
            scenes.push_back(level);
        nodes.push_back({{"address", n}, {"groups", groups}, {"scenes", scenes}});
    }
    return nodes;
}

void Blink(const Options& o, DeviceLine& line, Outcome& outcome)
{
    const localize::Target target{true, o.address};
    const unsigned made = localize::Blink(line, line.clock(), target, BlinkSteps);
    for (unsigned step = 0; step < made; ++step)
        line.say("Node " + std::to_string(o.address) +
                 (localize::BlinkStepIsOn(step) ? " - Switch on" : " - Switch off"));
    outcome.answers["blink"] = {{"address", o.address}, {"steps", made}};
}

json ReadingsOf(const emergency::Readings& readings)
{
    json values = json::object();
    for (std::size_t i = 0; i < emergency::ReadingCount; ++i) {
        const std::uint8_t opcode = emergency::Queries[i].opcode;
        const auto* name = std::find_if(std::begin(ReadingNames), std::end(ReadingNames),
                                        [opcode](const ReadingName& r) { return r.opcode == opcode; });
        values[name == std::end(ReadingNames) ? std::to_string(opcode) : name->name] =
            readings[i] ? json(*readings[i]) : json(nullptr);
    }
    return values;
}

// The function test of each emergency gear asked for, and what it answers
// then. A gear the project does not hold as an emergency gear is not sent
// a device-type command.
void EmergencyTest(const Options& o, DeviceLine& line, const record::ProjectRecord& rec, Outcome& outcome)
{
    const auto isEmergency = [&rec](unsigned n) {
        return rec.isUsedNode(n) && rec.slot(n, record::field::DeviceType) == record::DeviceTypeEmergency;
    };
    std::vector<unsigned> nodes;
    for (unsigned n = 0; n < record::NodeSlots; ++n)
        if (isEmergency(n) && (o.allNodes || n == o.address))
            nodes.push_back(n);
    if (!o.allNodes && nodes.empty()) {
        outcome.failure = "node " + std::to_string(o.address) + " is no emergency gear of the project";
        return;
    }
    json tested = json::array();
    for (unsigned n : nodes) {
        if (line.cancelled())
            break;
        line.say("Emergency node " + std::to_string(n) + " - " +
                 emergency::TestCommandWords(dali::emergency::StartFunctionTest));
        emergency::TestCommand(line, n, dali::emergency::StartFunctionTest);
        emergency::Readings readings{};
        emergency::ReadEmergency(line, n, readings);
        tested.push_back({{"address", n}, {"readings", ReadingsOf(readings)}});
    }
    outcome.answers["emergency"] = tested;
}

void Report(const Options& o, DeviceLine& line, Session& session, Outcome& outcome)
{
    report::Source source = ets3host::StoredReportSource(session.model(), o.project, report::LocalDateTime());
    source.rec = session.record();
    source.gatewayAddress = session.device();
    source.bus =
        o.bus.empty() ? "simulated line " + std::filesystem::path(session.lineFile()).filename().string() : o.bus;
    line.say("Report - reading the gears");
    source.answers = report::ReadGears(session.record(), line, {});
    if (line.linkLost())
        return;  // what the gears could not be asked is no reading of them
    const std::string log = report::EmergencyLogPath(o.project);
    try {
        report::AppendLog(log, report::SessionRows(source.rec, source.answers, source.date));
        source.emergencyHistory = report::ReadLog(log);
    } catch (const report::LogError& e) {
        line.say(e.what());
    }
    std::ofstream out(o.reportFile, std::ios::binary | std::ios::trunc);
    out << report::RenderHtml(report::Build(source));
    out.flush();
    if (!out) {
        outcome.failure = "cannot write the report " + o.reportFile;
        return;
    }
    line.say("Report written to " + o.reportFile);
    outcome.answers["report"] = {{"file", o.reportFile}, {"nodes_read", source.answers.size()}};
}

const char* NameOf(Command c)
{
    for (const CommandName& n : Commands)
        if (n.command == c)
            return n.name.data();
    return "";
}

// The commissioning commands end by the comparison with the project as it
// was; recall and send work on the project's nodes.
Outcome Execute(const Options& o, DeviceLine& line, Session& session)
{
    record::ProjectRecord& rec = session.record();
    Outcome outcome;
    const record::ProjectRecord before = rec;
    commissioning::PreviousProject previous = commissioning::TakePrevious(rec);
    switch (o.command) {
    case Command::Detect:
        line.say("Detecting installation");
        Scan(line, rec, false, outcome);
        break;
    case Command::NewInit: NewInit(o, line, rec, outcome); break;
    case Command::Extend: Extend(line, rec, previous, outcome); break;
    case Command::Recall:
        groups_scenes::RecallAll(rec, groups_scenes::Tables::GroupsAndScenes, NodeLinkOf(line));
        outcome.answers["nodes"] = GroupsAndScenes(rec);
        break;
    case Command::Send: groups_scenes::SendAll(rec, NodeLinkOf(line)); break;
    case Command::Blink: Blink(o, line, outcome); break;
    case Command::EmergencyTest: EmergencyTest(o, line, rec, outcome); break;
    case Command::Report: Report(o, line, session, outcome); break;
    }
    if (line.linkLost()) {
        outcome.failure =
            std::string("the link to the gateway was lost: ") + NameOf(o.command) + " stopped, nothing stored";
        return outcome;
    }
    // A run stopped by a signal is cut short: its result says nothing.
    if (!outcome.failure.empty() || line.stopped())
        return outcome;
    if (o.command == Command::Detect || o.command == Command::NewInit || o.command == Command::Extend) {
        // The window's closing line of each kind of run.
        const bool scanned = o.command == Command::Detect || (o.command == Command::NewInit && o.fast);
        line.say(scanned ? "Detection process is complete" : "Search process is complete");
        json nodes = NodesOf(rec, outcome.found);
        outcome.answers["nodes"] = nodes;
        Decider decider(o);
        commissioning::CompareWithPrevious(rec, previous, std::ref(decider));
        outcome.differences = decider.differences();
    }
    // Only the item slots say what the installation is; the tail is the
    // record's own bookkeeping.
    outcome.changed = rec.itemSlots() != before.itemSlots();
    return outcome;
}

json Document(const Options& o, const std::string& device, const Outcome& outcome, bool stored)
{
    json doc;
    doc["command"] = NameOf(o.command);
    doc["device"] = device;
    doc["project"] = o.project;
    doc["ok"] = outcome.failure.empty();
    if (outcome.answers.contains("nodes"))
        doc["nodes"] = outcome.answers["nodes"];
    json differences = json::array();
    for (const Difference& d : outcome.differences)
        differences.push_back({{"position", d.position}, {"kind", d.kind}, {"accepted", d.accepted}});
    doc["differences"] = differences;
    for (const char* key : {"gateway_search_ms", "blink", "emergency", "report"})
        if (outcome.answers.contains(key))
            doc[key] = outcome.answers[key];
    doc["stored"] = stored;
    json faults = json::array();
    if (!outcome.failure.empty())
        faults.push_back(outcome.failure);
    doc["faults"] = faults;
    return doc;
}

// SIGINT, SIGTERM and SIGHUP while the line is worked on: the procedure
// winds down at its next test of the cancel, nothing is stored, and the
// simulated line still keeps what was done to its gears.
volatile std::sig_atomic_t StopSignal = 0;

extern "C" void NoteStopSignal(int signal) { StopSignal = signal; }

class StopSignals {
public:
    StopSignals()
    {
        StopSignal = 0;
        struct sigaction action {};
        action.sa_handler = NoteStopSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            sigaction(Signals[i], &action, &previous_[i]);
    }
    ~StopSignals()
    {
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            sigaction(Signals[i], &previous_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    static bool received() { return StopSignal != 0; }
    static std::string name() { return StopSignal == SIGINT ? "SIGINT" : StopSignal == SIGHUP ? "SIGHUP" : "SIGTERM"; }

private:
    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[std::size(Signals)]{};
};

// One write per line, so progress never mixes with another writer's.
void Say(std::ostream& err, const std::string& line)
{
    const std::string text = line + '\n';
    err.write(text.data(), static_cast<std::streamsize>(text.size()));
    err.flush();
}

int Fail(std::ostream& err, const std::string& why)
{
    Say(err, "lumar: " + why);
    return ExitFailure;
}

}  // namespace

ParsedLine ParseCommandLine(const std::vector<std::string>& args)
{
    Options o;
    std::vector<std::string_view> given;
    bool hasCommand = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (const CommandName* c = FindCommand(word)) {
            if (hasCommand)
                return Refuse("one command at a time (\"" + word + "\" after another)");
            o.command = c->command;
            hasCommand = true;
            if (!TakesValue(c->command))
                continue;
            if (i + 1 == args.size() || args[i + 1].empty() || args[i + 1].starts_with("--"))
                return Refuse(word + " needs " + (c->command == Command::Report ? "a file" : "a short address"));
            if (std::string why = TakeValue(o, args[++i]); !why.empty())
                return Refuse(why);
            continue;
        }
        if (std::find(given.begin(), given.end(), word) != given.end())
            return Refuse("\"" + word + "\" given twice");
        if (const auto* f = std::find_if(std::begin(FlagOptions), std::end(FlagOptions),
                                         [&](const FlagOption& x) { return x.name == word; });
            f != std::end(FlagOptions)) {
            o.*(f->field) = true;
            given.push_back(f->name);
            continue;
        }
        const auto* v = std::find_if(std::begin(ValueOptions), std::end(ValueOptions),
                                     [&](const ValueOption& x) { return x.name == word; });
        if (v == std::end(ValueOptions))
            return Refuse("unknown argument \"" + word + "\"");
        if (i + 1 == args.size() || args[i + 1].empty() || args[i + 1].starts_with("--"))
            return Refuse(word + " needs a value");
        o.*(v->field) = args[++i];
        given.push_back(v->name);
    }
    return Check(o, given, hasCommand);
}

int RunLumar(const Options& o, std::ostream& out, std::ostream& err)
{
    // The gateway's and knxd's trace: warnings and errors only.
    ets3host::TraceOutput trace(err, ets3host::DefaultTraceLevel);
    const auto say = [&err](const std::string& line) { Say(err, line); };
    std::optional<Session> session;
    try {
        session.emplace(SessionOptions{o.project, o.device, o.line, o.bus, o.key}, trace.stream(), say);
    } catch (const SessionError& e) {
        return Fail(err, e.what());
    }
    Outcome outcome;
    try {
        ets3::IEts3DeviceConnection& connection = session->connect();
        ConnectionTransport transport(connection);
        SteadyClock clock;
        StopSignals signals;
        DeviceLine line(transport, clock, say, [] { return StopSignals::received(); });
        outcome = Execute(o, line, *session);
        if (StopSignals::received() && outcome.failure.empty())
            outcome.failure = StopSignals::name() + " received: " + NameOf(o.command) + " stopped, nothing stored";
    } catch (const SessionError& e) {
        outcome.failure = e.what();
    }
    bool stored = false;
    try {
        if (outcome.failure.empty() && outcome.changed) {
            session->store();
            stored = true;
        } else {
            session->finishWithoutStore();
        }
    } catch (const SessionError& e) {
        outcome.failure = e.what();
    }
    for (const Difference& d : outcome.differences)
        Say(err,
            "Node " + std::to_string(d.position) + " - " + d.kind + (d.accepted ? ": accepted" : ": not accepted"));
    if (o.json)
        out << Document(o, session->device(), outcome, stored).dump(2) << std::endl;
    if (!outcome.failure.empty())
        return Fail(err, outcome.failure);
    Say(err, stored ? "Stored into " + o.project : "Nothing to store");
    return ExitSuccess;
}

int LumarMain(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandName* command = nullptr;
    for (const std::string& arg : args) {
        if (const CommandName* c = FindCommand(arg); c && !command)
            command = c;
        if (arg == "--help" || arg == "-h") {
            out << (command ? std::string(UsageLine) + "\n\n" + command->help : std::string(HelpText)) << std::flush;
            return ExitSuccess;
        }
        if (arg == "--version") {
            out << "lumar " << LUMAR_VERSION << '\n' << std::flush;
            return ExitSuccess;
        }
    }
    const ParsedLine parsed = ParseCommandLine(args);
    if (!parsed.options) {
        Say(err, "lumar: " + parsed.error + "; " + UsageLine);
        return ExitUsage;
    }
    try {
        return RunLumar(*parsed.options, out, err);
    } catch (const std::exception& e) {
        return Fail(err, e.what());
    }
}

}  // namespace lumar
