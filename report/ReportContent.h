// The installation report's content: the gateway, every node and group with
// its parameters in words, memberships, scene levels, KNX objects and, when
// the report was made online, what each gear answered.
//
// Contract: plain data and pure functions, no toolkit, no files. Every value
// is already text; a value nobody answered reads "unknown". The renderers
// (ReportHtml.h, the configurator's PDF) only lay the content out.
#pragma once

#include "configurator/device_operations/EmergencyReadings.h"
#include "configurator/device_operations/GearParameters.h"
#include "configurator/ProjectRecord.h"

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

// A communication object as the engineering project stores it.
struct StoredObject {
    int key = 0;  // object number + 1
    std::string name;
    std::uint8_t flags = 0;  // KNX configuration byte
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
};

struct Source {
    std::string projectFile;
    std::string date;  // of the report, as the caller writes dates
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
    friend bool operator==(const ObjectRow&, const ObjectRow&) = default;
};

struct NodeSection {
    unsigned address = 0;
    std::string caption;
    std::vector<Row> parameters;
    std::string groups;  // "0, 3" or "none"
    std::array<std::string, record::SceneCount> scenes;
    std::vector<Row> readings;  // empty when made offline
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
std::vector<Row> AnswersInWords(const GearAnswers& answers, bool emergencyGear);
std::string FlagLetters(std::uint8_t flags);

}  // namespace report
