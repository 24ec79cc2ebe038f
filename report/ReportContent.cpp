/*
 * Builds the report's content as plain text values from one Source: the record, the gears'
 * answers, the stored objects and the emergency history. Build fills the summary and gateway rows,
 * then adds a section for each used node and group slot through Node and Group. An empty answers
 * map marks the whole report as offline; in an online one, a gear missing from the map is treated
 * as having answered nothing. AnswersInWords also feeds the emergency test record, so its labels,
 * their order and its bare values are a format that other code reads back.
 */
#include "report/ReportContent.h"

#include "common/TextFormat.h"
#include "operations/DaliFrames.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace report {

const char* ProgramVersion() { return LUMAR_VERSION; }

std::string LocalDateTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The text takes 16 characters and the terminator, well inside the buffer. DateSeconds in the
    // emergency record parses this same layout, so the two must change together.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

namespace {

// The KNX objects the plug-in names for a slot (object keys).
inline constexpr int ObjectsPerSlot = 6;
// Keys are object numbers plus 1. Slot 2 has keys 13 to 18, key 1132, and for an emergency gear
// 510 to 519 as well.
inline constexpr int SlotObjectBase = 1130;
inline constexpr int EmergencyObjectBase = 490;
inline constexpr int EmergencyObjects = 10;

using emergency::BitNames;
inline constexpr const BitNames& EmergencyModeBits = emergency::ModeBits;
inline constexpr const BitNames& EmergencyStatusBits = emergency::StatusBits;
inline constexpr const BitNames& FailureStatusBits = emergency::FailureBits;
// An answer of 90 is shown as 180 minutes.
inline constexpr int DurationResultMinutesPerStep = 2;
// OwnTestsSince compares the recorded next-test column with this very word; another word here
// would make it read "no schedule" as "not told".
inline constexpr const char* NoSchedule = "none";

// Where the panel's readings sit (order of emergency::Queries).
enum EmergencyIndex : std::size_t {
    Battery = 0,
    DurationResult = 1,
    LampEmergencyTime = 2,
    // The positions between 3 and 8 are not used here; the test schedule comes from
    // GearAnswers::timing instead.
    Mode = 9,
    Status = 10,
};

// Names the set bits, joined by commas; "none" means the gear answered and no named bit was set,
// which is not the same as unknown.
std::string Words(std::uint8_t bits, const BitNames& names)
{
    std::string words;
    for (const std::string& word : emergency::BitWords(bits, names))
        words += (words.empty() ? "" : ", ") + word;
    return words.empty() ? "none" : words;
}

// `words` is called only when there is a value, so the functions passed in need no check of their
// own. They may return a string or a literal, as both are converted here.
std::string OrUnknown(const gear::Value& value, const auto& words)
{
    return value ? std::string(words(*value)) : std::string(Unknown);
}

std::string TestResult(const gear::Value& status, const gear::Value& failure, std::uint8_t done, std::uint8_t failed)
{
    // The failure bit is looked at first, so a failed test is reported even when the status was
    // not answered or does not show the test as done.
    if (failure && (*failure & failed))
        return "failed";
    if (!status)
        return Unknown;
    if (!(*status & done))
        return "not done";
    // Without the failure status a finished test cannot be called passed: the done bit alone says
    // nothing about the outcome.
    return failure ? "passed" : "done, result unknown";
}

// An interval of the gear's own tests: 0 is none.
std::string IntervalText(const gear::Value& interval)
{
    return OrUnknown(interval, [](std::uint8_t v) { return v ? std::to_string(v) : std::string(NoSchedule); });
}

// The time to the next test of the gear's own, in minutes, and in words
// for the report; none while the interval is 0, unknown for a gear that
// runs no tests of its own.
std::string NextTestText(const std::optional<std::uint16_t>& next, const gear::Value& interval, Levels levels)
{
    // The interval is checked before the time, so a gear whose tests are switched off reads "none"
    // even when its next-test time was not answered. An interval that was not answered does not
    // stop the time from being shown.
    if (interval && *interval == 0)
        return NoSchedule;
    if (!next || *next == dali::emergency::test_timing::NoAutoTest)
        return Unknown;
    const std::string minutes = std::to_string(*next * dali::emergency::test_timing::MinutesPerUnit);
    // Four quarter hours read "60" when bare and "60 (in 1 h)" in the report. The test record
    // needs the bare form, which it parses as a number on the next visit.
    return levels == Levels::Bare ? minutes : minutes + " (in " + QuarterHoursText(*next) + ")";
}

std::string List(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "none" : text;
}

// The rows follow the order of `keys`, not that of the map, and a key with no stored object is
// left out.
std::vector<ObjectRow> Objects(const std::map<int, StoredObject>& stored, const std::vector<int>& keys)
{
    std::vector<ObjectRow> rows;
    for (int key : keys)
        if (const auto found = stored.find(key); found != stored.end())
            rows.push_back({key - 1, found->second.name, FlagLetters(found->second.flags), found->second.function});
    return rows;
}

// The order here is the order of the rows in the report: the slot's common objects, then the
// emergency ones, then the single object of the slot.
std::vector<int> NodeObjectKeys(std::size_t slot, bool emergencyGear)
{
    std::vector<int> keys;
    for (int i = 1; i <= ObjectsPerSlot; ++i)
        keys.push_back(ObjectsPerSlot * static_cast<int>(slot) + i);
    if (emergencyGear)
        for (int i = 0; i < EmergencyObjects; ++i)
            keys.push_back(EmergencyObjectBase + EmergencyObjects * static_cast<int>(slot) + i);
    keys.push_back(SlotObjectBase + static_cast<int>(slot));
    return keys;
}

bool IsEmergency(const record::ProjectRecord& rec, std::size_t slot)
{
    return rec.view(slot).deviceType() == record::DeviceTypeEmergency;
}

// A masked level means the gear is not part of the scene, so it must not be shown as a level with
// a percentage.
std::string SceneText(std::uint8_t level) { return level == dali::Mask ? NotInScene : LevelText(level); }

std::vector<std::string> Numbers(const std::vector<std::size_t>& numbers)
{
    std::vector<std::string> texts;
    for (std::size_t n : numbers)
        texts.push_back(std::to_string(n));
    return texts;
}

// "2-4, 9": runs of consecutive numbers as their ends.
std::string Ranges(const std::vector<std::size_t>& numbers)
{
    // The numbers must be ascending and without duplicates. For 2, 3, 4, 9 the inner loop moves
    // `last` from 2 to 4 and writes "2-4", and the next round starts at 9, which stands alone. An
    // empty list gives "none".
    std::vector<std::string> runs;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t last = i;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1)
            ++last;
        runs.push_back(last == i ? std::to_string(numbers[i])
                                 : std::to_string(numbers[i]) + "-" + std::to_string(numbers[last]));
        i = last + 1;
    }
    return List(runs);
}

