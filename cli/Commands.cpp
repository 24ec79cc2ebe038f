#include "cli/Commands.h"

#include "operations/DaliFrames.h"
#include "operations/commissioning/Comparison.h"
#include "operations/commissioning/DetectScan.h"
#include "operations/commissioning/DeviceTypes.h"
#include "operations/commissioning/LineSearch.h"
#include "operations/commissioning/Progress.h"
#include "operations/device/EmergencyReadings.h"
#include "operations/device/GroupSceneTransfer.h"
#include "operations/device/LocalizeSteps.h"
#include "ets3/HostRun.h"
#include "ets3/ProjectReport.h"
#include "report/EmergencyLog.h"
#include "report/ReportFile.h"
#include "report/ReportHtml.h"
#include "report/ReportReadings.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace lumar {

namespace {

using nlohmann::json;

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

// Each node with the type the record keeps and every type it reported (none
// when it did not answer QUERY DEVICE TYPE).
json NodesOf(const record::ProjectRecord& rec, const Outcome& outcome)
{
    json nodes = json::array();
    for (unsigned n : outcome.found) {
        const auto types = outcome.types.find(n);
        nodes.push_back({{"address", n},
                         {"device_type", rec.view(n).deviceType()},
                         {"device_types", types != outcome.types.end() ? types->second : std::vector<std::uint8_t>{}}});
    }
    return nodes;
}

// A node found by a search: its device types asked at once, as the window
// does, and entered at its position.
void EnterSearched(DeviceLine& line, record::ProjectRecord& rec, unsigned pos, Outcome& outcome)
{
    const std::optional<commissioning::GearTypes> types =
        commissioning::QueryDeviceTypes(line, pos, commissioning::SearchRetry);
    line.say(commissioning::FoundNodeLine(pos, types));
    commissioning::EnterFoundNode(
        rec, pos, types ? std::optional<std::uint8_t>(commissioning::DeviceTypeToRecord(*types)) : std::nullopt);
    outcome.found.push_back(pos);
    if (types)
        outcome.types[pos] = types->types;
}

// The scan of Detect into a cleared record; after the gateway's own search
// it ends at the fourth address without an answer, as the window's does.
void Scan(DeviceLine& line, record::ProjectRecord& rec, bool afterGatewaySearch, Outcome& outcome)
{
    rec.clear();
    commissioning::ScanEvents events;
    events.types = [&outcome](unsigned n, const commissioning::GearTypes& types) { outcome.types[n] = types.types; };
    events.found = [&outcome](unsigned n) { outcome.found.push_back(n); };
    commissioning::ScanAddresses(line, rec, afterGatewaySearch, events);
}

void NewInit(const Options& o, DeviceLine& line, record::ProjectRecord& rec, Outcome& outcome)
{
    const bool offered = commissioning::FastSearchOffered(line);
    if (line.linkLost())
        return;
    if (o.fast) {
        if (!offered) {
            outcome.failure = "the gateway offers no search of its own (new-init without --fast searches)";
            return;
        }
        line.say("Fast Searching Supported Please Wait...");
        const commissioning::GatewaySearch search = commissioning::WaitForGatewaySearch(
            line, line.clock(), commissioning::FastSearchPolls, commissioning::FastSearchLimitMs,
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
        line, [&](unsigned pos) { EnterSearched(line, rec, pos, outcome); }, record::NodeSlots);
}

void Extend(DeviceLine& line, record::ProjectRecord& rec, const commissioning::PreviousProject& previous,
            Outcome& outcome)
{
    line.say("Extending installation ...");
    commissioning::ExtendLine(
        line, [&] { return commissioning::FirstFreePosition(previous, rec); },
        [&](unsigned pos) { EnterSearched(line, rec, pos, outcome); });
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

// The window's test buttons: "Start Function Test" unless told otherwise.
std::uint8_t TestOpcode(const Options& o)
{
    if (o.stopTest)
        return dali::emergency::StopTest;
    return o.durationTest ? dali::emergency::StartDurationTest : dali::emergency::StartFunctionTest;
}

// The test command to each emergency gear asked for, and what it answers
// then. A gear the project does not hold as an emergency gear is not sent
// a device-type command.
void EmergencyTest(const Options& o, DeviceLine& line, const record::ProjectRecord& rec, Outcome& outcome)
{
    const std::uint8_t opcode = TestOpcode(o);
    const std::string words = emergency::TestCommandWords(opcode);
    const auto isEmergency = [&rec](unsigned n) {
        return rec.isUsedNode(n) && rec.view(n).deviceType() == record::DeviceTypeEmergency;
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
        line.say("Emergency node " + std::to_string(n) + " - " + words);
        emergency::TestCommand(line, n, opcode);
        emergency::Readings readings{};
        emergency::ReadEmergency(line, n, readings);
        tested.push_back({{"address", n}, {"command", words}, {"readings", ReadingsOf(readings)}});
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
    source.answers = report::ReadGears(session.record(), line);
    if (line.linkLost())
        return;  // what the gears could not be asked is no reading of them
    const std::string log = report::EmergencyLogPath(o.project);
    try {
        report::AppendLog(log, report::SessionRows(source.rec, source.answers, source.date));
        source.emergencyHistory = report::ReadLog(log);
    } catch (const report::LogError& e) {
        line.say(e.what());
    }
    try {
        report::WriteReportPage(report::RenderHtml(report::Build(source)), o.reportFile, ets3host::ConfiguratorPath());
    } catch (const report::ReportError& e) {
        outcome.failure = e.what();
        return;
    }
    line.say("Report written to " + o.reportFile);
    outcome.answers["report"] = {{"file", o.reportFile}, {"nodes_read", source.answers.size()}};
}

}  // namespace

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
        groups_scenes::RecallAll(rec, groups_scenes::Tables::GroupsAndScenes, line);
        outcome.answers["nodes"] = GroupsAndScenes(rec);
        break;
    case Command::Send: groups_scenes::SendAll(rec, line); break;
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
        json nodes = NodesOf(rec, outcome);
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

}  // namespace lumar
