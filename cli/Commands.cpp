/*
 * Runs one parsed command on the line of gears and renders the result as a JSON document. Execute
 * dispatches to a function per command; these talk to the line, change the session's record in
 * place or read it, and leave their results in one shared Outcome, where a non-empty failure text
 * marks the run as failed. Because the searches overwrite the record, Execute copies it first and
 * afterwards compares the two, answering the comparison's questions from the options. A lost link,
 * a failure or a stop returns before that comparison. Document comes last, since it needs the
 * finished Outcome and whether the result was stored.
 */
#include "cli/Commands.h"

#include "cli/NodeWatch.h"

#include "operations/DaliFrames.h"
#include "operations/commissioning/Comparison.h"
#include "operations/commissioning/KnownAddresses.h"
#include "operations/commissioning/DetectScan.h"
#include "operations/commissioning/DeviceTypes.h"
#include "operations/commissioning/LineSearch.h"
#include "operations/commissioning/Progress.h"
#include "operations/device/Colour.h"
#include "operations/device/EmergencyReadings.h"
#include "operations/device/EmergencySchedule.h"
#include "operations/device/GearReplacement.h"
#include "operations/device/Identify.h"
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
    // The key ReadingsOf searches by, so the output does not depend on the order of the table.
    std::uint8_t opcode;
    const char* name;
};
// A query added to emergency::Queries without an entry here is still put out, but under its opcode
// in decimal digits instead of a name.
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
    // `before`: the project as it was; `found`: the record the run made.
    Decider(const Options& o, const record::ProjectRecord& before, const record::ProjectRecord& found)
        : o_(o), before_(before), found_(found)
    {}
    // Answers one question and, as a side effect, records the difference it was about. Both sides
    // build the text with the same commissioning functions, so rewording a question there keeps
    // the match, while a text built elsewhere would not be recognised.
    commissioning::Answer operator()(const std::string& text)
    {
        // The position is not handed over with the question, so it is recovered by making the
        // three texts for one position after the other until one is equal. For a question about
        // node 5, positions 0 to 4 fail first and n is 5 at the match.
        for (unsigned n = 0; n < record::NodeSlots; ++n) {
            if (text == commissioning::NotDetectedQuestion(n))
                return decide(n, "delete", o_.yesDelete);
            if (text == commissioning::NotInPreviousQuestion(n))
                return decide(n, "add", o_.yesAdd);
            if (text == commissioning::DifferentTypeQuestion(n))
                return decide(n, "change", o_.yesChange);
        }
        // A question of no known kind is declined and leaves no entry in the differences, so
        // nothing is accepted that no --yes option covers.
        return commissioning::Answer::No;
    }
    // Filled while the comparison asks, so it is complete only after CompareWithPrevious has
    // returned.
    const std::vector<Difference>& differences() const { return differences_; }

private:
    // Notes the difference whether or not it is accepted, so a run without any --yes option still
    // reports what it found to differ.
    commissioning::Answer decide(unsigned n, const char* kind, bool yes)
    {
        // A position unused in one of the two records has no type on that side: a node absent from
        // the earlier record gets an empty "from", which Document writes as null.
        differences_.push_back({n, kind, yes, TypeAt(before_, n), TypeAt(found_, n)});
        return yes ? commissioning::Answer::Yes : commissioning::Answer::No;
    }
    static std::optional<std::uint8_t> TypeAt(const record::ProjectRecord& rec, unsigned n)
    {
        // The used check comes first, so the type byte of an unused slot is never taken for a
        // device type.
        return rec.isUsedNode(n) ? std::optional<std::uint8_t>(rec.view(n).deviceType()) : std::nullopt;
    }
    // These three are references: the options and both records must outlive the Decider. The
    // records must also stay unchanged while questions are asked, or the types noted would no
    // longer be those before and after the run.
    const Options& o_;
    const record::ProjectRecord& before_;
    const record::ProjectRecord& found_;
    std::vector<Difference> differences_;
};

json TypeName(std::uint8_t type)
{
    // A type code without a name gives null, so the code beside it remains the way to tell such
    // gears apart.
    const char* name = record::deviceTypeName(type);
    return name ? json(name) : json(nullptr);
}

// A device type, its code and its name.
json TypeOf(const std::optional<std::uint8_t>& type)
{
    if (!type)
        return nullptr;
    // The JSON library reads a braced list of pairs that start with a string as an object, so this
    // is one object with two keys and not an array of arrays.
    return {{"device_type", *type}, {"device_type_name", TypeName(*type)}};
}

// Each node with the type the record keeps and every type it reported (none
// when it did not answer QUERY DEVICE TYPE), each named.
json NodesOf(const record::ProjectRecord& rec, const Outcome& outcome)
{
    // Made an array explicitly: a run that found nothing then gives [], where a default json value
    // would give null.
    json nodes = json::array();
    for (unsigned n : outcome.found) {
        const auto listed = outcome.types.find(n);
        const std::vector<std::uint8_t> types =
            listed != outcome.types.end() ? listed->second : std::vector<std::uint8_t>{};
        json names = json::array();
        for (std::uint8_t t : types)
            names.push_back(TypeName(t));
        // The record holds one type per node, while a gear may report several; both are put out,
        // so a reader can see which one was kept.
        const std::uint8_t kept = rec.view(n).deviceType();
        nodes.push_back({{"address", n},
                         {"device_type", kept},
                         {"device_type_name", TypeName(kept)},
                         {"device_types", types},
                         {"device_type_names", names}});
    }
    return nodes;
}