// Ascending by construction, as is the list from HeldGroups, so DifferenceLine can compare the two
// vectors directly.
std::vector<std::size_t> DesignedGroups(const record::ProjectRecord& rec, std::size_t slot)
{
    std::vector<std::size_t> groups;
    for (std::size_t g = 0; g < record::GroupCount; ++g)
        if (rec.view(slot).groupMember(g) == 1)
            groups.push_back(g);
    return groups;
}

// The gear's groups, known only when it answered both group queries.
std::optional<std::vector<std::size_t>> HeldGroups(const groups_scenes::GearTables& held)
{
    std::vector<std::size_t> groups;
    for (std::size_t g = 0; g < record::GroupCount; ++g) {
        const std::optional<bool> member = groups_scenes::MemberOf(held, g);
        // One unknown membership makes the whole list unknown; a partial list would look like a
        // difference from the project.
        if (!member)
            return std::nullopt;
        if (*member)
            groups.push_back(g);
    }
    return groups;
}

// The scenes whose level the gear told and that is not the project's.
std::vector<std::size_t> DifferingScenes(const record::ProjectRecord& rec, std::size_t slot,
                                         const groups_scenes::GearTables& held)
{
    std::vector<std::size_t> scenes;
    // The optional is tested before it is read, so a scene the gear did not answer is not counted
    // as differing.
    for (std::size_t s = 0; s < record::SceneCount; ++s)
        if (held.scenes[s] && *held.scenes[s] != rec.view(slot).sceneLevel(s))
            scenes.push_back(s);
    return scenes;
}

