// The gateway's KNX side set up from the installation record: for every
// item slot, which parameters go to 1 or 0, which communication objects are
// named, and which flags they get.
//
// Contract: runs inside a store, after the parameter and object maps have
// been built; every step goes through ProjectStorage's by-number operations,
// so a number the device does not carry is skipped.
#pragma once

#include "installation/RecordLayout.h"

#include <array>
#include <cstdint>

namespace norvex {

class ProjectStorage;

// Parameter numbers and object keys of slot p (node or group) and of node
// address a. The gateway's application is laid out in these blocks.
namespace application {
inline constexpr long SlotBase(long p) { return 6 * p + 1; }  // 6 per slot
inline constexpr int SlotCount = 6;
inline constexpr int GroupSlotCount = 5;  // groups use five of the six
inline constexpr long SceneNumber = 481;
inline constexpr long EmergencyBase(long p) { return 490 + 10 * p; }  // 10 per node
inline constexpr int EmergencyCount = 10;
inline constexpr int EmergencyStatusCount = 8;  // the first eight take V1
inline constexpr long SlotEnable(long p) { return 1130 + p; }
inline constexpr const char* SceneObjectName = "Scene";
}  // namespace application

void SetUpKnx(ProjectStorage& storage, const std::array<std::uint8_t, record::RecordSize>& rec);

}  // namespace norvex