// A node found by a search: its device types asked at once, as the window
// does, and entered at its position.
void EnterSearched(DeviceLine& line, record::ProjectRecord& rec, unsigned pos, Outcome& outcome)
{
    // An empty result means the gear told no types. It is entered and counted all the same,
    // without a type, because the search has already found it at this position.
    const std::optional<commissioning::GearTypes> types =
        commissioning::QueryDeviceTypes(line, pos, commissioning::SearchRetry);
    line.say(commissioning::FoundNodeLine(pos, types));
    commissioning::EnterFoundNode(
        rec, pos, types ? std::optional<std::uint8_t>(commissioning::DeviceTypeToRecord(*types)) : std::nullopt);
    // The list, the progress and the types go separately: found lists the node in any case, types
    // gets a key only when there was an answer, and NodesOf relies on that to give an empty list
    // for a silent gear.
    outcome.found.push_back(pos);
    line.runProgress().gearFound();
    if (types)
        outcome.types[pos] = types->types;
}

// The scan of Detect into a cleared record; after the gateway's own search
// it ends at the fourth address without an answer, as the window's does.
void Scan(DeviceLine& line, record::ProjectRecord& rec, bool afterGatewaySearch, Outcome& outcome)
{
    // Clearing first means that what the record holds afterwards comes from this scan. The earlier
    // content survives in the copies Execute made, which the comparison needs.
    rec.clear();
    commissioning::ScanEvents events;
    events.types = [&outcome](unsigned n, const commissioning::GearTypes& types) { outcome.types[n] = types.types; };
    events.found = [&outcome](unsigned n) { outcome.found.push_back(n); };
    RunProgress& progress = line.runProgress();
    // Restarted before the asked callback feeds it, so the steps and the time estimate belong to
    // this scan and not to a gateway search that ran before it.
    progress.restart();
    // The third value is what is still to ask: after 16 addresses it is DetectAddresses - 16. The
    // subtraction is unsigned, so asked must not exceed DetectAddresses.
    events.asked = [&progress](unsigned asked, unsigned answered) {
        progress.step(commissioning::DetectStep(asked, answered), asked, commissioning::DetectAddresses - asked);
    };
    commissioning::ScanAddresses(line, rec, afterGatewaySearch, events);
}

// After the search: the gears the project knows by their identity, found at
// other addresses, are told, and with --keep-addresses moved back; the
// identities are kept where the gears are then.
void KeepKnownAddresses(const Options& o, DeviceLine& line, Session& session,
                        const commissioning::PreviousProject& previous, Outcome& outcome)
{
    record::ProjectRecord& rec = session.record();
    record::ScriptBytes& script = session.script();
    // A project that keeps no identity has nothing to match against. It is spared the reading, and
    // since no answer is set, "known_addresses" is null in the document.
    if (!record::KnowsAnyGear(script) || line.cancelled())
        return;
    line.say("Reading the gears' identities");
    // A cancelled reading may cover just some of the gears, so the function returns below before
    // the partial list can reach the kept identities. The message is left out when the link was
    // lost, because Execute reports that itself.
    std::vector<known_addresses::Found> found = known_addresses::ReadFound(rec, line);
    if (line.cancelled()) {
        if (!line.linkLost())
            line.say(known_addresses::ReadingCancelledLine);
        return;
    }
    // Works out the moves from the previous project, the kept identities and what was found. No
    // gear is moved by this function until PutBack, so the plan can also be used just to tell the
    // user.
    const known_addresses::Plan plan = known_addresses::PlanReturns(previous, script, found);
    for (const std::string& l : known_addresses::NotKeptLines(plan))
        line.say(l);
    json moved = json::array();
    if (plan.knownElsewhere > 0 && o.keepAddresses) {
        line.say(std::to_string(plan.knownElsewhere) +
                 " gears known by their serial numbers were found at other addresses: putting them back");
        // PutBack returns how many moves it made, counted from the start of plan.moves. If 2 of 3
        // were done, the answer lists the first two and the third stays out.
        const std::size_t made = known_addresses::PutBack(rec, plan, line);
        for (std::size_t i = 0; i < made; ++i)
            moved.push_back({{"from", plan.moves[i].from}, {"to", plan.moves[i].to}});
        // The list was read before the moves and still names the old addresses. It is brought up
        // to date for the moves made, so that KeepFound stores each identity where its gear is
        // now.
        found = known_addresses::Moved(found, plan.moves, made);
        // Returning here leaves the kept identities as they were: a run cut short does not write
        // them.
        if (line.cancelled())
            return;
    } else if (plan.knownElsewhere > 0) {
        line.say(std::to_string(plan.knownElsewhere) +
                 " gears known by their serial numbers were found at other addresses (new-init --keep-addresses "
                 "puts them back)");
    }
    // Done whether or not anything was moved, so without --keep-addresses the identities follow
    // the gears to the addresses the search gave them.
    known_addresses::KeepFound(script, found);
    // The addresses gathered during the search no longer hold after a move, so the list is taken
    // anew from the record, in ascending order.
    outcome.found.clear();
    for (unsigned n = 0; n < record::NodeSlots; ++n)
        if (rec.isUsedNode(n))
            outcome.found.push_back(n);
    json unknown = json::array();
    for (unsigned a : plan.withoutIdentity)
        unknown.push_back(a);
    // "known_elsewhere" counts the gears recognised at another address and "moves" lists those put
    // back, so without --keep-addresses the first can be above zero while the second is [].
    outcome.answers["known_addresses"] = {
        {"known_elsewhere", plan.knownElsewhere}, {"moves", moved}, {"without_identity", unknown}};
}