// What differs between the gear and the project, and what to send; empty
// when nothing the gear told differs. What it did not tell is no difference.
std::string DifferenceLine(const record::ProjectRecord& rec, std::size_t slot, const groups_scenes::GearTables& held)
{
    // With groups 0 and 3 designed, group 0 held and scenes 2 to 4 differing, the line is "groups
    // 0, 3 in the project, 0 in the gear; scenes 2-4 differ between the project and the gear: send
    // the groups and scenes".
    std::vector<std::string> parts;
    const std::vector<std::size_t> designed = DesignedGroups(rec, slot);
    const std::optional<std::vector<std::size_t>> groups = HeldGroups(held);
    // Groups that are not fully known do not count as differing.
    const bool groupsDiffer = groups && *groups != designed;
    if (groupsDiffer)
        parts.push_back((designed.empty() ? std::string("no groups in the project, groups ")
                                          : "groups " + List(Numbers(designed)) + " in the project, ") +
                        List(Numbers(*groups)) + " in the gear");
    const std::vector<std::size_t> scenes = DifferingScenes(rec, slot, held);
    if (!scenes.empty())
        parts.push_back(
            (scenes.size() == 1 ? "scene " + Ranges(scenes) + " differs" : "scenes " + Ranges(scenes) + " differ") +
            " between the project and the gear");
    if (parts.empty())
        return {};
    // At least one of the two differs at this point, so the last choice can only mean the scenes.
    const char* send = groupsDiffer && !scenes.empty() ? "groups and scenes" : groupsDiffer ? "groups" : "scenes";
    std::string line;
    for (const std::string& part : parts)
        line += (line.empty() ? "" : "; ") + part;
    return line + ": send the " + send;
}

const GearAnswers& AnswersOf(const Source& source, std::size_t slot)
{
    // A shared empty answer lets callers treat a gear without an entry like one that answered
    // nothing. Otherwise the reference points into `source` and lives no longer than it.
    static const GearAnswers none{};
    const auto answered = source.answers.find(static_cast<unsigned>(slot));
    return answered == source.answers.end() ? none : answered->second;
}

NodeSection Node(const Source& source, std::size_t slot)
{
    const record::ProjectRecord& rec = source.rec;
    NodeSection node;
    node.address = static_cast<unsigned>(slot);
    node.caption = record::nodeCaption(rec.view(slot).deviceType(), node.address);
    node.parameters = ParametersInWords(rec, slot);
    node.groups = List(Numbers(DesignedGroups(rec, slot)));
    for (std::size_t s = 0; s < record::SceneCount; ++s)
        node.scenes[s] = SceneText(rec.view(slot).sceneLevel(s));
    // This asks whether the report was made online at all, not whether this gear answered: a
    // silent gear still gets its rows, filled with "unknown", while an offline report leaves these
    // fields empty.
    if (!source.answers.empty()) {
        const GearAnswers& answers = AnswersOf(source, slot);
        // Identification that was not read gives "unknown" under the same three labels
        // IdentificationInWords uses, so the section looks alike for every gear.
        node.identification =
            answers.identification
                ? IdentificationInWords(*answers.identification)
                : std::vector<Row>{{"GTIN", Unknown}, {"Firmware version", Unknown}, {"Serial number", Unknown}};
        node.readings = AnswersInWords(answers, IsEmergency(rec, slot));
        const std::optional<std::vector<std::size_t>> held = HeldGroups(answers.tables);
        node.gearGroups = held ? List(Numbers(*held)) : std::string(Unknown);
        // Keeps two cases apart: "unknown" for a level that was not answered, and the dash from
        // SceneText for a gear that told it is not in the scene.
        for (std::size_t s = 0; s < record::SceneCount; ++s)
            node.gearScenes[s] = OrUnknown(answers.tables.scenes[s], SceneText);
        // The colour rows follow the other readings and appear only for gears with a colour
        // reading.
        if (answers.colour)
            for (Row& row : ColourInWords(*answers.colour))
                node.readings.push_back(std::move(row));
    }
    if (source.objects)
        node.objects = Objects(*source.objects, NodeObjectKeys(slot, IsEmergency(rec, slot)));
    return node;
}

