// The installation report's content, the commissioning record handed to the
// client: the site, client and installer, the gateway, a summary of the
// faults found, every node and group with its parameters in words,
// memberships, scene levels, KNX objects and, when the report was made
// online, each gear's identification, what it answered and the groups and
// scene levels it holds beside the project's.
//
// Levels are shown as the arc power value with its share of 254 beside it,
// linear ("128 (50 %)"): the light output of a DALI gear follows the
// logarithmic curve only where the gear uses it, which the report cannot tell.
//
// Contract: plain data and pure functions, no toolkit, no files. Every value
// is already text; a value nobody answered reads "unknown". The renderers
// (ReportHtml.h, the configurator's PDF) only lay the content out.
#pragma once

#include "common/DeviceIdentity.h"

#include "operations/device/Colour.h"
#include "operations/device/EmergencyReadings.h"
#include "operations/device/EmergencySchedule.h"
#include "operations/device/GearParameters.h"
#include "operations/device/GroupSceneTransfer.h"
#include "installation/ProjectRecord.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace report {

// The configurator's version, as the build names it.
const char* ProgramVersion();
// The local date and time as the report and the test record write it:
// "2026-12-14 10:30".
std::string LocalDateTime();

inline constexpr const char* NotInScene = "\u2014";  // scene level 255
inline constexpr const char* Unknown = gear::Unknown;
// A gear without memory bank 0 has no identification to show.
inline constexpr const char* NoIdentification = "\u2014";

// "254 (100 %)": the arc power value and its linear share of 254.
std::string LevelText(std::uint8_t level);

// Who and where, as the installer typed them into the report's dialog and
// the project keeps them (Commissioning.h).
struct Commissioning {
    std::string site;
    std::string client;
    std::string installer;
    friend bool operator==(const Commissioning&, const Commissioning&) = default;
};

// Memory bank 0 from the GTIN to the end of the identification number (16
// bytes), as READ MEMORY LOCATION answered them.
inline constexpr std::size_t IdentificationBytes = 16;
using Identification = std::array<gear::Value, IdentificationBytes>;

// A communication object as the engineering project stores it.
struct StoredObject {
    int key = 0;  // object number + 1
    std::string name;
    std::uint8_t flags = 0;  // KNX configuration byte
    std::string function;    // what the object does, as the device describes it
};

// What a gear answered when the report was made; a value it did not answer
// stays none.
struct GearAnswers {
    gear::Value status;  // QUERY STATUS, for the lamp failure bit
    gear::Value actualLevel;
    // Emergency gears only: the emergency panel's eleven values, in its order,
    // and QUERY FAILURE STATUS, which the panel does not read.
    std::optional<emergency::Readings> emergency;
    gear::Value failureStatus;
    // The schedule of the tests the gear runs on its own, with QUERY TEST
    // TIMING (the panel shows these rows as unknown).
    std::optional<emergency::TestTiming> timing;
    // Memory bank 0; none when it was not read.
    std::optional<Identification> identification;
    // The groups and scene levels the gear holds, which may not be the
    // project's: a design that was never sent is not the installation.
    groups_scenes::GearTables tables;
    // A colour gear (device type 8 among its types) only.
    std::optional<colour::Reading> colour;
};

struct Source {
    std::string projectFile;
    std::string date;  // of the report, as the caller writes dates
    Commissioning commissioning;
    // The gateway's individual address ("1.1.5") and the bus it is reached
    // on; empty when the maker does not know.
    std::string gatewayAddress;
    std::string bus;
    // Which device answered at that address, as the host found when it
    // connected; none when the maker was not told (the rows are left out).
    std::optional<device_identity::Identity> device;
    record::ProjectRecord rec;
    // The host's stored objects by key; none when the maker has no project
    // (the configurator), and then the report has no object tables.
    std::optional<std::map<int, StoredObject>> objects;
    // By short address; empty when the report was made offline.
    std::map<unsigned, GearAnswers> answers;
    // The emergency test record (EmergencyLog.h), header row first; empty
    // when there is none.
    std::vector<std::vector<std::string>> emergencyHistory;
};

struct Row {
    std::string label;
    std::string value;
    friend bool operator==(const Row&, const Row&) = default;
};

struct ObjectRow {
    int number = 0;  // as the tool shows it: key - 1
    std::string name;
    std::string flags;  // "C R W T U" letters, "-" for a clear flag
    std::string function;
    friend bool operator==(const ObjectRow&, const ObjectRow&) = default;
};

struct NodeSection {
    unsigned address = 0;
    std::string caption;
    std::vector<Row> parameters;
    std::string groups;  // "0, 3" or "none", as the project holds them
    std::array<std::string, record::SceneCount> scenes;
    // What the gear holds, made online: its groups as `groups` says them, or
    // "unknown" unless it answered both group queries; its scene levels,
    // "unknown" where it did not answer. Empty when made offline.
    std::string gearGroups;
    std::array<std::string, record::SceneCount> gearScenes;
    std::vector<Row> identification;  // GTIN, firmware, serial number; empty when made offline
    std::vector<Row> readings;        // empty when made offline
    std::vector<ObjectRow> objects;
};

struct GroupSection {
    unsigned group = 0;
    std::string caption;
    std::vector<Row> parameters;
    std::string members;  // "A0, A5" or "none"
    std::vector<ObjectRow> objects;
};

struct Content {
    std::vector<Row> commissioning;
    // What needs the client's attention, first in the report: one line a
    // gear whose groups or scenes are not the project's ("Node 1"), then
    // lamp failures, emergency faults, gears that did not answer.
    std::vector<Row> faults;
    std::vector<Row> gateway;
    bool online = false;
    bool hasObjects = false;
    std::vector<NodeSection> nodes;
    std::vector<GroupSection> groups;
    std::vector<std::vector<std::string>> emergencyHistory;  // header row first
};

Content Build(const Source& source);

// Pieces in words, for the emergency test record as well.
std::vector<Row> ParametersInWords(const record::ProjectRecord& rec, std::size_t slot);
// Levels as LevelText writes them, or (for the test record's CSV, which
// keeps its columns machine-readable) as the bare number.
enum class Levels { WithPercent, Bare };
std::vector<Row> AnswersInWords(const GearAnswers& answers, bool emergencyGear, Levels levels = Levels::WithPercent);
std::vector<Row> IdentificationInWords(const Identification& bytes);
// A time in quarter hours as "6 d 23 h 45 min" (the largest units that are
// not 0; "0 min" for none).
std::string QuarterHoursText(std::uint16_t quarters);
// "Colour type", "Colour temperature limits", "Colour now".
std::vector<Row> ColourInWords(const colour::Reading& reading);
std::string FlagLetters(std::uint8_t flags);

}  // namespace report