// Two ways to the same end: with --fast the gateway searches by itself and the line is scanned
// afterwards, otherwise lumar searches and enters the gears one by one. Both finish with
// KeepKnownAddresses, which needs a filled record.
void NewInit(const Options& o, DeviceLine& line, Session& session, const commissioning::PreviousProject& previous,
             Outcome& outcome)
{
    record::ProjectRecord& rec = session.record();
    // Asked in both modes, although the answer matters for --fast alone. A link lost while asking
    // thus ends either mode before the record is cleared.
    const bool offered = commissioning::FastSearchOffered(line);
    if (line.linkLost())
        return;
    if (o.fast) {
        // There is no silent change to the slower search: the command fails with the record
        // untouched and names the way to run it.
        if (!offered) {
            outcome.failure = "the gateway offers no search of its own (new-init without --fast searches)";
            return;
        }
        line.say("Fast Searching Supported Please Wait...");
        line.runProgress().restart();
        // Blocks until the gateway has finished or the limit is reached. The callback runs at the
        // polls and feeds both the log and the progress, so a long wait does not look like a
        // standstill.
        const commissioning::GatewaySearch search = commissioning::WaitForGatewaySearch(
            line, line.clock(), commissioning::FastSearchPolls, commissioning::FastSearchLimitMs,
            [&line](unsigned poll, unsigned toCome) {
                line.say("Gateway search: " + commissioning::FastSearchStep(poll));
                line.runProgress().step(commissioning::FastSearchStep(poll), poll, toCome, "left at most");
            });
        if (line.linkLost())
            return;
        // Nothing has been cleared or scanned yet, so a search that did not end leaves the record
        // as it was. The limit is told in whole minutes: 600000 ms would read as 10.
        if (!search.readBack()) {
            outcome.failure = "the gateway's search did not end within " +
                              std::to_string(commissioning::FastSearchLimitMs / 60000) +
                              " minutes: the line was not read back";
            return;
        }
        line.say("End of Fast Searching...");
        // The time is optional; without it the key is left unset and the document shows null, not
        // 0.
        if (search.tookMs)
            outcome.answers["gateway_search_ms"] = *search.tookMs;
        // The gateway's search gives the record nothing by itself here; the scan is what fills it,
        // and it must run before the known gears are looked for.
        Scan(line, rec, true, outcome);
        KeepKnownAddresses(o, line, session, previous, outcome);
        return;
    }
    line.say("Standard Searching...");
    // The search enters gears through the callback while it runs, so the record has to be emptied
    // before it starts.
    rec.clear();
    commissioning::AddressLine(
        line, [&](unsigned pos) { EnterSearched(line, rec, pos, outcome); }, record::NodeSlots);
    KeepKnownAddresses(o, line, session, previous, outcome);
}

// Adds to the installation: unlike NewInit it does not clear the record, and it does not call
// KeepKnownAddresses.
void Extend(DeviceLine& line, record::ProjectRecord& rec, const commissioning::PreviousProject& previous,
            Outcome& outcome)
{
    line.say("Extending installation ...");
    // The free position is worked out anew whenever ExtendLine asks for one, from the record as it
    // then is. A gear entered by the second callback is thus taken into account in the next
    // choice.
    commissioning::ExtendLine(
        line, [&] { return commissioning::FirstFreePosition(previous, rec); },
        [&](unsigned pos) { EnterSearched(line, rec, pos, outcome); });
}

// Shows the record and asks the line nothing, so it must run after RecallAll has filled the slots.
json GroupsAndScenes(const record::ProjectRecord& rec)
{
    json nodes = json::array();
    for (unsigned n = 0; n < record::NodeSlots; ++n) {
        if (!rec.isUsedNode(n))
            continue;
        const record::ConstSlotView slot = rec.view(n);
        // The membership flags become a list of group numbers: flags set at 0 and 3 give [0, 3],
        // and a node in no group gives [].
        json groups = json::array();
        for (unsigned g = 0; g < record::GroupCount; ++g)
            if (slot.groupMembers()[g])
                groups.push_back(g);
        // The levels keep their order, so the index in the list is the scene number. They are put
        // out as stored, without singling out values that have a special meaning.
        json scenes = json::array();
        for (std::uint8_t level : slot.sceneLevels())
            scenes.push_back(level);
        nodes.push_back({{"address", n}, {"groups", groups}, {"scenes", scenes}});
    }
    return nodes;
}

void Blink(const Options& o, DeviceLine& line, LinePort& port, Outcome& outcome)
{
    const localize::Target target{true, o.address};
    // Returns the steps really made, which can be fewer than BlinkSteps. The lines below are
    // written afterwards from that count: 4 steps give off, on, off, on, while 2 give off, on.
    const unsigned made = localize::Blink(port, line.clock(), target, BlinkSteps);
    for (unsigned step = 0; step < made; ++step)
        line.say("Node " + std::to_string(o.address) +
                 (localize::BlinkStepIsOn(step) ? " - Switch on" : " - Switch off"));
    outcome.answers["blink"] = {{"address", o.address}, {"steps", made}};
}

// The readings whose bits have names: each beside its code as the words of
// the bits set ("emergency_status_words").
struct ReadingBits {
    // Compared with the opcode ReadingsOf is working on; a reading without an entry here gets its
    // code alone.
    std::uint8_t opcode;
    const char* name;
    // A reference, not a copy: the bit table it names must live as long as this array does.
    const emergency::BitNames& bits;
};
const ReadingBits ReadingsInWords[] = {
    {dali::emergency::QueryEmergencyMode, "emergency_mode_words", emergency::ModeBits},
    {dali::emergency::QueryEmergencyStatus, "emergency_status_words", emergency::StatusBits},
};

// Keeps "answered 0" and "did not answer" apart: the first becomes 0, the second null.
template <typename T>
json OrNull(const std::optional<T>& v)
{
    return v ? json(*v) : json(nullptr);
}