GroupSection Group(const Source& source, std::size_t slot)
{
    const record::ProjectRecord& rec = source.rec;
    GroupSection group;
    // `slot` must be a group slot, at or after FirstGroupSlot; a smaller one would wrap around in
    // the unsigned subtraction.
    group.group = static_cast<unsigned>(slot - record::FirstGroupSlot);
    group.caption = record::groupCaption(group.group);
    group.parameters = ParametersInWords(rec, slot);
    std::vector<std::string> members;
    // Membership is stored with the nodes, so the members are collected by asking each used one.
    // An unused slot is skipped even if it still carries a membership.
    for (std::size_t n = 0; n < record::NodeSlots; ++n)
        if (rec.isUsedNode(n) && rec.view(n).groupMember(group.group) == 1)
            members.push_back("A" + std::to_string(n));
    group.members = List(members);
    // A group slot has no emergency objects, hence the false.
    if (source.objects)
        group.objects = Objects(*source.objects, NodeObjectKeys(slot, false));
    return group;
}

std::string Text(const std::string& given) { return given.empty() ? std::string("not given") : given; }

std::string ProjectName(const std::string& projectFile)
{
    // Only the file name goes into the report, without the folders in front of it.
    return projectFile.empty() ? std::string(Unknown) : std::filesystem::path(projectFile).filename().string();
}

// The summary of what needs attention, from the readings of the used nodes.
std::vector<Row> Faults(const Source& source)
{
    // Without this early return, an offline report would list each used node as a gear that did
    // not answer.
    if (source.answers.empty())
        return {{"Readings", "none: the report was made offline"}};
    std::vector<Row> rows;
    std::vector<std::string> lamps, emergencies, silent;
    for (std::size_t slot = 0; slot < record::NodeSlots; ++slot) {
        if (!source.rec.isUsedNode(slot))
            continue;
        const std::string name = "A" + std::to_string(slot);
        const GearAnswers& a = AnswersOf(source, slot);
        // Done before the status check, so a gear that told its groups or scenes but not its
        // status is still compared with the project. These rows are added at once and therefore
        // stand ahead of the three summary rows below.
        if (const std::string differs = DifferenceLine(source.rec, slot, a.tables); !differs.empty())
            rows.push_back({"Node " + std::to_string(slot), differs});
        // QUERY STATUS alone decides whether a gear counts as silent, whatever else it answered;
        // its failure bits are then not looked at.
        if (!a.status) {
            silent.push_back(name);
            continue;
        }
        if (*a.status & dali::status::LampFailure)
            lamps.push_back(name);
        // Any set bit puts the gear on the list, with the names of its bits in brackets, as in "A5
        // (...)".
        if (IsEmergency(source.rec, slot) && a.failureStatus && *a.failureStatus)
            emergencies.push_back(name + " (" + Words(*a.failureStatus, FailureStatusBits) + ")");
    }
    rows.push_back({"Lamp failures", List(lamps)});
    rows.push_back({"Emergency faults", List(emergencies)});
    rows.push_back({"Gears that did not answer", List(silent)});
    return rows;
}

