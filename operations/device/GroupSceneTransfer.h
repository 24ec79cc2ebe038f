// Moving a node's group memberships and scene levels between the project
// record and its gear: reading them back (recall) and programming them
// (send). Qt-free; the caller supplies the line.
//
// Contract: synchronous. Every frame goes through the line with the
// transaction's attempts. Every routine tests line.cancelled() before each
// frame and stops there (a cancel is logged as "Cancelled", a lost link is
// left to the caller to tell); entries not read yet keep their values. A query
// without an answer logs its line and leaves the entries it would have read
// (one scene level, or eight memberships) as the project holds them; the
// reading goes on. Sending never touches the record.
#pragma once

#include "installation/ProjectRecord.h"
#include "operations/LinePort.h"
#include "operations/device/GearParameters.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace groups_scenes {

// What a gear holds of the two tables, as the recall's queries read it,
// without touching the record: the sixteen scene levels, and the answers to
// QUERY GROUPS 0-7 and 8-15 (bit i of groups[h] is group 8h + i). An entry
// the gear did not answer is none.
struct GearTables {
    std::array<gear::Value, record::SceneCount> scenes;
    std::array<gear::Value, 2> groups;
    friend bool operator==(const GearTables&, const GearTables&) = default;
};
// The recall's queries to the gear at short address a, in the recall's
// order (scenes, then groups), each tested against a cancel first; logs
// nothing.
GearTables ReadGearTables(LinePort& line, unsigned a);
// Whether group g is one of the groups `tables` says; none when the byte
// holding it was not answered.
std::optional<bool> MemberOf(const GearTables& tables, std::size_t g);

void RecallScenes(record::ProjectRecord& rec, unsigned node, LinePort& line);
void RecallGroups(record::ProjectRecord& rec, unsigned node, LinePort& line);
// Scenes first, then groups.
void RecallGroupsAndScenes(record::ProjectRecord& rec, unsigned node, LinePort& line);

void SendGroups(const record::ProjectRecord& rec, unsigned node, LinePort& line);
void SendScenes(const record::ProjectRecord& rec, unsigned node, LinePort& line);
void SendGroupsAndScenes(const record::ProjectRecord& rec, unsigned node, LinePort& line);

// Which tables a whole-installation recall reads.
enum class Tables { Scenes, Groups, GroupsAndScenes };
// Every node slot in ascending order while no cancel is pending, telling
// line.progress before each node; after a
// node's groups are read, its groups enter the project (a group slot that
// was free is marked changed). Logs the per-node and the closing lines.
void RecallAll(record::ProjectRecord& rec, Tables tables, LinePort& line);
// Every node's groups and scenes into its gear.
void SendAll(const record::ProjectRecord& rec, LinePort& line);

}  // namespace groups_scenes