// What the gear can do, its limits and its colour now; null for what it
// did not answer, and the words the window shows beside.
json ColourOf(unsigned a, const colour::Reading& r)
{
    // "features", "limits", "now" and "text" are set on every path, with null where the gear told
    // nothing, so a reader need not test whether a key exists.
    json doc{{"address", a}};
    if (r.answered())
        doc["features"] = {{"xy", r.features.xy},
                           {"tc", r.features.tc},
                           {"primaries", r.features.primaries},
                           {"rgbwaf_channels", r.features.rgbwafChannels}};
    else
        doc["features"] = nullptr;
    const auto limits = colour::KelvinLimits(r);
    // The two mirek values are dereferenced without a test of their own. This relies on
    // KelvinLimits giving a pair only when both were read. Mirek is a million divided by kelvin,
    // so the warmest limit has the lower kelvin and the higher mirek: 370 mirek is about 2700 K.
    doc["limits"] = limits ? json{{"warmest_kelvin", limits->first},
                                  {"coolest_kelvin", limits->second},
                                  {"warmest_mirek", *r.tcWarmest},
                                  {"coolest_mirek", *r.tcCoolest}}
                           : json(nullptr);
    // Stays null when no branch below fits, which includes a gear in colour temperature mode whose
    // value was not read. In x/y mode the object is made anyway, and a missing coordinate is null
    // inside it.
    json now = nullptr;
    if (r.shown == colour::Type::Tc && r.tc)
        now = {{"type", "tc"}, {"kelvin", colour::KelvinOf(*r.tc)}, {"mirek", *r.tc}};
    else if (r.shown == colour::Type::Xy)
        now = {{"type", "xy"}, {"x", OrNull(r.x)}, {"y", OrNull(r.y)}};
    else if (r.shown == colour::Type::Rgbwaf) {
        json levels = json::array();
        // Bounded twice: by the channels the gear reports and by the readings there is room for. A
        // gear claiming 7 channels against 6 readings gives 6 levels and no access past the end.
        for (unsigned i = 0; i < r.features.rgbwafChannels && i < r.rgbwaf.size(); ++i)
            levels.push_back(OrNull(r.rgbwaf[i]));
        now = {{"type", "rgbwaf"}, {"levels", levels}};
    } else if (r.shown == colour::Type::PrimaryN)
        now = {{"type", "primary_n"}};
    doc["now"] = now;
    doc["text"] = {{"type", colour::TypeText(r)}, {"limits", colour::LimitsText(r)}, {"now", colour::NowText(r)}};
    return doc;
}

// The value asked for; a failure when the gear cannot take it.
std::string SetColour(const Options& o, DeviceLine& line, const colour::Reading& gear)
{
    // Returns an empty text on success and otherwise the reason, which the caller stores as the
    // failure. The setters judge the request by the reading passed in, so it must come from this
    // same gear.
    const std::string node = "Node " + std::to_string(o.address);
    // The command line allows at most one of the three values; were there more, the first in this
    // order would be set and the others ignored.
    if (o.kelvin) {
        line.say(node + " - Setting colour temperature " + std::to_string(*o.kelvin) + " K");
        if (!colour::SetColourTemperature(line, o.address, *o.kelvin, gear))
            return std::to_string(*o.kelvin) + " K is not within the gear's colour temperature limits (" +
                   colour::LimitsText(gear) + ")";
    } else if (o.xy) {
        line.say(node + " - Setting colour x/y " + o.xyText);
        if (!colour::SetXy(line, o.address, o.xy->first, o.xy->second, gear))
            return "the gear at " + std::to_string(o.address) + " takes no x/y colour (" + colour::TypeText(gear) + ")";
    } else if (!o.rgbwaf.empty()) {
        line.say(node + " - Setting colour RGBWAF " + o.rgbwafText);
        if (!colour::SetRgbwaf(line, o.address, o.rgbwaf, gear))
            return "the gear at " + std::to_string(o.address) + " has not " + std::to_string(o.rgbwaf.size()) +
                   " RGBWAF channels (" + colour::TypeText(gear) + ")";
    }
    return {};
}

// An empty channel list counts as "not given", the same test SetColour uses, so the two agree on
// whether there is anything to set.
bool SetsColour(const Options& o) { return o.kelvin || o.xy || !o.rgbwaf.empty(); }

void Colour(const Options& o, DeviceLine& line, Outcome& outcome)
{
    const std::string node = "Node " + std::to_string(o.address);
    colour::Reading r = colour::Read(line, o.address);
    // A gear that did not answer is sent nothing, because without its features and limits the
    // request cannot be judged.
    if (r.answered() && SetsColour(o)) {
        outcome.failure = SetColour(o, line, r);
        // Read again only after a successful set. After a refusal the first reading stays, and the
        // lines and the answer below show the unchanged colour beside the failure.
        if (outcome.failure.empty())
            r = colour::Read(line, o.address);  // what the gear took
    }
    line.say(node + " - Colour type: " + colour::TypeText(r));
    line.say(node + " - Colour temperature limits: " + colour::LimitsText(r));
    line.say(node + " - Colour now: " + colour::NowText(r));
    // Set before the failure below is decided, so the document carries the colour entry, with its
    // null values, for a silent gear too.
    outcome.answers["colour"] = ColourOf(o.address, r);
    // A refusal from SetColour is not overwritten here, since it needs an answered reading. A lost
    // link is left to Execute, which has its own message for it.
    if (!r.answered() && !line.linkLost())
        outcome.failure = "node " + std::to_string(o.address) + " did not answer as a colour gear (device type 8)";
}