// Reads each byte without a check, so AllAnswered must hold for the same range first, and at most
// 8 bytes fit the result. The bytes 0x01 and 0x02 give 1 * 256 + 2 = 258.
std::uint64_t BigEndian(const Identification& bytes, std::size_t first, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = first; i < first + count; ++i)
        value = value << 8 | *bytes[i];
    return value;
}

// The range `first` to `first + count` must lie within the array.
bool AllAnswered(const Identification& bytes, std::size_t first, std::size_t count)
{
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                       bytes.begin() + static_cast<std::ptrdiff_t>(first + count),
                       [](const gear::Value& v) { return v.has_value(); });
}

}  // namespace

std::string LevelText(std::uint8_t level)
{
    // Adding half the divisor rounds to the nearest whole percent: 128 gives (12800 + 127) / 254 =
    // 50, and 3 gives 427 / 254 = 1. Level 1 rounds down to 0 percent although the lamp is on.
    const unsigned percent = (level * 100u + dali::MaxLevel / 2) / dali::MaxLevel;
    return text::format("%u (%u\u00a0%%)", level, percent);
}

std::vector<Row> IdentificationInWords(const Identification& bytes)
{
    namespace b = dali::bank0;
    constexpr std::size_t Gtin = 0;
    // The array starts at the GTIN, not at the start of the bank, so the bank's addresses are
    // shifted by that of the GTIN to become indexes.
    constexpr std::size_t Firmware = b::FirmwareVersionMajor - b::Gtin;
    constexpr std::size_t Serial = b::IdentificationNumber - b::Gtin;
    // No byte at all means there is no identification to show and gives dashes. Once a single byte
    // was answered, the bank exists, and only the values with a gap in them read "unknown".
    if (std::none_of(bytes.begin(), bytes.end(), [](const gear::Value& v) { return v.has_value(); }))
        return {
            {"GTIN", NoIdentification}, {"Firmware version", NoIdentification}, {"Serial number", NoIdentification}};
    // The check and the conversion share one range, which keeps BigEndian from reading an empty
    // value.
    const auto number = [&](std::size_t first, std::size_t count) {
        return AllAnswered(bytes, first, count) ? std::to_string(BigEndian(bytes, first, count)) : std::string(Unknown);
    };
    return {
        {"GTIN", number(Gtin, b::GtinBytes)},
        {"Firmware version", AllAnswered(bytes, Firmware, 2)
                                 ? text::format("%u.%u", *bytes[Firmware], *bytes[Firmware + 1])
                                 : std::string(Unknown)},
        {"Serial number", number(Serial, b::IdentificationNumberBytes)},
    };
}

std::vector<Row> ColourInWords(const colour::Reading& r)
{
    return {
        {"Colour type", colour::TypeText(r)},
        {"Colour temperature limits", colour::LimitsText(r)},
        {"Colour now", colour::NowText(r)},
    };
}

std::vector<Row> ParametersInWords(const record::ProjectRecord& rec, std::size_t slot)
{
    const std::uint8_t onBehaviour = rec.view(slot).switchOnBehaviour();
    // Out-of-range values read as the editor shows them: as the first entry.
    const std::uint8_t allowNew = record::param::shownAllowNewBrightness(rec.view(slot).allowNewBrightness());
    // One stored byte holds both the switch-on time and the fade time; the two calls below each
    // take out their part.
    const std::uint8_t times = rec.view(slot).onAndFadeTime();
    const std::uint8_t offTime = record::param::shownSwitchOffTime(rec.view(slot).switchOffTime());
    return {
        {"Behavior when switching on", onBehaviour == 0 ? "Last value" : text::format("%u %%", onBehaviour)},
        {"Allow switching on with new brightness value", allowNew == 0 ? "Yes" : "No"},
        {"Switch on time (s)", std::to_string(record::param::switchOnTime(times))},
        {"Fade time (s)", std::to_string(record::param::fadeTime(times))},
        {"Switch off time (s)", std::to_string(offTime)},
    };
}

