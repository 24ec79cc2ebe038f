// Moving a node's group memberships and scene levels between the project
// record and its gear: reading them back (recall) and programming them
// (send). Qt-free; the window supplies the exchanges.
//
// Contract: synchronous. Every routine tests the cancel flag before each
// frame and stops there; entries not read yet keep their values. A query
// without an answer logs its line and leaves the entries it would have read
// (one scene level, or eight memberships) as the project holds them; the
// reading goes on. Sending never touches the record.
#pragma once

#include "installation/ProjectRecord.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace groups_scenes {

// What the routines need from the window.
struct NodeLink {
    // One query to node address a (2a+1, opcode), sent once: the answer.
    std::function<std::optional<std::uint8_t>(unsigned a, std::uint8_t opcode)> query;
    // One frame, C 0xAA (once) or 0xAB (twice).
    std::function<void(std::uint8_t c, std::uint8_t d1, std::uint8_t d2)> send;
    // True once the run must stop: a cancel, or a link that was lost.
    std::function<bool()> cancelled;
    std::function<void(const std::string&)> log;
    // True when the stop is a lost link: the window then says what was not
    // done, and no "Cancelled" is logged. May be empty.
    std::function<bool()> linkLost;
    // Told before each node of a whole-installation run: `done` of `all`
    // nodes so far. May be empty.
    std::function<void(unsigned done, unsigned all)> progress;
};

void RecallScenes(record::ProjectRecord& rec, unsigned node, const NodeLink& link);
void RecallGroups(record::ProjectRecord& rec, unsigned node, const NodeLink& link);
// Scenes first, then groups.
void RecallGroupsAndScenes(record::ProjectRecord& rec, unsigned node, const NodeLink& link);

void SendGroups(const record::ProjectRecord& rec, unsigned node, const NodeLink& link);
void SendScenes(const record::ProjectRecord& rec, unsigned node, const NodeLink& link);
void SendGroupsAndScenes(const record::ProjectRecord& rec, unsigned node, const NodeLink& link);

// Which tables a whole-installation recall reads.
enum class Tables { Scenes, Groups, GroupsAndScenes };
// Every node slot in ascending order while no cancel is pending; after a
// node's groups are read, its groups enter the project (a group slot that
// was free is marked changed). Logs the per-node and the closing lines.
void RecallAll(record::ProjectRecord& rec, Tables tables, const NodeLink& link);
// Every node's groups and scenes into its gear.
void SendAll(const record::ProjectRecord& rec, const NodeLink& link);

}  // namespace groups_scenes