void Identify(const Options& o, DeviceLine& line, Outcome& outcome)
{
    const std::string node = "Node " + std::to_string(o.address);
    const identify::Outcome done = identify::Identify(line, line.clock(), o.address);
    // The work is already done at this point; the switch just tells which way was taken. The blink
    // lines follow the count of steps made, as in Blink.
    switch (done.way) {
    case identify::Way::IdentifyDevice: line.say(node + " - Identify device"); break;
    case identify::Way::Blink:
        line.say(node + " - not a DALI-2 gear: blinking instead");
        for (unsigned step = 0; step < done.blinkSteps; ++step)
            line.say(node + (localize::BlinkStepIsOn(step) ? " - Switch on" : " - Switch off"));
        break;
    case identify::Way::NoAnswer:
        if (!line.linkLost())
            outcome.failure = "node " + std::to_string(o.address) + " did not answer";
        break;
    }
    // The same three ways in the words of the document. "none" goes with a failure, unless the
    // link was lost and Execute sets the failure instead.
    const char* way = done.way == identify::Way::IdentifyDevice ? "identify device"
                      : done.way == identify::Way::Blink        ? "blink"
                                                                : "none";
    outcome.answers["identify"] = {{"address", o.address}, {"way", way}, {"blink_steps", done.blinkSteps}};
}

json ReadingsOf(const emergency::Readings& readings)
{
    json values = json::object();
    // readings[i] is the answer to Queries[i]: the index ties the two together, so the readings
    // must have been taken in the order of that table.
    for (std::size_t i = 0; i < emergency::ReadingCount; ++i) {
        const std::uint8_t opcode = emergency::Queries[i].opcode;
        const auto* name = std::find_if(std::begin(ReadingNames), std::end(ReadingNames),
                                        [opcode](const ReadingName& r) { return r.opcode == opcode; });
        // For example an answered battery charge of 200 gives "battery_charge": 200, and an
        // unanswered one gives null under the same key.
        values[name == std::end(ReadingNames) ? std::to_string(opcode) : name->name] =
            readings[i] ? json(*readings[i]) : json(nullptr);
        for (const ReadingBits& b : ReadingsInWords)
            if (b.opcode == opcode)
                values[b.name] = readings[i] ? json(emergency::BitWords(*readings[i], b.bits)) : json(nullptr);
    }
    return values;
}

// The window's test buttons: "Start Function Test" unless told otherwise.
std::uint8_t TestOpcode(const Options& o)
{
    // Stopping wins over the choice of test, so with both flags set no test is started.
    if (o.stopTest)
        return dali::emergency::StopTest;
    return o.durationTest ? dali::emergency::StartDurationTest : dali::emergency::StartFunctionTest;
}

// The emergency gears asked for: ADDR or all of the project's. A gear the
// project does not hold as an emergency gear is not sent a device-type
// command.
std::vector<unsigned> EmergencyNodes(const Options& o, const record::ProjectRecord& rec, Outcome& outcome)
{
    // The slot is checked for use before its type is read, so a leftover type in an unused slot
    // does not count as an emergency gear.
    const auto isEmergency = [&rec](unsigned n) {
        return rec.isUsedNode(n) && rec.view(n).deviceType() == record::DeviceTypeEmergency;
    };
    std::vector<unsigned> nodes;
    // With "all", the address keeps its default of 0, which is also a real address; that is why
    // allNodes is tested and the address counts only without it. The result is in ascending order.
    for (unsigned n = 0; n < record::NodeSlots; ++n)
        if (isEmergency(n) && (o.allNodes || n == o.address))
            nodes.push_back(n);
    // A single address that yields nothing is a failure, while "all" in a project without
    // emergency gears is a valid run with an empty answer.
    if (!o.allNodes && nodes.empty())
        outcome.failure = "node " + std::to_string(o.address) + " is no emergency gear of the project";
    return nodes;
}

// The test command to each emergency gear asked for, and what it answers
// then.
void EmergencyTest(const Options& o, DeviceLine& line, LinePort& port, const record::ProjectRecord& rec,
                   Outcome& outcome)
{
    const std::uint8_t opcode = TestOpcode(o);
    const std::string words = emergency::TestCommandWords(opcode);
    const std::vector<unsigned> nodes = EmergencyNodes(o, rec, outcome);
    // Checked before the loop, so a refused address means that no test command goes out.
    if (!outcome.failure.empty())
        return;
    json tested = json::array();
    for (unsigned n : nodes) {
        // Gears handled before a cancel stay in the list, and the one under way is finished first.
        if (line.cancelled())
            break;
        line.say("Emergency node " + std::to_string(n) + " - " + words);
        emergency::TestCommand(port, n, opcode);
        // Made fresh for each gear, so a value the last gear answered cannot appear under a gear
        // that stayed silent.
        emergency::Readings readings{};
        // Asked right after the command, without a wait in this loop for the test to end: the
        // result values may still be those of an earlier test.
        emergency::ReadEmergency(port, n, readings);
        tested.push_back({{"address", n}, {"command", words}, {"readings", ReadingsOf(readings)}});
    }
    outcome.answers["emergency"] = tested;
}