// Which rows appear depends on `emergencyGear` alone, not on what was answered: missing answers
// change the values, not the number of rows. The test record relies on this, as LogHeader takes
// its titles from an empty answer and SessionRows appends only the values.
std::vector<Row> AnswersInWords(const GearAnswers& a, bool emergencyGear, Levels levels)
{
    std::vector<Row> rows{
        {"Actual level",
         OrUnknown(a.actualLevel,
                   [levels](std::uint8_t v) { return levels == Levels::Bare ? std::to_string(v) : LevelText(v); })},
        {"Lamp failure",
         OrUnknown(a.status, [](std::uint8_t v) { return (v & dali::status::LampFailure) ? "Yes" : "No"; })},
    };
    if (!emergencyGear)
        return rows;
    // Stands in for readings that were not taken, so each emergency row is still made and reads
    // "unknown".
    const emergency::Readings none{};
    const emergency::Readings& e = a.emergency ? *a.emergency : none;
    // The "cannot tell" answer is checked before the arithmetic, as it would otherwise come out as
    // a percentage. The rounding works as in LevelText.
    rows.push_back({"Battery charge", OrUnknown(e[Battery], [](std::uint8_t v) {
                        return v == dali::emergency::CannotTell
                                   ? std::string(Unknown)
                                   : text::format("%u %%", (v * 100u + dali::emergency::BatteryFull / 2) /
                                                               dali::emergency::BatteryFull);
                    })});
    rows.push_back({"Emergency mode", OrUnknown(e[Mode], [](std::uint8_t v) { return Words(v, EmergencyModeBits); })});
    rows.push_back(
        {"Emergency status", OrUnknown(e[Status], [](std::uint8_t v) { return Words(v, EmergencyStatusBits); })});
    // The titles "Function test" and "Duration test", and those of the two next-test rows below,
    // are looked up by name in OwnTestsSince.
    rows.push_back({"Function test", TestResult(e[Status], a.failureStatus, dali::emergency::StatusFunctionTestDone,
                                                dali::emergency::FailureFunctionTestFailed)});
    rows.push_back({"Duration test", TestResult(e[Status], a.failureStatus, dali::emergency::StatusDurationTestDone,
                                                dali::emergency::FailureDurationTestFailed)});
    rows.push_back({"Duration test result (min)", OrUnknown(e[DurationResult], [](std::uint8_t v) {
                        return v == dali::emergency::CannotTell ? std::string(Unknown)
                                                                : std::to_string(v * DurationResultMinutesPerStep);
                    })});
    rows.push_back({"Lamp emergency time (h)", OrUnknown(e[LampEmergencyTime], [](std::uint8_t v) {
                        return v == dali::emergency::CannotTell ? std::string(Unknown) : std::to_string(v);
                    })});
    rows.push_back(
        {"Failure status", OrUnknown(a.failureStatus, [](std::uint8_t v) { return Words(v, FailureStatusBits); })});
    // A gear without timing gets an empty one, so its four schedule rows read "unknown" and keep
    // their place.
    const emergency::TestTiming t = a.timing.value_or(emergency::TestTiming{});
    rows.push_back({"Function test interval (days)", IntervalText(t.functionTestInterval)});
    rows.push_back({"Next function test (min)", NextTestText(t.nextFunctionTest, t.functionTestInterval, levels)});
    rows.push_back({"Duration test interval (weeks)", IntervalText(t.durationTestInterval)});
    rows.push_back({"Next duration test (min)", NextTestText(t.nextDurationTest, t.durationTestInterval, levels)});
    return rows;
}