// An option not given leaves its field empty, so it is neither sent nor compared by Kept. With
// none given the schedule is empty and the command is a pure read.
emergency::Schedule ScheduleOf(const Options& o)
{
    emergency::Schedule s;
    // The casts here narrow to 8 bits without a check, so the numbers must be within 0..255 when
    // they arrive: 256 would turn into 0, which means "not scheduled".
    if (o.functionEveryDays)
        s.functionTestDays = static_cast<std::uint8_t>(*o.functionEveryDays);
    if (o.durationEveryWeeks)
        s.durationTestWeeks = static_cast<std::uint8_t>(*o.durationEveryWeeks);
    // From minutes to the units the gear counts in: 90 minutes at 15 per unit are 6. The division
    // drops a remainder, hence the rule that the delay is a multiple of 15.
    if (o.delayMinutes)
        s.delayQuarterHours =
            static_cast<std::uint16_t>(*o.delayMinutes / dali::emergency::test_timing::MinutesPerUnit);
    return s;
}

json OrNull(const gear::Value& v) { return v ? json(*v) : json(nullptr); }

// Minutes to the next test; null when the gear did not tell (or runs no
// tests of its own) and while the interval is 0.
json NextTestMinutes(const std::optional<std::uint16_t>& next, const gear::Value& interval)
{
    // An interval that was not read does not hide the time; only one known to be 0 does. A next
    // value of 671 units of 15 minutes gives 10065, the 6 d 23 h 45 min of the log.
    if (!next || *next == dali::emergency::test_timing::NoAutoTest || (interval && *interval == 0))
        return nullptr;
    return *next * dali::emergency::test_timing::MinutesPerUnit;
}

json TimingOf(const emergency::TestTiming& t)
{
    return {{"function_test_interval_days", OrNull(t.functionTestInterval)},
            {"duration_test_interval_weeks", OrNull(t.durationTestInterval)},
            {"next_function_test_minutes", NextTestMinutes(t.nextFunctionTest, t.functionTestInterval)},
            {"next_duration_test_minutes", NextTestMinutes(t.nextDurationTest, t.durationTestInterval)}};
}

// "function test every 7 days, next in 6 d 23 h 45 min": the log's words
// for one kind of test.
std::string TimingWords(const char* test, const gear::Value& interval, const char* unit,
                        const std::optional<std::uint16_t>& next)
{
    // The interval decides first: when it is missing or 0, a time to the next test is left out
    // even if the gear told one.
    if (!interval)
        return std::string(test) + " unknown";
    if (*interval == 0)
        return std::string(test) + " not scheduled";
    std::string words =
        std::string(test) + " every " + std::to_string(*interval) + " " + unit + (*interval == 1 ? "" : "s");
    // The special value is no length of time and must not be turned into one. EmergencySchedule
    // writes a line of its own for it.
    if (next && *next != dali::emergency::test_timing::NoAutoTest)
        words += ", next in " + report::QuarterHoursText(*next);
    return words;
}

// Whether the intervals read back are the ones stored (the test delay
// cannot be read back). A gear that runs no tests of its own ignores them.
bool Kept(const emergency::Schedule& s, const emergency::TestTiming& t)
{
    // A value that was not sent always passes. One that was sent must be read back equal, so a
    // gear that does not answer counts as not having kept it: 7 sent against nothing read is
    // false.
    const auto same = [](const std::optional<std::uint8_t>& sent, const gear::Value& read) {
        return !sent || read == sent;
    };
    // The last part fails a gear that reports running no tests of its own, even if just the delay
    // was sent. With an empty schedule all three parts hold, so a pure read cannot fail.
    return same(s.functionTestDays, t.functionTestInterval) && same(s.durationTestWeeks, t.durationTestInterval) &&
           (s.empty() || t.nextFunctionTest != dali::emergency::test_timing::NoAutoTest);
}

// The schedule stored in each emergency gear asked for (when values were
// given) and read back; a gear that did not keep it fails the command, the
// others are still done.
void EmergencySchedule(const Options& o, DeviceLine& line, LinePort& port, const record::ProjectRecord& rec,
                       Outcome& outcome)
{
    const emergency::Schedule schedule = ScheduleOf(o);
    const std::vector<unsigned> nodes = EmergencyNodes(o, rec, outcome);
    if (!outcome.failure.empty())
        return;
    json gears = json::array();
    for (unsigned n : nodes) {
        if (line.cancelled())
            break;
        const std::string node = "Emergency node " + std::to_string(n) + " - ";
        line.say(node + (schedule.empty() ? "reading the test schedule" : "storing the test schedule"));
        // One call for both uses: it takes the schedule, empty or not, and returns the timing read
        // from the gear, which is what the lines, the check and the answer below are made from.
        const emergency::TestTiming t = emergency::ApplySchedule(port, n, schedule);
        line.say(node + TimingWords("function test", t.functionTestInterval, "day", t.nextFunctionTest) + "; " +
                 TimingWords("duration test", t.durationTestInterval, "week", t.nextDurationTest));
        if (t.nextFunctionTest == dali::emergency::test_timing::NoAutoTest)
            line.say(node + "runs no tests of its own");
        // Keeps the first gear's failure when several do not comply. The loop goes on, and the
        // timing of every gear handled remains in the answer.
        if (!Kept(schedule, t) && outcome.failure.empty())
            outcome.failure = "node " + std::to_string(n) + " did not keep the test schedule it was sent";
        json gear = {{"address", n}, {"timing", TimingOf(t)}};
        if (!schedule.empty()) {
            // Holds the values asked for, in the units of the command line, so the delay is in
            // minutes here and not in the gear's units. A pure read has no "stored" key at all.
            json stored = json::object();
            if (o.functionEveryDays)
                stored["function_test_interval_days"] = *o.functionEveryDays;
            if (o.durationEveryWeeks)
                stored["duration_test_interval_weeks"] = *o.durationEveryWeeks;
            if (o.delayMinutes)
                stored["test_delay_minutes"] = *o.delayMinutes;
            gear["stored"] = stored;
        }
        gears.push_back(gear);
    }
    outcome.answers["emergency_schedule"] = gears;
}

// The failed node's address, groups and scenes to the one new gear; the
// record is not changed, the identity kept at the address is.
void Replace(const Options& o, DeviceLine& line, Session& session, Outcome& outcome)
{
    const record::ProjectRecord& rec = session.record();
    // Checked before anything is sent: the settings for the new gear come from this slot, and an
    // unused one has none to give.
    if (!rec.isUsedNode(o.address)) {
        outcome.failure = "node " + std::to_string(o.address) + " is not in the project";
        return;
    }
    const replacement::Result r = replacement::Replace(rec, session.script(), o.address, line, line);
    json steps = json::array();
    for (const replacement::Step& step : r.steps)
        steps.push_back({{"step", step.name}, {"text", step.text}});
    // Written for every outcome, so a replacement that was refused or broke off still shows the
    // steps it got through.
    json done = {{"address", o.address},
                 {"replaced", r.outcome == replacement::Outcome::Replaced},
                 {"new_gears", r.newGears},
                 {"steps", steps}};
    if (r.identity)
        done["identity"] = {{"gtin", r.identity->gtinNumber()}, {"serial_number", r.identity->serialNumber()}};
    outcome.answers["replace"] = done;
    // Stopped is not made a failure here, because Execute deals with a stop or a lost link itself.
    // Any other outcome short of Replaced carries its reason in refusal.
    if (r.outcome != replacement::Outcome::Replaced && r.outcome != replacement::Outcome::Stopped)
        outcome.failure = r.refusal;
}

// Who and where: each field given replaces the one the project keeps, and a
// change is stored with the run, as the window's report dialog has it.
report::Commissioning WhoAndWhere(const Options& o, Session& session, Outcome& outcome)
{
    report::Commissioning fields = session.commissioning();
    // Pairs each option with the member it goes to, so one loop serves the three. An empty option
    // means "not given", so a kept text can be replaced this way but not blanked.
    for (const auto& [given, field] :
         {std::pair{&o.site, &report::Commissioning::site}, std::pair{&o.client, &report::Commissioning::client},
          std::pair{&o.installer, &report::Commissioning::installer}})
        if (!given->empty())
            fields.*field = *given;
    // Compared as a whole, so giving the values already kept does not mark the project as changed.
    // Execute adds its own finding to this flag and does not reset it.
    if (fields != session.commissioning()) {
        session.keepCommissioning(fields);
        outcome.changed = true;
    }
    return fields;
}

void Report(const Options& o, DeviceLine& line, LinePort& port, Session& session, Outcome& outcome)
{
    report::Source source = ets3host::StoredReportSource(session.model(), o.project, report::LocalDateTime());
    source.rec = session.record();
    source.commissioning = WhoAndWhere(o, session, outcome);
    source.gatewayAddress = session.device();
    // Without a bus the line is a simulated one and its file stands in, by name alone: a line file
    // "sim/hall.json" gives "simulated line hall.json".
    source.bus =
        o.bus.empty() ? "simulated line " + std::filesystem::path(session.lineFile()).filename().string() : o.bus;
    line.say("Report - reading the gears");
    source.answers = report::ReadGears(session.record(), port);
    if (line.linkLost())
        return;  // what the gears could not be asked is no reading of them
    // Stored in the session's script, the same bytes KeepKnownAddresses looks into. A report can
    // therefore be what lets a later new-init recognise the gears.
    report::KeepIdentities(session.script(), source.answers);
    const std::string log = report::EmergencyLogPath(o.project);
    try {
        // The log is read to make the new rows, then appended to, then read again, so the history
        // on the page includes this run. With another order the page would miss the newest rows.
        report::AppendLog(log, report::SessionRows(source.rec, source.answers, source.date, report::ReadLog(log)));
        source.emergencyHistory = report::ReadLog(log);
    } catch (const report::LogError& e) {
        // Trouble with the log is told but does not fail the command: the readings are at hand and
        // the page is still written.
        line.say(e.what());
    }
    try {
        // The page itself is the purpose of the command, so an error here is a failure, and
        // neither the closing line nor the "report" answer is given.
        report::WriteReportPage(report::RenderHtml(report::Build(source)), o.reportFile, ets3host::ConfiguratorPath());
    } catch (const report::ReportError& e) {
        outcome.failure = e.what();
        return;
    }
    line.say("Report written to " + o.reportFile);
    outcome.answers["report"] = {{"file", o.reportFile}, {"nodes_read", source.answers.size()}};
}

bool IsSceneQuery(std::uint8_t opcode)
{
    // A range test is enough because DALI numbers these queries in a row, 0xB0 for scene 0 up to
    // 0xBF for scene 15.
    return opcode >= dali::querySceneLevel(0) && opcode <= dali::querySceneLevel(record::SceneCount - 1);
}
bool IsGroupQuery(std::uint8_t opcode) { return opcode == dali::QueryGroups0To7 || opcode == dali::QueryGroups8To15; }
bool IsEmergencyReading(std::uint8_t opcode)
{
    // Taken from the table the readings are made with, so a query added there counts here without
    // a change.
    return std::any_of(emergency::Queries.begin(), emergency::Queries.end(),
                       [opcode](const emergency::Query& q) { return q.opcode == opcode; });
}

// The queries that show what each command did: a node that answered none of
// them is not known to have been reached.
std::vector<NodeWatch::Expected> ShowingQueries(Command command)
{
    // Works together with NodeWatch, which sees only what goes through it. A command listed here
    // must be given the watch in Execute, not the bare line, or its nodes would seem never to have
    // answered.
    switch (command) {
    case Command::Recall: return {{IsSceneQuery, "the scene queries"}, {IsGroupQuery, "the group queries"}};
    case Command::EmergencyTest: return {{IsEmergencyReading, "the emergency queries after the test command"}};
    case Command::Report: return {{[](std::uint8_t) { return true; }, "the report's queries"}};
    default: return {};
    }
}

}  // namespace