std::string QuarterHoursText(std::uint16_t quarters)
{
    const unsigned minutes = quarters * dali::emergency::test_timing::MinutesPerUnit;
    const unsigned days = minutes / (24 * 60);
    // Hours left after the full days. 671 quarter hours are 10065 minutes: 6 days, then 167 % 24 =
    // 23 hours and 45 minutes, written "6 d 23 h 45 min".
    const unsigned hours = minutes / 60 % 24;
    std::string text;
    if (days)
        text += std::to_string(days) + " d";
    if (hours)
        text += (text.empty() ? "" : " ") + std::to_string(hours) + " h";
    // Minutes are left out when they are 0 unless nothing was written before, so 96 quarters give
    // "1 d" and 0 gives "0 min".
    if (minutes % 60 || text.empty())
        text += (text.empty() ? "" : " ") + std::to_string(minutes % 60) + " min";
    return text;
}

std::string FlagLetters(std::uint8_t flags)
{
    struct Flag {
        std::uint8_t bit;
        char letter;
    };
    // The order of the table is the order of the letters. A flag keeps its place when clear, so
    // 0x54 gives "C - W T -"; bits that are not listed are ignored.
    static constexpr std::array<Flag, 5> Letters{{{0x04, 'C'}, {0x08, 'R'}, {0x10, 'W'}, {0x40, 'T'}, {0x80, 'U'}}};
    std::string text;
    for (const Flag& f : Letters)
        text += (text.empty() ? "" : " ") + std::string(1, (flags & f.bit) ? f.letter : '-');
    return text;
}

Content Build(const Source& source)
{
    Content content;
    // Site, client and installer read "not given" when left empty, while the gateway rows below
    // use "unknown" for what the maker could not tell.
    content.commissioning = {
        {"Site", Text(source.commissioning.site)},
        {"Client", Text(source.commissioning.client)},
        {"Installer", Text(source.commissioning.installer)},
        {"Date of commissioning", source.date},
    };
    content.faults = Faults(source);
    content.gateway = {
        {"Individual address", source.gatewayAddress.empty() ? std::string(Unknown) : source.gatewayAddress},
        {"Bus", source.bus.empty() ? std::string(Unknown) : source.bus},
        {"Project", ProjectName(source.projectFile)},
        {"Date", source.date},
        {"Readings taken", source.answers.empty() ? std::string("none (made offline)") : source.date},
        {"Configurator version", ProgramVersion()},
        {"Nodes", std::to_string(source.rec.countNodes())},
        {"Groups", std::to_string(source.rec.countGroups())},
        {"Cyclical transmission of feedback", source.rec.cyclicFeedback() == 1 ? "No" : "Yes"},
    };
    if (source.device) {
        // The device rows go right after the "Bus" row, which is found by its label. That row must
        // stay in the list above under this name: without it the search returns the end, and
        // stepping past that is undefined.
        const auto bus =
            std::find_if(content.gateway.begin(), content.gateway.end(), [](const Row& r) { return r.label == "Bus"; });
        content.gateway.insert(
            std::next(bus),
            {{"Manufacturer ID", device_identity::ManufacturerText(*source.device)},
             {"Serial number", source.device->serial.empty() ? std::string(Unknown) : source.device->serial}});
    }
    // The same test that Faults and Node use, so the flag agrees with the sections they fill.
    content.online = !source.answers.empty();
    // True even for an empty map: what counts is whether the maker had a project to take objects
    // from.
    content.hasObjects = source.objects.has_value();
    for (std::size_t slot = 0; slot < record::NodeSlots; ++slot)
        if (source.rec.isUsedNode(slot))
            content.nodes.push_back(Node(source, slot));
    // Group slots follow their own numbering in the record, and Group turns the slot back into a
    // group number.
    for (std::size_t slot = record::FirstGroupSlot; slot < record::SlotCount; ++slot)
        if (source.rec.isUsedGroup(slot))
            content.groups.push_back(Group(source, slot));
    content.emergencyHistory = source.emergencyHistory;
    return content;
}

}  // namespace report