// The commissioning commands end by the comparison with the project as it
// was; recall and send work on the project's nodes.
Outcome Execute(const Options& o, DeviceLine& line, Session& session)
{
    record::ProjectRecord& rec = session.record();
    Outcome outcome;
    // A full copy, made before TakePrevious or any command gets at the record. The comparison's
    // types and the test for changes both rest on it.
    const record::ProjectRecord before = rec;
    commissioning::PreviousProject previous = commissioning::TakePrevious(rec);
    // The device procedures' frames, node by node; the searches watch their own.
    NodeWatch watch(line);
    // There is no default, so a compiler can warn when a command is added to the enumeration and
    // forgotten here.
    switch (o.command) {
    case Command::Detect:
        line.say("Detecting installation");
        Scan(line, rec, false, outcome);
        break;
    case Command::NewInit: NewInit(o, line, session, previous, outcome); break;
    case Command::Extend: Extend(line, rec, previous, outcome); break;
    case Command::Recall:
        // The recalled values go into the record first and the answer is then made from it, so the
        // document shows what the project will hold.
        groups_scenes::RecallAll(rec, groups_scenes::Tables::GroupsAndScenes, watch);
        outcome.answers["nodes"] = GroupsAndScenes(rec);
        break;
    case Command::Send: groups_scenes::SendAll(rec, watch); break;
    case Command::Blink: Blink(o, line, watch, outcome); break;
    case Command::EmergencyTest: EmergencyTest(o, line, watch, rec, outcome); break;
    case Command::EmergencySchedule: EmergencySchedule(o, line, watch, rec, outcome); break;
    case Command::Report: Report(o, line, watch, session, outcome); break;
    case Command::Replace: Replace(o, line, session, outcome); break;
    case Command::Colour: Colour(o, line, outcome); break;
    case Command::Identify: Identify(o, line, outcome); break;
    }
    // Tested before the other failures and written over them, since they may just follow from the
    // loss: a schedule that could not be read back looks like one the gear did not keep.
    if (line.linkLost()) {
        outcome.failure =
            std::string("the link to the gateway was lost: ") + NameOf(o.command) + " stopped, nothing stored";
        return outcome;
    }
    // A run stopped by a signal is cut short: its result says nothing.
    if (!outcome.failure.empty() || line.stopped())
        return outcome;
    // Reached by complete runs alone, because a run cut short would blame nodes that were never
    // asked. These faults do not end the function; they make "ok" false in the document.
    outcome.nodeFaults = watch.faults(ShowingQueries(o.command));
    if (o.command == Command::Detect || o.command == Command::NewInit || o.command == Command::Extend) {
        // The window's closing line of each kind of run.
        const bool scanned = o.command == Command::Detect || (o.command == Command::NewInit && o.fast);
        line.say(scanned ? "Detection process is complete" : "Search process is complete");
        // Taken before the comparison, which is given the record to change: the list shows what
        // the run found, not what was accepted of it.
        json nodes = NodesOf(rec, outcome);
        outcome.answers["nodes"] = nodes;
        // The Decider needs the types as found while CompareWithPrevious works on the record
        // itself, so it gets a copy that stays still.
        const record::ProjectRecord found = rec;
        Decider decider(o, before, found);
        // Passed by reference so that the differences gather in this object. A callable taken by
        // value would collect them in a copy, and the list read on the next line would be empty.
        commissioning::CompareWithPrevious(rec, previous, std::ref(decider));
        outcome.differences = decider.differences();
    }
    // Only the item slots say what the installation is (the tail is the
    // record's own bookkeeping), beside the report's who and where.
    outcome.changed = outcome.changed || rec.itemSlots() != before.itemSlots();
    return outcome;
}

// What the commands answer beside the common keys.
constexpr const char* ResultKeys[] = {
    "nodes",  "gateway_search_ms", "blink",           "emergency", "emergency_schedule",
    "report", "replace",           "known_addresses", "colour",    "identify"};

// Builds the whole answer from the Outcome and asks neither line nor session. The caller says
// whether the project was stored, as nothing in the Outcome tells that.
json Document(const Options& o, const std::string& device, const Outcome& outcome, bool stored)
{
    json doc;
    doc["command"] = NameOf(o.command);
    doc["device"] = device.empty() ? json(nullptr) : json(device);
    doc["project"] = o.project;
    // Differences do not count against it: a run that found some and had them declined is still
    // "ok".
    doc["ok"] = outcome.failure.empty() && outcome.nodeFaults.empty();
    json differences = json::array();
    for (const Difference& d : outcome.differences)
        differences.push_back({{"position", d.position},
                               {"kind", d.kind},
                               {"accepted", d.accepted},
                               {"from", TypeOf(d.from)},
                               {"to", TypeOf(d.to)}});
    doc["differences"] = differences;
    // Every key is written for every command, null where it has no answer. An answer under a name
    // missing from ResultKeys would be dropped without notice.
    for (const char* key : ResultKeys)
        doc[key] = outcome.answers.contains(key) ? outcome.answers[key] : json(nullptr);
    doc["stored"] = stored;
    // The node faults come first and the failure last, so either kind alone gives a list with
    // entries and "ok" true goes with [].
    json faults = outcome.nodeFaults;
    if (!outcome.failure.empty())
        faults.push_back(outcome.failure);
    doc["faults"] = faults;
    return doc;
}

}  // namespace lumar
